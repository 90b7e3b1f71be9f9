/* Device maintenance traffic a host may start itself: the log upload, the
 * location report and the platform-time request, and the record of an
 * LTE-module update handed to the host.
 *
 * The three functions build a text, queue it for the gateway and return at
 * once; they may be called from any thread at any time. While the camera is
 * offline the text is dropped (and 0 returned). */
#ifndef ZARVO_DEVICE_CONTROL_H
#define ZARVO_DEVICE_CONTROL_H

#include <stdint.h>
#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

/* Largest log, in bytes, that zarvo_upload_log accepts: the whole upload
 * travels in one message through the outgoing queue, which holds 64 KiB. */
#define ZARVO_UPLOAD_LOG_MAX_LEN (63u * 1024u)

/* Widths of the text fields of lte_ota_info, terminator included. */
#define ZARVO_LTE_OTA_TEXT_LEN 32
#define ZARVO_LTE_OTA_MD5_LEN 36

/* A location report (units are the host's own). */
typedef struct location_info {
    int32_t alarmFlag;
    int32_t status;
    int32_t latitude;
    int32_t longitude;
    int32_t height;
    int32_t speed;
    int32_t reserved; /* not read */
    int32_t time;
} location_info;

/* An LTE-module firmware update by FTP, given to network.lte_ota_platfrom_intf
 * (264 bytes on 32-bit ARM). Each text is terminated and its *_len counts the
 * text and its terminator; a command whose text would not fit is refused
 * before the host is called. */
typedef struct lte_ota_info {
    uint8_t reserved[72]; /* zero */
    char srv_ip[ZARVO_LTE_OTA_TEXT_LEN];
    int32_t srv_ip_len;
    uint16_t srv_port;
    char user_name[ZARVO_LTE_OTA_TEXT_LEN];
    int32_t user_name_len;
    char user_passwd[ZARVO_LTE_OTA_TEXT_LEN];
    int32_t user_passwd_len;
    char file_name[ZARVO_LTE_OTA_TEXT_LEN];
    int32_t file_name_len;
    int32_t model_type;
    char md5[ZARVO_LTE_OTA_MD5_LEN];
    int32_t md5_len;
} lte_ota_info;

/* Uploads len bytes of log (data may be null when len is 0; the bytes are
 * copied before the call returns). log_trans_reason 1 marks the answer to the
 * platform's request and echoes that command's session and sequence; any
 * other reason numbers the text with the device counters. 0 when queued, and
 * also when the library is not online (the text is dropped, like every message
 * while the link is down, before the first registration included); -1
 * (logged, nothing queued) when len is above ZARVO_UPLOAD_LOG_MAX_LEN, data is
 * null with a non-zero len, or the text cannot be built. */
ZARVO_API int zarvo_upload_log(int log_trans_reason, uint8_t *data, uint32_t len);

/* Reports the location in loc (read during the call). 0 when queued or, while
 * the library is not online, dropped; -1 (logged) for a null loc or when the
 * text cannot be built. */
ZARVO_API int zarvo_location_upload(location_info *loc);

/* Asks the platform for its time; the answer sets the clock through the
 * set_time table. 0, or -1 when the request cannot be built. */
ZARVO_API int zarvo_get_zarvo_platform_time(void);

ZARVO_EXTERN_C_END

#endif
