// Alarm events from the host and cloud-capture pictures, up to the stream
// buffers: the alarm push to the platform (on the caller's thread), the
// event record with its picture, the picture's file pieces, the alarm clip's
// stages, and the capture picture of the cloud-capture plan. What reaches
// the gateway is sent later by the media pump (event_msg.h).
//
// The alarm clip (one at a time) is open between an accepted stage 1 and
// stage 3; its state is guarded by a mutex held across the clip writer's
// calls, so stages from two threads cannot interleave inside the writer.
#ifndef ZARVO_MEDIA_EVENTS_H
#define ZARVO_MEDIA_EVENTS_H

#include <stdint.h>

#include "zarvo/handle.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo_event.h"
#include "zarvo_export.h"
#include "zarvo_media.h"

// Bytes of one alarm-file piece, at most.
#define ZARVO_EVENT_PIECE_LEN 10240

// EventFileRecord.fileType.
#define ZARVO_EVENT_FILE_MP4 0
#define ZARVO_EVENT_FILE_JPEG 1

// EventRecord.media.
#define ZARVO_EVENT_MEDIA_PICTURE 1
#define ZARVO_EVENT_MEDIA_VIDEO 2

// SnapPicture.code_type of a JPEG picture.
#define ZARVO_CODE_TYPE_JPEG 26

// The platform's alarmType of a host event type; false for a type the
// platform does not know.
bool zarvo_event_alarm_type(uint32_t host_type, int32_t *alarm_type);

// Pieces of a file of len bytes: len / 10240, plus one for a remainder.
uint32_t zarvo_event_piece_count(uint32_t len);

// Cuts picture into file pieces of fileType 1 stamped time_ms and queues
// each with zarvo_send_event_file_to_buf. Returns the number of pieces.
uint32_t zarvo_event_queue_picture_pieces(const SnapPicture *picture, uint64_t time_ms);

// What the events call outside this module. Tests replace it; nullptr
// members fall back to the library's own functions.
struct zarvo_event_backend {
    int (*access_state)(void);                        // 1 while logged in
    int (*push_alarm)(int alarm_type, uint64_t time_ms);  // platform push
    int (*clip_init)(uint64_t time_ms);               // 0 when a clip file is open
    int (*clip_write)(const uint8_t *data, uint32_t len, int frame_kind);
    int (*clip_close)(void);
    int (*clip_send)(uint64_t time_ms);               // hands a closed clip to the sender
    int (*clip_num)(void);                            // clips queued or being sent
    int (*clip_abort)(void);                          // drops the open clip: file, buffer, handle
};

// Installs b (copied), or the library's own functions with nullptr. Only
// while no host thread is inside an event call.
void zarvo_event_set_backend(const zarvo_event_backend *b);

// 1 while an alarm clip is open (tests and console).
int zarvo_event_clip_is_open(void);

extern "C" {

// Maps the host type, pushes the alarm to the platform (result ignored) and
// queues an EventRecord of media (1 picture, 2 clip) with the whole picture
// in the live buffer. 0; -1 for an unknown type (nothing pushed or queued)
// or a null or oversized record.
ZARVO_API int zarvo_send_event_to_buf(const SnapPicture *picture, const AlarmEventInfo *info, uint32_t media);

// Takes a picture through the mpp table's snap_picture slot and queues it in
// the cloud buffer when it is stamped after the clock was set; releases it
// with free_snap_picture. 0, or -1 (a slot missing, no picture, or a picture
// stamped before 2018-12-31 16:00:00 UTC: "IENC time is incorrect").
// The slots are those of handle's mpp table (the registered one for a null
// handle).
// Work-queue threads (the capture timer).
ZARVO_API int zarvo_cloud_capture_send_jpeg(zarvo_handle *handle);

}  // extern "C"

#endif
