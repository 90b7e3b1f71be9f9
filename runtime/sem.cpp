/*
 * Wraps the sem_t calls so that a null pointer or a failed call ends in a log line and a normal
 * return, with nothing reported to the caller. The count starts at zero, so a down blocks until
 * there is an up to consume; ups posted earlier are counted and not lost.
 */
#include "runtime/sem.h"

#include <cerrno>

#include "zarvo_log.h"

extern "C" {

ZARVO_API void ipc_init_sem(sem_t *sem) {
    if (sem == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, sem(%p) [%s][%d]\r\n", static_cast<void *>(sem));
        return;
    }
    int ret = sem_init(sem, 0, 0);
    if (ret != 0) DLOG(DLOG_ERROR, "Sem init failed, ret(%d) [%s][%d]\r\n", ret);
}

ZARVO_API void ipc_sem_destroy(sem_t *sem) {
    if (sem == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, sem(%p) [%s][%d]\r\n", static_cast<void *>(sem));
        return;
    }
    int ret = sem_destroy(sem);
    if (ret != 0) DLOG(DLOG_ERROR, "Sem destroy failed, ret(%d) [%s][%d]\r\n", ret);
}

ZARVO_API void ipc_sem_down(sem_t *sem) {
    if (sem == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, sem(%p) [%s][%d]\r\n", static_cast<void *>(sem));
        return;
    }
    int ret;
    // A signal delivered to this thread is not a reason to stop waiting.
    do {
        ret = sem_wait(sem);
    } while (ret != 0 && errno == EINTR);
    // After an error other than EINTR the function still returns, although no count was taken.
    if (ret != 0) DLOG(DLOG_ERROR, "Sem wait failed, ret(%d) [%s][%d]\r\n", ret);
}

ZARVO_API void ipc_sem_up(sem_t *sem) {
    if (sem == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, sem(%p) [%s][%d]\r\n", static_cast<void *>(sem));
        return;
    }
    int ret = sem_post(sem);
    if (ret != 0) DLOG(DLOG_ERROR, "Sem post failed, ret(%d) [%s][%d]\r\n", ret);
}

}  // extern "C"
