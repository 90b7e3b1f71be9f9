/* Media input: the host hands every encoded frame to these feeders, which
 * decide whether it belongs to live view or to cloud recording and copy it
 * into a stream buffer; the library's sender thread sends it later, so the
 * host may reuse the frame's memory as soon as the call returns. The feeders
 * never block and never allocate; a full buffer drops the frame.
 *
 * Video is followed at key frames only (frame_type 5 or 7 for H.264, 19 or
 * 32 for H.265): live view on/off, a change of channel and the start or end
 * of cloud recording all take effect at the next key frame. */
#ifndef ZARVO_STREAM_H
#define ZARVO_STREAM_H

#include <stdint.h>

#include "zarvo_export.h"
#include "zarvo_media.h"

ZARVO_EXTERN_C_BEGIN

/* A live video frame of channel chn. 0 when queued, dropped by the buffer or
 * not for live view; -1 for a null frame or a slice table outside the data. */
ZARVO_API int zarvo_send_live_data(int chn, const VideoFrame *frame);

/* A live audio frame; queued only while live video of the live channel
 * flows. 0, or -1 when the buffer refuses it (no node, waiting for an IDR
 * frame). */
ZARVO_API int zarvo_send_live_audio_data(const AudioFrame *frame);

/* A cloud-recording video frame of channel chn. Frames stamped before
 * 2018-12-31 16:00:00 UTC are ignored. 0, or -1 when the buffer refused it or
 * a section mark could not be queued. */
ZARVO_API int zarvo_send_cloud_data(int chn, const VideoFrame *frame);

/* A cloud-recording audio frame; gated like live audio and by the cloud
 * buffer's own wait for an IDR frame. 0 or -1. */
ZARVO_API int zarvo_send_cloud_audio_data(const AudioFrame *frame);

/* Ends the current cloud section: queues a section mark behind the cloud
 * frames already queued; the library's sender thread sends it. The host's
 * own cloud frames are cut into sections automatically. Any thread. 0, or -1
 * when the cloud buffer has no free node for it. */
ZARVO_API int zarvo_send_cloud_data_section_mark(void);

/* The host's detector fired (event 1): while cloud recording is allowed, an
 * event window opens, or is extended, until 10 seconds after the last
 * notice. Returns 0 for event 1, else event unchanged. Any thread. */
ZARVO_API int zarvo_cloud_detect_event_notice(int event);

/* Cloud-recording settings: cloud_switch 1 allows recording; video_time is
 * the section length in minutes (default 10, which also stands for 0 or
 * less); mode 0 records while the switch is 1, mode 1 while an event window
 * is open. Effective at the next key frame. Returns 0. Any thread. */
ZARVO_API int zarvo_set_cloud_status(int cloud_switch, int video_time, int mode);

ZARVO_EXTERN_C_END

#endif
