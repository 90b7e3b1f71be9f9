// Time configuration: the time zone (applied to the process through TZ), NTP
// or manual time, and the "time" console group. The configuration starts from
// the defaults at every start; nothing is stored.
#ifndef ZARVO_RUNTIME_TIMEZONE_H
#define ZARVO_RUNTIME_TIMEZONE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

#define TIME_ZONE_LEN 16        // zone text field, e.g. "GMT+08:00"
#define TIME_ZONE_STR_LEN 9     // every legal zone text has 9 characters
#define TIME_ZONE_CNT 27        // GMT-12:00 .. GMT+14:00, whole hours
#define TIME_DOMAIN_NAME_LEN 60 // NTP server field; the name has at most 59
#define TIME_NTP_PORT 123
#define TIME_NTP_INTERVAL 1800  // default update interval, seconds

#define TIME_SOURCE_DEFAULT 1
#define TIME_SOURCE_CHANGED 2
#define TIME_TYPE_NTP 1
#define TIME_TYPE_MANUAL 2

typedef struct time_conf {
    uint32_t source;
    char zone[TIME_ZONE_LEN];  // not terminated when 16 bytes long
    uint32_t zone_len;
    uint32_t get_time_type;
    char domain_name[TIME_DOMAIN_NAME_LEN];
    int16_t domain_name_len;
    uint16_t port;
    uint32_t get_time_interval;
} time_conf;

// Request of ipc_set_time_conf: manual fields for type 2, NTP fields for 1.
typedef struct time_conf_req {
    uint32_t get_time_type;
    union {
        struct {
            int32_t year;  // full year
            int32_t month; // 1..12
            int32_t day;
            int32_t hour;
            int32_t minute;
            int32_t second;
        } manual;
        struct {
            char domain_name[TIME_DOMAIN_NAME_LEN];
            int16_t domain_name_len;
            uint16_t port;
            uint32_t get_time_interval;
        } ntp;
    } u;
} time_conf_req;

typedef struct time_zone_req {
    char zone[TIME_ZONE_LEN];
    uint32_t zone_len;
} time_zone_req;

typedef struct time_info {
    char zone[TIME_ZONE_LEN];
    uint32_t zone_len;
    uint32_t get_time_type;
    char domain_name[TIME_DOMAIN_NAME_LEN];
    uint16_t domain_name_len;
    uint16_t port;
    uint32_t get_time_interval;
    int32_t year; // local time now
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
} time_info;

// Fills the defaults, applies the zone, arms the NTP start (one tick later)
// and registers the "time" console group. 0, or -1 when the registration
// fails. Later calls do nothing and return 0.
ZARVO_API int ipc_time_module_init(void);
// Stops ntpd; returns the stop command's status.
ZARVO_API int ipc_time_module_exit(void);
// NTP: stores the server and re-arms the NTP start. Manual: stops ntpd and
// sets the system clock from the local date and time (year 1970 to 2200,
// month 1 to 12, day 1 to 31, 00:00:00 to 23:59:59). 0, or -2 for a null
// request or invalid content (configuration unchanged). Any thread.
ZARVO_API int ipc_set_time_conf(const time_conf_req *time_conf);
// Applies a zone of the table to TZ. 0, or -2. Any thread.
ZARVO_API int ipc_set_time_zone_conf(const time_zone_req *time_zone);
// Configuration and the current local time; 0, or -2 for a null record.
ZARVO_API int ipc_get_time_info(time_info *out);
// 1 when text has len == 9 characters and is in the zone table, else 0. At
// most TIME_ZONE_LEN bytes of text are read (a zone field's width).
ZARVO_API int ipc_time_zone_string_is_legal(const char *text, uint32_t len);
// Fills the defaults (no configuration is stored).
ZARVO_API void ipc_time_read_conf(time_conf *conf);

ZARVO_EXTERN_C_END

#ifdef __cplusplus
// 1 when the len bytes at name are a host name or dotted IPv4 address
// (letters, digits, '-' and '.', 1 to 59 characters, no leading '-'), else 0.
// Only such a name is handed to ntpd.
int ipc_time_domain_name_is_legal(const char *name, size_t len);

// The module's contact with the system, replaceable so tests run without
// touching the machine. Any null member keeps (or restores) the default.
struct ipc_time_ops {
    // Starts ntpd with argv {"ntpd", "-p", server, NULL} in the background.
    int (*start_ntpd)(const char *const argv[]);
    // Stops a running ntpd; returns the command's status.
    int (*stop_ntpd)(void);
    // Sets the system clock to sec seconds since 1970 (UTC).
    int (*set_clock)(time_t sec);
};
void ipc_time_set_ops(const ipc_time_ops *ops);
#endif

#endif
