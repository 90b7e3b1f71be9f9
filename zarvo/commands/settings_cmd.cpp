/*
 * Turns the platform's JSON settings into host records and hands them to the function slots the
 * host supplies. Each handler reads members of params into a local record, looks up a slot and
 * calls it; nothing is kept between calls. Detection groups go in a fixed order: the switch is
 * applied first, then the remaining members are read, and the area and time domain are set last,
 * so a failure part way leaves the earlier steps in force. The group dispatcher and the OSD
 * handler report their outcome through zarvo_response_platform, while the live-view handler sends
 * a resolution notice.
 */
#include "zarvo/commands/settings_cmd.h"

#include <cstddef>
#include <cstring>

#include "zarvo/commands/answer.h"
#include "zarvo/commands/records_convert.h"
#include "zarvo/fifo.h"
#include "zarvo/host_ops.h"
#include "zarvo/json.h"
#include "zarvo_log.h"

namespace {

// The one rotation zarvo_msg_set_rotation acts on; it is reached by toggling flip and mirror
// together.
constexpr int kRotate180 = 180;
// Longest OSD title accepted; the host gets its first 63 characters.
constexpr size_t kOsdTitleMax = 127;
// Motion detection always covers the whole picture.
constexpr rectangle kWholePicture = {0, 0, 1920, 1080};
// Notice texts of the live-view codes 1 and 2.
constexpr const char *kLiveResolutionText[] = {nullptr, "1280x720", "1920x1080"};

// A whole copy of the host's mpp table (all slots null without one).
zarvo_mpp_ops mpp_of(zarvo_handle *h) { return zarvo_host_ops_copy(h != nullptr ? h->mpp_ops : nullptr); }

// Looks up one function slot by member pointer. A missing table and an empty slot both come back
// as null, so callers need a single check before the call. The null test comes first because the
// member is read from the copy of an existing table.
template <typename Table, typename Slot>
Slot slot_of(const Table *table, Slot Table::*member) {
    return table != nullptr ? zarvo_host_ops_copy(table).*member : nullptr;
}
// The same lookup in a table that was copied before. A handler that needs several slots takes them
// from one mpp_of copy through this form, so they all belong to the same state of the host's
// table.
template <typename Table, typename Slot>
Slot slot_of(const Table &table, Slot Table::*member) {
    return table.*member;
}

// Reads a number member into *out; on failure logs fail_text (when given).
bool get_number(cJSON *obj, const char *key, int32_t *out, const char *fail_text) {
    json_content c;
    if (zarvo_get_json_content(obj, key, cJSON_Number, &c) != 0) {
        // The function and line logged are those of this helper, the same for each member, so
        // fail_text is what tells the failures apart. Callers that pass null write their own line
        // or treat the member as optional.
        if (fail_text != nullptr) dlog_print(DLOG_ERROR, "%s [%s][%d]\r\n", fail_text, __func__, __LINE__);
        // *out keeps the value the caller gave it; a default set beforehand survives a missing
        // member.
        return false;
    }
    *out = c.value_int;
    return true;
}

// Reads an array or object member; null (fail_text logged) when absent.
cJSON *get_member(cJSON *obj, const char *key, int type, const char *fail_text) {
    json_content c;
    if (zarvo_get_json_content(obj, key, type, &c) != 0) {
        dlog_print(DLOG_ERROR, "%s [%s][%d]\r\n", fail_text, __func__, __LINE__);
        return nullptr;
    }
    // type also picks the field of c to hand back: the array for cJSON_Array, the object for
    // everything else. It is called with cJSON_Array and cJSON_Object only; another type would
    // need its own branch here.
    return type == cJSON_Array ? c.array : c.object;
}

// Reads a time domain array member into t (capacity 35); false after a log
// line when the member is missing or does not parse.
bool get_time_domain(cJSON *obj, const char *fail_text, defense_time_para *t) {
    cJSON *array = get_member(obj, "timeDomain", cJSON_Array, fail_text);
    if (array == nullptr) return false;
    // num is the capacity on the way in and the count on the way out. The callers pass a zeroed
    // record, so without this line the reader would be told there is no room for a single period.
    t->num = ZARVO_DEFENSE_PERIOD_MAX;
    if (zarvo_get_time_domain(array, t->periods, &t->num) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_time_domain err [%s][%d]\r\n");
        return false;
    }
    return true;
}

// Reads obj as an area into r (normalised); the read's result.
int get_rectangle(cJSON *obj, rectangle *r) {
    // Filled as beginX, beginY, endX, endY and read only after a successful return. The corners
    // may come in either order: begin 100,80 with end 20,30 becomes the rectangle 20,30 with width
    // 80 and height 50.
    int32_t area[4];
    int ret = zarvo_get_area(obj, area);
    if (ret != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_area err [%s][%d]\r\n");
        return ret;
    }
    *r = zarvo_area_to_rectangle(area);
    return 0;
}

// Reads the object member key as an area into r; -1 or the read's result.
int get_area_member(cJSON *obj, const char *key, const char *fail_text, rectangle *r) {
    cJSON *area = get_member(obj, key, cJSON_Object, fail_text);
    if (area == nullptr) return -1;
    return get_rectangle(area, r);
}

// The first element of an array member, or null when it is empty; logs
// too_many when it holds more than one. *failed when the member is missing.
cJSON *first_of(cJSON *obj, const char *key, const char *fail_text, const char *too_many, bool *failed) {
    cJSON *array = get_member(obj, key, cJSON_Array, fail_text);
    *failed = array == nullptr;
    // A missing and an empty array both give null, and *failed tells them apart: the detection
    // handlers refuse the missing one and carry on with the empty one.
    if (array == nullptr) return nullptr;
    int n = cJSON_GetArraySize(array);
    if (n > 1) dlog_print(DLOG_INFO, "%s [%s][%d]\r\n", too_many, __func__, __LINE__);
    // Elements after the first are logged and ignored, not refused: with three areas in the
    // request the first is applied.
    return n > 0 ? cJSON_GetArrayItem(array, 0) : nullptr;
}

// Calls an enable slot: 1 to go on, 0 when the slot is missing (the group
// ends successfully), -1 when it failed.
int set_enable(int (*slot)(int), const char *name, int on) {
    // The result has three values because the callers must tell "stop, but fine" from "stop,
    // failed". They return it unchanged when it is 0 or below, so on a host without the switch the
    // rest of the group is not even read.
    if (slot == nullptr) {
        dlog_print(DLOG_ERROR, "%s is null [%s][%d]\r\n", name, __func__, __LINE__);
        return 0;
    }
    // Only -1 counts as a failure; a slot that returns 5, say, lets the group go on.
    if (slot(on) == -1) {
        dlog_print(DLOG_ERROR, "%s err [%s][%d]\r\n", name, __func__, __LINE__);
        return -1;
    }
    return 1;
}

// The area slot, then the time-domain slot. A missing area slot ends with 0
// and an area failure with -1; otherwise the last call's value.
template <typename Area>
int set_area_and_time(int (*set_area)(Area *), const char *area_name, Area *area, int (*set_time)(defense_time_para *),
                      const char *time_name, defense_time_para *time) {
    if (set_area == nullptr) {
        dlog_print(DLOG_ERROR, "%s is null [%s][%d]\r\n", area_name, __func__, __LINE__);
        return 0;
    }
    // Area is deduced from both the slot and the record, so a record of one detection cannot be
    // passed to the slot of another. On -1 the time domain is not touched; any other value goes on
    // to the time slot.
    int ret = set_area(area);
    if (ret == -1) {
        dlog_print(DLOG_ERROR, "%s err [%s][%d]\r\n", area_name, __func__, __LINE__);
        return -1;
    }
    if (set_time == nullptr) {
        dlog_print(DLOG_ERROR, "%s is null [%s][%d]\r\n", time_name, __func__, __LINE__);
        // The area is already applied here and stays so; its own result stands for the group.
        // zarvo_set_dev_para counts any non-zero value as a failure.
        return ret;
    }
    ret = set_time(time);
    if (ret == -1) dlog_print(DLOG_ERROR, "%s err [%s][%d]\r\n", time_name, __func__, __LINE__);
    return ret;
}

// How many of the len bytes of text fit in max bytes without cutting a
// UTF-8 character in two: a cut inside a character moves to its first byte.
// Bytes that are not UTF-8 there are cut where they are.
size_t utf8_fit(const char *text, size_t len, size_t max) {
    // From here on len is greater than max, so text[max], the first byte left out, is inside the
    // text and may be read.
    if (len <= max) return len;
    // UTF-8 continuation bytes have the form 10xxxxxx; the cast keeps the mask away from a signed
    // char.
    auto continuation = [text](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    // text[cut] is the first byte dropped, so a cut is clean when that byte starts a character.
    // With max 63 and a three-byte character in bytes 61 to 63, cut steps from 63 to 61 and the
    // whole character is left out.
    size_t cut = max;
    // A character is at most four bytes: its first and three continuations.
    for (int i = 0; i < 3 && cut > 0 && continuation(cut); ++i) --cut;
    // A byte of 0xC0 or more starts a multi-byte character, so the cut goes before it. Otherwise
    // text[max] was plain ASCII, or no first byte was found within three steps, and the cut stays
    // at max.
    return static_cast<unsigned char>(text[cut]) >= 0xC0 ? cut : max;
}

// "alarmMediaType" to the host's media type.
uint32_t media_type_of(int32_t alarm_media_type) { return alarm_media_type == 1 ? 2 : 1; }

// Picture members read as single bytes, in reading order after the times.
struct ByteField {
    // JSON key of the member, also used in the log line when it is missing.
    const char *name;
    // Where the byte lies in image_display_para.
    size_t offset;
};

// Each field listed must be one byte wide, because zarvo_set_dev_para_ips stores a single byte at
// the offset and a wider field would be set in part. Each member is required; the order decides
// which of several missing ones is logged.
constexpr ByteField kPictureBytes[] = {
    {"dayLum", offsetof(image_display_para, dayLum)},
    {"dayHue", offsetof(image_display_para, dayHue)},
    {"daySatu", offsetof(image_display_para, daySatu)},
    {"dayContrast", offsetof(image_display_para, dayContrast)},
    {"dayDenoise", offsetof(image_display_para, dayDenoise)},
    {"dayAdjustSharpType", offsetof(image_display_para, dayAdjustSharpType)},
    {"daySharp", offsetof(image_display_para, daySharp)},
    {"nightLum", offsetof(image_display_para, nightLum)},
    {"nightHue", offsetof(image_display_para, nightHue)},
    {"nightSatu", offsetof(image_display_para, nightSatu)},
    {"nightContrast", offsetof(image_display_para, nightContrast)},
    {"nightDenoise", offsetof(image_display_para, nightDenoise)},
    {"nightAdjustSharpType", offsetof(image_display_para, nightAdjustSharpType)},
    {"nightSharp", offsetof(image_display_para, nightSharp)},
    {"useFlip", offsetof(image_display_para, useFlip)},
    {"useMirror", offsetof(image_display_para, useMirror)},
    {"useWdr", offsetof(image_display_para, useWdr)},
    {"gammaParaGroup", offsetof(image_display_para, gammaParaGroup)},
    {"blcMode", offsetof(image_display_para, blcMode)},
};

// "hh:mm:ss" into a time point's hour, minute and second bytes; parts that
// do not parse stay 0.
bool get_clock(cJSON *obj, const char *key, time_point *t) {
    json_content c;
    if (zarvo_get_json_content(obj, key, cJSON_String, &c) != 0) {
        dlog_print(DLOG_ERROR, "get %s err [%s][%d]\r\n", key, __func__, __LINE__);
        return false;
    }
    // scan_ints leaves the entries it does not reach alone, so "8:30" gives 8, 30 and a second of
    // 0.
    int hms[3] = {0, 0, 0};
    zarvo_cmd::scan_ints(c.value_string, ':', hms, 3);
    t->hour = static_cast<int8_t>(hms[0]);
    t->minute = static_cast<int8_t>(hms[1]);
    t->second = static_cast<int8_t>(hms[2]);
    return true;
}

// Ties a group's JSON object in params to the function that applies it. The setters take the
// handle first, the other way round from the command-table handlers.
struct DevParaGroup {
    const char *name;
    int (*set)(zarvo_handle *, cJSON *);
    const char *fail_text;
};

// Groups are applied in this order, whatever order the request lists them in. A new group needs
// its row here and nothing else in zarvo_set_dev_para.
constexpr DevParaGroup kDevParaGroups[] = {
    {"motionDetect", zarvo_set_dev_para_md, "zarvo_set_dev_para_md err"},
    {"intrusionDetection", zarvo_set_dev_para_id, "zarvo_set_dev_para_id err"},
    {"crossBorderDetection", zarvo_set_dev_para_cd, "zarvo_set_dev_para_cd err"},
    {"imageDisplay", zarvo_set_dev_para_ips, "zarvo_set_dev_para_image_display err"},
};

}  // namespace

extern "C" {

// Runs every group found in params through its setter and sends one answer for all of them. The
// return value is 0 in each case, since the outcome travels in the answer.
ZARVO_API int zarvo_set_dev_para(cJSON *params, zarvo_handle *h) {
    bool ran = false;
    bool failed = false;
    for (const DevParaGroup &g : kDevParaGroups) {
        json_content c;
        // An absent group is no error: the platform may send just the groups it wants to change.
        if (zarvo_get_json_content(params, g.name, cJSON_Object, &c) != 0) continue;
        ran = true;
        if (g.set(h, c.object) != 0) {
            dlog_print(DLOG_ERROR, "%s [%s][%d]\r\n", g.fail_text, __func__, __LINE__);
            // Noted but not acted on, so the groups after a failed one are still applied.
            failed = true;
        }
    }
    // Success needs at least one group run and none failed. If motionDetect goes through and
    // imageDisplay fails, the answer is -1 although the motion settings stay applied; a request
    // with no known group also gets -1.
    zarvo_response_platform(ran && !failed ? 0 : -1, h);
    return 0;
}

// Applies the switch, then the alarm record, then the area and time domain. The members after the
// switch are required even when it turns detection off.
ZARVO_API int zarvo_set_dev_para_md(zarvo_handle *h, cJSON *params) {
    const zarvo_mpp_ops mpp = mpp_of(h);
    int32_t on = 0;
    if (!get_number(params, "switch", &on, "get motion detect switch err")) return -1;
    int step = set_enable(slot_of(mpp, &zarvo_mpp_ops::set_md_enable_para), "set_md_enable_para", on);
    if (step <= 0) return step;

    // The new switch value is already in force at this point; a -1 from here on does not take it
    // back.
    int32_t interval = 0, sensitivity = 0, media = 0;
    if (!get_number(params, "interval", &interval, "get motion detect interval err") ||
        !get_number(params, "sensitivity", &sensitivity, "get motion detect sensitivity err") ||
        !get_number(params, "alarmMediaType", &media, "get motion detect alarmMediaType err")) {
        return -1;
    }
    // The alarm record is a side step: a missing or failing alarm slot is logged and the group
    // still goes on to its area and time domain.
    auto set_alarm = slot_of(h != nullptr ? h->alarm_ops : nullptr, &zarvo_alarm_ops::set_detect_event_alarm_para);
    if (set_alarm != nullptr) {
        // media_type_of turns 1 into 2 and every other number, 0 included, into 1.
        // zarvo_get_para_md maps it back when the platform asks.
        detect_event_alarm_para alarm{static_cast<uint32_t>(interval), media_type_of(media)};
        // The first argument must match the one zarvo_get_para_md reads with, or the platform
        // would be shown another record than the one set here.
        if (set_alarm(1, &alarm) != 0) DLOG(DLOG_ERROR, "set_detect_event_alarm_para err [%s][%d]\r\n");
    } else {
        DLOG(DLOG_ERROR, "set_detect_event_alarm_para is null [%s][%d]\r\n");
    }
    // Parsed before the area slot is called, so a bad time domain leaves the host's area as it
    // was.
    defense_time_para time{};
    if (!get_time_domain(params, "get motion detect timeDomain err", &time)) return -1;
    md_area_para area{sensitivity, 1, kWholePicture};
    return set_area_and_time(slot_of(mpp, &zarvo_mpp_ops::set_md_area_para), "set_md_area_para", &area,
                             slot_of(mpp, &zarvo_mpp_ops::set_md_defense_time_para), "set_md_defense_time_para", &time);
}

ZARVO_API int zarvo_set_dev_para_id(zarvo_handle *h, cJSON *params) {
    const zarvo_mpp_ops mpp = mpp_of(h);
    int32_t on = 0;
    if (!get_number(params, "switch", &on, "get id switch err")) return -1;
    int step = set_enable(slot_of(mpp, &zarvo_mpp_ops::set_id_enable_para), "set_id_enable_para", on);
    if (step <= 0) return step;

    // Zeroed, so the area count and the flags stay 0 unless a detection area is given below.
    id_area_para area{};
    if (!get_number(params, "interval", &area.interval, "get id interval err") ||
        !get_number(params, "sensitivity", &area.sensitivity, "get id sensitivity err")) {
        return -1;
    }
    defense_time_para time{};
    if (!get_time_domain(params, "get id timeDomain err", &time)) return -1;
    bool failed = false;
    cJSON *detect = first_of(params, "detectArea", "get id detectArea err", "too many detect area", &failed);
    if (failed) return -1;
    // An empty "detectArea" is allowed and leaves all three rectangles unset; minArea and maxArea
    // are then not read at all. With an area present both become required.
    if (detect != nullptr) {
        int ret = get_rectangle(detect, &area.detect_area);
        if (ret == 0) ret = get_area_member(params, "minArea", "get id minArea err", &area.min_area);
        if (ret == 0) ret = get_area_member(params, "maxArea", "get id maxArea err", &area.max_area);
        if (ret != 0) return ret;
        // Set only after all three rectangles were read, so the count and flags announce nothing
        // that is half filled.
        area.detect_area_num = 1;
        area.flags[0] = area.flags[1] = area.flags[2] = 1;
    }
    return set_area_and_time(slot_of(mpp, &zarvo_mpp_ops::set_id_area_para), "set_id_area_para", &area,
                             slot_of(mpp, &zarvo_mpp_ops::set_id_defense_time_para), "set_id_defense_time_para", &time);
}

ZARVO_API int zarvo_set_dev_para_cd(zarvo_handle *h, cJSON *params) {
    const zarvo_mpp_ops mpp = mpp_of(h);
    int32_t on = 0;
    if (!get_number(params, "switch", &on, "get cd switch err")) return -1;
    int step = set_enable(slot_of(mpp, &zarvo_mpp_ops::set_cd_enable_para), "set_cd_enable_para", on);
    if (step <= 0) return step;

    cd_area_para area{};
    if (!get_number(params, "direction", &area.direction, "get cd direction err") ||
        !get_number(params, "sensitivity", &area.sensitivity, "get cd sensitivity err")) {
        return -1;
    }
    defense_time_para time{};
    if (!get_time_domain(params, "get cd timeDomain err", &time)) return -1;

    bool failed = false;
    cJSON *line = first_of(params, "detectLine", "get cd detectLine err", "too many detect area", &failed);
    if (failed) return -1;
    // Shared by the line and the coordinate pair; each block fills it before using it.
    int32_t v[4];
    if (line != nullptr) {
        int ret = zarvo_get_area(line, v);
        if (ret != 0) {
            DLOG(DLOG_ERROR, "zarvo_get_area err [%s][%d]\r\n");
            return ret;
        }
        // The line is stored as given, not normalised like a rectangle, so begin and end keep the
        // direction the request drew them in.
        area.line_begin = point{v[0], v[1]};
        area.line_end = point{v[2], v[3]};
        area.line_num = 1;
    }
    cJSON *pair = first_of(params, "coordinateAB", "get cd coordinateAB err", "too many coordinate", &failed);
    if (failed) return -1;
    if (pair != nullptr) {
        int ret = zarvo_get_coordinate_ab(pair, v);
        if (ret != 0) {
            DLOG(DLOG_ERROR, "zarvo_get_area err [%s][%d]\r\n");
            return ret;
        }
        // v holds ax, ay, bx, by this time. The pair is independent of the line: either array may
        // be empty, which leaves its count at 0.
        area.point_a = point{v[0], v[1]};
        area.point_b = point{v[2], v[3]};
        area.coordinate_num = 1;
    }
    // Unlike in zarvo_set_dev_para_id, the size limits are required here even when the line and
    // the pair are both empty.
    int ret = get_area_member(params, "minArea", "get id minArea err", &area.min_area);
    if (ret == 0) ret = get_area_member(params, "maxArea", "get id maxArea err", &area.max_area);
    if (ret != 0) return ret;
    area.min_area_num = 1;
    area.max_area_num = 1;
    return set_area_and_time(slot_of(mpp, &zarvo_mpp_ops::set_cd_area_para), "set_cd_area_para", &area,
                             slot_of(mpp, &zarvo_mpp_ops::set_cd_defense_time_para), "set_cd_defense_time_para", &time);
}

ZARVO_API int zarvo_set_dev_para_ips(zarvo_handle *h, cJSON *params) {
    image_display_para p{};
    if (!get_number(params, "switchType", &p.switchType, nullptr)) {
        DLOG(DLOG_ERROR, "get switchType err [%s][%d]\r\n");
        return -1;
    }
    if (!get_clock(params, "beginTime", &p.begin) || !get_clock(params, "endTime", &p.end)) return -1;
    // Bytes of any object may be written through unsigned char, which lets one loop fill the
    // fields by offset instead of naming each.
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&p);
    for (const ByteField &f : kPictureBytes) {
        int32_t v = 0;
        if (!get_number(params, f.name, &v, nullptr)) {
            dlog_print(DLOG_ERROR, "get %s err [%s][%d]\r\n", f.name, __func__, __LINE__);
            return -1;
        }
        // Keeps the low eight bits: 50 is stored as 0x32 and -1 as 0xFF, the byte
        // zarvo_msg_set_rotation uses for a field the host leaves unchanged.
        bytes[f.offset] = static_cast<unsigned char>(v);
    }
    // Looked up after the members are read, so an incomplete request fails even on a host without
    // the slot.
    auto set = slot_of(mpp_of(h), &zarvo_mpp_ops::set_image_display_para);
    if (set == nullptr) {
        DLOG(DLOG_ERROR, "set_image_display_para is null [%s][%d]\r\n");
        return 0;
    }
    if (set(&p) == -1) {
        DLOG(DLOG_ERROR, "set_image_display_para err [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

ZARVO_API int zarvo_set_osd(cJSON *params, zarvo_handle *h) {
    json_content title;
    if (zarvo_get_json_content(params, "title", cJSON_String, &title) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        zarvo_response_platform(-1, h);
        return -1;
    }
    // The count stops at the size of value_string, so it does not depend on finding a terminator.
    size_t len = strnlen(title.value_string, sizeof(title.value_string));
    // The limit is in bytes: 40 characters of three bytes each make 120 and pass.
    if (len > kOsdTitleMax) {
        DLOG(DLOG_ERROR, "Osd title too long! [%s][%d]\r\n");
        zarvo_response_platform(-1, h);
        return -1;
    }
    osd_info osd{};
    // One byte is held back for the terminator. With a 64-byte field, 120 bytes of three-byte
    // characters are cut to 63 bytes, which is 21 whole characters.
    size_t kept = utf8_fit(title.value_string, len, sizeof(osd.title) - 1);
    std::memcpy(osd.title, title.value_string, kept);
    osd.title[kept] = '\0';
    // The length includes the terminator: "cam" gives 4 and an empty title 1.
    osd.title_len = static_cast<int32_t>(kept + 1);

    // These three are required, and a missing one is answered before the host is called, so
    // nothing is applied by halves.
    if (!get_number(params, "titleLocation", &osd.titleLocation, "zarvo_get_json_content err") ||
        !get_number(params, "titleShowStatus", &osd.titleShowStatus, "zarvo_get_json_content err") ||
        !get_number(params, "timeShowStatus", &osd.timeShowStatus, "zarvo_get_json_content err")) {
        zarvo_response_platform(-1, h);
        return -1;
    }
    // Optional, like the font size and colour below. An absent member is passed as -1 instead of
    // the zero of osd{}, so "not given" and 0 stay distinct in the record.
    if (!get_number(params, "transparency", &osd.transparency, nullptr)) osd.transparency = -1;
    if (!get_number(params, "fontSize", &osd.fontSize, nullptr)) osd.fontSize = -1;
    // Parts missing from the text keep -1: "255,128" gives 255, 128 and -1.
    int color[3] = {-1, -1, -1};
    json_content font_color;
    if (zarvo_get_json_content(params, "fontColor", cJSON_String, &font_color) == 0) {
        zarvo_cmd::scan_ints(font_color.value_string, ',', color, 3);
    }
    for (int i = 0; i < 3; ++i) osd.fontColor[i] = color[i];

    auto set = slot_of(mpp_of(h), &zarvo_mpp_ops::set_osd);
    if (set == nullptr) {
        DLOG(DLOG_ERROR, "no osd set function [%s][%d]\r\n");
        // -5 tells the platform that the host has no such function, apart from the -1 of a refused
        // or failed setting.
        zarvo_response_platform(-5, h);
    } else {
        zarvo_response_platform(set(&osd) == 0 ? 0 : -1, h);
    }
    return 0;
}

ZARVO_API int zarvo_msg_set_rotation(cJSON *params, zarvo_handle *h) {
    int32_t value = 0;
    if (!get_number(params, "value", &value, nullptr)) return -1;
    // Any other angle, 0 and 90 included, is accepted without touching the picture.
    if (value != kRotate180) return 0;
    const zarvo_mpp_ops mpp = mpp_of(h);
    auto get = slot_of(mpp, &zarvo_mpp_ops::get_image_display_para);
    if (get == nullptr) {
        DLOG(DLOG_ERROR, "no get_image_display_para function [%s][%d]\r\n");
        return -1;
    }
    image_display_para p{};
    get(&p);
    // Flip and mirror together turn the picture by half a circle, so each 180 turns it from where
    // it stands: 0 and 0 become 1 and 1, and the next request brings back 0 and 0. Both are saved
    // here because the memset below wipes p.
    const int8_t flip = static_cast<int8_t>(p.useFlip ^ 1);
    const int8_t mirror = static_cast<int8_t>(p.useMirror ^ 1);
    // Every other field -1: the host leaves those unchanged.
    std::memset(&p, 0xFF, sizeof(p));
    p.useFlip = flip;
    p.useMirror = mirror;
    auto set = slot_of(mpp, &zarvo_mpp_ops::set_image_display_para);
    if (set == nullptr) {
        DLOG(DLOG_ERROR, "no set_image_display_para function [%s][%d]\r\n");
        return -1;
    }
    set(&p);
    return 0;
}

ZARVO_API int zarvo_msg_set_live_resolution(cJSON *params, zarvo_handle *h) {
    int32_t value = 0;
    if (!get_number(params, "value", &value, nullptr)) {
        DLOG(DLOG_ERROR, "zarvo_msg_set_live_resolution get json err [%s][%d]\r\n");
        return -1;
    }
    const zarvo_mpp_ops mpp = mpp_of(h);
    // Holds the code just set; without a set slot nothing is known yet, and a
    // get slot that writes nothing then leaves a code no notice exists for.
    int resolution = -1;
    if (auto set = slot_of(mpp, &zarvo_mpp_ops::set_live_resolution)) {
        // Value 0 sets host code 1, which reads back as notice code 1, "1280x720". Values 1 and 2
        // both set host code 0, which becomes notice code 2, "1920x1080".
        resolution = zarvo_resolution_to_protocol(value);
        if (resolution == -1) {
            DLOG(DLOG_ERROR, "zarvo_resolution_to_protocol err [%s][%d]\r\n");
            return -1;
        }
        set(resolution);
    } else {
        DLOG(DLOG_ERROR, "no set live resolution function [%s][%d]\r\n");
    }
    // Keeps this value only on a host without a get slot.
    int code = 1;
    if (auto get = slot_of(mpp, &zarvo_mpp_ops::get_live_resolution)) {
        get(&resolution);
        // The notice reports what the host reads back, which need not be what was asked for.
        code = zarvo_resolution_to_zarvo(resolution);
        if (code == -1) {
            DLOG(DLOG_ERROR, "zarvo_resolution_to_zarvo err [%s][%d]\r\n");
            return -1;
        }
    } else {
        DLOG(DLOG_ERROR, "no get live resolution function [%s][%d]\r\n");
    }
    int ret = zarvo_send_live_resolution_change(code, h);
    if (ret != 0) DLOG(DLOG_ERROR, "zarvo_send_live_resolution_change err [%s][%d]\r\n");
    return ret;
}

ZARVO_API int zarvo_send_live_resolution_change(int code, zarvo_handle *) {
    // Guards the index into kLiveResolutionText, whose entry 0 is null and whose last entry is 2.
    if (code != 1 && code != 2) {
        DLOG(DLOG_ERROR, "live resolution code %d has no notice [%s][%d]\r\n", code);
        return -1;
    }
    ZarvoDeviceId id = zarvo_cmd_device_id();
    // The generated INIT values set up the message descriptor that protobuf-c needs for packing; a
    // merely zeroed struct would not do.
    DevIpCamCmd cmd = DEV_IP_CAM_CMD__INIT;
    int ret = zarvo_pack_dev_ipc_cmd(&cmd, ZARVO_IPC_CMD_TYPE_LIVE_RESOLUTION, id.get(), nullptr,
                                     kLiveResolutionText[code], nullptr, 0);
    if (ret != 0) {
        DLOG(DLOG_ERROR, "zarvo_pack_dev_ipc_cmd err [%s][%d]\r\n");
        return ret;
    }
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd;
    // msg only points at the local cmd, so cmd has to stay in scope until the send has returned.
    msg.dev_ipcam_cmd = &cmd;
    ret = zarvo_buf_send_data(&msg, 0);
    if (ret != 0) {
        DLOG(DLOG_ERROR, "zarvo_buf_send_data err [%s][%d]\r\n");
        return ret;
    }
    return 0;
}

}  // extern "C"
