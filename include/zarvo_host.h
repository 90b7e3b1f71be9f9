/* Host interface: the ten callback tables a camera firmware registers, and
 * the records the library reads from the host at start-up and registration.
 *
 * Every table is copied at registration; the host's own table is not
 * referenced afterwards. Slots are plain function pointers (no user data),
 * called from the library's threads (supervisor, command dispatch, upgrade,
 * work queue), so they must be safe to call from any of them. A slot left
 * null only disables the feature that uses it, except get_service_iface_info,
 * get_platform_conf and get_basic_info, without which the camera cannot come
 * online. */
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
    uint32_t state;           /* 1 = the network is usable */
    uint32_t connection_type; /* 1, 2 or 3 */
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
    int32_t resolution;  /* host resolution code */
    int32_t reserved0;
    int32_t frame_rate;
    int32_t bit_rate;
    int32_t reserved1[2];
    int32_t code_type;   /* 96 = H.264, 265 = H.265 */
} venc_conf;

typedef struct zarvo_network_ops {
    int (*get_service_iface_info)(service_iface_info *out);
    int (*network_recover)(void *arg);
    int (*lte_ota_platfrom_intf)(struct lte_ota_info *info);
} zarvo_network_ops;

typedef struct zarvo_mpp_ops {
    void (*set_live_resolution)(int resolution);
    void (*get_live_resolution)(int *resolution);
    int (*set_cloud_stream_type)(int stream);
    void (*get_cloud_stream_type)(int *stream_type);
    int (*set_osd)(struct osd_info *osd);
    int (*get_osd)(struct osd_info *osd);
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
    /* Returns a host-owned picture through out; released with free_snap_picture. */
    void (*snap_picture)(SnapPicture **out);
    void (*free_snap_picture)(SnapPicture **pic);
} zarvo_mpp_ops;

typedef struct zarvo_platform_conf_ops {
    void (*get_platform_conf)(platform_conf_info *out);
    void (*set_platform_state)(platform_state_info *state);
} zarvo_platform_conf_ops;

typedef struct zarvo_basic_info_ops {
    void (*get_basic_info)(device_basic_info *out);
} zarvo_basic_info_ops;

typedef struct zarvo_upgrade_ops {
    int (*upgrade_prepare)(int phase);
    int (*get_upgrade_tmpfs_path_info)(struct upgrade_tmpfs_path_info *paths);
    int (*upgrade_start)(void);
    void (*upgrade_ret_notify)(void);
} zarvo_upgrade_ops;

typedef struct zarvo_dev_mgmt_ops {
    int (*reset_device)(void);
    int (*is_reseting)(void);
    int (*get_sd_info)(struct sd_info *info);
    int (*format_sd)(void);
} zarvo_dev_mgmt_ops;

typedef struct zarvo_playback_ops {
    int (*stor_query_video)(struct video_query_info *query, struct video_query_result *result);
    void (*playback_request)(struct PlaybackRequest *req);
    void (*playback_control)(struct PlaybackControl *ctrl);
} zarvo_playback_ops;

typedef struct zarvo_alarm_ops {
    int (*set_detect_event_alarm_para)(int event_type, struct detect_event_alarm_para *para);
    int (*get_detect_event_alarm_para)(int event_type, struct detect_event_alarm_para *para);
} zarvo_alarm_ops;

typedef struct zarvo_debug_log_ops {
    void (*dlog_upload_read)(dlog_upload_info *info);
    void (*dlog_upload_success_confirm)(int response);
} zarvo_debug_log_ops;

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
