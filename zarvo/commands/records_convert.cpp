/*
 * Converts between the host's plain records and the platform's JSON, in both directions, and
 * translates single codes through small tables. The packing functions build a tree under JsonTree
 * owners and hand it to the caller through the out pointer only once it is complete, so a failure
 * leaves null there and frees the partial tree. The reading functions take members one by one
 * through zarvo_get_json_content and stop at the first bad one, so their output may be partly
 * written when they fail. No state is kept between calls.
 */
#include "zarvo/commands/records_convert.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "zarvo/json.h"
#include "zarvo_log.h"

// The host records are shared with the firmware byte for byte.
#if defined(__arm__)
static_assert(sizeof(time_point) == 4 && sizeof(period) == 8, "time point layout");
static_assert(sizeof(point) == 8 && sizeof(rectangle) == 16, "geometry layout");
static_assert(offsetof(osd_info, title) == 4 && offsetof(osd_info, title_len) == 68 &&
                  offsetof(osd_info, titleLocation) == 72 && offsetof(osd_info, timeShowStatus) == 76 &&
                  offsetof(osd_info, transparency) == 80 && offsetof(osd_info, fontSize) == 84 &&
                  offsetof(osd_info, fontColor) == 88 && sizeof(osd_info) == 100,
              "osd_info layout");
static_assert(offsetof(image_display_para, begin) == 4 && offsetof(image_display_para, end) == 8 &&
                  offsetof(image_display_para, dayLum) == 12 && offsetof(image_display_para, daySharp) == 18 &&
                  offsetof(image_display_para, nightLum) == 20 && offsetof(image_display_para, nightSharp) == 26 &&
                  offsetof(image_display_para, useFlip) == 28 && offsetof(image_display_para, blcMode) == 32 &&
                  sizeof(image_display_para) == 36,
              "image_display_para layout");
// The 280 bytes after the offset of periods are room for 35 records of the 8-byte period.
static_assert(offsetof(defense_time_para, periods) == 4 && sizeof(defense_time_para) == 284,
              "defense_time_para layout");
static_assert(offsetof(detect_event_alarm_para, media_type) == 4 && sizeof(detect_event_alarm_para) == 8,
              "detect_event_alarm_para layout");
static_assert(offsetof(md_area_para, area) == 8 && sizeof(md_area_para) == 24, "md_area_para layout");
static_assert(offsetof(id_area_para, flags) == 12 && offsetof(id_area_para, detect_area) == 24 &&
                  offsetof(id_area_para, min_area) == 40 && offsetof(id_area_para, max_area) == 56 &&
                  sizeof(id_area_para) == 72,
              "id_area_para layout");
static_assert(offsetof(cd_area_para, direction) == 20 && offsetof(cd_area_para, line_begin) == 24 &&
                  offsetof(cd_area_para, line_end) == 32 && offsetof(cd_area_para, point_a) == 40 &&
                  offsetof(cd_area_para, point_b) == 48 && offsetof(cd_area_para, min_area) == 56 &&
                  offsetof(cd_area_para, max_area) == 72 && sizeof(cd_area_para) == 88,
              "cd_area_para layout");
static_assert(offsetof(sd_info, name) == 8 && offsetof(sd_info, total) == 56 && offsetof(sd_info, remain) == 72 &&
                  sizeof(sd_info) == 80,
              "sd_info layout");
static_assert(offsetof(video_query_info, video_end_pts) == 8 && offsetof(video_query_info, selector) == 16 &&
                  offsetof(video_query_info, selector1) == 24 && offsetof(video_query_info, selector2) == 25 &&
                  sizeof(video_query_info) == 40,
              "video_query_info layout");
static_assert(offsetof(video_query_entry, end) == 8 && offsetof(video_query_entry, kind) == 28 &&
                  offsetof(video_query_entry, continues) == 40 && sizeof(video_query_entry) == 64,
              "video_query_entry layout");
static_assert(sizeof(video_query_list) == 8, "video_query_list layout");
// free_fn takes the last four bytes, the size of a pointer on 32-bit ARM. This is why the checks
// are compiled only there: with 8-byte pointers the offsets differ.
static_assert(offsetof(video_query_result, flag) == 4 && offsetof(video_query_result, free_fn) == 8 &&
                  sizeof(video_query_result) == 12,
              "video_query_result layout");
#endif

namespace zarvo_cmd {

// Reads up to n integers divided by sep and returns how many were stored; the rest of out keeps
// its old values, which zarvo_get_time_domain builds on. With ':' the text "8:30" stores 8 and 30
// and returns 2, while "8-30" stores 8 and returns 1. Blanks are skipped before a number but not
// before the separator, and text after the last wanted number is ignored.
int scan_ints(const char *text, char sep, int *out, int n) {
    if (text == nullptr || out == nullptr) return 0;
    const char *p = text;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            if (*p != sep) return i;
            ++p;
        }
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        const char *digits = p;
        if (*digits == '+' || *digits == '-') ++digits;
        // strtol gives 0 both for "0" and for no number at all, so a digit is demanded first. The
        // end of the text also stops here, as the terminator is not a digit.
        if (!std::isdigit(static_cast<unsigned char>(*digits))) return i;
        char *end = nullptr;
        long v = std::strtol(p, &end, 10);
        // Where long has 64 bits, 3000000000 becomes 2147483647 instead of being cut by the cast.
        // Where it has 32 bits, strtol has already saturated.
        if (v > INT_MAX) v = INT_MAX;
        if (v < INT_MIN) v = INT_MIN;
        out[i] = static_cast<int>(v);
        p = end;
    }
    return n;
}

}  // namespace zarvo_cmd

namespace {

using zarvo_json::add_item;
using zarvo_json::add_number;
using zarvo_json::JsonTree;

constexpr int kJsonNumber = cJSON_Number;
constexpr int kJsonString = cJSON_String;
constexpr int kJsonArray = cJSON_Array;

struct Resolution {
    int code;
    const char *text;
};

// The codes have gaps, so the table is searched by code and not indexed.
constexpr std::array<Resolution, 5> kResolutions = {{
    {1, "352x288"},
    {7, "640x480"},
    {12, "854x480"},
    {16, "1280x720"},
    {17, "1920x1080"},
}};

// Buffers of the "%02d:%02d" plan times, wide enough for "-128:-128".
constexpr size_t kPlanTimeLen = 12;

// One area or line object of four numbers; the sums of a rectangle are made
// in 64 bits so that a host's extreme values are reported as they are.
cJSON *four_numbers(const char *const keys[4], const int64_t values[4]) {
    // Owns the half-built object, so the early return in the loop frees it with the members
    // already added.
    JsonTree obj(cJSON_CreateObject());
    for (int i = 0; i < 4; ++i) {
        // A double holds integers exactly up to 2^53, far above the sum of two 32-bit values, so
        // nothing is rounded.
        if (!add_number(obj.get(), keys[i], static_cast<double>(values[i]))) return nullptr;
    }
    return obj.release();
}

// Lines use these keys too, and zarvo_get_area reads the same names back, so a change here alters
// both directions.
constexpr const char *kAreaKeys[4] = {"beginX", "beginY", "endX", "endY"};
constexpr const char *kPairKeys[4] = {"ax", "ay", "bx", "by"};

cJSON *area_object(const rectangle &r) {
    // The platform wants two corners where the host keeps a size: x 10, y 20, width 100, height 50
    // go out as 10, 20, 110, 70. Widening x and y before the addition is what keeps it from
    // overflowing.
    const int64_t v[4] = {r.x, r.y, int64_t{r.x} + r.width, int64_t{r.y} + r.height};
    return four_numbers(kAreaKeys, v);
}

cJSON *point_pair_object(const char *const keys[4], const point &a, const point &b) {
    const int64_t v[4] = {a.x, a.y, b.x, b.y};
    return four_numbers(keys, v);
}

// Array of num point-pair objects; fail_text names the array in the log.
int pack_point_pairs(cJSON **out, const char *const keys[4], const point *a, const point *b, int num,
                     const char *what) {
    if (out == nullptr) return -1;
    *out = nullptr;
    JsonTree array(cJSON_CreateArray());
    // Null point arrays are an error only when there is something to read; a num of 0 or less
    // gives an empty array and success.
    bool ok = array != nullptr && (num <= 0 || (a != nullptr && b != nullptr));
    for (int i = 0; ok && i < num; ++i) ok = add_item(array.get(), nullptr, point_pair_object(keys, a[i], b[i]));
    if (!ok) {
        dlog_print(DLOG_ERROR, "cJSON create %s error! [%s][%d]\r\n", what, __func__, __LINE__);
        return -1;
    }
    *out = array.release();
    return 0;
}

// Reads four numbers named by keys into out; the failing read's result.
int get_four_numbers(cJSON *obj, const char *const keys[4], int32_t out[4]) {
    if (out == nullptr) return -1;
    for (int i = 0; i < 4; ++i) {
        json_content c;
        int ret = zarvo_get_json_content(obj, keys[i], kJsonNumber, &c);
        if (ret != 0) return ret;
        // Stored at once, so if the third key is missing the first two slots of out are already
        // overwritten.
        out[i] = c.value_int;
    }
    return 0;
}

// Difference of two host coordinates with the host's 32-bit wrap.
int32_t span(int32_t from, int32_t to) {
    // The subtraction is unsigned because signed overflow is undefined. From -2147483648 to
    // 2147483647 the result wraps to -1.
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

}  // namespace

// Takes two opposite corners in any order and gives origin and size, the reverse of area_object.
// Each axis is sorted by itself: 110, 70, 10, 20 becomes x 10, y 20, width 100, height 50. Width
// and height are therefore negative only when the distance does not fit in 32 bits. area must
// point to four values.
rectangle zarvo_area_to_rectangle(const int32_t area[4]) {
    int32_t bx = area[0], by = area[1], ex = area[2], ey = area[3];
    if (ex < bx) std::swap(bx, ex);
    if (ey < by) std::swap(by, ey);
    return rectangle{bx, by, span(bx, ex), span(by, ey)};
}

extern "C" {

ZARVO_API int zarvo_resolution_to_string(int code, char *buf, int len) {
    if (buf == nullptr || len <= 0) return -1;
    // Set before the search so that an unknown code leaves an empty string and not old content.
    buf[0] = '\0';
    for (const Resolution &r : kResolutions) {
        if (r.code == code) {
            // A short buffer cuts the text but still counts as success: with len 5, "1280x720"
            // comes out as "1280".
            std::snprintf(buf, static_cast<size_t>(len), "%s", r.text);
            return 0;
        }
    }
    DLOG(DLOG_ERROR, "resolution not illegality [%s][%d]\r\n");
    return -1;
}

ZARVO_API int zarvo_code_type_to_zarvo(int code_type) {
    switch (code_type) {
        case 96:
            return 1;
        case 265:
            return 2;
        default:
            DLOG(DLOG_ERROR, "code_type not illegality [%s][%d]\r\n");
            return -1;
    }
}

ZARVO_API int zarvo_stream_type_to_zarvo(int stream_type) {
    switch (stream_type) {
        case 0:
            return 1;
        case 1:
            return 2;
        default:
            DLOG(DLOG_ERROR, "stream_type not illegality [%s][%d]\r\n");
            return -1;
    }
}

// Not the inverse of zarvo_resolution_to_zarvo: 1 and 2 both give 0, so the original value cannot
// be recovered from the result. Unlike the two conversions above, an unknown value is not logged.
ZARVO_API int zarvo_resolution_to_protocol(int value) {
    switch (value) {
        case 0:
            return 1;
        case 1:
        case 2:
            return 0;
        default:
            return -1;
    }
}

ZARVO_API int zarvo_resolution_to_zarvo(int host) {
    switch (host) {
        case 0:
            return 2;
        case 1:
            return 1;
        default:
            return -1;
    }
}

// Turns a flat list of periods into one object per start day, each with its "week" and a
// "planList". Days appear in the order they are first met, and periods of one day need not be
// adjacent: start days 1, 2, 1 give day 1 with two plans, then day 2 with one. The day of a
// period's end is not looked at.
ZARVO_API int zarvo_pack_time_domain(cJSON **out, period *periods, int num) {
    if (out == nullptr) return -1;
    *out = nullptr;
    JsonTree array(cJSON_CreateArray());
    if (array == nullptr) {
        DLOG(DLOG_ERROR, "cJSON create *json_time_domain error! [%s][%d]\r\n");
        return -1;
    }
    if (num > 0 && periods == nullptr) return -1;

    // A day's object and its plan array stay separate owners until the last loop joins them, so a
    // return at any point before that frees both.
    struct Group {
        int8_t week;
        JsonTree item;
        JsonTree plans;
    };
    std::array<Group, ZARVO_TIME_DOMAIN_DAYS> groups;
    size_t used = 0;
    for (int i = 0; i < num; ++i) {
        const period &p = periods[i];
        size_t g = 0;
        while (g < used && groups[g].week != p.start.day) ++g;
        if (g == used) {
            if (used == groups.size()) {
                DLOG(DLOG_WARNING, "time domain holds more than seven days, day %d left out [%s][%d]\r\n", p.start.day);
                // Goes on instead of stopping, because later periods may still belong to a day
                // that has a group.
                continue;
            }
            groups[g].week = p.start.day;
            groups[g].item.reset(cJSON_CreateObject());
            if (!add_number(groups[g].item.get(), "week", p.start.day)) {
                DLOG(DLOG_ERROR, "cJSON create json_time_domain_item %d error! [%s][%d]\r\n", static_cast<int>(g));
                return -1;
            }
            groups[g].plans.reset(cJSON_CreateArray());
            if (groups[g].plans == nullptr) {
                DLOG(DLOG_ERROR, "cJSON create json_plan_list %d error! [%s][%d]\r\n", static_cast<int>(g));
                return -1;
            }
            // Counted only once both nodes exist, so the search and the last loop never meet an
            // incomplete group.
            ++used;
        }
        char start[kPlanTimeLen];
        char end[kPlanTimeLen];
        std::snprintf(start, sizeof(start), "%02d:%02d", p.start.hour, p.start.minute);
        std::snprintf(end, sizeof(end), "%02d:%02d", p.end.hour, p.end.minute);
        JsonTree plan(cJSON_CreateObject());
        // The order matters: release() runs only after both strings are in, so a plan that failed
        // earlier is still owned here and gets freed.
        if (!zarvo_json::add_string(plan.get(), "startTime", start) ||
            !zarvo_json::add_string(plan.get(), "endTime", end) ||
            !add_item(groups[g].plans.get(), nullptr, plan.release())) {
            DLOG(DLOG_ERROR, "cJSON create json_time error! [%s][%d]\r\n");
            return -1;
        }
    }
    for (size_t g = 0; g < used; ++g) {
        // The plan list must go in first; once the item is released to the array, its owner holds
        // null and could not take the list.
        if (!add_item(groups[g].item.get(), "planList", groups[g].plans.release()) ||
            !add_item(array.get(), nullptr, groups[g].item.release())) {
            DLOG(DLOG_ERROR, "cJSON create json_plan_list %d error! [%s][%d]\r\n", static_cast<int>(g));
            return -1;
        }
    }
    *out = array.release();
    return 0;
}

ZARVO_API int zarvo_pack_detect_area(cJSON **out, rectangle *areas, int num) {
    if (out == nullptr) return -1;
    *out = nullptr;
    JsonTree array(cJSON_CreateArray());
    bool ok = array != nullptr && (num <= 0 || areas != nullptr);
    for (int i = 0; ok && i < num; ++i) ok = add_item(array.get(), nullptr, area_object(areas[i]));
    if (!ok) {
        DLOG(DLOG_ERROR, "cJSON create json_detect_area error! [%s][%d]\r\n");
        return -1;
    }
    *out = array.release();
    return 0;
}

ZARVO_API int zarvo_pack_detect_max_min_area(cJSON **out, rectangle *area) {
    // A null area is treated like a failed creation: logged, with -1. There is no empty result as
    // in the array packers.
    if (out == nullptr) return -1;
    *out = area != nullptr ? area_object(*area) : nullptr;
    if (*out == nullptr) {
        DLOG(DLOG_ERROR, "cJSON create json_detect_area error! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

// begin and end are parallel arrays: begin[i] and end[i] make one object. The values are the two
// points as they are, without the sums made for an area.
ZARVO_API int zarvo_pack_detect_line(cJSON **out, point *begin, point *end, int num) {
    return pack_point_pairs(out, kAreaKeys, begin, end, num, "json_detect_line");
}

ZARVO_API int zarvo_pack_coordinate_ab(cJSON **out, point *a, point *b, int num) {
    return pack_point_pairs(out, kPairKeys, a, b, num, "json_coordinate");
}

// Flattens the day objects into one period per plan. On entry *num is the capacity of periods, on
// success the number written. On failure *num still holds the capacity although some periods may
// have been written, so the result must be checked before *num is used as a count.
ZARVO_API int zarvo_get_time_domain(cJSON *array, period *periods, int *num) {
    if (array == nullptr) {
        DLOG(DLOG_ERROR, "json_time_domain is null [%s][%d]\r\n");
        return -1;
    }
    if (periods == nullptr || num == nullptr) return -1;
    const int capacity = *num;
    int count = 0;
    if (capacity <= 0) {
        *num = 0;
        DLOG(DLOG_WARNING, "num is bigger than array [%s][%d]\r\n");
        return 0;
    }
    // A time that does not parse keeps what the previous one gave.
    int start_hm[2] = {0, 0};
    int end_hm[2] = {0, 0};
    const int days = cJSON_GetArraySize(array);
    for (int d = 0; d < days; ++d) {
        cJSON *day = cJSON_GetArrayItem(array, d);
        json_content week;
        if (zarvo_get_json_content(day, "week", kJsonNumber, &week) != 0) {
            DLOG(DLOG_ERROR, "zarvo_get_json_content week err [%s][%d]\r\n");
            return -1;
        }
        json_content plans;
        if (zarvo_get_json_content(day, "planList", kJsonArray, &plans) != 0) {
            DLOG(DLOG_ERROR, "zarvo_get_json_content planList err [%s][%d]\r\n");
            return -1;
        }
        const int8_t day_byte = static_cast<int8_t>(week.value_int);
        const int n = cJSON_GetArraySize(plans.array);
        for (int k = 0; k < n; ++k) {
            cJSON *plan = cJSON_GetArrayItem(plans.array, k);
            json_content text;
            if (zarvo_get_json_content(plan, "startTime", kJsonString, &text) != 0) {
                DLOG(DLOG_ERROR, "zarvo_get_json_content startTime err [%s][%d]\r\n");
                return -1;
            }
            // The returned count is ignored on purpose of the rule above: after "09:30", a text
            // "10" replaces only the hour and gives 10:30. It is scanned before the next read
            // because text is used again for "endTime".
            zarvo_cmd::scan_ints(text.value_string, ':', start_hm, 2);
            if (zarvo_get_json_content(plan, "endTime", kJsonString, &text) != 0) {
                DLOG(DLOG_ERROR, "zarvo_get_json_content endTime err [%s][%d]\r\n");
                return -1;
            }
            zarvo_cmd::scan_ints(text.value_string, ':', end_hm, 2);
            period &p = periods[count++];
            // A plan has a single day, so both ends get the same day byte.
            p.start = time_point{day_byte, static_cast<int8_t>(start_hm[0]), static_cast<int8_t>(start_hm[1]), 0};
            p.end = time_point{day_byte, static_cast<int8_t>(end_hm[0]), static_cast<int8_t>(end_hm[1]), 0};
            // Checked after each store, so count is below capacity whenever the next period is
            // written. A list that fills the array exactly also ends here, with the warning.
            if (count >= capacity) {
                *num = count;
                DLOG(DLOG_WARNING, "num is bigger than array [%s][%d]\r\n");
                return 0;
            }
        }
    }
    *num = count;
    return 0;
}

// Gives the corners as sent, not sorted; zarvo_area_to_rectangle does the sorting.
ZARVO_API int zarvo_get_area(cJSON *obj, int32_t out[4]) { return get_four_numbers(obj, kAreaKeys, out); }

// The order in out is ax, ay, bx, by, the order in which point_pair_object writes them.
ZARVO_API int zarvo_get_coordinate_ab(cJSON *obj, int32_t out[4]) { return get_four_numbers(obj, kPairKeys, out); }

}  // extern "C"
