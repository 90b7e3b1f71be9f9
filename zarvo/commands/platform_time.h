// Asking the platform for its time.
#ifndef ZARVO_COMMANDS_PLATFORM_TIME_H
#define ZARVO_COMMANDS_PLATFORM_TIME_H

#include "zarvo_export.h"

extern "C" {

// Queues the platform-time request to the gateway; 0, or -1. Before the
// first registration nothing is sent (logged) and the result is 0.
ZARVO_API int zarvo_get_zarvo_platform_time(void);

}  // extern "C"

#endif
