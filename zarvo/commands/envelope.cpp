// The command envelope: routing of DevAppCmd and DevIpCamCmd messages, the
// JSON envelope of platform commands, and the two texts the platform sends
// unasked for (log-upload reply, platform time).
#include "zarvo/commands/envelope.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "zarvo/commands/command_table.h"
#include "zarvo/dispatch.h"
#include "zarvo/frame.h"
#include "zarvo/host_ops.h"
#include "zarvo/json.h"
#include "zarvo_log.h"

namespace {

using zarvo_json::JsonTree;

// A command text fits in one received message.
constexpr size_t kCmdTextMax = GET_MSG_BUF_LEN + 1;

// Marks a type as known: its result 0 keeps zarvo_parse_dev_app from logging it as an error.
int app_cmd_none(DevAppCmd *, zarvo_handle *) { return 0; }

struct AppCmdRow {
    uint32_t type;
    int (*fun)(DevAppCmd *, zarvo_handle *);
};
// Keyed by the type field of DevAppCmd, not by the "request" in its JSON text. Only type 33
// carries a platform command and leads on to the command table.
constexpr std::array<AppCmdRow, 4> gs_app_cmd_msg_funs = {{
    {0, app_cmd_none},
    {8, app_cmd_none},
    {9, app_cmd_none},
    {33, zarvo_parse_appcmd_msg},
}};

struct IpcCmdRow {
    uint32_t type;
    int (*fun)(DevIpCamCmd *, zarvo_handle *);
};
// Texts the platform sends by itself; a type not listed here is ignored by zarvo_parse_dev_ipc.
constexpr std::array<IpcCmdRow, 2> gs_ipc_cmd_msg_funs = {{
    {13, zarvo_parse_ipc_cmd_log_reply_msg},
    {14, zarvo_parse_ipc_cmd_log_get_time_msg},
}};

// Replaces *slot with a heap copy of text (null stays null).
void keep_copy(char **slot, const char *text) {
    // The old copy is freed first, so text must not point into *slot, and a pointer taken from the
    // slot is dead after the next message. If strndup runs out of memory, the slot is left null.
    std::free(*slot);
    *slot = text != nullptr ? strndup(text, kCmdTextMax) : nullptr;
}

// Requests whose "subRequest" is read; all others count as sub-request 0.
bool has_sub_request(int32_t request) {
    // For all other requests a "subRequest" in the message is ignored, even a malformed one, and
    // their table rows are found under 0.
    return request == ZARVO_REQUEST_QUERY || request == ZARVO_REQUEST_SETTING || request == ZARVO_REQUEST_LIVE;
}

// Commands whose handler takes no arguments, whatever the command carries.
bool takes_no_params(int32_t request, int32_t subRequest) {
    // Handlers reached this way get null params and must not read them. A new handler that does
    // take arguments must not be listed here.
    if (request == ZARVO_REQUEST_UPLOAD_LOG) return true;
    return request == ZARVO_REQUEST_QUERY && (subRequest == 1007 || subRequest == 1008 || subRequest == 1015);
}

}  // namespace

// The second handler is registered even if the first fails, so one kind of message can still work
// when the result reports an error.
int zarvo_register_command_dispatcher(void) {
    int ret = zarvo_set_message_handler(ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd, zarvo_parse_dev_app);
    if (zarvo_set_message_handler(ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd, zarvo_parse_dev_ipc) != 0) ret = -1;
    return ret;
}

extern "C" {

// Outer step for DevAppCmd: records who sent the command, to whom and its type in the handle, then
// routes by type. The handle is updated before the handler runs, and also for a type without a
// row.
ZARVO_API int zarvo_parse_dev_app(ZARVOMessage *msg, zarvo_handle *h) {
    DevAppCmd *cmd = msg != nullptr ? msg->dev_app_cmd : nullptr;
    if (cmd == nullptr || h == nullptr) {
        DLOG(DLOG_ERROR, "DevAppCmd message without its command [%s][%d]\r\n");
        return -1;
    }
    keep_copy(&h->app_cmd_src_device_id, cmd->src_device_id);
    keep_copy(&h->app_cmd_dst_device_id, cmd->dst_device_id);
    h->app_cmd_type = cmd->type;
    // An unlisted type keeps this -1 and is logged just like a handler that failed.
    int result = -1;
    for (const AppCmdRow &row : gs_app_cmd_msg_funs) {
        if (row.type == cmd->type) {
            result = row.fun(cmd, h);
            break;
        }
    }
    // Other results pass without a log line here, including the 1 that zarvo_run_app_msg returns
    // when no row matches.
    if (result == -1) DLOG(DLOG_ERROR, "zarvo_dev_app_cmd_fun err, msg_type %d! [%s][%d]\r\n", static_cast<int>(cmd->type));
    return result;
}

// Unlike zarvo_parse_dev_app, a type without a row is not an error: it yields 0 and no log line.
ZARVO_API int zarvo_parse_dev_ipc(ZARVOMessage *msg, zarvo_handle *h) {
    DevIpCamCmd *cmd = msg != nullptr ? msg->dev_ipcam_cmd : nullptr;
    if (cmd == nullptr || h == nullptr) {
        DLOG(DLOG_ERROR, "DevIpCamCmd message without its command [%s][%d]\r\n");
        return -1;
    }
    for (const IpcCmdRow &row : gs_ipc_cmd_msg_funs) {
        if (row.type != cmd->type) continue;
        int result = row.fun(cmd, h);
        if (result == -1) DLOG(DLOG_ERROR, "zarvo_dev_app_cmd_fun err, msg_type %d! [%s][%d]\r\n", static_cast<int>(cmd->type));
        return result;
    }
    return 0;
}

// Fills *out member by member and stops at the first that is missing or not a number. If
// "msgTimeStamp" is absent, the session and sequence have already been replaced, so after -1 the
// record may mix two messages.
ZARVO_API int zarvo_msg_info_get(cJSON *root, msg_info *out) {
    if (out == nullptr) return -1;
    json_content content;
    if (zarvo_get_json_content(root, "msgSession", cJSON_Number, &content) != 0) return -1;
    out->msgSession = content.value_int;
    if (zarvo_get_json_content(root, "msgSequence", cJSON_Number, &content) != 0) return -1;
    out->msgSequence = content.value_int;
    if (zarvo_get_json_content(root, "msgTimeStamp", cJSON_Number, &content) != 0) return -1;
    out->msgTimeStamp = content.value_int;
    return 0;
}

// The match is exact and case-sensitive: "Camera" is refused.
ZARVO_API int zarvo_msg_category_check(cJSON *root) {
    json_content content;
    if (zarvo_get_json_content(root, "msgCategory", cJSON_String, &content) != 0) return -1;
    if (std::strcmp(content.value_string, "camera") != 0) {
        DLOG(DLOG_ERROR, "Msg category err! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

// Parses the text, stores the ids, checks the category, then picks the request, sub-request and
// arguments for zarvo_run_app_msg. An error before that call returns -1 and sends no answer.
ZARVO_API int zarvo_parse_appcmd_msg(DevAppCmd *cmd, zarvo_handle *h) {
    if (cmd == nullptr || h == nullptr) return -1;
    JsonTree root = zarvo_json::parse(cmd->msg, kCmdTextMax, ZARVO_JSON_SITE);
    if (!root) return -1;
    // Must come before the handler runs: answers take their ids from h->cmd through command_ids.
    if (zarvo_msg_info_get(root.get(), &h->cmd) != 0) {
        DLOG(DLOG_ERROR, "zarvo_msg_info_get err [%s][%d]\r\n");
        return -1;
    }
    if (zarvo_msg_category_check(root.get()) != 0) {
        DLOG(DLOG_ERROR, "zarvo_msg_category_check err [%s][%d]\r\n");
        return -1;
    }
    json_content content;
    if (zarvo_get_json_content(root.get(), "msgContent", cJSON_Object, &content) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        return -1;
    }
    // Saved because content is reused by the reads that follow and would no longer hold this
    // object.
    cJSON *msg_content = content.object;
    if (zarvo_get_json_content(msg_content, "request", cJSON_Number, &content) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        return -1;
    }
    int32_t request = content.value_int;
    h->cmd.request = request;
    int32_t subRequest = 0;
    if (has_sub_request(request)) {
        if (zarvo_get_json_content(msg_content, "subRequest", cJSON_Number, &content) != 0) {
            DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
            return -1;
        }
        subRequest = content.value_int;
    }
    h->cmd.subRequest = subRequest;

    // Stays null for the commands in takes_no_params. For the rest it points into root, either at
    // "requestParams" or, without such an object, at "msgContent" itself, where the handler also
    // finds "request" among the members.
    cJSON *params = nullptr;
    if (!takes_no_params(request, subRequest)) {
        if (zarvo_get_json_content(msg_content, "requestParams", cJSON_Object, &content) == 0) {
            params = content.object;
        } else {
            // Arguments given directly in "msgContent".
            DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
            params = msg_content;
        }
    }
    // The tree goes when this returns: handlers keep no references into it.
    return zarvo_run_app_msg(request, subRequest, params, h);
}

// Passes the platform's "response" to an uploaded log on to the host. Returns 1 once the text was
// understood, whether or not the host has a confirm slot.
ZARVO_API int zarvo_parse_ipc_cmd_log_reply_msg(DevIpCamCmd *cmd, zarvo_handle *h) {
    if (cmd == nullptr || h == nullptr) return -1;
    JsonTree root = zarvo_json::parse(cmd->msg, kCmdTextMax, ZARVO_JSON_SITE);
    if (!root) return -1;
    json_content content;
    // The order matters: the first call puts "msgContent" into content, and the second looks
    // inside that object and then overwrites content with the number.
    if (zarvo_get_json_content(root.get(), "msgContent", cJSON_Object, &content) != 0 ||
        zarvo_get_json_content(content.object, "response", cJSON_Number, &content) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content [%s][%d]\r\n");
        return -1;
    }
    const zarvo_debug_log_ops ops_copy = zarvo_host_ops_copy(h->debug_log_ops), *ops = &ops_copy;
    if (ops != nullptr && ops->dlog_upload_success_confirm != nullptr) {
        ops->dlog_upload_success_confirm(content.value_int);
        DLOG(DLOG_INFO, "zarvo_dlog_upload_success_confirm %d [%s][%d]\r\n", content.value_int);
    } else {
        DLOG(DLOG_ERROR, "no zarvo_dlog_upload_success_confirm [%s][%d]\r\n");
    }
    return 1;
}

// Sets the host's clock from the platform's time text. The time is in the envelope itself, so
// "msgContent" is not read.
ZARVO_API int zarvo_parse_ipc_cmd_log_get_time_msg(DevIpCamCmd *cmd, zarvo_handle *h) {
    if (cmd == nullptr || h == nullptr) return -1;
    JsonTree root = zarvo_json::parse(cmd->msg, kCmdTextMax, ZARVO_JSON_SITE);
    if (!root) return -1;
    json_content content;
    if (zarvo_get_json_content(root.get(), "msgCategory", cJSON_String, &content) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content [%s][%d]\r\n");
        return -1;
    }
    // This text must carry "zarvo", not the "camera" that zarvo_msg_category_check asks for, so
    // that helper cannot be used here.
    if (std::strcmp(content.value_string, "zarvo") != 0) {
        DLOG(DLOG_ERROR, "zarvo msg category err [%s][%d]\r\n");
        return -1;
    }
    if (zarvo_get_json_content(root.get(), "msgTimeStamp", cJSON_Number, &content) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content [%s][%d]\r\n");
        return -1;
    }
    // Milliseconds need the 64-bit value: a time such as 1700000000000 is far above the int32
    // limit of 2147483647.
    int64_t time_ms = content.value_int64;
    const zarvo_set_time_ops ops_copy = zarvo_host_ops_copy(h->set_time_ops), *ops = &ops_copy;
    if (ops == nullptr || ops->set_time == nullptr) {
        DLOG(DLOG_ERROR, "no zarvo_set_time [%s][%d]\r\n");
        return 0;
    }
    int ret = ops->set_time(time_ms);
    if (ret == 0) DLOG(DLOG_INFO, "zarvo_set_time %lld ms [%s][%d]\r\n", static_cast<long long>(time_ms));
    // The host's result goes back unchanged; if it is -1, zarvo_parse_dev_ipc logs the error.
    return ret;
}

}  // extern "C"
