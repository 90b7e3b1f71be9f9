// The platform's playback commands: start (1793/1002) and control
// (1793/1003). Each turns "requestParams" into the host's record and calls
// the playback table's slot; the library sends no answer of its own. The
// host then drives the playback link itself (zarvo_playback.h).
#ifndef ZARVO_COMMANDS_PLAYBACK_CMD_H
#define ZARVO_COMMANDS_PLAYBACK_CMD_H

#include <cjson/cJSON.h>
#include <stdint.h>

#include "zarvo/handle.h"
#include "zarvo_export.h"
#include "zarvo_playback.h"

// Platform speeds 0 to ZARVO_PLAYBACK_SPEED_MAX have a host speed code.
#define ZARVO_PLAYBACK_SPEED_MAX 7

// Host speed code of a platform "playSpeed"; -1 outside 0 to
// ZARVO_PLAYBACK_SPEED_MAX.
int zarvo_playback_speed_of(int32_t play_speed);

extern "C" {

// 1793/1002: "startDateTime", "endDateTime" (seconds), "resolution",
// "channel", "VAType" and "playSpeed" must all be numbers; builds the
// PlaybackRequest and calls playback_request (logged when the host has
// none). 0; -1 (logged, host not called) for a missing member or a speed
// outside the table.
ZARVO_API int zarvo_set_playback(cJSON *requestParams, zarvo_handle *handle);

// 1793/1003: "playControl", "playSpeed" and "dragTime" (seconds) as
// numbers, handed to playback_control unchanged but for the time in
// microseconds. 0; -1 (logged, host not called) for a missing member.
ZARVO_API int zarvo_set_playback_ctl(cJSON *requestParams, zarvo_handle *handle);

}  // extern "C"

#endif
