// Unnamed POSIX semaphores with logging. The sem_t belongs to the caller.
// Every function first refuses a null pointer with "Invalid para, sem(%p)";
// failures of the system call are logged at error level. None has a result.
#ifndef ZARVO_RUNTIME_SEM_H
#define ZARVO_RUNTIME_SEM_H

#include <semaphore.h>

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

// Initialises sem for the threads of this process, with the value 0.
ZARVO_API void ipc_init_sem(sem_t *sem);
ZARVO_API void ipc_sem_destroy(sem_t *sem);
// Waits until sem can be decremented; no time-out, the wake-up is the
// matching ipc_sem_up. A wait interrupted by a signal is resumed.
ZARVO_API void ipc_sem_down(sem_t *sem);
ZARVO_API void ipc_sem_up(sem_t *sem);

ZARVO_EXTERN_C_END

#endif
