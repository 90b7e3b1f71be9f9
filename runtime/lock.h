// The library's one scoped lock for pthread mutexes: locks in the
// constructor, unlocks when the scope ends.
//   ipc_lock_guard lock(&gs_some_mutex);
#ifndef ZARVO_RUNTIME_LOCK_H
#define ZARVO_RUNTIME_LOCK_H

#include <pthread.h>

class ipc_lock_guard {
public:
    explicit ipc_lock_guard(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~ipc_lock_guard() { pthread_mutex_unlock(m_); }
    ipc_lock_guard(const ipc_lock_guard &) = delete;
    ipc_lock_guard &operator=(const ipc_lock_guard &) = delete;

private:
    pthread_mutex_t *m_;
};

#endif
