// Starting the library's threads: every thread states its stack size (the
// library runs on small devices) and carries a name (seen in /proc and in
// debuggers).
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

// Longest thread name the kernel keeps, terminator included; longer names
// are cut.
#define IPC_THREAD_NAME_LEN 16

// Flags of ipc_thread_start.
#define IPC_THREAD_DETACHED 0
#define IPC_THREAD_JOINABLE 1 /* the caller joins it */

// Starts body(arg) on a new thread with stack_size bytes of stack, named
// name (NULL: the creator's name) before body runs. Detached unless flags
// has IPC_THREAD_JOINABLE. tid may be NULL. 0, or the pthread error code
// (ENOMEM when the start record cannot be allocated); the caller logs it.
ZARVO_API int ipc_thread_start(pthread_t *tid, const char *name, size_t stack_size, unsigned flags,
                               void *(*body)(void *), void *arg);

// A detached thread without a name of its own: ipc_thread_start(tid, NULL,
// stack_size, IPC_THREAD_DETACHED, body, arg).
ZARVO_API int ipc_thread_create(pthread_t *tid, size_t stack_size, void *(*body)(void *), void *arg);

ZARVO_EXTERN_C_END

#endif
