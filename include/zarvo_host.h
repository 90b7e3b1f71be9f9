/* Host interface: the ten callback tables a camera firmware registers, and
 * the records the library reads from the host at start-up and registration.
 *
 * Every table is copied at registration; the host's own table is not
 * referenced afterwards. Slots are plain function pointers (no user data),
 * called from the library's threads (supervisor, command dispatch, upgrade,
 * work queue), so they must be safe to call from any of them. A slot left
 * null only disables the feature that uses it, except get_service_iface_info,
 * get_platform_conf and get_basic_info, without which the camera cannot come
 * online.
 *
 * Required: network (get_service_iface_info), platform_conf (both slots) and
 * basic_info. A host with only these three tables comes online and stays
 * online; every other table is optional and adds a feature. mpp's
 * get_venc_conf is strongly advised (the login reports the codec from it).
 *
 * Result conventions used below: "0 = ok" means 0 is success and any other
 * value failure; "-1 = error" means only -1 counts as failure; "ignored"
 * means the library does not look at the result.
 *
 * Calling threads: "supervisor" slots are called while a session is being
 * set up and may block (they only delay the connection). "dispatch" slots
 * run platform commands on the one thread that also reads the gateway link:
 * return within a second or two, since while a slot blocks no other command
 * runs and answers wait. "work queue" slots run on one of five shared timer
 * threads: blocking there delays plans and timers. A slot must not call
 * zarvo_init, zarvo_start or a table registration. */
#ifndef ZARVO_HOST_H
#define ZARVO_HOST_H

#include <stdint.h>
#include "zarvo_export.h"
#include "zarvo_media.h"

ZARVO_EXTERN_C_BEGIN

/* Records exchanged through slots; each is defined beside the feature that
 * reads it. */
struct lte_ota_info;
struct osd_info;
struct image_display_para;
struct md_area_para;
struct cd_area_para;
struct id_area_para;
struct defense_time_para;
struct detect_event_alarm_para;
struct sd_info;
struct video_query_info;
struct video_query_result;
struct upgrade_tmpfs_path_info;
struct PlaybackRequest;
struct PlaybackControl;

/* Network state, filled by network.get_service_iface_info. */
typedef struct service_iface_info {
    uint32_t state;           /* 1 = the network is usable, anything else not */
    /* 1, 2 or 3: the platform learns it in the settings report as
     * "connectionType" "3", "1" and "2"; with 3 the login also sends a user
     * name. Other values leave "connectionType" out. */
    uint32_t connection_type;
    char iface_name[24];      /* NUL-terminated, for the log only */
} service_iface_info;

/* Stored registration, given to platform_conf.set_platform_state (88 bytes).
 * The *_len fields count the text and its terminator, or are 0. */
typedef struct platform_state_info {
    uint32_t registered;      /* 1 after a successful registration, else 0 */
    char device_token[36];
    uint32_t device_token_len;
    char unified_id[36];
    uint32_t unified_id_len;
    uint32_t platform_type;
} platform_state_info;

/* Stored platform parameters, filled by platform_conf.get_platform_conf.
 * The fields from registered to platform_type have exactly the layout of
 * platform_state_info, so a host may hand back what it was given in place. */
typedef struct platform_conf_info {
    char platform_addr[128];
    uint32_t platform_addr_len; /* at most 128 */
    char access_key[36];
    uint32_t access_key_len;    /* at most 36 */
    char access_secret[36];
    uint32_t access_secret_len; /* at most 36 */
    char comment[36];
    uint32_t comment_len;       /* at most 36 */
    uint32_t registered;        /* non-zero: skip registration */
    char device_token[36];
    uint32_t device_token_len;  /* at most 36 */
    char unified_id[36];
    uint32_t unified_id_len;    /* at most 36 */
    uint32_t platform_type;
} platform_conf_info;

/* Device identity, filled by basic_info.get_basic_info (348 bytes). The
 * device id doubles as the MAC address in platform requests. */
typedef struct device_basic_info {
    uint8_t reserved0[72];
    char model_no[32];
    uint32_t model_no_len;    /* at most 32 */
    char dev_id[32];
    uint32_t dev_id_len;      /* at most 32 */
    uint8_t reserved1[68];
    char firmware_version[136]; /* NUL-terminated */
} device_basic_info;

/* A log the host hands over for upload; zeroed by the library before
 * debug_log.dlog_upload_read. After the upload the library calls
 * free_fn(data) when data is not null. */
typedef struct dlog_upload_info {
    uint8_t *data;
    uint32_t len;
    void (*free_fn)(void *data);
} dlog_upload_info;

/* Encoder settings of one stream (28 bytes). */
typedef struct venc_conf {
    /* Host resolution code; the platform knows 1 "352x288", 7 "640x480",
     * 12 "854x480", 16 "1280x720" and 17 "1920x1080" (others are reported
     * as failures). */
    int32_t resolution;
    int32_t reserved0;
    int32_t frame_rate;  /* frames per second */
    /* kbit/s as the platform gives it (a cloud-recording plan writes its
     * "bitRate" here); passed through unchanged. */
    int32_t bit_rate;
    int32_t reserved1[2];
    int32_t code_type;   /* 96 = H.264, 265 = H.265 */
} venc_conf;

/* Network (required). */
typedef struct zarvo_network_ops {
    /* Supervisor, before every connection attempt. 0 = ok; the network counts
     * as usable only with 0 and state 1, otherwise the library logs
     * "Network unavilable" once and asks again every 10 s. */
    int (*get_service_iface_info)(service_iface_info *out);
    /* Supervisor, after a failed registration and after every ended session,
     * always with a null argument. 0 = ok; the library calls it again every
     * 10 s until it returns 0, without a further log line, so a slot that
     * keeps failing keeps the camera offline. Optional. */
    int (*network_recover)(void *arg);
    /* Dispatch: hands an LTE-module firmware update over. 0 = ok. Optional. */
    int (*lte_ota_platfrom_intf)(struct lte_ota_info *info);
} zarvo_network_ops;

/* Encoder, picture and detection settings (optional; md motion detection,
 * cd cross-line detection, id intrusion detection). Set and get slots run on
 * the dispatch thread when the platform changes or queries a setting;
 * set_* of the detection switches, areas, times and set_image_display_para:
 * -1 = error; get_* of records: 0 = ok; get_*_enable_para returns the switch
 * (0 off, 1 on). */
typedef struct zarvo_mpp_ops {
    /* Live-view resolution in the host's coding (0 main stream, 1 sub). */
    void (*set_live_resolution)(int resolution);
    void (*get_live_resolution)(int *resolution);
    /* Stream (0 main, 1 sub) that feeds cloud recording: supervisor (once,
     * with 1, at handle set-up), then wherever a switched-on storage plan is
     * applied: supervisor (settings fetch after login), dispatch
     * (set-cloud-storage command), work queue (plan start-up once the clock
     * is set) and the console thread (its settings fetch). 0 = ok. */
    int (*set_cloud_stream_type)(int stream);
    void (*get_cloud_stream_type)(int *stream_type);
    int (*set_osd)(struct osd_info *osd);
    int (*get_osd)(struct osd_info *osd);
    /* One stream's encoder settings. get: supervisor (login reads stream 0
     * for the codec; -1 = error there), dispatch (queries) and, for the plan
     * bit rate, the threads that apply a storage plan (see
     * set_cloud_stream_type); 0 = ok. set: the plan bit rate, on those same
     * threads; 0 = ok. */
    int (*set_venc_conf)(int stream, venc_conf *conf);
    int (*get_venc_conf)(int stream, venc_conf *conf);
    int (*set_image_display_para)(struct image_display_para *para);
    int (*get_image_display_para)(struct image_display_para *para);
    int (*set_md_enable_para)(int on);
    int (*get_md_enable_para)(void);
    int (*set_md_area_para)(struct md_area_para *para);
    int (*get_md_area_para)(struct md_area_para *para);
    int (*set_md_defense_time_para)(struct defense_time_para *para);
    int (*get_md_defense_time_para)(struct defense_time_para *para);
    int (*set_cd_enable_para)(int on);
    int (*get_cd_enable_para)(void);
    int (*set_cd_area_para)(struct cd_area_para *para);
    int (*get_cd_area_para)(struct cd_area_para *para);
    int (*set_cd_defense_time_para)(struct defense_time_para *para);
    int (*get_cd_defense_time_para)(struct defense_time_para *para);
    int (*set_id_enable_para)(int on);
    int (*get_id_enable_para)(void);
    int (*set_id_area_para)(struct id_area_para *para);
    int (*get_id_area_para)(struct id_area_para *para);
    int (*set_id_defense_time_para)(struct defense_time_para *para);
    int (*get_id_defense_time_para)(struct defense_time_para *para);
    /* Takes a JPEG snapshot and returns a host-owned picture through out
     * (null when none could be taken): work queue (cloud capture plan). The
     * library calls free_snap_picture with the same argument on every path
     * afterwards. May take as long as the encoder needs, within a second. */
    void (*snap_picture)(SnapPicture **out);
    void (*free_snap_picture)(SnapPicture **pic);
} zarvo_mpp_ops;

/* Stored platform parameters (required). Both on the supervisor thread. */
typedef struct zarvo_platform_conf_ops {
    /* Fills the record before every connection attempt; result ignored. */
    void (*get_platform_conf)(platform_conf_info *out);
    /* Receives the registration state to store and to return through
     * get_platform_conf next time: registered 1 with token, unified id and
     * platform type after a registration; a zeroed record after a failed
     * gateway-address request; registered 0 (other fields as stored) after
     * a failed connection or login. */
    void (*set_platform_state)(platform_state_info *state);
} zarvo_platform_conf_ops;

/* Device identity (required): supervisor, before every connection attempt
 * and for the version report. */
typedef struct zarvo_basic_info_ops {
    void (*get_basic_info)(device_basic_info *out);
} zarvo_basic_info_ops;

/* Firmware upgrade (optional): on the library's upgrade thread, which
 * exists only while an upgrade runs, so these slots may block.
 * upgrade_prepare(1): get ready for a download, 0 = ok (non-zero aborts);
 * get_upgrade_tmpfs_path_info: where the image and its context file go,
 * 0 = ok; upgrade_start: install the downloaded and checked image, 0 = ok;
 * upgrade_ret_notify: called one second after each result report, on the
 * thread that made the report: the upgrade thread for the download report,
 * the host's own thread for the reports it makes itself
 * (zarvo_notice_upgrade_state, zarvo_upgrade_ret). */
typedef struct zarvo_upgrade_ops {
    int (*upgrade_prepare)(int phase);
    int (*get_upgrade_tmpfs_path_info)(struct upgrade_tmpfs_path_info *paths);
    int (*upgrade_start)(void);
    void (*upgrade_ret_notify)(void);
} zarvo_upgrade_ops;

/* Device management (optional), dispatch thread. reset_device: reboot,
 * 0 = ok; the answer is queued after it returns, so a host that restarts
 * inside the slot sends none. is_reseting: non-zero while a reset is under
 * way. get_sd_info: 0 = ok. format_sd: called after the platform has been
 * answered; its result goes to the platform as a notification. */
typedef struct zarvo_dev_mgmt_ops {
    int (*reset_device)(void);
    int (*is_reseting)(void);
    int (*get_sd_info)(struct sd_info *info);
    int (*format_sd)(void);
} zarvo_dev_mgmt_ops;

/* Local recordings (optional), dispatch thread. stor_query_video: 0 = ok,
 * anything else is logged as an error number; playback_request and
 * playback_control: start, stop or move a playback, result ignored; they
 * must return at once and feed the playback from a thread of the host's
 * own. */
typedef struct zarvo_playback_ops {
    int (*stor_query_video)(struct video_query_info *query, struct video_query_result *result);
    void (*playback_request)(struct PlaybackRequest *req);
    void (*playback_control)(struct PlaybackControl *ctrl);
} zarvo_playback_ops;

/* Alarm settings (optional), dispatch thread; event_type is always 1
 * (motion detection). 0 = ok. */
typedef struct zarvo_alarm_ops {
    int (*set_detect_event_alarm_para)(int event_type, struct detect_event_alarm_para *para);
    int (*get_detect_event_alarm_para)(int event_type, struct detect_event_alarm_para *para);
} zarvo_alarm_ops;

/* Log upload on the platform's request (optional), dispatch thread.
 * dlog_upload_read fills the zeroed record; the library calls its free_fn
 * after the upload. dlog_upload_success_confirm gets the platform's answer. */
typedef struct zarvo_debug_log_ops {
    void (*dlog_upload_read)(dlog_upload_info *info);
    void (*dlog_upload_success_confirm)(int response);
} zarvo_debug_log_ops;

/* Device clock (optional), dispatch thread, with the platform's time.
 * 0 = ok. */
typedef struct zarvo_set_time_ops {
    int (*set_time)(int64_t utc_ms); /* UTC time in milliseconds */
} zarvo_set_time_ops;

/* Registration copies the table; 0 on success, -2 for a null table (the
 * earlier registration is kept). A host registers its tables before
 * zarvo_init. A table registered again later replaces the copy as a whole:
 * each call the library makes goes through either the old table or the new
 * one, never a mix of the two. Accessors return the library's copy, never
 * null; its slots are null until the table is registered. They are meant for
 * filling in a table before registering it, not for reading while another
 * thread registers. */
ZARVO_API int zarvo_network_ops_register(const zarvo_network_ops *ops);
ZARVO_API int zarvo_mpp_ops_register(const zarvo_mpp_ops *ops);
ZARVO_API int zarvo_platform_conf_ops_register(const zarvo_platform_conf_ops *ops);
ZARVO_API int zarvo_basic_info_ops_register(const zarvo_basic_info_ops *ops);
ZARVO_API int zarvo_upgrade_ops_register(const zarvo_upgrade_ops *ops);
ZARVO_API int zarvo_dev_mgmt_ops_register(const zarvo_dev_mgmt_ops *ops);
ZARVO_API int zarvo_playback_ops_register(const zarvo_playback_ops *ops);
ZARVO_API int zarvo_alarm_ops_register(const zarvo_alarm_ops *ops);
ZARVO_API int zarvo_debug_log_ops_register(const zarvo_debug_log_ops *ops);
ZARVO_API int zarvo_set_time_ops_register(const zarvo_set_time_ops *ops);

ZARVO_API zarvo_network_ops *zarvo_get_network_ops(void);
ZARVO_API zarvo_mpp_ops *zarvo_get_mpp_ops(void);
ZARVO_API zarvo_platform_conf_ops *zarvo_get_platform_conf_ops(void);
ZARVO_API zarvo_basic_info_ops *zarvo_get_basic_info_ops(void);
ZARVO_API zarvo_upgrade_ops *zarvo_get_upgrade_info_ops(void);
ZARVO_API zarvo_dev_mgmt_ops *zarvo_get_dev_mgmt_ops(void);
ZARVO_API zarvo_playback_ops *zarvo_get_playback_ops(void);
ZARVO_API zarvo_alarm_ops *zarvo_get_alarm_ops(void);
ZARVO_API zarvo_debug_log_ops *zarvo_get_debug_log_ops(void);
ZARVO_API zarvo_set_time_ops *zarvo_get_set_time_ops(void);

ZARVO_EXTERN_C_END

#endif
