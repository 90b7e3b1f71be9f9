// Counts heap allocations made by one thread: replaces malloc, calloc and
// realloc of the program (glibc's __libc_* do the work). Include it in
// exactly one file of a test or benchmark program. Under a sanitizer, which
// owns the allocator, nothing is replaced and ZARVO_COUNT_MALLOC is 0.
//
//   gs_counted_thread = pthread_self(); gs_allocs = 0; gs_counting = true;
//   ... code under test ...
//   gs_counting = false;  // gs_allocs holds the count
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZARVO_COUNT_MALLOC 0
#else
#define ZARVO_COUNT_MALLOC 1
#endif

namespace {

[[maybe_unused]] std::atomic<bool> gs_counting{false};
[[maybe_unused]] std::atomic<long> gs_allocs{0};
[[maybe_unused]] pthread_t gs_counted_thread;

#if ZARVO_COUNT_MALLOC
void note_alloc() {
    if (gs_counting.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), gs_counted_thread)) ++gs_allocs;
}
#endif

}  // namespace

#if ZARVO_COUNT_MALLOC
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

extern "C" void *malloc(size_t n) {
    note_alloc();
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t a, size_t b) {
    note_alloc();
    return __libc_calloc(a, b);
}
extern "C" void *realloc(void *p, size_t n) {
    note_alloc();
    return __libc_realloc(p, n);
}
#endif
