/* mpp table: the encoder and detection settings of a two-stream camera, kept
 * in memory, and snapshots read from a JPEG file.
 *
 * Stream 0 is the main stream (1920x1080), stream 1 the sub stream
 * (1280x720); both H.264. Records that later features define (on-screen
 * display, picture settings, detection areas and times) are not filled in
 * yet: those slots report failure without touching the record. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "camera.h"
#include "zarvo_host.h"

/* Also the length of gs_venc and the bound in valid_stream, so raising it calls for a new row in
   gs_venc; without one the added entry would be all zeros. */
#define CAMERA_STREAM_CNT 2
/* Largest snapshot file the camera hands over. */
#define CAMERA_JPEG_MAX (512 * 1024)
/* Host resolution codes of the two streams. */
#define CAMERA_RES_1920X1080 17
#define CAMERA_RES_1280X720 16
#define CAMERA_CODE_H264 96
#define CAMERA_CODE_JPEG 26

/* Guards the stream choices, the encoder table and the detection switches, since the library runs
   on threads of its own. The functions here release it before they print, so no thread waits for
   the lock while another writes to stdout. */
static pthread_mutex_t gs_lock = PTHREAD_MUTEX_INITIALIZER;
/* Borrowed from the caller of camera_media_register and read without the lock, so the options must
   outlive the library's threads and stay unchanged once the table is registered. */
static const camera_options *gs_opts;
/* Indexed by stream number. Only set_venc_conf and get_venc_conf use this table, so a new setting
   is remembered and read back but changes no video by itself, and a restart brings these values
   back. */
static venc_conf gs_venc[CAMERA_STREAM_CNT] = {
    {CAMERA_RES_1920X1080, 0, 25, 2048, {0, 0}, CAMERA_CODE_H264},
    {CAMERA_RES_1280X720, 0, 15, 512, {0, 0}, CAMERA_CODE_H264},
};
static int gs_live_stream = 1;   /* live view shows the sub stream */
static int gs_cloud_stream = 1;  /* cloud recording takes the sub stream */
/* Detection switches: motion, cross-line, intrusion. */
static int gs_md_on = 1;
static int gs_cd_on;
static int gs_id_on;

/* Must run before a stream number is used as an index: only 0 and 1 pass, so -1 or 2 never reaches
   gs_venc. */
static int valid_stream(int stream) { return stream >= 0 && stream < CAMERA_STREAM_CNT; }

static void note_read(const char *what) {
    if (gs_opts->verbose) camera_print("library reads %s", what);
}

/* ---- live and cloud streams ---------------------------------------------- */

static void set_live_resolution(int resolution) {
    /* The argument is a stream number, not a resolution code: 1 selects the sub stream, while
       CAMERA_RES_1280X720 (16) is refused. The slot returns nothing, so the log line is the only
       sign of a refusal, and the earlier choice stays. */
    if (!valid_stream(resolution)) {
        camera_print("set_live_resolution(%d) refused: no such stream", resolution);
        return;
    }
    pthread_mutex_lock(&gs_lock);
    gs_live_stream = resolution;
    pthread_mutex_unlock(&gs_lock);
    camera_print("live view switched to the %s stream", resolution == 0 ? "main" : "sub");
}

static void get_live_resolution(int *resolution) {
    pthread_mutex_lock(&gs_lock);
    *resolution = gs_live_stream;
    pthread_mutex_unlock(&gs_lock);
    note_read("the live stream");
}

static int set_cloud_stream_type(int stream) {
    if (!valid_stream(stream)) {
        camera_print("set_cloud_stream_type(%d) refused: no such stream", stream);
        return -1;
    }
    pthread_mutex_lock(&gs_lock);
    gs_cloud_stream = stream;
    pthread_mutex_unlock(&gs_lock);
    camera_print("cloud recording takes the %s stream", stream == 0 ? "main" : "sub");
    return 0;
}

static void get_cloud_stream_type(int *stream_type) {
    pthread_mutex_lock(&gs_lock);
    *stream_type = gs_cloud_stream;
    pthread_mutex_unlock(&gs_lock);
    note_read("the cloud stream");
}

/* ---- encoder -------------------------------------------------------------- */

static int set_venc_conf(int stream, venc_conf *conf) {
    if (!valid_stream(stream) || conf == NULL) return -1;
    pthread_mutex_lock(&gs_lock);
    /* The record is copied whole under the lock, so a reader never sees half of an old and half of
       a new setting. Only the stream number and the pointer are checked; the values inside are
       stored as given. */
    gs_venc[stream] = *conf;
    pthread_mutex_unlock(&gs_lock);
    camera_print("encoder of stream %d set: resolution code %d, %d fps, bit rate %d", stream,
                 (int)conf->resolution, (int)conf->frame_rate, (int)conf->bit_rate);
    return 0;
}

static int get_venc_conf(int stream, venc_conf *conf) {
    if (!valid_stream(stream) || conf == NULL) return -1;
    pthread_mutex_lock(&gs_lock);
    *conf = gs_venc[stream];
    pthread_mutex_unlock(&gs_lock);
    note_read("the encoder settings");
    return 0;
}

/* ---- detection switches --------------------------------------------------- */

static int set_switch(int *sw, const char *name, int on) {
    /* The three switches share this setter. Any nonzero value is stored as 1, so on = 5 reads back
       as 1 through get_switch. */
    pthread_mutex_lock(&gs_lock);
    *sw = on != 0;
    pthread_mutex_unlock(&gs_lock);
    camera_print("%s detection switched %s", name, on ? "on" : "off");
    return 0;
}

static int get_switch(const int *sw) {
    pthread_mutex_lock(&gs_lock);
    int on = *sw;
    pthread_mutex_unlock(&gs_lock);
    note_read("a detection switch");
    return on;
}

static int set_md_enable_para(int on) { return set_switch(&gs_md_on, "motion", on); }
static int get_md_enable_para(void) { return get_switch(&gs_md_on); }
static int set_cd_enable_para(int on) { return set_switch(&gs_cd_on, "cross-line", on); }
static int get_cd_enable_para(void) { return get_switch(&gs_cd_on); }
static int set_id_enable_para(int on) { return set_switch(&gs_id_on, "intrusion", on); }
static int get_id_enable_para(void) { return get_switch(&gs_id_on); }

/* ---- settings whose records are not filled in yet ------------------------- */

static int not_yet(const char *slot) {
    camera_print("%s: not supported by this example yet", slot);
    /* The -1 is the caller's only sign that the record holds no answer: a getter slot leaves it
       exactly as it was passed in, not zeroed. */
    return -1;
}

/* A slot that reports failure without touching its record. */
#define NOT_YET(slot, record)                      \
    static int slot(struct record *p) {            \
        (void)p;                                   \
        return not_yet(#slot);                     \
    }

/* Each of these lines defines a complete function, whose name also becomes the text of its log
   line through #slot. To support a slot, replace its line with a real function of the same name
   and signature; gs_mpp_ops then needs no change. */
NOT_YET(set_osd, osd_info)
NOT_YET(get_osd, osd_info)
NOT_YET(set_image_display_para, image_display_para)
NOT_YET(get_image_display_para, image_display_para)
NOT_YET(set_md_area_para, md_area_para)
NOT_YET(get_md_area_para, md_area_para)
NOT_YET(set_md_defense_time_para, defense_time_para)
NOT_YET(get_md_defense_time_para, defense_time_para)
NOT_YET(set_cd_area_para, cd_area_para)
NOT_YET(get_cd_area_para, cd_area_para)
NOT_YET(set_cd_defense_time_para, defense_time_para)
NOT_YET(get_cd_defense_time_para, defense_time_para)
NOT_YET(set_id_area_para, id_area_para)
NOT_YET(get_id_area_para, id_area_para)
NOT_YET(set_id_defense_time_para, defense_time_para)
NOT_YET(get_id_defense_time_para, defense_time_para)

/* ---- snapshots ------------------------------------------------------------ */

static uint64_t now_us(void) {
    /* Wall-clock time, unlike the monotonic camera_uptime, so it can jump when the system clock is
       set. Example: 1700000000 s and 123456789 ns give 1700000000123456 us; the remaining
       nanoseconds are cut, not rounded. The product needs 64 bits, hence the cast before the
       multiplication. */
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

/* Reads the JPEG file into a fresh picture record (data inline after the
 * header); *out is null when the file cannot be used. */
static void snap_picture(SnapPicture **out) {
    *out = NULL;
    FILE *f = fopen(gs_opts->jpeg, "rb");
    if (f == NULL) {
        camera_print("snapshot failed: cannot open %s", gs_opts->jpeg);
        return;
    }
    SnapPicture *pic = NULL;
    /* Stays -1 when the seek fails, and ftell also gives -1 on failure, so the one range check
       below catches both along with an empty file. Accepted sizes run from 1 to 524288 bytes,
       which also fits the data_len cast. */
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size <= 0 || size > CAMERA_JPEG_MAX || fseek(f, 0, SEEK_SET) != 0) {
        camera_print("snapshot failed: %s is empty, unreadable or above %d bytes", gs_opts->jpeg,
                     CAMERA_JPEG_MAX);
    } else if ((pic = malloc(sizeof(*pic) + (size_t)size)) == NULL) {
        camera_print("snapshot failed: no memory for %ld bytes", size);
    } else if (fread(pic->data, 1, (size_t)size, f) != (size_t)size) {
        camera_print("snapshot failed: short read of %s", gs_opts->jpeg);
        /* Clearing pic after the free makes the common exit hand out null instead of a dangling
           pointer. */
        free(pic);
        pic = NULL;
    } else {
        /* malloc does not clear memory, so without this the reserved bytes would carry old heap
           contents to the library. */
        memset(pic->reserved0, 0, sizeof(pic->reserved0));
        pic->pts = now_us();
        pic->code_type = CAMERA_CODE_JPEG;
        pic->data_len = (uint32_t)size;
        camera_print("snapshot taken (%ld bytes)", size);
    }
    fclose(f);
    *out = pic;
}

/* Counterpart of snap_picture: header and picture data are one malloc block, so one free releases
   both. A null *pic from a failed snapshot is accepted, and clearing *pic means a second call on
   the same variable frees nothing. */
static void free_snap_picture(SnapPicture **pic) {
    if (pic == NULL) return;
    free(*pic);
    *pic = NULL;
}

/* Filled by position, so the order must match zarvo_mpp_ops. Several slots share a signature, such
   as the motion and cross-line switches, and swapping two of those would compile without
   complaint. */
static const zarvo_mpp_ops gs_mpp_ops = {
    set_live_resolution,
    get_live_resolution,
    set_cloud_stream_type,
    get_cloud_stream_type,
    set_osd,
    get_osd,
    set_venc_conf,
    get_venc_conf,
    set_image_display_para,
    get_image_display_para,
    set_md_enable_para,
    get_md_enable_para,
    set_md_area_para,
    get_md_area_para,
    set_md_defense_time_para,
    get_md_defense_time_para,
    set_cd_enable_para,
    get_cd_enable_para,
    set_cd_area_para,
    get_cd_area_para,
    set_cd_defense_time_para,
    get_cd_defense_time_para,
    set_id_enable_para,
    get_id_enable_para,
    set_id_area_para,
    get_id_area_para,
    set_id_defense_time_para,
    get_id_defense_time_para,
    snap_picture,
    free_snap_picture,
};

int camera_media_register(const camera_options *opts) {
    /* Set before the table is registered, because snap_picture and note_read dereference it as
       soon as a slot is called. */
    gs_opts = opts;
    if (zarvo_mpp_ops_register(&gs_mpp_ops) != 0) {
        camera_print("registering the mpp table failed");
        return -1;
    }
    return 0;
}
