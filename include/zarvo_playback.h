/* Playback of the camera's local recordings. The platform's start and
 * control commands reach the host through the playback table's
 * playback_request and playback_control slots (records below); the host then
 * opens a second gateway link for the recording, pushes its video frame by
 * frame and closes the link. The main gateway session is not affected by
 * anything that happens on the playback link. */
#ifndef ZARVO_PLAYBACK_H
#define ZARVO_PLAYBACK_H

#include <stdint.h>

#include "zarvo_export.h"
#include "zarvo_media.h"

ZARVO_EXTERN_C_BEGIN

/* Start of a playback, given to playback.playback_request (24 bytes on the
 * 32-bit target); built on the library's stack for the call. */
struct PlaybackRequest {
    uint32_t flag;      /* always 1 */
    uint32_t playSpeed; /* host speed code 0 to 6 (platform speeds 3 and 4 both give 3) */
    uint64_t start;     /* start of the wanted interval, microseconds since 1970 */
    uint64_t end;       /* end of the wanted interval, microseconds since 1970 */
};
typedef struct PlaybackRequest PlaybackRequest;

/* A move within a running playback, given to playback.playback_control
 * (24 bytes on the 32-bit target). */
struct PlaybackControl {
    uint32_t flag;        /* always 1 */
    uint32_t playControl; /* the platform's "playControl", unchanged */
    uint32_t playSpeed;   /* the platform's "playSpeed", unchanged */
    uint32_t reserved;    /* not set */
    uint64_t drag;        /* "dragTime" in microseconds since 1970 */
};
typedef struct PlaybackControl PlaybackControl;

/* Opens the playback link to the gateway and logs it in on channel 1: up to
 * 7 connection attempts; then, after a refused login, up to 6 more rounds of
 * connection and login (13 connections and 7 logins at most), the gateway
 * address fetched again from the platform before every attempt but the
 * first. 0 when the link is up, -1 otherwise. Blocks; call it on the host's
 * playback thread. */
ZARVO_API int zarvo_playback_setup(void);

/* Sends one recorded video frame over the playback link, packetised as live
 * video and written before the call returns. frame_with_data is a VideoFrame
 * whose frame data follow in memory right where its data member starts (the
 * member itself is not read); its slice offsets count from there and
 * data_len bounds them. time is the frame's position in milliseconds (RTP
 * time stamp 90 x time); the frame's pts gives ipcam_time. 0 when sent; -1
 * for a closed link, a bad frame or a failed write. Calls from several
 * threads are serialised. */
ZARVO_API int zarvo_playback_push_stream(VideoFrame *frame_with_data, uint32_t time);

/* Closes the playback link (also one being set up or written to: a push
 * blocked in a write is released at once and returns -1; a set-up waiting
 * for its connection, handshake or login answer gives up within a second
 * and returns -1). Returns 0. */
ZARVO_API int zarvo_playback_stop(void);

ZARVO_EXTERN_C_END

#endif
