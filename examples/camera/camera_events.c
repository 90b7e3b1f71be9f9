/* Motion events of the example camera: a trigger, then at the next key
 * frame a video event of CAMERA_EVENT_SECONDS of the streaming clip (H.264),
 * or a picture event (H.265).
 *
 * The clip recorder wants frames as a camera encoder delivers them: 4-byte
 * start codes, and a key frame laid out SPS, PPS, SEI, IDR. The test clip
 * carries an SEI only in its first frame, so each key frame without one gets
 * a recovery-point SEI; each frame is copied into a buffer of its own for
 * that. The stages of a video event all run on the encoder thread.
 *
 * The library refuses every stage while the camera is offline. A refused
 * start means the event was not sent at all (no alarm push, no clip): it is
 * logged as not sent and dropped, since a clip recorded later would not show
 * the motion. Frames refused in the middle are lost, and the clip goes on at
 * the next key frame once the camera is back, so that it still decodes. A
 * refused end leaves the clip open in the library, unsent: the example keeps
 * it and ends it with the first key frame once the camera is back online,
 * and only then reports it handed over for upload. */
#define _POSIX_C_SOURCE 200809L

#include "camera_events.h"

#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "camera.h"
#include "zarvo_event.h"
#include "zarvo_host.h"
#include "zarvo_lifecycle.h"
#include "zarvo_mp4.h"

#define CAMERA_EVENT_SECONDS 10
/* Host event type of motion. */
#define CAMERA_EVENT_MOTION 1
/* Largest frame copied for the clip. */
#define CAMERA_EVENT_FRAME_MAX (1024u * 1024u)
#define CAMERA_H264_IDR 5u
#define CAMERA_H264_SEI 6u

/* EVENT_ENDING: the clip is complete but its end was refused (offline). */
enum event_state { EVENT_IDLE, EVENT_ARMED, EVENT_RECORDING, EVENT_ENDING };

static pthread_mutex_t gs_lock = PTHREAD_MUTEX_INITIALIZER;
static enum event_state gs_state = EVENT_IDLE;
static unsigned gs_frames_left;  /* frames of the clip still to come (encoder thread) */
static unsigned gs_clip_frames;  /* frames the library took into the clip */
static unsigned gs_lost_frames;  /* frames it refused, or skipped after a refusal */
static int gs_resync;            /* a frame was refused: go on at the next key frame */
static unsigned gs_fps = 25;
static uint8_t gs_frame_buf[CAMERA_EVENT_FRAME_MAX];

/* recovery_frame_cnt 0, exact_match 0, broken_link 0. */
static const uint8_t k_recovery_sei[] = {0x06, 0x06, 0x01, 0x84, 0x80};
static const uint8_t k_start_code[] = {0, 0, 0, 1};

int camera_events_setup(const camera_options *opts) {
    gs_fps = opts->fps;
    if (opts->clip_dir == NULL) return 0;
    char dir[ZARVO_MP4_DIR_MAX];
    size_t n = strlen(opts->clip_dir);
    int slash = n > 0 && opts->clip_dir[n - 1] == '/';
    if (n + (slash ? 0 : 1) + 1 > sizeof(dir)) {
        camera_print("--clip-dir %s is too long for the library (%d bytes at most)", opts->clip_dir,
                     ZARVO_MP4_DIR_MAX - 2);
        return -1;
    }
    memcpy(dir, opts->clip_dir, n);
    if (!slash) dir[n++] = '/';
    dir[n] = '\0';
    /* Events still work without it: clips then go to the library's "./". */
    if (set_alarm_mp4_file_path(dir, (uint32_t)n + 1) != 0) {
        camera_print("set_alarm_mp4_file_path(%s) failed: alarm clips go to the library's default", dir);
    }
    return 0;
}

void camera_events_trigger(void) {
    pthread_mutex_lock(&gs_lock);
    if (gs_state == EVENT_IDLE) {
        gs_state = EVENT_ARMED;
        camera_print("motion detected: the event starts at the next key frame");
    } else {
        camera_print("motion detected again: the event under way goes on");
    }
    pthread_mutex_unlock(&gs_lock);
}

static uint64_t now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

static int put(uint8_t *out, size_t *pos, const uint8_t *bytes, size_t len) {
    if (*pos + sizeof(k_start_code) + len > CAMERA_EVENT_FRAME_MAX) return -1;
    memcpy(out + *pos, k_start_code, sizeof(k_start_code));
    memcpy(out + *pos + sizeof(k_start_code), bytes, len);
    *pos += sizeof(k_start_code) + len;
    return 0;
}

/* The frame as the recorder wants it, in gs_frame_buf; *out describes it.
 * -1 when it does not fit or a slice has no start code. */
static int recorder_frame(const VideoFrame *in, VideoFrame *out) {
    size_t pos = 0;
    unsigned before_idr = 0;
    int has_sei = 0;
    *out = *in;
    for (uint32_t k = 0; k < in->slice_num && k < ZARVO_MAX_SLICES; ++k) {
        const uint8_t *p = in->data + in->slices[k].offset;
        uint32_t len = in->slices[k].len;
        uint32_t sc = len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1 ? 3u
                      : len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 ? 4u : 0u;
        if (sc == 0 || len == sc) return -1;
        uint32_t type = p[sc] & 0x1Fu;
        if (type == CAMERA_H264_SEI) has_sei = 1;
        if (type == CAMERA_H264_IDR && !has_sei && before_idr < 3) {
            if (put(gs_frame_buf, &pos, k_recovery_sei, sizeof(k_recovery_sei)) != 0) return -1;
            has_sei = 1;
        }
        if (type != CAMERA_H264_IDR) ++before_idr;
        if (put(gs_frame_buf, &pos, p + sc, len - sc) != 0) return -1;
    }
    out->data = gs_frame_buf;
    out->data_len = (uint32_t)pos;
    out->slice_num = 0;  /* the recorder reads data and data_len only */
    return 0;
}

static void set_state(enum event_state state) {
    pthread_mutex_lock(&gs_lock);
    gs_state = state;
    pthread_mutex_unlock(&gs_lock);
}

static void picture_event(void) {
    zarvo_mpp_ops *mpp = zarvo_get_mpp_ops();
    SnapPicture *pic = NULL;
    mpp->snap_picture(&pic);
    if (pic == NULL) return;
    AlarmEventInfo info = {now_us(), CAMERA_EVENT_MOTION};
    int rc = zarvo_send_event_image_data(pic, &info);
    if (rc != 0) {
        camera_print("motion event NOT sent (%d): the library refused the snapshot", rc);
    } else if (zarvo_get_access_state() != 1) {
        camera_print("motion event with a snapshot of %u bytes queued while the camera is offline",
                     pic->data_len);
    } else {
        camera_print("motion event with a snapshot of %u bytes sent", pic->data_len);
    }
    mpp->free_snap_picture(&pic);
}

/* Stage 1: the event with a snapshot, and the clip's first frame. */
static enum event_state start_clip(const VideoFrame *frame) {
    zarvo_mpp_ops *mpp = zarvo_get_mpp_ops();
    SnapPicture *pic = NULL;
    mpp->snap_picture(&pic);
    if (pic == NULL) return EVENT_IDLE;
    AlarmEventInfo info = {now_us(), CAMERA_EVENT_MOTION};
    VideoFrame vf;
    if (recorder_frame(frame, &vf) != 0) {
        mpp->free_snap_picture(&pic);
        camera_print("motion event NOT sent: the key frame does not fit the clip recorder");
        return EVENT_IDLE;
    }
    int rc = zarvo_send_event_video_data(ZARVO_EVENT_CLIP_START, &vf, pic, &info);
    mpp->free_snap_picture(&pic);
    if (rc != 0 && zarvo_get_access_state() != 1) {
        camera_print("motion event NOT sent: the camera is offline (no alarm pushed, no clip)");
        return EVENT_IDLE;
    }
    if (rc != 0) {
        camera_print("motion event: alarm pushed, but no clip (%d): two clips still wait to be sent, "
                     "or the clip could not be started", rc);
        return EVENT_IDLE;
    }
    gs_clip_frames = 1;
    gs_lost_frames = 0;
    gs_resync = 0;
    gs_frames_left = CAMERA_EVENT_SECONDS * gs_fps - 1;
    camera_print("motion event: alarm pushed, recording a %d-second clip", CAMERA_EVENT_SECONDS);
    return EVENT_RECORDING;
}

static void report_handed_over(void) {
    if (gs_lost_frames == 0) {
        camera_print("motion event: clip of %u frames ended, the library uploads it", gs_clip_frames);
    } else {
        camera_print("motion event: clip of %u frames ended (%u lost while offline), the library "
                     "uploads it", gs_clip_frames, gs_lost_frames);
    }
}

/* The clip is complete but not ended: it is ended at a key frame while the
 * camera is online (retry_end). */
static enum event_state keep_clip(void) {
    if (zarvo_get_access_state() != 1) {
        camera_print("motion event: clip of %u frames NOT sent: the camera is offline; it is kept "
                     "and ended once the camera is back online", gs_clip_frames);
    }
    return EVENT_ENDING;
}

/* Stage 3 with this frame; the state after it. */
static enum event_state end_clip(const VideoFrame *vf) {
    if (zarvo_send_event_video_data(ZARVO_EVENT_CLIP_END, vf, NULL, NULL) == 0) {
        ++gs_clip_frames;
        report_handed_over();
        return EVENT_IDLE;
    }
    if (zarvo_get_access_state() != 1) return keep_clip();
    camera_print("motion event: clip NOT sent: the library refused its end");
    return EVENT_IDLE;
}

/* Stages 2 and 3; the state after this frame. */
static enum event_state add_frame(const VideoFrame *frame) {
    VideoFrame vf;
    int last = --gs_frames_left == 0;
    /* A frame that cannot be laid out goes as it is: the recorder skips
     * what it cannot use, and the end stage must come. */
    if (recorder_frame(frame, &vf) != 0) vf = *frame;
    /* After a refusal the clip goes on at a key frame, so that it still
     * decodes; one that reaches its length meanwhile ends at a key frame. */
    if (gs_resync && frame->frame_type != CAMERA_H264_IDR) {
        ++gs_lost_frames;
        return last ? keep_clip() : EVENT_RECORDING;
    }
    if (last) return end_clip(&vf);
    if (zarvo_send_event_video_data(ZARVO_EVENT_CLIP_FRAME, &vf, NULL, NULL) != 0) {
        ++gs_lost_frames;
        gs_resync = 1;
        return EVENT_RECORDING;
    }
    gs_resync = 0;
    ++gs_clip_frames;
    return EVENT_RECORDING;
}

/* A clip whose end was refused: ended with the first key frame once the
 * camera is back online. */
static enum event_state retry_end(const VideoFrame *frame) {
    if (frame->frame_type != CAMERA_H264_IDR || zarvo_get_access_state() != 1) return EVENT_ENDING;
    VideoFrame vf;
    if (recorder_frame(frame, &vf) != 0) vf = *frame;
    if (zarvo_send_event_video_data(ZARVO_EVENT_CLIP_END, &vf, NULL, NULL) != 0) return EVENT_ENDING;
    ++gs_clip_frames;
    report_handed_over();
    return EVENT_IDLE;
}

void camera_events_frame(const VideoFrame *frame, int h265) {
    /* Only this thread moves the state on from ARMED, so the library calls
     * run without the lock (stage 1 waits for the platform's answer). */
    pthread_mutex_lock(&gs_lock);
    enum event_state state = gs_state;
    pthread_mutex_unlock(&gs_lock);
    if (state == EVENT_ARMED && h265) {
        picture_event();
        set_state(EVENT_IDLE);
    } else if (state == EVENT_ARMED && frame->frame_type == CAMERA_H264_IDR) {
        set_state(start_clip(frame));
    } else if (state == EVENT_RECORDING) {
        set_state(add_frame(frame));
    } else if (state == EVENT_ENDING) {
        set_state(retry_end(frame));
    }
}
