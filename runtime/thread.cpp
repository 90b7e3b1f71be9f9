#include "runtime/thread.h"

extern "C" ZARVO_API int ipc_thread_create(pthread_t *tid, size_t stack_size, void *(*body)(void *), void *arg) {
    pthread_t local;
    pthread_attr_t attr;
    int ret = pthread_attr_init(&attr);
    if (ret != 0) return ret;
    ret = pthread_attr_setstacksize(&attr, stack_size);
    if (ret == 0) ret = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (ret == 0) ret = pthread_create(tid != nullptr ? tid : &local, &attr, body, arg);
    pthread_attr_destroy(&attr);
    return ret;
}
