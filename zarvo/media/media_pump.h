// The media pump of the sender thread: one cached media packet per call,
// live before cloud (the cloud buffer is served only while the live buffer
// is empty).
#ifndef ZARVO_MEDIA_MEDIA_PUMP_H
#define ZARVO_MEDIA_MEDIA_PUMP_H

#include "zarvo_export.h"

extern "C" {

// Sends one cached packet, or nothing, and frees it. 0, or non-zero when a
// write to the gateway link failed or a live or cloud frame had a bad start
// code; the sender then ends the session. Sender thread only.
ZARVO_API int zarvo_send_stream(void);

}  // extern "C"

// Registers the pump with the sender thread: zarvo_send_stream for one
// packet, and the live and cloud buffers for what waits and for the flush
// while the link is broken. Called once at start-up, before the sender runs.
void zarvo_register_media_pump(void);

#endif
