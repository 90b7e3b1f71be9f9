/*
 * Answers the platform's queries about the SD card, recordings, on-screen display, detection and
 * picture parameters, and video streams. Each handler lets host slots fill zeroed local records,
 * turns them into JSON, puts a frame around it and sends it; the SD and recording answers go
 * through ipc_answer, the others through app_answer. Every tree under construction belongs to a
 * JsonTree and moves into its parent through release(), so an early return frees what was built so
 * far. Parameter groups are collected by a table of getters, and recordings are queried, merged
 * and sent in packets before the host's list is freed. No state is kept here between calls.
 */
#include "zarvo/commands/status_query.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zarvo/commands/answer.h"
#include "zarvo/commands/record_list.h"
#include "zarvo/commands/records_convert.h"
#include "zarvo/field_text.h"
#include "zarvo/host_ops.h"
#include "zarvo/json.h"
#include "zarvo_log.h"

namespace {

using zarvo_json::add_item;
using zarvo_json::add_number;
using zarvo_json::add_string;
using zarvo_json::JsonTree;

// Request number repeated in every answer built here.
constexpr int kQueryRequest = 1792;
// The sub numbers tell the platform which query an answer belongs to. The first two go into the
// content of the ipc_answer frame, the other three are passed to app_answer.
constexpr int kSdInfoSub = 85;
constexpr int kRecordAnswerSub = 1002;
constexpr int kOsdSub = 1007;
constexpr int kParaSub = 1011;
constexpr int kVencSub = 1015;

// Requests give times in seconds, the host's recording query takes microseconds.
constexpr uint64_t kMicrosPerSecond = 1000000;
// Buffers of the OSD colour text and of the "%02d:%02d:%02d" picture times.
constexpr size_t kFontColorLen = 16;
// Enough for three signed bytes at their longest: "-128:-128:-128" is 14 characters plus the
// terminator.
constexpr size_t kClockTextLen = 16;
// Streams are numbered 0 and 1, the two numbers zarvo_stream_type_to_zarvo can translate.
constexpr int kStreams = 2;

// A whole copy of the host's mpp table (all slots null without one).
zarvo_mpp_ops mpp_of(zarvo_handle *h) { return zarvo_host_ops_copy(h->mpp_ops); }

// The slot `member` of table, or null when the table itself is missing.
template <typename Table, typename Slot>
Slot slot_of(const Table *table, Slot Table::*member) {
    return table != nullptr ? zarvo_host_ops_copy(table).*member : nullptr;
}
// The same for a table already copied, so the several slots of one query come from a single copy.
template <typename Table, typename Slot>
Slot slot_of(const Table &table, Slot Table::*member) {
    return table.*member;
}

// The frame of the DevIpCamCmd answers around their "msgContent". Takes
// ownership of content; null (logged) when anything failed.
cJSON *ipc_answer(cJSON *content, zarvo_handle *h, const char *what) {
    // Takes content over before anything can fail, so no return path leaks it. release() then
    // hands it to add_envelope.
    JsonTree owned_content(content);
    JsonTree root(cJSON_CreateObject());
    bool ok = zarvo_cmd::add_envelope(root.get(), zarvo_cmd::kIpcAnswerLayout, zarvo_cmd::command_ids(h),
                                      owned_content.release());
    if (!ok) {
        dlog_print(DLOG_ERROR, "cJSON create %s error! [%s][%d]\r\n", what, __func__, __LINE__);
        return nullptr;
    }
    return root.release();
}

// The frame of the DevAppCmd query answers around their "responseParams".
// Takes ownership of params; null (logged) when anything failed.
cJSON *app_answer(cJSON *params, int result, int sub, zarvo_handle *h, const char *what) {
    JsonTree root(cJSON_CreateObject());
    JsonTree content(cJSON_CreateObject());
    // Owned before the check below, so params are freed as well when the root or the content could
    // not be created.
    JsonTree owned_params(params);
    if (!root || !content) {
        dlog_print(DLOG_ERROR, "cJSON create %s error! [%s][%d]\r\n", !root ? what : "json_msg_content", __func__,
                   __LINE__);
        return nullptr;
    }
    // The keys differ from the ipc_answer contents: here "response" carries the request number and
    // "result" the outcome, there "response" is the outcome and "responseRequest" the request
    // number.
    bool ok = add_item(content.get(), "responseParams", owned_params.release()) &&
              add_number(content.get(), "result", result) && add_number(content.get(), "subResponse", sub) &&
              add_number(content.get(), "response", kQueryRequest) &&
              zarvo_cmd::add_envelope(root.get(), zarvo_cmd::kQueryAnswerLayout, zarvo_cmd::command_ids(h),
                                      content.release());
    if (!ok) {
        dlog_print(DLOG_ERROR, "cJSON create %s error! [%s][%d]\r\n", what, __func__, __LINE__);
        return nullptr;
    }
    return root.release();
}

// A host's period count as an index bound.
int valid_periods(const defense_time_para &t) { return std::clamp<int>(t.num, 0, ZARVO_DEFENSE_PERIOD_MAX); }

// The detection switch, area and time-domain slots of one detection.
template <typename Area>
struct DetectSlots {
    // Returns the switch value itself, not a status, so read_detection has no failure to check for
    // it.
    int (*get_enable)();
    // Fills the record and returns 0, or an error code that read_detection passes on; get_time
    // works the same way.
    int (*get_area)(Area *);
    int (*get_time)(defense_time_para *);
    // The names go into the log lines, since one template serves all three detections.
    const char *enable_name;
    const char *area_name;
    const char *time_name;
};

// Reads switch, area and time domain through the slots; 0, -5 when a slot
// is missing, or the failing slot's result.
template <typename Area>
int read_detection(const DetectSlots<Area> &s, int *on, Area *area, defense_time_para *time) {
    // All three slots are checked before the first is called, and the first one missing in call
    // order is the one logged.
    const char *missing = s.get_enable == nullptr ? s.enable_name
                          : s.get_area == nullptr ? s.area_name
                          : s.get_time == nullptr ? s.time_name
                                                  : nullptr;
    if (missing != nullptr) {
        dlog_print(DLOG_ERROR, "%s is null [%s][%d]\r\n", missing, __func__, __LINE__);
        return -5;
    }
    *on = s.get_enable();
    // Any non-zero result is a failure here, unlike on the setting side, where only -1 stops a
    // group. The time domain is then left unread.
    int ret = s.get_area(area);
    if (ret != 0) {
        dlog_print(DLOG_ERROR, "%s err [%s][%d]\r\n", s.area_name, __func__, __LINE__);
        return ret;
    }
    ret = s.get_time(time);
    if (ret != 0) {
        dlog_print(DLOG_ERROR, "%s err [%s][%d]\r\n", s.time_name, __func__, __LINE__);
        return ret;
    }
    return 0;
}

// Adds the member that build(&item) makes; false when building or adding
// failed.
template <typename Build>
bool add_packed(cJSON *obj, const char *key, Build build) {
    // The builders leave this null when they fail, so there is nothing to free on that path.
    cJSON *item = nullptr;
    if (build(&item) != 0) return false;
    // From here the item belongs to obj, or to add_item if adding fails; it must not be deleted by
    // the caller.
    return add_item(obj, key, item);
}

// Creates the object of one parameter group. It can come back empty, so each getter tests it
// before adding members.
JsonTree new_group_object() {
    JsonTree obj(cJSON_CreateObject());
    if (!obj) DLOG(DLOG_ERROR, "cJSON_CreateObject err [%s][%d]\r\n");
    return obj;
}

// The 4G group: this camera reports none.
int zarvo_get_para_network_4g(cJSON **out, zarvo_handle *) {
    *out = nullptr;
    // 0 with a null object means "nothing to report": zarvo_get_para_info leaves the group out and
    // its result is not spoiled.
    return 0;
}

// One group the platform can ask for by name. get returns 0 with a new object the caller owns, 0
// with null for nothing to report, or non-zero on failure.
struct ParaGroup {
    const char *name;
    int (*get)(cJSON **, zarvo_handle *);
    const char *fail_text;
};

// In answer order, whatever order the request names them in.
constexpr ParaGroup kParaGroups[] = {
    {"motionDetect", zarvo_get_para_md, "zarvo_get_para_md err"},
    {"intrusionDetection", zarvo_get_para_id, "zarvo_get_para_id err"},
    {"crossBorderDetection", zarvo_get_para_cd, "zarvo_get_para_cd err"},
    {"netWork4g", zarvo_get_para_network_4g, "json_para_network_4g err"},
    {"imageDisplay", zarvo_get_para_ips, "zarvo_get_para_ips err"},
};
// Also sizes the wanted flags in zarvo_get_para_info, so a new row needs no other change there.
constexpr size_t kParaGroupCount = sizeof(kParaGroups) / sizeof(kParaGroups[0]);

// Entry "dataUsed": 1 live view, 2 cloud recording, 3 both, 0 neither.
int data_used(int stream, int live, int cloud) { return (stream == live ? 1 : 0) | (stream == cloud ? 2 : 0); }

// What send_record_packet needs besides the packet, passed through the packet splitter as a void
// pointer.
struct RecordSend {
    zarvo_handle *h;
};

// A long list is queued faster than the link takes it: before each packet,
// wait (bounded) for room in the fifo so the list never overwrites its own
// first packets. A packet's message takes at most two slots.
constexpr unsigned kRecordPacketSlots = 2;
// Milliseconds, counted afresh for each packet, not for the whole list.
constexpr unsigned kRecordRoomWaitMs = 5000;

// Callback for zarvo_send_record_packets, called with the packet count, the packet's number and
// its bytes. It returns nothing, so it cannot stop the run: after a wait that timed out the packet
// is still sent, with a warning that it may be lost.
void send_record_packet(void *ctx, uint32_t total, uint32_t number, uint8_t *data, uint32_t len) {
    if (zarvo_buf_wait_room(kRecordPacketSlots, kRecordRoomWaitMs) != 0)
        DLOG(DLOG_WARNING, "fifo full, record packet %u of %u may be lost [%s][%d]\r\n", number, total);
    zarvo_send_record_info(static_cast<RecordSend *>(ctx)->h, 0, total, number, data, len);
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_get_sd_info(cJSON *, zarvo_handle *h) {
    // The table reads in this file's handlers go straight through h, so each handler turns a null
    // one away first.
    if (h == nullptr) return -1;
    // Zeroed, so a host without the slot ends up with status 0, the same as one that reports no
    // card.
    sd_info info{};
    auto get = slot_of(h->dev_mgmt_ops, &zarvo_dev_mgmt_ops::get_sd_info);
    if (get == nullptr) {
        DLOG(DLOG_ERROR, "no zarvo_get_sd_info fun [%s][%d]\r\n");
    } else if (get(&info) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_sd_info err [%s][%d]\r\n");
        // A failing slot may have filled part of the record, so the status is forced back to
        // "nothing to list".
        info.status = 0;
    }
    JsonTree content(cJSON_CreateObject());
    // Stays an empty array when the status is 0; otherwise it gets one entry.
    JsonTree params(cJSON_CreateArray());
    if (!content || !params) {
        DLOG(DLOG_ERROR, "cJSON create pJsonmsgContent error! [%s][%d]\r\n");
        return -1;
    }
    if (info.status != 0) {
        const zarvo_text::FieldText<sizeof(info.name)> name(info.name);
        // The part is released into the array as the last step of the chain below. If an earlier
        // add fails, the JsonTree still owns it and frees it.
        JsonTree part(cJSON_CreateObject());
        bool ok = add_string(part.get(), "name", name.text) &&
                  add_string(part.get(), "fs", info.fs_type == 1 ? "fat32" : "unknown") &&
                  add_number(part.get(), "total", static_cast<double>(info.total)) &&
                  add_number(part.get(), "remain", static_cast<double>(info.remain)) &&
                  add_number(part.get(), "type", 0) && add_number(part.get(), "status", 0) &&
                  add_item(params.get(), nullptr, part.release());
        if (!ok) {
            DLOG(DLOG_ERROR, "cJSON create json_repara_partition%d error! [%s][%d]\r\n", 0);
            return -1;
        }
    }
    // 0 is success here, so a non-zero status gives 0. A missing slot, a failed read and a status
    // of 0 all look alike to the platform: response 1 with an empty list.
    bool ok = add_number(content.get(), "response", info.status != 0 ? 0 : 1) &&
              add_item(content.get(), "responseParams", params.release()) &&
              add_number(content.get(), "responseRequest", kQueryRequest) &&
              add_number(content.get(), "responseSubRequest", kSdInfoSub);
    if (!ok) {
        DLOG(DLOG_ERROR, "cJSON create pJsonmsgContent error! [%s][%d]\r\n");
        return -1;
    }
    JsonTree root(ipc_answer(content.release(), h, "json_sd_cap"));
    if (!root) return -1;
    return zarvo_send_ipc_json(root.get(), ZARVO_IPC_CMD_TYPE_QUERY_ANSWER, nullptr, 0);
}

// Sends one recording answer: the packet's place in the list goes into the JSON and its bytes
// travel beside it. It also serves for answers without data, with 0 packets and a null pointer.
ZARVO_API int zarvo_send_record_info(zarvo_handle *h, int response, uint32_t totalPackets, uint32_t currentPacketNo,
                                     uint8_t *data, uint32_t data_size) {
    if (h == nullptr) return -1;
    JsonTree content(cJSON_CreateObject());
    bool ok = add_number(content.get(), "response", response) &&
              add_number(content.get(), "totalPackets", totalPackets) &&
              add_number(content.get(), "currentPacketNo", currentPacketNo) &&
              add_number(content.get(), "responseRequest", kQueryRequest) &&
              add_number(content.get(), "responseSubRequest", kRecordAnswerSub);
    if (!ok) {
        DLOG(DLOG_ERROR, "cJSON create json_msg_content error! [%s][%d]\r\n");
        return -1;
    }
    JsonTree root(ipc_answer(content.release(), h, "json_inq"));
    if (!root) return -1;
    // A null data pointer forces the size to 0, so the two cannot disagree.
    return zarvo_send_ipc_json(root.get(), ZARVO_IPC_CMD_TYPE_QUERY_ANSWER, data, data != nullptr ? data_size : 0);
}

ZARVO_API int zarvo_get_record_info(cJSON *params, zarvo_handle *h) {
    if (h == nullptr) return -1;
    json_content start;
    if (zarvo_get_json_content(params, "startDateTime", cJSON_Number, &start) != 0) {
        DLOG(DLOG_ERROR, "GetJsonContent startDateTime err! [%s][%d]\r\n");
        return -1;
    }
    json_content end;
    if (zarvo_get_json_content(params, "endDateTime", cJSON_Number, &end) != 0) {
        DLOG(DLOG_ERROR, "GetJsonContent endDateTime err! [%s][%d]\r\n");
        return -1;
    }
    // Zeroed so that fields not set below reach the host as 0.
    video_query_info query{};
    // Seconds as 32-bit values, sign-extended: a negative time becomes a huge
    // unsigned one, as the host's own comparison would see it.
    query.video_start_pts = static_cast<uint64_t>(int64_t{start.value_int}) * kMicrosPerSecond;
    query.video_end_pts = static_cast<uint64_t>(int64_t{end.value_int}) * kMicrosPerSecond;
    // Equal times pass. A start of -1 has become 2^64 - 1000000, above every non-negative end the
    // request can name, so such a range is refused.
    if (query.video_start_pts > query.video_end_pts) {
        DLOG(DLOG_ERROR, "ideo_query_info.video_start_pts > video_query_info.video_end_pts [%s][%d]\r\n");
        // The platform is told of a reversed range with response -1 and no packets.
        zarvo_send_record_info(h, -1, 0, 0, nullptr, 0);
        return -1;
    }
    query.selector = 3;
    query.selector1 = 3;
    query.selector2 = 1;
    // list and free_fn start as null, which is how the code below sees whether the host handed
    // over a list.
    video_query_result result{};
    result.flag = 1;

    auto stor_query = slot_of(h->playback_ops, &zarvo_playback_ops::stor_query_video);
    if (stor_query == nullptr) {
        DLOG(DLOG_ERROR, "no zarvo_stor_query_video [%s][%d]\r\n");
        // A host without playback is answered like one with no recordings: response 0 and 0
        // packets.
        zarvo_send_record_info(h, 0, 0, 0, nullptr, 0);
        return 0;
    }
    int ret = stor_query(&query, &result);
    if (ret != 0) {
        DLOG(DLOG_ERROR, "zarvo_stor_query_video err, errno %d! [%s][%d]\r\n", ret);
    } else if (result.list != nullptr && result.list->count > 0) {
        video_query_entry *entries = VIDEO_QUERY_ENTRIES(result.list);
        // The merge works on the host's own array and returns how many entries are left at its
        // front. From here on that number counts, not list->count.
        int merged = zarvo_merge_record_list(entries, result.list->count);
        RecordSend ctx{h};
        zarvo_send_record_packets(entries, merged, send_record_packet, &ctx);
    }
    // Done after sending, because the packets are built from the entries in this list. It does not
    // depend on ret: a list handed over by a failed query is given back too.
    if (result.list != nullptr) {
        // The host allocated the list, so only the function it supplied with the result may free
        // it; free() could belong to another allocator.
        if (result.free_fn != nullptr) {
            result.free_fn(result.list);
        } else {
            DLOG(DLOG_WARNING, "no free function for the recording list [%s][%d]\r\n");
        }
    }
    return 0;
}

ZARVO_API int zarvo_get_osd(cJSON *, zarvo_handle *h) {
    if (h == nullptr) return -1;
    osd_info osd{};
    // A failed read does not end the query. The platform still gets an answer, with result -1 and
    // empty "responseParams".
    int result = 0;
    auto get = slot_of(mpp_of(h), &zarvo_mpp_ops::get_osd);
    if (get == nullptr) {
        DLOG(DLOG_ERROR, "no get osd time function [%s][%d]\r\n");
        result = -1;
    } else if (get(&osd) != 0) {
        DLOG(DLOG_ERROR, "get osd time function [%s][%d]\r\n");
        result = -1;
    }
    JsonTree params(cJSON_CreateObject());
    if (!params) {
        DLOG(DLOG_ERROR, "cJSON create json_response_params error! [%s][%d]\r\n");
        return -1;
    }
    if (result == 0) {
        const zarvo_text::FieldText<sizeof(osd.title)> title(osd.title);
        char color[kFontColorLen];
        // The same "r,g,b" form zarvo_set_osd reads: 255, 128 and 0 become "255,128,0". snprintf
        // ends the text within the buffer even if the host's numbers are longer than usual.
        std::snprintf(color, sizeof(color), "%d,%d,%d", osd.fontColor[0], osd.fontColor[1], osd.fontColor[2]);
        bool ok = add_string(params.get(), "title", title.text) &&
                  add_number(params.get(), "titleLocation", osd.titleLocation) &&
                  add_number(params.get(), "titleShowStatus", osd.titleShowStatus) &&
                  add_number(params.get(), "timeShowStatus", osd.timeShowStatus) &&
                  add_number(params.get(), "transparency", osd.transparency) &&
                  add_number(params.get(), "fontSize", osd.fontSize) && add_string(params.get(), "fontColor", color);
        if (!ok) {
            DLOG(DLOG_ERROR, "cJSON create json_response_params error! [%s][%d]\r\n");
            return -1;
        }
    }
    JsonTree root(app_answer(params.release(), result, kOsdSub, h, "json_req_ipc_name_cmd"));
    if (!root) return -1;
    return zarvo_send_app_json(root.get(), ZARVO_APP_CMD_TYPE_JSON);
}

// Collects the motion detection group from two tables: switch, area and time domain from mpp,
// interval and media type from the alarm slots. *out is set only when everything succeeded.
ZARVO_API int zarvo_get_para_md(cJSON **out, zarvo_handle *h) {
    if (out == nullptr || h == nullptr) return -1;
    *out = nullptr;
    const zarvo_mpp_ops mpp = mpp_of(h);
    // The slots and their names are listed in the same order, since a log line is only right when
    // name and slot match.
    const DetectSlots<md_area_para> slots = {slot_of(mpp, &zarvo_mpp_ops::get_md_enable_para),
                                             slot_of(mpp, &zarvo_mpp_ops::get_md_area_para),
                                             slot_of(mpp, &zarvo_mpp_ops::get_md_defense_time_para),
                                             "get_md_enable_para",
                                             "get_md_area_para",
                                             "get_md_defense_time_para"};
    int on = 0;
    md_area_para area{};
    defense_time_para time{};
    int ret = read_detection(slots, &on, &area, &time);
    if (ret != 0) return ret;
    // Preset values, which stand only where the alarm slot returns 0 without writing the record.
    detect_event_alarm_para alarm{30, 1};
    auto get_alarm = slot_of(h->alarm_ops, &zarvo_alarm_ops::get_detect_event_alarm_para);
    if (get_alarm == nullptr) {
        DLOG(DLOG_ERROR, "get_detect_event_alarm_para is null [%s][%d]\r\n");
        // Without the alarm slot the whole group fails, while zarvo_set_dev_para_md merely logs
        // its absence.
        ret = -5;
    } else {
        ret = get_alarm(1, &alarm);
    }
    if (ret != 0) {
        DLOG(DLOG_ERROR, "get_detect_event_alarm_para err [%s][%d]\r\n");
        return ret;
    }
    JsonTree obj = new_group_object();
    if (!obj) return -1;
    // Media type 2 is reported as 1 and any other as 0, the reverse of the mapping used when
    // setting. The period count passes through valid_periods, so a host count above the array's
    // size cannot lead the packer past its end.
    bool ok = add_number(obj.get(), "switch", static_cast<uint32_t>(on)) &&
              add_number(obj.get(), "interval", alarm.interval) &&
              add_number(obj.get(), "sensitivity", area.sensitivity) &&
              add_number(obj.get(), "alarmMediaType", alarm.media_type == 2 ? 1 : 0) &&
              add_packed(obj.get(), "timeDomain",
                         [&](cJSON **o) { return zarvo_pack_time_domain(o, time.periods, valid_periods(time)); });
    // *out is still null here, and obj is freed with whatever was added to it.
    if (!ok) return -1;
    *out = obj.release();
    return 0;
}

ZARVO_API int zarvo_get_para_id(cJSON **out, zarvo_handle *h) {
    if (out == nullptr || h == nullptr) return -1;
    *out = nullptr;
    const zarvo_mpp_ops mpp = mpp_of(h);
    // Same shape as in zarvo_get_para_md; the record type ties the area slot to id_area_para.
    const DetectSlots<id_area_para> slots = {slot_of(mpp, &zarvo_mpp_ops::get_id_enable_para),
                                             slot_of(mpp, &zarvo_mpp_ops::get_id_area_para),
                                             slot_of(mpp, &zarvo_mpp_ops::get_id_defense_time_para),
                                             "get_id_enable_para",
                                             "get_id_area_para",
                                             "get_id_defense_time_para"};
    int on = 0;
    // The interval comes from this record, so unlike motion detection the group needs no alarm
    // slot.
    id_area_para area{};
    defense_time_para time{};
    int ret = read_detection(slots, &on, &area, &time);
    if (ret != 0) return ret;
    JsonTree obj = new_group_object();
    if (!obj) return -1;
    // The chain stops at the first add that fails. The lambdas may refer to the locals because
    // add_packed runs them before it returns. The single rectangle is passed as an array of one,
    // so "detectArea" has one element whatever detect_area_num says.
    bool ok =
        add_number(obj.get(), "switch", static_cast<uint32_t>(on)) &&
        add_number(obj.get(), "interval", area.interval) && add_number(obj.get(), "sensitivity", area.sensitivity) &&
        add_packed(obj.get(), "timeDomain",
                   [&](cJSON **o) { return zarvo_pack_time_domain(o, time.periods, valid_periods(time)); }) &&
        add_packed(obj.get(), "detectArea",
                   [&](cJSON **o) { return zarvo_pack_detect_area(o, &area.detect_area, 1); }) &&
        add_packed(obj.get(), "minArea",
                   [&](cJSON **o) { return zarvo_pack_detect_max_min_area(o, &area.min_area); }) &&
        add_packed(obj.get(), "maxArea", [&](cJSON **o) { return zarvo_pack_detect_max_min_area(o, &area.max_area); });
    if (!ok) return -1;
    *out = obj.release();
    return 0;
}

ZARVO_API int zarvo_get_para_cd(cJSON **out, zarvo_handle *h) {
    if (out == nullptr || h == nullptr) return -1;
    *out = nullptr;
    const zarvo_mpp_ops mpp = mpp_of(h);
    const DetectSlots<cd_area_para> slots = {slot_of(mpp, &zarvo_mpp_ops::get_cd_enable_para),
                                             slot_of(mpp, &zarvo_mpp_ops::get_cd_area_para),
                                             slot_of(mpp, &zarvo_mpp_ops::get_cd_defense_time_para),
                                             "get_cd_enable_para",
                                             "get_cd_area_para",
                                             "get_cd_defense_time_para"};
    int on = 0;
    // Zeroed, so fields the host does not fill go out as 0.
    cd_area_para area{};
    defense_time_para time{};
    int ret = read_detection(slots, &on, &area, &time);
    if (ret != 0) return ret;
    JsonTree obj = new_group_object();
    if (!obj) return -1;
    // The line and the coordinate pair are each sent as an array with one element, the form
    // zarvo_set_dev_para_cd takes them in. Begin and end are separate arrays to the packer, here
    // of length one.
    bool ok =
        add_number(obj.get(), "switch", static_cast<uint32_t>(on)) &&
        add_number(obj.get(), "direction", area.direction) && add_number(obj.get(), "sensitivity", area.sensitivity) &&
        add_packed(obj.get(), "timeDomain",
                   [&](cJSON **o) { return zarvo_pack_time_domain(o, time.periods, valid_periods(time)); }) &&
        add_packed(obj.get(), "detectLine",
                   [&](cJSON **o) { return zarvo_pack_detect_line(o, &area.line_begin, &area.line_end, 1); }) &&
        add_packed(obj.get(), "coordinateAB",
                   [&](cJSON **o) { return zarvo_pack_coordinate_ab(o, &area.point_a, &area.point_b, 1); }) &&
        add_packed(obj.get(), "minArea",
                   [&](cJSON **o) { return zarvo_pack_detect_max_min_area(o, &area.min_area); }) &&
        add_packed(obj.get(), "maxArea", [&](cJSON **o) { return zarvo_pack_detect_max_min_area(o, &area.max_area); });
    if (!ok) return -1;
    *out = obj.release();
    return 0;
}

// Reads the picture record and lists it under the keys zarvo_set_dev_para_ips accepts, so an
// answer can be sent back as a setting.
ZARVO_API int zarvo_get_para_ips(cJSON **out, zarvo_handle *h) {
    if (out == nullptr || h == nullptr) return -1;
    *out = nullptr;
    auto get = slot_of(mpp_of(h), &zarvo_mpp_ops::get_image_display_para);
    if (get == nullptr) {
        DLOG(DLOG_ERROR, "get_image_display_para is null [%s][%d]\r\n");
        return -5;
    }
    image_display_para p{};
    int ret = get(&p);
    if (ret != 0) {
        DLOG(DLOG_ERROR, "get_image_display_para err [%s][%d]\r\n");
        return ret;
    }
    JsonTree obj = new_group_object();
    if (!obj) return -1;
    char begin[kClockTextLen];
    char end[kClockTextLen];
    // Each part is padded to two digits: 8, 5 and 0 give "08:05:00".
    std::snprintf(begin, sizeof(begin), "%02d:%02d:%02d", p.begin.hour, p.begin.minute, p.begin.second);
    std::snprintf(end, sizeof(end), "%02d:%02d:%02d", p.end.hour, p.end.minute, p.end.second);
    struct Byte {
        const char *name;
        // Signed, so a field the host holds as 0xFF is reported as -1.
        int8_t value;
    };
    // The keys must stay the same as those of kPictureBytes in the settings commands; a field
    // added to one table belongs in the other too.
    const Byte bytes[] = {
        {"dayLum", p.dayLum},
        {"dayHue", p.dayHue},
        {"daySatu", p.daySatu},
        {"dayContrast", p.dayContrast},
        {"dayDenoise", p.dayDenoise},
        {"dayAdjustSharpType", p.dayAdjustSharpType},
        {"daySharp", p.daySharp},
        {"nightLum", p.nightLum},
        {"nightHue", p.nightHue},
        {"nightSatu", p.nightSatu},
        {"nightContrast", p.nightContrast},
        {"nightDenoise", p.nightDenoise},
        {"nightAdjustSharpType", p.nightAdjustSharpType},
        {"nightSharp", p.nightSharp},
        {"useFlip", p.useFlip},
        {"useMirror", p.useMirror},
        {"useWdr", p.useWdr},
        {"gammaParaGroup", p.gammaParaGroup},
        {"blcMode", p.blcMode},
    };
    bool ok = add_number(obj.get(), "switchType", p.switchType) && add_string(obj.get(), "beginTime", begin) &&
              add_string(obj.get(), "endTime", end);
    // Once ok is false no further add is tried; the remaining rounds do nothing.
    for (const Byte &b : bytes) ok = ok && add_number(obj.get(), b.name, b.value);
    if (!ok) return -1;
    *out = obj.release();
    return 0;
}

// Answers with the groups named in "getParams". Names are first turned into flags and the getters
// run afterwards, so the answer keeps the table's order: "imageDisplay", "motionDetect",
// "imageDisplay" gives motionDetect and then imageDisplay, once each.
ZARVO_API int zarvo_get_para_info(cJSON *params, zarvo_handle *h) {
    if (h == nullptr) return -1;
    json_content names;
    if (zarvo_get_json_content(params, "getParams", cJSON_Array, &names) != 0) {
        DLOG(DLOG_ERROR, "get id getParams err [%s][%d]\r\n");
        return -1;
    }
    bool wanted[kParaGroupCount] = {};
    const cJSON *name = nullptr;
    cJSON_ArrayForEach(name, names.array) {
        // Entries that are not text are passed over, and so are names no group has; neither
        // changes the result.
        if (!cJSON_IsString(name) || name->valuestring == nullptr) continue;
        for (size_t g = 0; g < kParaGroupCount; ++g) {
            if (std::strcmp(name->valuestring, kParaGroups[g].name) == 0) wanted[g] = true;
        }
    }
    JsonTree groups(cJSON_CreateObject());
    if (!groups) {
        DLOG(DLOG_ERROR, "cJSON create json_response_params error! [%s][%d]\r\n");
        return -1;
    }
    int result = 0;
    for (size_t g = 0; g < kParaGroupCount; ++g) {
        if (!wanted[g]) continue;
        cJSON *obj = nullptr;
        // A group that fails is left out and the others are still collected. If motionDetect
        // succeeds and intrusionDetection fails, the answer holds motionDetect with result -1.
        if (kParaGroups[g].get(&obj, h) != 0) {
            dlog_print(DLOG_ERROR, "%s [%s][%d]\r\n", kParaGroups[g].fail_text, __func__, __LINE__);
            // cJSON_Delete accepts null, which is what the getters leave here on failure.
            cJSON_Delete(obj);
            result = -1;
            continue;
        }
        // A null object with success, as from the 4G getter, adds no member. Otherwise obj passes
        // to groups and is not freed here.
        if (obj != nullptr && !add_item(groups.get(), kParaGroups[g].name, obj)) {
            DLOG(DLOG_ERROR, "cJSON create json_response_params error! [%s][%d]\r\n");
            return -1;
        }
    }
    // When no known group was named, this sends an empty object with result 0.
    JsonTree root(app_answer(groups.release(), result, kParaSub, h, "json_req_para_cmd"));
    if (!root) return -1;
    return zarvo_send_app_json(root.get(), ZARVO_APP_CMD_TYPE_JSON);
}

ZARVO_API int zarvo_get_venc_info(cJSON *, zarvo_handle *h) {
    if (h == nullptr) return -1;
    const zarvo_mpp_ops mpp = mpp_of(h);
    // Both are compared with the stream number for "dataUsed". Live 0 and cloud 1 give 1 for
    // stream 0 and 2 for stream 1. Without the two slots both stay 0, so stream 0 gets 3 and
    // stream 1 gets 0.
    int live = 0;
    int cloud = 0;
    if (auto get_live = slot_of(mpp, &zarvo_mpp_ops::get_live_resolution)) get_live(&live);
    if (auto get_cloud = slot_of(mpp, &zarvo_mpp_ops::get_cloud_stream_type)) get_cloud(&cloud);
    auto get_conf = slot_of(mpp, &zarvo_mpp_ops::get_venc_conf);

    // "responseParams" is an array in this answer, with one entry per stream, where the other
    // app_answer callers pass an object.
    JsonTree entries(cJSON_CreateArray());
    if (!entries) {
        DLOG(DLOG_ERROR, "cJSON create json_response_params error! [%s][%d]\r\n");
        return -1;
    }
    int result = 0;
    for (int stream = 0; stream < kStreams; ++stream) {
        // Fresh in each round, so a failed read of stream 1 cannot repeat the numbers of stream 0.
        venc_conf conf{};
        // A failed read marks the whole answer with -1, but the stream still gets its entry and
        // the loop goes on.
        if (get_conf == nullptr || get_conf(stream, &conf) != 0) result = -1;
        char resolution[ZARVO_RESOLUTION_TEXT_LEN];
        // For an unknown code the buffer holds an empty text, so the entry can still be built.
        if (zarvo_resolution_to_string(conf.resolution, resolution, sizeof(resolution)) != 0) {
            DLOG(DLOG_ERROR, "zarvo_resolution_to_string err [%s][%d]\r\n");
            result = -1;
        }
        // A codec of 96 is reported as 1, 265 as 2 and anything else as -1, while streams 0 and 1
        // become "dataType" 1 and 2. The entry moves into the array as the last link of the chain,
        // so it is freed here if an earlier add fails.
        JsonTree entry(cJSON_CreateObject());
        bool ok = add_string(entry.get(), "resolution", resolution) &&
                  add_number(entry.get(), "bitRate", conf.bit_rate) &&
                  add_number(entry.get(), "frameRate", conf.frame_rate) &&
                  add_number(entry.get(), "codeType", zarvo_code_type_to_zarvo(conf.code_type)) &&
                  add_number(entry.get(), "dataType", zarvo_stream_type_to_zarvo(stream)) &&
                  add_number(entry.get(), "dataUsed", data_used(stream, live, cloud)) &&
                  add_item(entries.get(), nullptr, entry.release());
        if (!ok) {
            DLOG(DLOG_ERROR, "cJSON create json_response_params error! [%s][%d]\r\n");
            return -1;
        }
    }
    JsonTree root(app_answer(entries.release(), result, kVencSub, h, "json_req_para_cmd"));
    if (!root) return -1;
    return zarvo_send_app_json(root.get(), ZARVO_APP_CMD_TYPE_JSON);
}

}  // extern "C"
