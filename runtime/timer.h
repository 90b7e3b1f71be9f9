// Second-resolution timers. One thread "common_timer" counts a tick per
// second for every active timer and hands an expired timer's work item to
// the work queue, so callbacks always run on a work-queue thread.
#ifndef ZARVO_RUNTIME_TIMER_H
#define ZARVO_RUNTIME_TIMER_H

#include <stdint.h>

#include "runtime/list.h"
#include "runtime/workqueue.h"
#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

// Owned by the caller, who must not free or re-initialise it while it is
// active (added and not yet fired or deleted) or while its work is queued.
typedef struct ipc_timer {
    ipc_list_head link;  // in the timer list while active
    uint32_t expires;    // period in seconds
    uint32_t elapsed;    // ticks since added or last fired
    uint32_t periodic;   // non-zero: re-armed after firing
    ipc_work work;       // the callback
} ipc_timer;

// Starts the timer thread. 0, or -1 when it cannot be created. Once it has
// succeeded, further calls start nothing and return 0.
ZARVO_API int ipc_timer_module_init(void);

// Prepares t to run func(arg); t is left inactive with a zero period.
ZARVO_API void ipc_init_timer(ipc_timer *t, ipc_work_func func, void *arg);

// Starts t with a period of seconds (> 0); a non-zero periodic re-arms it
// after each firing. The first firing comes between seconds - 1 and seconds
// seconds later. A timer that is already active restarts its count with the
// new values (and the call logs that it exists).
ZARVO_API void ipc_add_timer(ipc_timer *t, unsigned seconds, int periodic);

// Stops t. Work already handed to the queue still runs.
ZARVO_API void ipc_del_timer(ipc_timer *t);

// Changes the period of an active timer without resetting its count, so a
// count already past the new period fires on the next tick.
ZARVO_API void ipc_mod_timer(ipc_timer *t, unsigned seconds);

ZARVO_EXTERN_C_END

#endif
