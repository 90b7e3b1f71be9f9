/* The example camera's encoder: an Annex-B clip played in real time through
 * the library's live and cloud feeders, with G.711 A-law audio.
 *
 * The clip is read once and indexed: its NAL units (start code included)
 * are grouped into access units, and each access unit becomes one
 * VideoFrame whose slice table lists its NAL units (an access unit of more
 * than ZARVO_MAX_SLICES units becomes several frames). frame_type is what the
 * library follows: 5 (H.264) or 19 (H.265) for a picture with an IDR slice,
 * 7 or 32 for a key frame that starts with SPS or VPS, 1 for any other
 * picture. The frame's data points into the clip: the feeders copy what they
 * keep before they return. After each access unit one audio frame of
 * 1/fps seconds follows. Pacing and time stamps: camera_timeline.h. */
#define _POSIX_C_SOURCE 200809L

#include "camera_media.h"

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

#include "camera.h"
#include "camera_events.h"
#include "camera_timeline.h"
#include "zarvo_media.h"
#include "zarvo_stream.h"

/* Largest clip and audio file the camera loads. */
#define CAMERA_CLIP_MAX (64u * 1024u * 1024u)
#define CAMERA_AUDIO_MAX (8u * 1024u * 1024u)
#define CAMERA_ENCODER_STACK (128u * 1024u)
/* G.711: one byte per sample, 8000 samples per second. */
#define CAMERA_AUDIO_RATE 8000u
#define CAMERA_ENC_ALAW 0u
#define CAMERA_CODE_H264 96u
#define CAMERA_CODE_H265 265u
/* The library's frame types. */
#define CAMERA_TYPE_H264_IDR 5u
#define CAMERA_TYPE_H264_SPS 7u
#define CAMERA_TYPE_H265_IDR 19u
#define CAMERA_TYPE_H265_VPS 32u
#define CAMERA_TYPE_OTHER 1u
/* The camera has one video channel. */
#define CAMERA_CHANNEL 0

typedef struct clip_nal {
    uint32_t offset; /* of its start code in the clip */
    uint32_t len;    /* start code included */
    uint32_t type;
} clip_nal;

typedef struct clip_frame {
    uint32_t first; /* index of its first NAL unit */
    uint32_t count;
    uint32_t frame_type;
    int ends_au;    /* the last frame of its access unit */
} clip_frame;

typedef struct clip {
    uint8_t *data;
    size_t len;
    int h265;
    clip_nal *nals;
    size_t nal_cnt;
    clip_frame *frames;
    size_t frame_cnt;
    uint8_t *audio;   /* null: no audio */
    size_t audio_len;
    unsigned fps;
    unsigned status_interval;
} clip;

static clip gs_clip;

/* Reads a whole file of at most max bytes into fresh memory. */
static int load_file(const char *path, size_t max, uint8_t **out, size_t *out_len) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        camera_print("cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    uint8_t *buf = NULL;
    if (size <= 0 || (unsigned long)size > max || fseek(f, 0, SEEK_SET) != 0) {
        camera_print("%s is empty, unreadable or above %zu bytes", path, max);
    } else if ((buf = malloc((size_t)size)) == NULL) {
        camera_print("no memory for the %ld bytes of %s", size, path);
    } else if (fread(buf, 1, (size_t)size, f) != (size_t)size) {
        camera_print("short read of %s", path);
        free(buf);
        buf = NULL;
    }
    fclose(f);
    if (buf == NULL) return -1;
    *out = buf;
    *out_len = (size_t)size;
    return 0;
}

static int has_suffix(const char *text, const char *suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

/* ---- indexing the clip ------------------------------------------------- */

static uint32_t nal_type(const clip *c, size_t header) {
    uint8_t b = c->data[header];
    return c->h265 ? (uint32_t)((b >> 1) & 0x3F) : (uint32_t)(b & 0x1F);
}

static int is_start_code(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

/* Start codes are 00 00 01, or 00 00 00 01 with a zero byte in front; a NAL
 * unit runs to the next start code. Fills c->nals when it is not null;
 * returns the number of units. */
static size_t scan_nals(clip *c) {
    size_t cnt = 0;
    size_t prev = 0;     /* offset of the previous 00 00 01 */
    int have_prev = 0;
    for (size_t i = 0; i + 3 <= c->len; ++i) {
        if (!is_start_code(c->data + i)) continue;
        if (have_prev) {
            size_t end = i;
            if (end > prev + 3 && c->data[end - 1] == 0) --end;
            if (end > prev + 3) {
                if (c->nals != NULL) {
                    size_t start = prev;
                    if (start > 0 && c->data[start - 1] == 0) --start;
                    c->nals[cnt].offset = (uint32_t)start;
                    c->nals[cnt].len = (uint32_t)(end - start);
                    c->nals[cnt].type = nal_type(c, prev + 3);
                }
                ++cnt;
            }
        }
        prev = i;
        have_prev = 1;
        i += 2;
    }
    if (have_prev && c->len > prev + 3) {
        if (c->nals != NULL) {
            size_t start = prev;
            if (start > 0 && c->data[start - 1] == 0) --start;
            c->nals[cnt].offset = (uint32_t)start;
            c->nals[cnt].len = (uint32_t)(c->len - start);
            c->nals[cnt].type = nal_type(c, prev + 3);
        }
        ++cnt;
    }
    return cnt;
}

static int is_vcl(const clip *c, uint32_t t) { return c->h265 ? t < 32 : (t >= 1 && t <= 5); }
static int is_idr(const clip *c, uint32_t t) { return c->h265 ? (t == 19 || t == 20) : t == 5; }

/* Whether a NAL unit begins a new access unit once a picture was seen: a
 * parameter set, SEI or delimiter, or the first slice of a picture. */
static int starts_au(const clip *c, const clip_nal *n) {
    size_t header = n->offset + (c->data[n->offset + 2] == 1 ? 3 : 4);
    uint32_t t = n->type;
    if (c->h265) {
        if (t < 32) return header + 2 < c->len && (c->data[header + 2] & 0x80) != 0;
        return (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55);
    }
    if (t >= 1 && t <= 5) return header + 1 < c->len && (c->data[header + 1] & 0x80) != 0;
    return t == 6 || t == 7 || t == 8 || t == 9 || (t >= 13 && t <= 18);
}

static uint32_t frame_type(const clip *c, uint32_t first, uint32_t count) {
    for (uint32_t i = first; i < first + count; ++i) {
        if (is_idr(c, c->nals[i].type)) return c->h265 ? CAMERA_TYPE_H265_IDR : CAMERA_TYPE_H264_IDR;
    }
    uint32_t t = c->nals[first].type;
    if (c->h265 && t == 32) return CAMERA_TYPE_H265_VPS;
    if (!c->h265 && t == 7) return CAMERA_TYPE_H264_SPS;
    return CAMERA_TYPE_OTHER;
}

static void add_au(clip *c, uint32_t first, uint32_t count) {
    while (count > 0) {
        uint32_t take = count < ZARVO_MAX_SLICES ? count : ZARVO_MAX_SLICES;
        clip_frame *f = &c->frames[c->frame_cnt++];
        f->first = first;
        f->count = take;
        f->frame_type = frame_type(c, first, take);
        count -= take;
        first += take;
        f->ends_au = count == 0;
    }
}

static void group_frames(clip *c) {
    uint32_t au_first = 0;
    int had_vcl = 0;
    for (uint32_t i = 0; i < c->nal_cnt; ++i) {
        if (i > au_first && had_vcl && starts_au(c, &c->nals[i])) {
            add_au(c, au_first, i - au_first);
            au_first = i;
            had_vcl = 0;
        }
        had_vcl = had_vcl || is_vcl(c, c->nals[i].type);
    }
    if (au_first < c->nal_cnt) add_au(c, au_first, (uint32_t)c->nal_cnt - au_first);
}

/* ---- the encoder thread ------------------------------------------------ */

static void fill_video(const clip *c, const clip_frame *f, uint64_t pts, VideoFrame *vf) {
    memset(vf, 0, sizeof(*vf));
    const clip_nal *first = &c->nals[f->first];
    const clip_nal *last = &c->nals[f->first + f->count - 1];
    vf->pts = pts;
    vf->payload_type = c->h265 ? CAMERA_CODE_H265 : CAMERA_CODE_H264;
    vf->frame_type = f->frame_type;
    vf->slice_num = f->count;
    for (uint32_t k = 0; k < f->count; ++k) {
        vf->slices[k].offset = c->nals[f->first + k].offset - first->offset;
        vf->slices[k].len = c->nals[f->first + k].len;
    }
    vf->data_len = last->offset + last->len - first->offset;
    vf->data = c->data + first->offset;
}

static uint64_t realtime_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

static uint64_t monotonic_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static void sleep_until_ns(uint64_t due_ns) {
    struct timespec due;
    due.tv_sec = (time_t)(due_ns / 1000000000u);
    due.tv_nsec = (long)(due_ns % 1000000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) == EINTR) {
    }
}

static int is_key_frame(uint32_t frame_type) { return frame_type != CAMERA_TYPE_OTHER; }

/* Feeds the clip paced by the monotonic clock; the time stamps come from the
 * count of access units fed (camera_timeline.h), not from a clock read per
 * frame, and a step of the wall clock restarts them only at a key frame. */
static void *encoder_proc(void *arg) {
    const clip *c = arg;
    prctl(PR_SET_NAME, "camera_encoder", 0, 0, 0);
    /* A file shorter than one frame's audio is sent whole with each frame. */
    size_t audio_bytes = CAMERA_AUDIO_RATE / c->fps;
    if (audio_bytes > c->audio_len) audio_bytes = c->audio_len;
    camera_timeline timeline;
    camera_timeline_start(&timeline, c->fps, realtime_us(), monotonic_ns());
    uint64_t pts = 0;
    int au_starts = 1; /* the next frame begins an access unit */
    size_t audio_pos = 0;
    unsigned long aus = 0, refused = 0, period_aus = 0;
    uint64_t period_bytes = 0;
    unsigned long status_aus = (unsigned long)c->fps * c->status_interval;
    for (;;) {
        for (size_t i = 0; i < c->frame_cnt; ++i) {
            const clip_frame *f = &c->frames[i];
            if (au_starts) {
                int64_t step_us = 0;
                pts = camera_timeline_pts(&timeline, aus, is_key_frame(f->frame_type), realtime_us(),
                                          monotonic_ns(), &step_us);
                if (step_us != 0) {
                    camera_print("encoder: the wall clock moved %+.3f s: time stamps restart from it "
                                 "at this key frame",
                                 (double)step_us / 1e6);
                }
            }
            au_starts = f->ends_au;
            VideoFrame vf;
            fill_video(c, f, pts, &vf);
            if (zarvo_send_live_data(CAMERA_CHANNEL, &vf) != 0) ++refused;
            if (zarvo_send_cloud_data(CAMERA_CHANNEL, &vf) != 0) ++refused;
            camera_events_frame(&vf, c->h265);
            period_bytes += vf.data_len;
            if (!f->ends_au) continue;
            if (c->audio != NULL && audio_bytes > 0) {
                if (audio_pos + audio_bytes > c->audio_len) audio_pos = 0;
                AudioFrame af;
                memset(&af, 0, sizeof(af));
                af.enc_type = CAMERA_ENC_ALAW;
                af.timestamp = pts / 1000u;
                af.data_len = (uint32_t)audio_bytes;
                af.data = c->audio + audio_pos;
                audio_pos += audio_bytes;
                /* Refused while live view or recording is off: nothing to count. */
                zarvo_send_live_audio_data(&af);
                zarvo_send_cloud_audio_data(&af);
            }
            ++aus;
            ++period_aus;
            if (status_aus > 0 && period_aus >= status_aus) {
                camera_print("encoder: %lu frames fed, %.1f fps, %.0f kbit/s, %lu refused", aus,
                             (double)period_aus / c->status_interval,
                             (double)period_bytes * 8.0 / 1000.0 / c->status_interval, refused);
                period_aus = 0;
                period_bytes = 0;
            }
            sleep_until_ns(camera_timeline_due_ns(&timeline, aus));
        }
    }
    return NULL;
}

int camera_stream_start(const camera_options *opts) {
    clip *c = &gs_clip;
    if (opts->clip == NULL) return 0;
    memset(c, 0, sizeof(*c));
    c->fps = opts->fps;
    c->status_interval = opts->status_interval;
    c->h265 = has_suffix(opts->clip, ".h265") || has_suffix(opts->clip, ".hevc") ||
              has_suffix(opts->clip, ".265");
    if (load_file(opts->clip, CAMERA_CLIP_MAX, &c->data, &c->len) != 0) return -1;
    if (opts->audio != NULL &&
        load_file(opts->audio, CAMERA_AUDIO_MAX, &c->audio, &c->audio_len) != 0) {
        return -1;
    }
    c->nal_cnt = scan_nals(c);
    if (c->nal_cnt == 0) {
        camera_print("%s holds no NAL units: not an Annex-B stream", opts->clip);
        return -1;
    }
    c->nals = calloc(c->nal_cnt, sizeof(*c->nals));
    c->frames = calloc(c->nal_cnt, sizeof(*c->frames));
    if (c->nals == NULL || c->frames == NULL) {
        camera_print("no memory to index %s", opts->clip);
        return -1;
    }
    scan_nals(c);
    group_frames(c);

    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CAMERA_ENCODER_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attr, encoder_proc, c);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        camera_print("cannot start the encoder thread: %s", strerror(rc));
        return -1;
    }
    camera_print("streaming %s (%s, %zu NAL units, %zu frames per loop) at %u fps%s%s", opts->clip,
                 c->h265 ? "H.265" : "H.264", c->nal_cnt, c->frame_cnt, c->fps,
                 c->audio != NULL ? ", audio " : ", no audio",
                 c->audio != NULL ? opts->audio : "");
    return 0;
}

size_t camera_clip_frame_count(void) { return gs_clip.frame_cnt; }

unsigned camera_clip_fps(void) { return gs_clip.fps; }

int camera_clip_frame(size_t i, uint64_t pts, VideoFrame *vf) {
    if (i >= gs_clip.frame_cnt) return -1;
    fill_video(&gs_clip, &gs_clip.frames[i], pts, vf);
    return gs_clip.frames[i].ends_au;
}
