// Parsers of the weekly schedules the platform sends: the flat list of the
// alarm-off schedule and the grouped lists (weekday, then its periods) of the
// cloud-recording and cloud-capture plans. The cloud-plan commands parse
// their "valueList" with the same functions.
//
// Time texts ("startTime", "endTime") must fit SCHEDULE_TIME_LEN with their
// terminator; a longer text is refused (the parse fails) rather than cut, so
// that a plan whose times were mangled never runs.
#ifndef ZARVO_OPENAPI_SCHEDULE_H
#define ZARVO_OPENAPI_SCHEDULE_H

#include <cjson/cJSON.h>
#include <stdint.h>

#include "zarvo/openapi/openapi_config.h"
#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

// Reads count items of the flat "valueList" of object ("repeat",
// "startTime", "endTime") into entries. 0, or -1 after a log line; items
// read before the failure are already written.
ZARVO_API int zarvo_get_schedule(schedule_entry *entries, int count, cJSON *object);

// Reads the grouped "valueList" of object: for every {"week", "planList"},
// every plan's "startTime", "endTime" (and, for storage, "recordMode" into
// record_mode at the same index). *count holds the capacity on entry and the
// number of entries written on return; the list may hold capacity - 1
// entries (the entry that reaches the capacity is written, then the parse
// fails). 0, or -1 after a log line.
ZARVO_API int zarvo_get_schedule_cloud_storage(schedule_entry *entries, uint32_t *record_mode, int *count,
                                               cJSON *object);
ZARVO_API int zarvo_get_schedule_cloud_capture(schedule_entry *entries, int *count, cJSON *object);

ZARVO_EXTERN_C_END

#endif
