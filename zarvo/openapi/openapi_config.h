// Camera settings as the platform stores them: the alarm-off schedule, the
// automatic alarm duration and the weekly cloud-recording and cloud-capture
// plans. One static record for the run, refreshed after every login.
#ifndef ZARVO_OPENAPI_OPENAPI_CONFIG_H
#define ZARVO_OPENAPI_OPENAPI_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include "zarvo_export.h"

// "HH:MM" and its terminator; longer texts are cut to 7 characters.
#define SCHEDULE_TIME_LEN 8
// Periods of one cloud plan.
#define CLOUD_PLAN_ENTRY_CNT 35
// Periods of the alarm-off schedule.
#define ALARM_ALERT_OFF_ENTRY_CNT 7

ZARVO_EXTERN_C_BEGIN

// One period of a weekly plan (20 bytes).
typedef struct schedule_entry {
    uint32_t week;                       // the plan's weekday value
    char start_time[SCHEDULE_TIME_LEN];  // "%d:%d"
    char end_time[SCHEDULE_TIME_LEN];
} schedule_entry;

// Cloud-recording plan.
typedef struct cloud_storage_para {
    uint32_t switch_;     // "cloudStorageSwitch", 1 = on
    uint32_t stream;      // host stream that records: 0 main, 1 sub
    uint32_t bit_rate;    // "bitRate"
    uint32_t video_time;  // "videoTime", section length in minutes
    uint32_t count;       // entries in use
    schedule_entry entries[CLOUD_PLAN_ENTRY_CNT];
    uint32_t record_mode[CLOUD_PLAN_ENTRY_CNT];  // "recordMode" per entry
} cloud_storage_para;

// Cloud-capture plan.
typedef struct cloud_capture_para {
    uint32_t switch_;     // "captureSwitch", 1 = on
    uint32_t resolution;  // "resolution", as received
    uint32_t interval;    // "interval", seconds
    uint32_t count;       // entries in use
    schedule_entry entries[CLOUD_PLAN_ENTRY_CNT];
} cloud_capture_para;

typedef struct openapi_config {
    uint8_t reserved0[28];
    char *title;  // heap text owned by the record, replaced at every fetch
    uint8_t reserved1[204];
    int32_t alarm_alert_off_count;
    schedule_entry alarm_alert_off_schedule[ALARM_ALERT_OFF_ENTRY_CNT];
    char body_detection_status[4];
    int32_t body_detection_sensitivity;
    int32_t auto_alarm_during;
    cloud_storage_para storage;
    cloud_capture_para capture;
    uint32_t plan_timer_armed;  // 1 while the plan start-up waits for the clock
} openapi_config;

static_assert(sizeof(schedule_entry) == 20, "a schedule entry is 20 bytes");
#if defined(__arm__)
static_assert(sizeof(cloud_storage_para) == 860, "storage plan: 5 words, 35 entries, 35 modes");
static_assert(sizeof(cloud_capture_para) == 716, "capture plan: 4 words, 35 entries");
static_assert(offsetof(openapi_config, title) == 28, "openapi_config.title");
static_assert(offsetof(openapi_config, alarm_alert_off_count) == 236, "openapi_config.alarm_alert_off_count");
static_assert(offsetof(openapi_config, auto_alarm_during) == 388, "openapi_config.auto_alarm_during");
static_assert(offsetof(openapi_config, storage) == 392, "openapi_config.storage");
static_assert(offsetof(openapi_config, plan_timer_armed) == 392 + 860 + 716, "openapi_config.plan_timer_armed");
#endif

// The library's settings record; never null.
ZARVO_API openapi_config *zarvo_openapi_get_online_conf_addr(void);

ZARVO_EXTERN_C_END

#endif
