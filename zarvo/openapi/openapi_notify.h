// Version report, alarm push and event notification: requests whose answers
// are only checked. Each runs to completion on the calling thread.
#ifndef ZARVO_OPENAPI_OPENAPI_NOTIFY_H
#define ZARVO_OPENAPI_OPENAPI_NOTIFY_H

#include <stdint.h>

#include "zarvo/openapi/openapi_para.h"
#include "zarvo_export.h"

// Sent as "cameraAppVersion" whatever the host reports.
#define OPENAPI_CAMERA_APP_VERSION "V1.00.000"

ZARVO_EXTERN_C_BEGIN

// Reports the firmware version, read afresh from the host; 0 or -1 (also
// when the host has no get_basic_info, then nothing is sent).
ZARVO_API int zarvo_openapi_update_version(openapi_para *para);

// Pushes an alarm of the platform alarm type detected at detect_time_ms
// (milliseconds since 1970), with the library's own parameters; 0 or -1.
ZARVO_API int zarvo_openapi_push_alarm_event(int alarm_type, uint64_t detect_time_ms);

// Reports the outcome of an operation (event_id 1: SD-card format ended)
// with the library's own parameters; 0 or -1.
ZARVO_API int zarvo_openapi_push_notification_event(int event_id, int event_result, uint64_t detect_time_ms);

// Request builders: *json receives the printed text (free with cJSON_free).
int zarvo_openapi_pack_update_version(openapi_para *para, char **json);
int zarvo_openapi_pack_push_alarm_event(openapi_para *para, int alarm_type, uint64_t detect_time_ms, char **json);
int zarvo_openapi_pack_push_notification_event(openapi_para *para, int event_id, int event_result,
                                               uint64_t detect_time_ms, char **json);

ZARVO_EXTERN_C_END

#endif
