// Schedule parsers shared by the settings fetch and the cloud-plan commands.
#include "zarvo/openapi/schedule.h"

#include <cstring>

#include "zarvo/openapi/openapi_answer.h"
#include "zarvo_log.h"

namespace {

// Copies a time text that fits the field with its terminator; false for a
// longer one (the field is then left as it was).
bool store_time(char (&field)[SCHEDULE_TIME_LEN], const char *text) {
    // The scan stops at the field size, so a result equal to SCHEDULE_TIME_LEN means that no
    // terminator was found in reach and the text is too long.
    size_t len = strnlen(text, SCHEDULE_TIME_LEN);
    if (len >= SCHEDULE_TIME_LEN) return false;
    // Clearing the whole field first keeps the tail of a longer earlier time from staying behind
    // the new text.
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text, len);
    return true;
}

// Leaves *value alone when the member cannot be read as a number.
bool read_number(cJSON *object, const char *key, int32_t *value) {
    json_content c;
    if (zarvo_openapi_get_json_content(object, key, cJSON_Number, &c) != 0) return false;
    *value = c.value_int;
    return true;
}

// Fails alike for a member that is missing or of another type and for a text too long for the
// field; callers cannot tell the two apart.
bool read_time(cJSON *object, const char *key, char (&field)[SCHEDULE_TIME_LEN]) {
    json_content c;
    if (zarvo_openapi_get_json_content(object, key, cJSON_String, &c) != 0) return false;
    return store_time(field, c.value_string);
}

// The grouped walk of both plans; record_mode is null for the capture plan.
int get_grouped(schedule_entry *entries, uint32_t *record_mode, int *count, cJSON *object) {
    if (entries == nullptr || count == nullptr) return -1;
    json_content list;
    if (zarvo_openapi_get_json_content(object, "valueList", cJSON_Array, &list) != 0) {
        DLOG(DLOG_ERROR, "GetJsonContent valueList err! [%s][%d]\r\n");
        return -1;
    }
    // *count is input and output at once, so the capacity is saved before anything overwrites it.
    // The error exits for a missing or unreadable member leave *count as the caller set it.
    const int capacity = *count;
    int n = 0;
    // Taken here because __func__ inside the lambda would name the lambda's call operator instead
    // of this function.
    const char *fn = __func__;
    // Shared exit for a full array: it reports the entries written so far and fails. With capacity
    // 3 the third entry is stored, n becomes 3 and the parse ends with *count 3 and -1, while a
    // list of two entries succeeds.
    auto full = [&]() {
        *count = n;
        if (record_mode != nullptr)
            dlog_print(DLOG_ERROR, "num %d is bigger than array [%s][%d]\r\n", n, fn, __LINE__);
        else
            dlog_print(DLOG_ERROR, "num is bigger than array [%s][%d]\r\n", fn, __LINE__);
        return -1;
    };
    cJSON *day = nullptr;
    // Entries run on across the days: n is not reset per day, and a day with an empty planList
    // adds nothing.
    cJSON_ArrayForEach(day, list.array) {
        int32_t week = 0;
        if (!read_number(day, "week", &week)) {
            DLOG(DLOG_ERROR, "zarvo_get_json_content week err [%s][%d]\r\n");
            return -1;
        }
        json_content plans;
        if (zarvo_openapi_get_json_content(day, "planList", cJSON_Array, &plans) != 0) {
            DLOG(DLOG_ERROR, "zarvo_get_json_content planList err [%s][%d]\r\n");
            return -1;
        }
        cJSON *plan = nullptr;
        cJSON_ArrayForEach(plan, plans.array) {
            // A capacity of 0 or less takes nothing at all.
            if (n >= capacity) return full();
            schedule_entry &e = entries[n];
            // The weekday is repeated in every entry of its group, so a day with two periods gives
            // two entries with the same week.
            e.week = static_cast<uint32_t>(week);
            if (!read_time(plan, "startTime", e.start_time)) {
                DLOG(DLOG_ERROR, "json_plan_list_item startTime err [%s][%d]\r\n");
                return -1;
            }
            if (!read_time(plan, "endTime", e.end_time)) {
                DLOG(DLOG_ERROR, "json_plan_list_item endTime err [%s][%d]\r\n");
                return -1;
            }
            if (record_mode != nullptr) {
                int32_t mode = 0;
                if (!read_number(plan, "recordMode", &mode)) {
                    DLOG(DLOG_ERROR, "json_plan_list_item recordMode err [%s][%d]\r\n");
                    return -1;
                }
                // Stored before n moves on, so the mode shares the index of its entry.
                record_mode[n] = static_cast<uint32_t>(mode);
            }
            if (++n == capacity) return full();
        }
    }
    *count = n;
    return 0;
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_get_schedule(schedule_entry *entries, int count, cJSON *object) {
    if (entries == nullptr) return -1;
    json_content list;
    if (zarvo_openapi_get_json_content(object, "valueList", cJSON_Array, &list) != 0) {
        DLOG(DLOG_ERROR, "GetJsonContent valueList err! [%s][%d]\r\n");
        return -1;
    }
    // Exactly count items must be present: a shorter list fails at the first missing index and
    // further items are ignored. A count of 0 or less succeeds without touching entries.
    for (int i = 0; i < count; ++i) {
        cJSON *item = cJSON_GetArrayItem(list.array, i);
        if (item == nullptr) {
            DLOG(DLOG_ERROR, "get json_value_buf err! [%s][%d]\r\n");
            return -1;
        }
        int32_t repeat = 0;
        if (!read_number(item, "repeat", &repeat)) {
            DLOG(DLOG_ERROR, "GetJsonContent repeat err! [%s][%d]\r\n");
            return -1;
        }
        // The flat list calls the member "repeat", but it lands in the same week field that the
        // grouped lists fill from "week".
        entries[i].week = static_cast<uint32_t>(repeat);
        if (!read_time(item, "startTime", entries[i].start_time)) {
            DLOG(DLOG_ERROR, "GetJsonContent startTime err! [%s][%d]\r\n");
            return -1;
        }
        if (!read_time(item, "endTime", entries[i].end_time)) {
            DLOG(DLOG_ERROR, "GetJsonContent endTime err! [%s][%d]\r\n");
            return -1;
        }
    }
    return 0;
}

ZARVO_API int zarvo_get_schedule_cloud_storage(schedule_entry *entries, uint32_t *record_mode, int *count,
                                               cJSON *object) {
    // Refused here because get_grouped takes a null record_mode to mean the capture plan and would
    // skip "recordMode" without an error.
    if (record_mode == nullptr) return -1;
    return get_grouped(entries, record_mode, count, object);
}

ZARVO_API int zarvo_get_schedule_cloud_capture(schedule_entry *entries, int *count, cJSON *object) {
    return get_grouped(entries, nullptr, count, object);
}

}  // extern "C"
