/* Alarm events: a detector fired, and the host reports it with a picture
 * (zarvo_send_event_image_data) or with a picture and a short MP4 clip
 * recorded frame by frame (zarvo_send_event_video_data).
 *
 * Each event is pushed to the platform at once, on the calling thread (an
 * HTTPS request that blocks the caller until it ends), and queued for the
 * gateway together with the picture; the picture and the finished clip also
 * go to the gateway as numbered file pieces of 10240 bytes. What is queued
 * is copied, so the host may reuse its records when the call returns. */
#ifndef ZARVO_EVENT_H
#define ZARVO_EVENT_H

#include <stdint.h>

#include "zarvo_export.h"
#include "zarvo_media.h"

ZARVO_EXTERN_C_BEGIN

/* Stages of zarvo_send_event_video_data. */
#define ZARVO_EVENT_CLIP_START 1
#define ZARVO_EVENT_CLIP_FRAME 2
#define ZARVO_EVENT_CLIP_END 3

/* The host's description of an event (16 bytes on the 32-bit target). */
typedef struct AlarmEventInfo {
    uint64_t time; /* event time, microseconds since 1970 (UTC) */
    uint32_t type; /* host event type: 0, 1, 2, 4 or 8; others are refused */
} AlarmEventInfo;

/* A picture event. The event (with the whole picture) is queued only for a
 * known type; the picture's file pieces are queued in any case. 0; -1 for a
 * null picture or info. Any host thread. */
ZARVO_API int zarvo_send_event_image_data(const SnapPicture *picture, const AlarmEventInfo *info);

/* A video event, one frame per call from one host thread:
 *   stage 1 reports the event with picture and info (read only then) and
 *     starts a clip with this frame; a clip still open is discarded (never
 *     sent, its file removed);
 *   stage 2 adds a frame, stage 3 adds the last frame, ends the clip and
 *     hands it to the clip sender (a clip whose file could not be completed
 *     is deleted instead); without an open clip both do nothing.
 * Frames of frame_type 5 (IDR) are key frames, 1 other frames; any other
 * frame_type is not written. 0; -1 when the gateway session is down, for a
 * null frame (or, at stage 1, a null picture or info), when two finished
 * clips still wait to be sent ("alarm mp4 file is sending") and when the
 * clip cannot be started. Any other stage returns 0. */
ZARVO_API int zarvo_send_event_video_data(int stage, const VideoFrame *frame, const SnapPicture *picture,
                                          const AlarmEventInfo *info);

ZARVO_EXTERN_C_END

#endif
