/*
 * Starts threads through a heap record, since pthread_create passes a single pointer to the new
 * thread. The creator fills the record; the trampoline copies out what it needs, frees it and runs
 * the body, whose result becomes the thread's.
 */
#include "runtime/thread.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// What the new thread needs before it runs body; freed by the new thread,
// or by the creator when the thread could not be created.
struct thread_start_rec {
    void *(*body)(void *);
    void *arg;
    char name[IPC_THREAD_NAME_LEN];
};

void *thread_trampoline(void *param) {
    thread_start_rec *rec = static_cast<thread_start_rec *>(param);
    void *(*body)(void *) = rec->body;
    void *arg = rec->arg;
    // PR_SET_NAME names the calling thread, so this has to run on the new thread.
    if (rec->name[0] != '\0') prctl(PR_SET_NAME, rec->name, 0, 0, 0);
    // Freed before body runs, because body may loop forever or end through pthread_exit.
    std::free(rec);
    return body(arg);
}

}  // namespace

extern "C" {

ZARVO_API int ipc_thread_start(pthread_t *tid, const char *name, size_t stack_size, unsigned flags,
                               void *(*body)(void *), void *arg) {
    if (body == nullptr) return EINVAL;
    thread_start_rec *rec = static_cast<thread_start_rec *>(std::calloc(1, sizeof(thread_start_rec)));
    if (rec == nullptr) return ENOMEM;
    rec->body = body;
    rec->arg = arg;
    // strncpy adds no terminator when it cuts; the zeroed sixteenth byte from calloc ends a
    // 15-character name.
    if (name != nullptr) std::strncpy(rec->name, name, sizeof(rec->name) - 1);

    pthread_t local;
    pthread_attr_t attr;
    int ret = pthread_attr_init(&attr);
    if (ret != 0) {
        std::free(rec);
        return ret;
    }
    ret = pthread_attr_setstacksize(&attr, stack_size);
    if (ret == 0) {
        int state = (flags & IPC_THREAD_JOINABLE) != 0 ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED;
        ret = pthread_attr_setdetachstate(&attr, state);
    }
    if (ret == 0) ret = pthread_create(tid != nullptr ? tid : &local, &attr, thread_trampoline, rec);
    pthread_attr_destroy(&attr);
    // After a successful create the new thread owns rec and may already have freed it.
    if (ret != 0) std::free(rec);
    return ret;
}

ZARVO_API int ipc_thread_create(pthread_t *tid, size_t stack_size, void *(*body)(void *), void *arg) {
    return ipc_thread_start(tid, nullptr, stack_size, IPC_THREAD_DETACHED, body, arg);
}

}  // extern "C"
