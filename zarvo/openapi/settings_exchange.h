// Camera settings exchange with the platform after each login: the device's
// state is reported, and its settings and weekly plans are fetched into the
// settings record (openapi_config.h).
//
// Reading a fetch answer is best effort member by member. A member that is
// missing or of another type leaves the value it would have set as it was
// (numbers, the title, each plan's members); a plan's or the alarm-off
// schedule's entry list is taken only as a whole: when its "valueList" fails
// to parse, the previous entries and count stay. The record's plan parts are
// written under the plan mutex (cloud_plan.h).
//
// Threads: the supervisor and the console call the requests; the plan
// start-up check runs on a work-queue thread. A settings mutex serialises
// the writers of the record and the report's reads of it.
#ifndef ZARVO_OPENAPI_SETTINGS_EXCHANGE_H
#define ZARVO_OPENAPI_SETTINGS_EXCHANGE_H

#include <cjson/cJSON.h>

#include "runtime/clock.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo_export.h"

// The year from which the device clock counts as set.
#define OPENAPI_CLOCK_SET_YEAR 2019
// Period of the plan start-up timer while the clock is not set, seconds.
#define OPENAPI_PLAN_TIMER_SECS 2

extern "C" {

// Reports the device's settings; 0, or -1 when the request failed.
ZARVO_API int zarvo_openapi_set_online_conf(openapi_para *para);
// Fetches the camera settings and plans into para's settings record and
// starts the plans; 0, or -1 when the request failed or the answer has no
// "camRW" object.
ZARVO_API int zarvo_openapi_get_online_conf(openapi_para *para);

// Request builders: *json receives the printed text (free with cJSON_free).
int zarvo_openapi_pack_set_online_conf(openapi_para *para, char **json);
int zarvo_openapi_pack_get_online_conf(openapi_para *para, char **json);

}  // extern "C"

// Reads the "camRW" object of a fetch answer into conf. 0, or -1 when
// "camRW" is missing or not an object (conf is then unchanged).
int zarvo_openapi_rsp_online_conf_get(openapi_config *conf, cJSON *answer);

// After a fetch, with the clock reading now: on the first call creates the
// plan timer; before OPENAPI_CLOCK_SET_YEAR arms it (plan_timer_armed 1),
// otherwise applies the plans at once.
void zarvo_openapi_plan_startup(openapi_config *conf, const ipc_tm *now);
// The plan timer's check with the clock reading now: from
// OPENAPI_CLOCK_SET_YEAR on applies both plans and removes an armed timer.
void zarvo_openapi_plan_startup_check(openapi_config *conf, const ipc_tm *now);

#endif
