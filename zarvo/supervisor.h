// The library's front door and the session supervisor: zarvo_init starts the
// runtime services, zarvo_start the stream buffers and the supervisor
// thread, which brings gateway sessions up and down for the life of the
// process.
#ifndef ZARVO_SUPERVISOR_H
#define ZARVO_SUPERVISOR_H

#include "zarvo_lifecycle.h"

extern "C" {

// The supervisor thread.
ZARVO_API void *zarvo_start_proc(void *arg);
// Platform-time timer callback, 5 seconds after each login.
ZARVO_API void zarvo_get_timer_task(void *arg);

// Pause between tries of a failed session stage, 10 seconds by default.
// Tests and the demo shorten it; 0 is refused (-1).
ZARVO_API int zarvo_set_session_retry_seconds(unsigned seconds);

}  // extern "C"

#endif
