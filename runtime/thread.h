// Detached threads with an explicit stack size: the library's threads run on
// small devices, so each one states how much stack it needs.
#ifndef ZARVO_RUNTIME_THREAD_H
#define ZARVO_RUNTIME_THREAD_H

#include <pthread.h>
#include <stddef.h>

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

// Stack sizes of the library's threads. Threads that may make a platform
// request (HTTPS, JSON) or a TLS handshake get the large size.
#define IPC_THREAD_STACK_SMALL (64 * 1024)
#define IPC_THREAD_STACK_LARGE (256 * 1024)

// Starts body(arg) on a detached thread with stack_size bytes of stack.
// 0, or the pthread error code.
ZARVO_API int ipc_thread_create(pthread_t *tid, size_t stack_size, void *(*body)(void *), void *arg);

ZARVO_EXTERN_C_END

#endif
