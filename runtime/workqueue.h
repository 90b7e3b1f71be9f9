// Work queue: five threads "wq-thread-0".."wq-thread-4" run queued work items
// in FIFO order, possibly in parallel with each other. Also home of
// ipc_system, the library's way to run a shell command.
#ifndef ZARVO_RUNTIME_WORKQUEUE_H
#define ZARVO_RUNTIME_WORKQUEUE_H

#include "runtime/list.h"
#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

#define IPC_WORKQUEUE_THREAD_CNT 5

typedef void (*ipc_work_func)(void *arg);

// A unit of deferred work, owned by the caller (usually embedded in a larger
// record). It must stay alive while it is queued; link belongs to the queue.
typedef struct ipc_work {
    ipc_list_head link;
    ipc_work_func func;
    void *arg;
} ipc_work;

// Starts the five threads and waits until each is running. 0, or -1 when a
// thread cannot be created (a later call creates the missing ones). Once it
// has succeeded, further calls start nothing and return 0. Call it before
// the first ipc_schedule_work.
ZARVO_API int ipc_workqueue_module_init(void);

// Initialises w's link and stores func and arg. w must not be queued.
ZARVO_API void ipc_init_work(ipc_work *w, ipc_work_func func, void *arg);

// Appends w to the queue. If w is already waiting there, the request is
// dropped and logged ("Repeat schedule"); an item that is running may be
// queued again and may then run on two threads at once. Thread-safe; may be
// called with the timer mutex held (timer mutex before queue mutex).
ZARVO_API void ipc_schedule_work(ipc_work *w);

// Runs command through system() with SIGCHLD at its default disposition (so
// the status can be collected even when the host ignores SIGCHLD) and
// restores the previous disposition afterwards. Returns system()'s status,
// or -1 for a null command. Concurrent calls run one after the other.
ZARVO_API int ipc_system(const char *command);

ZARVO_EXTERN_C_END

#endif
