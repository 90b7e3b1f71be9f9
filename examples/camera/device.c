/* The remaining tables: device management, SD card, playback, alarm
 * settings, log upload and clock (the upgrade table is camera_upgrade.c).
 *
 * The example has no real hardware behind them. The SD card is an in-memory
 * state that formatting resets; the clock keeps the platform's time as an
 * offset instead of setting the system clock; a reboot is only noted; a log
 * upload hands over a short text. Slots whose records later features define
 * report failure without touching the record. */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "camera.h"
#include "zarvo_host.h"

/* Bytes of the text handed over for a log upload. */
#define CAMERA_LOG_UPLOAD_MAX 256

static pthread_mutex_t gs_lock = PTHREAD_MUTEX_INITIALIZER;
static const camera_options *gs_opts;
static int gs_resetting;
static unsigned gs_sd_formats;
static int64_t gs_clock_offset_ms; /* platform time minus the system clock */

static int not_yet(const char *slot) {
    camera_print("%s: not supported by this example yet", slot);
    return -1;
}

/* ---- dev_mgmt ------------------------------------------------------------- */

static int reset_device(void) {
    pthread_mutex_lock(&gs_lock);
    gs_resetting = 1;
    pthread_mutex_unlock(&gs_lock);
    camera_print("reboot requested by the platform (the example notes it and keeps running)");
    return 0;
}

static int is_reseting(void) {
    pthread_mutex_lock(&gs_lock);
    int r = gs_resetting;
    pthread_mutex_unlock(&gs_lock);
    return r;
}

static int get_sd_info(struct sd_info *info) {
    (void)info;
    return not_yet("get_sd_info");
}

static int format_sd(void) {
    pthread_mutex_lock(&gs_lock);
    unsigned n = ++gs_sd_formats;
    pthread_mutex_unlock(&gs_lock);
    camera_print("SD card formatted (format number %u)", n);
    return 0;
}

/* ---- playback ------------------------------------------------------------- */

static int stor_query_video(struct video_query_info *query, struct video_query_result *result) {
    (void)query;
    (void)result;
    return not_yet("stor_query_video");
}

static void playback_request(struct PlaybackRequest *req) {
    (void)req;
    camera_print("playback_request: this example has no local recordings");
}

static void playback_control(struct PlaybackControl *ctrl) {
    (void)ctrl;
    camera_print("playback_control: this example has no local recordings");
}

/* ---- alarm ---------------------------------------------------------------- */

static int set_detect_event_alarm_para(int event_type, struct detect_event_alarm_para *para) {
    (void)para;
    camera_print("alarm settings for event type %d offered", event_type);
    return not_yet("set_detect_event_alarm_para");
}

static int get_detect_event_alarm_para(int event_type, struct detect_event_alarm_para *para) {
    (void)event_type;
    (void)para;
    return not_yet("get_detect_event_alarm_para");
}

/* ---- debug_log ------------------------------------------------------------ */

/* Hands over a short text; the library frees it with free_fn after upload. */
static void dlog_upload_read(dlog_upload_info *info) {
    char *text = malloc(CAMERA_LOG_UPLOAD_MAX);
    if (text == NULL) {
        camera_print("log upload: no memory");
        return;
    }
    int n = snprintf(text, CAMERA_LOG_UPLOAD_MAX,
                     "example camera %s (%s, firmware %s), up %.0f s\n", gs_opts->dev_id,
                     gs_opts->model, gs_opts->firmware, camera_uptime());
    if (n < 0) {
        free(text);
        return;
    }
    info->data = (uint8_t *)text;
    info->len = (uint32_t)(n < CAMERA_LOG_UPLOAD_MAX ? n : CAMERA_LOG_UPLOAD_MAX - 1);
    info->free_fn = free;
    camera_print("log upload requested: handing over %u bytes", (unsigned)info->len);
}

static void dlog_upload_success_confirm(int response) {
    camera_print("log upload answered by the platform: %d", response);
}

/* ---- set_time ------------------------------------------------------------- */

static int set_time(int64_t utc_ms) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t local_ms = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    pthread_mutex_lock(&gs_lock);
    gs_clock_offset_ms = utc_ms - local_ms;
    int64_t offset = gs_clock_offset_ms;
    pthread_mutex_unlock(&gs_lock);
    camera_print("platform time received: %" PRId64 " ms, the system clock is %+" PRId64
                 " ms off (kept as an offset, the system clock is left alone)",
                 utc_ms, -offset);
    return 0;
}

/* ---- registration --------------------------------------------------------- */

static const zarvo_dev_mgmt_ops gs_dev_mgmt_ops = {reset_device, is_reseting, get_sd_info, format_sd};
static const zarvo_playback_ops gs_playback_ops = {stor_query_video, playback_request, playback_control};
static const zarvo_alarm_ops gs_alarm_ops = {set_detect_event_alarm_para, get_detect_event_alarm_para};
static const zarvo_debug_log_ops gs_debug_log_ops = {dlog_upload_read, dlog_upload_success_confirm};
static const zarvo_set_time_ops gs_set_time_ops = {set_time};

int camera_device_register(const camera_options *opts) {
    gs_opts = opts;
    if (zarvo_dev_mgmt_ops_register(&gs_dev_mgmt_ops) != 0 ||
        zarvo_playback_ops_register(&gs_playback_ops) != 0 ||
        zarvo_alarm_ops_register(&gs_alarm_ops) != 0 ||
        zarvo_debug_log_ops_register(&gs_debug_log_ops) != 0 ||
        zarvo_set_time_ops_register(&gs_set_time_ops) != 0) {
        camera_print("registering the device tables failed");
        return -1;
    }
    return 0;
}
