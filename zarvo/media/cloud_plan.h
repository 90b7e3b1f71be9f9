// Weekly cloud-recording and cloud-capture plans.
//
// A plan (cloud_storage_para / cloud_capture_para, kept in the camera
// settings record) is turned into a day-of-week time table of at most
// PROT_PERIOD_CNT periods per weekday. Once the first plan is applied a check
// runs every ZARVO_CLOUD_CHECK_SECS seconds on a work-queue thread: it
// switches cloud recording on and off through zarvo_set_cloud_status and arms
// the capture timer, which sends a cloud picture every interval seconds while
// the time lies in a capture period.
//
// Locking: one plan mutex guards the module state (switches, section length,
// interval, both tables, the two timers and their flags) and the two plan
// records of the settings record. Everything that writes a plan record
// (settings fetch, commands) goes through zarvo_cloud_plan_store_*, and the
// apply functions read it under the same mutex, so a check always sees one
// whole plan. The mutex is taken before the timer service's own lock; the
// capture work runs outside it.
#ifndef ZARVO_MEDIA_CLOUD_PLAN_H
#define ZARVO_MEDIA_CLOUD_PLAN_H

#include <stdint.h>

#include "runtime/clock.h"
#include "runtime/timer.h"
#include "zarvo/openapi/openapi_config.h"
#include "zarvo_export.h"

// Weekdays of a table: 0 = Sunday to 6 = Saturday.
#define PROT_WEEKDAY_CNT 7
// Periods kept per weekday; later ones are dropped.
#define PROT_PERIOD_CNT 10
// Period of the plan check, seconds.
#define ZARVO_CLOUD_CHECK_SECS 5

extern "C" {

// One period: from start_hour:start_min:00 to end_hour:end_min:59.
typedef struct zarvo_time_period {
    uint8_t start_week;
    uint8_t start_hour;
    uint8_t start_min;
    uint8_t start_sec;  // always 0
    uint8_t end_week;
    uint8_t end_hour;
    uint8_t end_min;
    uint8_t end_sec;  // always 59
} zarvo_time_period;

typedef struct zarvo_time_table {
    zarvo_time_period periods[PROT_WEEKDAY_CNT][PROT_PERIOD_CNT];
    int32_t modes[PROT_WEEKDAY_CNT][PROT_PERIOD_CNT];  // record mode (storage only)
    int32_t counts[PROT_WEEKDAY_CNT];
} zarvo_time_table;

// A timer with its armed flag.
typedef struct zarvo_timer_status {
    uint32_t armed;
    ipc_timer timer;
} zarvo_timer_status;

// Apply a plan: a storage plan that is switched on also selects the host
// stream and its bit rate. Read under the plan mutex; 0. Callers: the settings start-up check,
// the cloud-plan commands, the console's test plans.
ZARVO_API int zarvo_init_cloud_storage_plan(cloud_storage_para *plan);
ZARVO_API int zarvo_init_cloud_capture_plan(cloud_capture_para *plan);

// Rebuild table from count entries ("%d:%d" times; modes may be null).
// An end of "24:00" runs the period to midnight (stored as 23:59, covered to
// 23:59:59). Periods whose start lies after their end, whose times do not
// read as hours 0-23 and minutes 0-59, or whose week is not 0-6 are skipped;
// an eleventh period of a weekday is dropped. 0.
ZARVO_API int zarvo_set_time_type_to_protocol(const schedule_entry *entries, int count, const uint32_t *modes,
                                              zarvo_time_table *table);

// The plan check (timer work, every ZARVO_CLOUD_CHECK_SECS seconds). 0.
ZARVO_API int zarvo_cloud_inquire_fun(void *arg);
// The capture timer's work: sends one cloud picture. 0.
ZARVO_API int zarvo_cloud_capture_fun(void *arg);

// off: delete t when armed; on: (re)add t as periodic with expires seconds.
// Logs "delete capture timer" / "add capture timer expires %d". 0.
ZARVO_API int zarvo_set_timer_status(zarvo_timer_status *t, uint32_t expires, int on);

// Apply the built-in test plans ("zarvo set-cloud-storage-conf" and
// "zarvo set-cloud-capture-conf" on the console).
ZARVO_API void zarvo_apply_test_cloud_storage_plan(void);
ZARVO_API void zarvo_apply_test_cloud_capture_plan(void);

}  // extern "C"

// Copies of a plan record taken and stored under the plan mutex.
void zarvo_cloud_plan_load_storage(const cloud_storage_para *record, cloud_storage_para *out);
void zarvo_cloud_plan_store_storage(cloud_storage_para *record, const cloud_storage_para *in);
void zarvo_cloud_plan_load_capture(const cloud_capture_para *record, cloud_capture_para *out);
void zarvo_cloud_plan_store_capture(cloud_capture_para *record, const cloud_capture_para *in);

// The first period of weekday wday that holds second_of_day (0..86399) in
// table, or -1; *mode receives its record mode when found.
int zarvo_cloud_plan_find(const zarvo_time_table *table, int wday, int second_of_day, int32_t *mode);

// The check's body at a given local time (the timer work passes the clock).
void zarvo_cloud_plan_check_at(const ipc_tm *now);

// Read-outs of the module state for the console and tests.
struct zarvo_cloud_plan_state {
    uint32_t storage_switch;
    uint32_t video_time;
    uint32_t capture_switch;
    uint32_t capture_interval;
    uint32_t check_created;
    uint32_t check_armed;
    uint32_t capture_created;
    uint32_t capture_armed;
    uint32_t in_capture_period;  // result of the previous check
    uint32_t last_interval;      // interval in force at the previous check
    zarvo_time_table storage;
    zarvo_time_table capture;
};
void zarvo_get_cloud_plan_state(zarvo_cloud_plan_state *out);

// Replaces both tables as they are (tests and benchmarks: a plan record
// holds 35 periods, a table up to 70).
void zarvo_cloud_plan_set_tables(const zarvo_time_table *storage, const zarvo_time_table *capture);

// Back to the state at load (tests): timers deleted, tables and switches 0.
void zarvo_reset_cloud_plan_state(void);

#endif
