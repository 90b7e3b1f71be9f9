// Packers, the generic answer and the shared sending steps of device texts.
#include "zarvo/commands/answer.h"

#include "zarvo/fifo.h"
#include "zarvo/json.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo_log.h"

namespace {

using zarvo_json::JsonText;
using zarvo_json::JsonTree;

// Fills the fields both message kinds share. false when the source id is
// missing (only type is set then).
template <typename Cmd>
bool pack_common(Cmd *cmd, uint32_t type, const char *src_device_id, const char *dst_device_id,
                 const char *msg, const uint8_t *data, uint32_t data_size) {
    // Set before the id check, because a caller that gets a failure is promised that type is
    // filled in.
    cmd->type = type;
    if (src_device_id == nullptr) {
        DLOG(DLOG_ERROR, "has no required string src_device_id [%s][%d]\r\n");
        return false;
    }
    // The generated message holds non-const pointers; it is only read.
    cmd->src_device_id = const_cast<char *>(src_device_id);
    cmd->dst_device_id = const_cast<char *>(dst_device_id);
    cmd->msg = const_cast<char *>(msg);
    // data_size alone decides whether data is present; the pointer is not tested, so a caller
    // passing a size must pass the bytes too. The has_ flags tell protobuf-c to serialise the
    // optional fields, while an absent string is simply a null pointer.
    if (data_size != 0) {
        cmd->has_data_size = 1;
        cmd->data_size = data_size;
        cmd->has_data = 1;
        cmd->data.len = data_size;
        cmd->data.data = const_cast<uint8_t *>(data);
    } else {
        cmd->has_data_size = 0;
        cmd->has_data = 0;
        cmd->data.len = 0;
        cmd->data.data = nullptr;
    }
    return true;
}

// The message still points at the sender's local command, id and text, which are valid only until
// the sender returns.
int queue(const ZARVOMessage &msg) {
    if (zarvo_buf_send_data(&msg, 0) != 0) {
        DLOG(DLOG_ERROR, "zarvo_buf_send_data err [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

// A null root takes the same path as a failed print: an empty result and one log line, so senders
// test a single condition.
JsonText print(const cJSON *root) {
    JsonText text(root != nullptr ? cJSON_Print(root) : nullptr);
    if (!text) DLOG(DLOG_ERROR, "cJSON_Print err [%s][%d]\r\n");
    return text;
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_pack_dev_app_cmd(DevAppCmd *cmd, uint32_t type, const char *src_device_id,
                                     const char *dst_device_id, const char *msg, const uint8_t *data,
                                     uint32_t data_size) {
    if (cmd == nullptr) return -1;
    // On failure has_count and has_id keep the values the caller gave them.
    if (!pack_common(cmd, type, src_device_id, dst_device_id, msg, data, data_size)) return -1;
    cmd->has_count = 0;
    cmd->has_id = 0;
    return 0;
}

ZARVO_API int zarvo_pack_dev_ipc_cmd(DevIpCamCmd *cmd, uint32_t type, const char *src_device_id,
                                     const char *dst_device_id, const char *msg, const uint8_t *data,
                                     uint32_t data_size) {
    if (cmd == nullptr) return -1;
    return pack_common(cmd, type, src_device_id, dst_device_id, msg, data, data_size) ? 0 : -1;
}

ZARVO_API int zarvo_response_platform(int result, zarvo_handle *h) {
    DLOG(DLOG_INFO, "zarvo_response_platform result %d [%s][%d]\r\n", result);
    if (h == nullptr) return -1;
    JsonTree root(cJSON_CreateObject());
    if (!root) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    JsonTree content(cJSON_CreateObject());
    if (!content) {
        DLOG(DLOG_ERROR, "cJSON create json_msg_content error! [%s][%d]\r\n");
        return -1;
    }
    // The && order matters: content is released to the envelope only after its three numbers were
    // added. If one of them fails, release() is not reached and the JsonTree still holds the
    // object.
    bool ok = zarvo_json::add_number(content.get(), "result", result) &&
              zarvo_json::add_number(content.get(), "subResponse", h->cmd.subRequest) &&
              zarvo_json::add_number(content.get(), "response", h->cmd.request) &&
              zarvo_cmd::add_envelope(root.get(), zarvo_cmd::kAnswerLayout, zarvo_cmd::command_ids(h),
                                      content.release());
    if (!ok) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    // The return value tells whether the answer was queued. The result being reported does not
    // affect it, so reporting a failed command still gives 0.
    return zarvo_send_app_json(root.get(), ZARVO_APP_CMD_TYPE_JSON);
}

}  // extern "C"

// Returned by value, so a sender has its own copy. The pointer from get() lasts only as long as
// that copy, which must therefore be kept in a variable until the message is queued.
ZarvoDeviceId zarvo_cmd_device_id(void) {
    ZarvoDeviceId id;
    zarvo_openapi_para_device_id(id.text);
    return id;
}

int zarvo_send_app_json(const cJSON *root, uint32_t type) {
    JsonText text = print(root);
    if (!text) return -1;
    ZarvoDeviceId id = zarvo_cmd_device_id();
    DevAppCmd cmd = DEV_APP_CMD__INIT;
    // Before the platform parameters are initialised, id.get() is null; packing then fails and
    // nothing is queued.
    if (zarvo_pack_dev_app_cmd(&cmd, type, id.get(), nullptr, text.get(), nullptr, 0) != 0) return -1;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd;
    msg.dev_app_cmd = &cmd;
    return queue(msg);
}

int zarvo_send_ipc_text(const char *text, uint32_t type, const uint8_t *data, uint32_t data_size) {
    ZarvoDeviceId id = zarvo_cmd_device_id();
    DevIpCamCmd cmd = DEV_IP_CAM_CMD__INIT;
    // text goes in unchecked, because a null one just leaves msg absent and the message can still
    // carry data.
    if (zarvo_pack_dev_ipc_cmd(&cmd, type, id.get(), nullptr, text, data, data_size) != 0) return -1;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd;
    msg.dev_ipcam_cmd = &cmd;
    return queue(msg);
}

int zarvo_send_ipc_json(const cJSON *root, uint32_t type, const uint8_t *data, uint32_t data_size) {
    JsonText text = print(root);
    // This check cannot be left to zarvo_send_ipc_text, which takes a null text as a message
    // without one and would queue it.
    if (!text) return -1;
    return zarvo_send_ipc_text(text.get(), type, data, data_size);
}
