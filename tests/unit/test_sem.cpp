/*
 * Checks the semaphore wrappers and the block allocator by calling them directly. The semaphore
 * tests cover counting on one thread, a wake-up across two threads, and the messages logged for a
 * null pointer and for a failed post. A semaphore has to be initialised before use and destroyed
 * only when no thread waits on it, which is why the threaded test joins first. The allocator test
 * asks for blocks of several sizes and writes them full.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "capture.h"
#include "runtime/mempool.h"
#include "runtime/sem.h"

namespace {

using zarvo_test::capture_stdout;
using zarvo_test::count_of;

TEST(Sem, UpThenDownCountsWithoutBlocking) {
    sem_t sem;
    ipc_init_sem(&sem);
    int value = -1;
    ASSERT_EQ(0, sem_getvalue(&sem, &value));
    EXPECT_EQ(0, value);
    ipc_sem_up(&sem);
    ipc_sem_up(&sem);
    ipc_sem_down(&sem);
    ipc_sem_down(&sem);
    EXPECT_NE(0, sem_trywait(&sem));  // back to 0
    ipc_sem_destroy(&sem);
}

struct waiter {
    sem_t sem;
    std::atomic<bool> woke{false};
};

void *wait_on(void *p) {
    waiter *w = static_cast<waiter *>(p);
    ipc_sem_down(&w->sem);
    w->woke = true;
    return nullptr;
}

TEST(Sem, DownWaitsForAnUpFromAnotherThread) {
    waiter w;
    ipc_init_sem(&w.sem);
    pthread_t tid;
    ASSERT_EQ(0, pthread_create(&tid, nullptr, wait_on, &w));
    // The flag can only be set after the down returns, so this holds whether or not the new thread
    // has started yet.
    EXPECT_FALSE(w.woke.load());
    ipc_sem_up(&w.sem);
    ASSERT_EQ(0, pthread_join(tid, nullptr));
    EXPECT_TRUE(w.woke.load());
    ipc_sem_destroy(&w.sem);
}

TEST(Sem, NullIsRefusedWithItsMessage) {
    void (*const calls[])(sem_t *) = {ipc_init_sem, ipc_sem_destroy, ipc_sem_down, ipc_sem_up};
    const char *const names[] = {"ipc_init_sem", "ipc_sem_destroy", "ipc_sem_down", "ipc_sem_up"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        std::string out = capture_stdout([&] { calls[i](nullptr); });
        EXPECT_EQ(1u, count_of(out, "[error] Invalid para, sem((nil)) [" + std::string(names[i]) + "]["));
    }
}

TEST(Sem, PostPastTheMaximumIsLogged) {
    sem_t sem;
    // Starting at the largest value makes the very next post overflow and fail.
    ASSERT_EQ(0, sem_init(&sem, 0, SEM_VALUE_MAX));
    std::string out = capture_stdout([&] { ipc_sem_up(&sem); });
    EXPECT_EQ(1u, count_of(out, "[error] Sem post failed, ret(-1) [ipc_sem_up]["));
    sem_destroy(&sem);
}

TEST(MemPool, HeapBlocksOfTheAskedSize) {
    EXPECT_EQ(0, zarvo_mp_module_init());
    // A second initialisation must succeed as well.
    EXPECT_EQ(0, zarvo_mp_module_init());
    for (unsigned size : {1u, 100u, 65536u}) {
        unsigned char *p = static_cast<unsigned char *>(zarvo_mp_malloc(7, size));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xa5, size);  // the whole block is writable (ASan checks)
        EXPECT_EQ(0xa5, p[size - 1]);
        zarvo_mp_free(p);
    }
    zarvo_mp_free(nullptr);
}

}  // namespace
