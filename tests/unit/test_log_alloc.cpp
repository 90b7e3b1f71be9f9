// dlog_print must not touch the heap: it runs on every thread, the media
// path included. Counts malloc calls made while a log line is printed.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "zarvo_log.h"

#include "alloc_hook.h"

namespace {

TEST(LogAllocation, PrintingALineUsesNoHeap) {
#if !ZARVO_COUNT_MALLOC
    GTEST_SKIP() << "allocation counting needs the plain allocator (no sanitizer)";
#else
    // Let stdio set up its buffer and the time zone be read once.
    dlog_print(DLOG_INFO, "warm up [%s][%d]\r\n", __func__, __LINE__);
    fflush(stdout);

    gs_counted_thread = pthread_self();
    gs_allocs = 0;
    gs_counting = true;
    // The hook sees this thread's allocations.
    void *volatile probe = malloc(16);
    free(probe);
    ASSERT_EQ(1, gs_allocs.load());
    gs_allocs = 0;
    for (int i = 0; i < 100; ++i) {
        dlog_print(DLOG_ERROR, "line %d of %s [%s][%d]\r\n", i, "many", __func__, __LINE__);
        dlog_print(DLOG_DEBUG, "dropped %d [%s][%d]\r\n", i, __func__, __LINE__);
    }
    gs_counting = false;
    EXPECT_EQ(0, gs_allocs.load());
#endif
}

}  // namespace
