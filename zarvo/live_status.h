// The process-wide live-view status: 1 while live view is on, 4 after the
// gateway link was lost, otherwise what the platform's live switch sent.
// Written by the session threads and the live switch, read by the live
// feeder on host threads; every access takes the module's mutex.
#ifndef ZARVO_LIVE_STATUS_H
#define ZARVO_LIVE_STATUS_H

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

// Live status value written whenever the gateway link is lost.
#define ZARVO_LIVE_STATUS_LINK_LOST 4

// Stores value and logs "live on" for 1, "live off" for anything else.
// Returns 0.
ZARVO_API int zarvo_set_live_status(int value);
// The current value; 0 until the first call of zarvo_set_live_status.
ZARVO_API int zarvo_get_live_status(void);

ZARVO_EXTERN_C_END

#endif
