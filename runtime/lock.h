// The library's one scoped lock for pthread mutexes: locks in the
// constructor, unlocks when the scope ends.
//   ipc_lock_guard lock(&gs_some_mutex);
// And the set-up and deadlines of conditions whose timed waits run on the
// monotonic clock.
#ifndef ZARVO_RUNTIME_LOCK_H
#define ZARVO_RUNTIME_LOCK_H

#include <pthread.h>
#include <time.h>

class ipc_lock_guard {
public:
    explicit ipc_lock_guard(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~ipc_lock_guard() { pthread_mutex_unlock(m_); }
    ipc_lock_guard(const ipc_lock_guard &) = delete;
    ipc_lock_guard &operator=(const ipc_lock_guard &) = delete;

private:
    pthread_mutex_t *m_;
};

// Sets cond up so that its timed waits run on CLOCK_MONOTONIC: setting the
// wall clock then neither stretches nor cuts them. 0, or the pthread error.
inline int ipc_cond_init_monotonic(pthread_cond_t *cond) {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

// The absolute time timeout_ms from now on clock, for pthread_cond_timedwait
// on a condition that runs on that clock.
inline timespec ipc_deadline_after(clockid_t clock, unsigned timeout_ms) {
    timespec t;
    clock_gettime(clock, &t);
    t.tv_sec += static_cast<time_t>(timeout_ms / 1000);
    t.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

#endif
