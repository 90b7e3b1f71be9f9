// The media feeders (declared for hosts in zarvo_stream.h), the
// cloud-recording state machine with its sections, and the event window.
//
// Live: at each key frame the live feeder samples the live status and the
// channel; frames are queued while live is on for that channel, and the live
// audio gate is open exactly then.
//
// Cloud: a two-state machine evaluated at key frames. The desired state is
// the cloud switch (mode 0) or the event window (mode 1). Entering recording
// starts a section; leaving it queues a section mark; a section that lasted
// longer than video_time minutes is closed by a mark before the next frame.
//
// Threads: the feeders run on the host's threads and share one state record
// under one mutex (taken once per frame); the event window's timer work runs
// on a work-queue thread.
#ifndef ZARVO_MEDIA_FEEDERS_H
#define ZARVO_MEDIA_FEEDERS_H

#include <stdint.h>

#include "zarvo_export.h"
#include "zarvo_stream.h"

// Frames stamped before this time (microseconds) are not recorded.
#define ZARVO_CLOUD_MIN_PTS 1546272000000000ULL
// Default section length in minutes.
#define ZARVO_CLOUD_DEFAULT_VIDEO_TIME 10
// The event window stays open this long after the last notice (timer ticks,
// seconds).
#define ZARVO_CLOUD_EVENT_WINDOW_SECS 10

extern "C" {

// Timer work that closes the event window. Returns 0.
ZARVO_API int zarvo_cloud_stop_storage_fun(void *arg);

}  // extern "C"

// A copy of the module state, taken as a whole, for the console and tests.
struct zarvo_feeder_state {
    int live_on;          // live status was 1 at the last live key frame
    int live_chn;
    int live_audio_gate;  // 1 = open
    int cloud_switch;
    int video_time;
    int mode;
    int event_state;      // 1 while the event window is open
    int rec_state;        // recording as decided at the last cloud key frame
    int cloud_chn;
    uint64_t section_start;
};
void zarvo_get_feeder_state(zarvo_feeder_state *out);

// Back to the state at load (tests): live and cloud state, gate closed,
// cloud settings at their defaults, event window closed and disarmed.
void zarvo_reset_feeder_state(void);

#endif
