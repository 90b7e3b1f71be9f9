// Reboot, SD-card formatting, the live switch, the LTE-module hand-off, and
// the log upload and location report.
#include "zarvo/commands/device_control.h"

#include <cstddef>
#include <cstring>

#include "runtime/clock.h"
#include "zarvo/commands/answer.h"
#include "zarvo/fifo.h"
#include "zarvo/frame.h"
#include "zarvo/host_ops.h"
#include "zarvo/json.h"
#include "zarvo/live_status.h"
#include "zarvo/openapi/openapi_notify.h"
#include "zarvo_log.h"

#if defined(__arm__)
// The host receives this struct by pointer in lte_ota_platfrom_intf, so both sides must agree on
// each offset. For example, srv_ip starts at 72 and its length at 104, which leaves 32 bytes for
// the text, and md5_len at 260 plus 4 bytes gives the total of 264. A field added, resized or
// moved stops the ARM build here; other targets are not checked.
static_assert(sizeof(lte_ota_info) == 264, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, srv_ip) == 72, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, srv_ip_len) == 104, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, srv_port) == 108, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, user_name) == 110, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, user_name_len) == 144, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, user_passwd) == 148, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, user_passwd_len) == 180, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, file_name) == 184, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, file_name_len) == 216, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, model_type) == 220, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, md5) == 224, "lte_ota_info layout");
static_assert(offsetof(lte_ota_info, md5_len) == 260, "lte_ota_info layout");
// The host passes this struct to zarvo_location_upload by pointer, so its size is part of the
// interface too.
static_assert(sizeof(location_info) == 32, "location_info layout");
#endif

// The log limit leaves room for the text and the message envelope (a few
// hundred bytes) in the outgoing fifo.
static_assert(ZARVO_UPLOAD_LOG_MAX_LEN + 1024 <= ZARVO_FIFO_SLOTS * ZARVO_FIFO_SLOT_SIZE,
              "a log upload of the public limit fits the outgoing fifo");

namespace {

using zarvo_json::JsonTree;

// Copies the text member key into field (size bytes, zeroed first) and its
// length plus one into *len. false (logged) when it is missing, not a text,
// or does not fit with its terminator.
bool read_text(const cJSON *params, const char *key, char *field, size_t size, int32_t *len) {
    // The text is borrowed from the JSON tree, which the dispatcher deletes after the handler,
    // hence the copy into field.
    json_content content;
    if (zarvo_get_json_content(params, key, cJSON_String, &content) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        return false;
    }
    size_t n = std::strlen(content.value_string);
    // The terminator counts: a 32-byte field takes 31 characters (31 + 1 = 32), while 32
    // characters (33) are refused instead of being cut short.
    if (n + 1 > size) {
        DLOG(DLOG_ERROR, "%s too long, %u characters, at most %u [%s][%d]\r\n", key, static_cast<unsigned>(n),
             static_cast<unsigned>(size - 1));
        return false;
    }
    // Clearing the whole field first leaves no stale bytes behind a short text. The copy of n + 1
    // bytes brings the terminator along, so "abc" stores 4 bytes and reports length 4.
    std::memset(field, 0, size);
    std::memcpy(field, content.value_string, n + 1);
    *len = static_cast<int32_t>(n + 1);
    return true;
}

// Leaves *value untouched on failure, so callers set their own default or give up, as
// zarvo_ftp_upgrade_lte_module does.
bool read_number(const cJSON *params, const char *key, int32_t *value) {
    json_content content;
    if (zarvo_get_json_content(params, key, cJSON_Number, &content) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        return false;
    }
    *value = content.value_int;
    return true;
}

// The log upload of either origin: h->cmd numbers the answer to a request,
// the device counters any other upload.
int upload_log(zarvo_handle *h, int reason, const uint8_t *data, uint32_t len) {
    // Checked before anything is built. The static_assert above relies on this limit to keep an
    // accepted log, with its text and envelope, within the fifo.
    if (len > ZARVO_UPLOAD_LOG_MAX_LEN) {
        DLOG(DLOG_ERROR, "zarvo upload log, data len %u above %u, not sent [%s][%d]\r\n", len,
             ZARVO_UPLOAD_LOG_MAX_LEN);
        return -1;
    }
    // Null data is accepted with length 0, so an empty log still goes out as a message carrying
    // just its reason and envelope.
    if (data == nullptr && len != 0) {
        DLOG(DLOG_ERROR, "zarvo upload log, no data for len %u [%s][%d]\r\n", len);
        return -1;
    }
    JsonTree root(cJSON_CreateObject());
    if (!root) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    // A requested upload reuses the session and sequence that zarvo_parse_appcmd_msg stored in
    // h->cmd, which ties it to the command. Any other reason takes fresh numbers, and those are
    // used up even if a later step fails.
    zarvo_cmd::TextIds ids =
        reason == ZARVO_LOG_TRANS_REASON_REQUEST ? zarvo_cmd::command_ids(h) : zarvo_cmd::next_ids(h);
    cJSON *obj = root.get();
    // kNoticeLayout has no content member, so log_trans_reason goes straight into the root object,
    // after the envelope.
    bool ok = zarvo_cmd::add_envelope(obj, zarvo_cmd::kNoticeLayout, ids) &&
              zarvo_json::add_number(obj, "log_trans_reason", reason);
    if (!ok) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    // The text, the id and cmd are locals that must outlive the send below: msg points at cmd,
    // which is packed from the others. Moving them into an inner block would leave msg with
    // dangling pointers.
    zarvo_json::JsonText text(cJSON_Print(obj));
    ZarvoDeviceId id = zarvo_cmd_device_id();
    DevIpCamCmd cmd = DEV_IP_CAM_CMD__INIT;
    if (!text || zarvo_pack_dev_ipc_cmd(&cmd, ZARVO_IPC_CMD_TYPE_LOG_UPLOAD, id.get(), nullptr, text.get(), data,
                                        len) != 0) {
        return -1;
    }
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd;
    msg.dev_ipcam_cmd = &cmd;
    // A frame larger than the whole fifo would overwrite its own start.
    size_t frame = zarvo_frame_size(&msg);
    // A size of 0 is treated as a failure to measure the frame. The real size is checked here
    // because the static_assert covers just the log limit plus an allowance of 1024 bytes for the
    // rest.
    if (frame == 0 || frame > ZARVO_FIFO_SLOTS * ZARVO_FIFO_SLOT_SIZE) {
        DLOG(DLOG_ERROR, "zarvo upload log, frame len %u does not fit the fifo [%s][%d]\r\n",
             static_cast<unsigned>(frame));
        return -1;
    }
    if (zarvo_buf_send_data(&msg, 0) != 0) return -1;
    DLOG(DLOG_INFO, "zarvo upload log, log_trans_reason %d, data len %u [%s][%d]\r\n", reason, len);
    return 0;
}

}  // namespace

extern "C" {

// The answer waits for reset_device to return, because its result is what gets answered: a host
// result of 5 is both sent and returned as 5. So reset_device has to come back to its caller
// before the device goes down, or the platform gets no answer.
ZARVO_API int zarvo_reboot(cJSON *, zarvo_handle *h) {
    // The checks and the calls use one local copy of the host's slots, so a slot found non-null
    // here is the same pointer that is called further down.
    const zarvo_dev_mgmt_ops ops_copy = zarvo_host_ops_copy(h->dev_mgmt_ops), *ops = &ops_copy;
    if (ops == nullptr || ops->reset_device == nullptr || ops->is_reseting == nullptr) {
        // Nothing was done, so nothing may be reported as done.
        DLOG(DLOG_ERROR, "no reset_device or is_reseting fun! [%s][%d]\r\n");
        zarvo_response_platform(-1, h);
        return -1;
    }
    // A reset already under way is refused before reset_device is called, so a repeated command
    // does not start a second one.
    if (ops->is_reseting() != 0) {
        zarvo_response_platform(-1, h);
        return -1;
    }
    DLOG(DLOG_INFO, "zarvo reboot device [%s][%d]\r\n");
    int ret = ops->reset_device();
    if (ret != 0) {
        zarvo_response_platform(ret, h);
        DLOG(DLOG_ERROR, "reset_device err! [%s][%d]\r\n");
        return ret;
    }
    zarvo_response_platform(0, h);
    return 0;
}

// The early 0 means that formatting was accepted, not that it worked; the outcome travels in the
// later event. The card is formatted inside this call, so the dispatch thread is held until
// format_sd returns.
ZARVO_API int zarvo_format_sd(cJSON *, zarvo_handle *h) {
    const zarvo_dev_mgmt_ops ops_copy = zarvo_host_ops_copy(h->dev_mgmt_ops), *ops = &ops_copy;
    if (ops == nullptr || ops->format_sd == nullptr) {
        DLOG(DLOG_ERROR, "no zarvo_format_sd fun [%s][%d]\r\n");
        zarvo_response_platform(-1, h);
        return 0;
    }
    // The command is answered at once; the result follows as a notification.
    zarvo_response_platform(0, h);
    int result = ops->format_sd();
    ipc_tm now;
    // Stays 0 when the clock cannot be read; the event is then still pushed, with time 0.
    uint64_t utc_us = 0;
    if (ipc_get_time(&now) == 0) ipc_convert_time_to_utc(&now, &utc_us);
    // The converted time is in microseconds and the event takes milliseconds: 1700000000000000
    // becomes 1700000000000. The format result is passed on unchanged, so a failed format is
    // reported as well.
    zarvo_openapi_push_notification_event(ZARVO_EVENT_ID_SD_FORMAT, result, utc_us / 1000);
    return 0;
}

// A missing or non-numeric "value" leaves the live status as it was.
ZARVO_API int zarvo_set_live_on_off(cJSON *params, zarvo_handle *) {
    json_content content;
    if (zarvo_get_json_content(params, "value", cJSON_Number, &content) != 0) {
        DLOG(DLOG_ERROR, "zarvo_set_live_on_off get json value err [%s][%d]\r\n");
        return -1;
    }
    zarvo_set_live_status(content.value_int);
    return 0;
}

ZARVO_API int zarvo_ftp_upgrade_lte_module(cJSON *params, zarvo_handle *h) {
    lte_ota_info info;
    // Clears the fields that no parameter fills, such as those ahead of srv_ip, along with any
    // padding, so the host sees no stack leftovers.
    std::memset(&info, 0, sizeof(info));
    int32_t port = 0;
    // The chain stops at the first member that cannot be read. What was copied up to then is
    // dropped with info, so the host never sees a half-filled record.
    bool ok = read_text(params, "ota_ftp_srv_ip", info.srv_ip, sizeof(info.srv_ip), &info.srv_ip_len) &&
              read_number(params, "ota_ftp_srv_port", &port) &&
              read_text(params, "ota_ftp_user_name", info.user_name, sizeof(info.user_name), &info.user_name_len) &&
              read_text(params, "ota_ftp_user_passwd", info.user_passwd, sizeof(info.user_passwd),
                        &info.user_passwd_len) &&
              read_text(params, "ota_file_name", info.file_name, sizeof(info.file_name), &info.file_name_len) &&
              read_number(params, "model_type", &info.model_type) &&
              read_text(params, "md5", info.md5, sizeof(info.md5), &info.md5_len);
    if (!ok) return -1;
    info.srv_port = static_cast<uint16_t>(port);
    // From here on the result is 0: a missing slot or a failing host call is logged but not passed
    // to the dispatcher. The host gets a pointer to a local, so it must copy what it needs before
    // it returns.
    const zarvo_network_ops ops_copy = zarvo_host_ops_copy(h->network_ops), *ops = &ops_copy;
    if (ops == nullptr || ops->lte_ota_platfrom_intf == nullptr) {
        DLOG(DLOG_ERROR, "no zarvo_lte_ota_platfrom_intf [%s][%d]\r\n");
    } else if (ops->lte_ota_platfrom_intf(&info) != 0) {
        DLOG(DLOG_ERROR, "zarvo_lte_ota_platfrom_intf err [%s][%d]\r\n");
    }
    return 0;
}

// Runs while h->cmd still holds this command, which is where upload_log takes the ids of the
// answer from.
ZARVO_API int zarvo_req_upload_log(cJSON *, zarvo_handle *h) {
    const zarvo_debug_log_ops ops_copy = zarvo_host_ops_copy(h->debug_log_ops), *ops = &ops_copy;
    if (ops == nullptr || ops->dlog_upload_read == nullptr) {
        DLOG(DLOG_ERROR, "no zarvo_dlog_upload_read [%s][%d]\r\n");
        return 0;
    }
    dlog_upload_info info;
    // Zeroed so that a host that fills in nothing leaves null data, length 0 and no free_fn;
    // upload_log then sends an empty log and nothing is freed.
    std::memset(&info, 0, sizeof(info));
    ops->dlog_upload_read(&info);
    if (upload_log(h, ZARVO_LOG_TRANS_REASON_REQUEST, info.data, info.len) != 0) {
        DLOG(DLOG_ERROR, "zarvo_upload_log err [%s][%d]\r\n");
    }
    // The host's buffer is released after the upload has finished reading it, and also when the
    // upload failed. A host that sets no free_fn keeps ownership of its buffer.
    if (info.data != nullptr && info.free_fn != nullptr) info.free_fn(info.data);
    return 0;
}

// Works on the global handle since the caller has none. With reason ZARVO_LOG_TRANS_REASON_REQUEST
// the ids come from the last command parsed, not from the counters. data stays the caller's.
ZARVO_API int zarvo_upload_log(int log_trans_reason, uint8_t *data, uint32_t len) {
    return upload_log(zarvo_get_zarvo_handle_addr(), log_trans_reason, data, len);
}

// Sends one location notice: the envelope members first, then "msgContent" with the seven values
// as the integers the caller gave, without scaling.
ZARVO_API int zarvo_location_upload(location_info *loc) {
    if (loc == nullptr) {
        DLOG(DLOG_ERROR, "zarvo_location_upload without location [%s][%d]\r\n");
        return -1;
    }
    JsonTree root(cJSON_CreateObject());
    if (!root) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    cJSON *content = cJSON_CreateObject();
    if (content == nullptr) {
        DLOG(DLOG_ERROR, "cJSON create json_msg_content error! [%s][%d]\r\n");
        return -1;
    }
    cJSON *obj = root.get();
    bool ok = zarvo_cmd::add_envelope(obj, zarvo_cmd::kNoticeLayout, zarvo_cmd::next_ids(zarvo_get_zarvo_handle_addr()));
    if (!ok) {
        // content belongs to no tree yet, so root's destructor would not free it on this path.
        cJSON_Delete(content);
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    // Attached while still empty: from here root owns content, and the members added below need no
    // cleanup of their own on failure.
    if (!zarvo_json::add_item(obj, "msgContent", content)) {
        DLOG(DLOG_ERROR, "cJSON create json_msg_content error! [%s][%d]\r\n");
        return -1;
    }
    const struct {
        const char *key;
        int32_t value;
    } members[] = {
        {"alarmFlag", loc->alarmFlag}, {"status", loc->status}, {"latitude", loc->latitude},
        {"longitude", loc->longitude}, {"height", loc->height}, {"speed", loc->speed},
        {"time", loc->time},
    };
    // ok is tested first, so after one failure no further number is created that would have no
    // owner.
    for (const auto &m : members) ok = ok && zarvo_json::add_item(content, m.key, cJSON_CreateNumber(m.value));
    if (!ok) {
        DLOG(DLOG_ERROR, "cJSON create json_msg_content error! [%s][%d]\r\n");
        return -1;
    }
    return zarvo_send_ipc_json(obj, ZARVO_IPC_CMD_TYPE_LOCATION, nullptr, 0);
}

}  // extern "C"
