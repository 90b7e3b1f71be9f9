/* The example camera's playback: requests from the library's command thread
 * are handed to the playback thread under one mutex; the thread does all
 * the playback link's work (set-up, pushes, stop). Every wait is bounded, so
 * a pause or a new request is seen within a frame time.
 *
 * How this example reads the speed codes (the library hands over 0 to 6 in
 * a request; a control carries the platform's 0 to 7 unconverted) and the
 * control values is its own choice, listed in the tables below. */
#define _POSIX_C_SOURCE 200809L

#include "camera_playback.h"

#include <errno.h>
#include <stddef.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

#include "camera.h"
#include "camera_media.h"
#include "zarvo.h"

#define CAMERA_PLAYBACK_STACK (128u * 1024u)
/* Longest wait for a request or for the end of a pause. */
#define CAMERA_PLAYBACK_WAIT_MS 200u
#define CAMERA_PLAYBACK_PAUSE 1u
#define CAMERA_PLAYBACK_RESUME 0u

/* Playback speed as a multiple of real time, per host speed code (request)
 * and per platform speed (control; platform speeds 3 and 4 share code 3). */
static const double gs_request_speed[] = {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
static const double gs_platform_speed[] = {0.5, 1.0, 2.0, 4.0, 4.0, 8.0, 16.0, 32.0};
#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

typedef struct playback_state {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int requested;      /* a new playback waits for the thread */
    uint64_t start_us;  /* of the recording asked for */
    uint64_t end_us;
    double speed;
    int paused;
    int seek;           /* a jump waits: seek_us */
    uint64_t seek_us;
} playback_state;

static playback_state gs_pb = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 0, 1.0, 0, 0, 0};
static uint8_t *gs_record;   /* one frame with its data inline */
static size_t gs_record_len;

static void playback_request(struct PlaybackRequest *req) {
    pthread_mutex_lock(&gs_pb.lock);
    gs_pb.requested = 1;
    gs_pb.start_us = req->start;
    gs_pb.end_us = req->end;
    gs_pb.speed = req->playSpeed < COUNT_OF(gs_request_speed) ? gs_request_speed[req->playSpeed] : 1.0;
    gs_pb.paused = 0;
    gs_pb.seek = 0;
    pthread_cond_signal(&gs_pb.cond);
    pthread_mutex_unlock(&gs_pb.lock);
    camera_print("playback asked for: %llu s to %llu s, speed code %u", (unsigned long long)(req->start / 1000000u),
                 (unsigned long long)(req->end / 1000000u), req->playSpeed);
}

static void playback_control(struct PlaybackControl *ctrl) {
    pthread_mutex_lock(&gs_pb.lock);
    if (ctrl->playControl == CAMERA_PLAYBACK_PAUSE) gs_pb.paused = 1;
    if (ctrl->playControl == CAMERA_PLAYBACK_RESUME) gs_pb.paused = 0;
    if (ctrl->playSpeed < COUNT_OF(gs_platform_speed)) gs_pb.speed = gs_platform_speed[ctrl->playSpeed];
    if (ctrl->drag != 0) {
        gs_pb.seek = 1;
        gs_pb.seek_us = ctrl->drag;
    }
    pthread_cond_signal(&gs_pb.cond);
    pthread_mutex_unlock(&gs_pb.lock);
    if (ctrl->drag != 0) {
        camera_print("playback control %u, speed %u, jump to %llu s", ctrl->playControl, ctrl->playSpeed,
                     (unsigned long long)(ctrl->drag / 1000000u));
    } else {
        camera_print("playback control %u, speed %u", ctrl->playControl, ctrl->playSpeed);
    }
}

static void deadline_in(struct timespec *t, unsigned ms) {
    clock_gettime(CLOCK_REALTIME, t);
    uint64_t ns = (uint64_t)t->tv_nsec + (uint64_t)ms * 1000000u;
    t->tv_sec += (time_t)(ns / 1000000000u);
    t->tv_nsec = (long)(ns % 1000000000u);
}

/* Waits (under the lock) for a request; returns it taken. */
static void wait_request(uint64_t *start_us, uint64_t *end_us) {
    pthread_mutex_lock(&gs_pb.lock);
    while (!gs_pb.requested) {
        struct timespec t;
        deadline_in(&t, CAMERA_PLAYBACK_WAIT_MS * 5);
        pthread_cond_timedwait(&gs_pb.cond, &gs_pb.lock, &t);
    }
    gs_pb.requested = 0;
    *start_us = gs_pb.start_us;
    *end_us = gs_pb.end_us;
    pthread_mutex_unlock(&gs_pb.lock);
}

/* Copies frame i with time stamp pts into gs_record; its VideoFrame. */
static VideoFrame *inline_frame(size_t i, uint64_t pts, int *ends_au) {
    VideoFrame vf;
    *ends_au = camera_clip_frame(i, pts, &vf);
    const size_t head = offsetof(VideoFrame, data);
    if (*ends_au < 0 || head + vf.data_len > gs_record_len) return NULL;
    memcpy(gs_record, &vf, head);
    memcpy(gs_record + head, vf.data, vf.data_len);
    return (VideoFrame *)(void *)gs_record;
}

/* Plays the recording from start_us once through; returns the frames sent.
 * Ends early on a new request or a failed push. */
static unsigned long play(uint64_t start_us, uint64_t end_us) {
    const size_t frames = camera_clip_frame_count();
    const unsigned fps = camera_clip_fps() > 0 ? camera_clip_fps() : 25;
    const uint64_t au_us = 1000000u / fps;
    uint64_t pos_us = 0; /* position in the recording */
    unsigned long sent = 0;
    size_t i = 0;
    while (i < frames && start_us + pos_us < end_us) {
        pthread_mutex_lock(&gs_pb.lock);
        while (gs_pb.paused && !gs_pb.requested && !gs_pb.seek) {
            struct timespec t;
            deadline_in(&t, CAMERA_PLAYBACK_WAIT_MS);
            pthread_cond_timedwait(&gs_pb.cond, &gs_pb.lock, &t);
        }
        const int again = gs_pb.requested;
        if (gs_pb.seek) {
            /* A jump goes to the key frame at the start of the recording's
             * access unit nearest below the time asked for. */
            pos_us = gs_pb.seek_us > start_us ? gs_pb.seek_us - start_us : 0;
            pos_us -= pos_us % au_us;
            i = 0;
            for (uint64_t t = 0; t < pos_us && i < frames; ++i) {
                VideoFrame vf;
                if (camera_clip_frame(i, 0, &vf) == 1) t += au_us;
            }
            gs_pb.seek = 0;
        }
        const double speed = gs_pb.speed > 0 ? gs_pb.speed : 1.0;
        pthread_mutex_unlock(&gs_pb.lock);
        if (again) break;

        int ends_au = 0;
        VideoFrame *vf = inline_frame(i, start_us + pos_us, &ends_au);
        if (vf == NULL) break;
        const int rc = zarvo_playback_push_stream(vf, (uint32_t)(pos_us / 1000u));
        if (rc != 0) {
            camera_print("playback: push of frame %lu failed (%d), recording ends", sent, rc);
            break;
        }
        ++sent;
        ++i;
        if (!ends_au) continue;
        pos_us += au_us;
        struct timespec pause = {0, (long)((double)au_us * 1000.0 / speed)};
        while (pause.tv_nsec >= 1000000000L) {
            pause.tv_sec += 1;
            pause.tv_nsec -= 1000000000L;
        }
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    return sent;
}

static void *playback_proc(void *arg) {
    (void)arg;
    prctl(PR_SET_NAME, "camera_playback", 0, 0, 0);
    for (;;) {
        uint64_t start_us = 0, end_us = 0;
        wait_request(&start_us, &end_us);
        if (zarvo_playback_setup() != 0) {
            camera_print("playback: the playback link could not be opened");
            continue;
        }
        camera_print("playback: link open, sending the recording of %llu s",
                     (unsigned long long)(start_us / 1000000u));
        const unsigned long sent = play(start_us, end_us);
        zarvo_playback_stop();
        camera_print("playback: %lu frames sent, link closed", sent);
    }
    return NULL;
}

int camera_playback_register(const camera_options *opts) {
    (void)opts;
    zarvo_playback_ops ops = *zarvo_get_playback_ops();
    ops.playback_request = playback_request;
    ops.playback_control = playback_control;
    if (zarvo_playback_ops_register(&ops) != 0) {
        camera_print("registering the playback slots failed");
        return -1;
    }
    return 0;
}

int camera_playback_start(const camera_options *opts) {
    if (opts->clip == NULL || camera_clip_frame_count() == 0) return 0;
    /* Room for the largest frame of the clip behind the fixed part. */
    size_t largest = 0;
    for (size_t i = 0; i < camera_clip_frame_count(); ++i) {
        VideoFrame vf;
        camera_clip_frame(i, 0, &vf);
        if (vf.data_len > largest) largest = vf.data_len;
    }
    gs_record_len = offsetof(VideoFrame, data) + largest;
    gs_record = malloc(gs_record_len);
    if (gs_record == NULL) {
        camera_print("no memory for playback frames");
        return -1;
    }
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CAMERA_PLAYBACK_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attr, playback_proc, NULL);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        camera_print("cannot start the playback thread: %s", strerror(rc));
        return -1;
    }
    return 0;
}
