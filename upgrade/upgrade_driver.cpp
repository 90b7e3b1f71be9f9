// Upgrade command, upgrade thread and upgrade reports.
#include "upgrade/upgrade_driver.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/thread.h"
#include "zarvo/host_ops.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_protocol.h"
#include "zarvo/commands/answer.h"
#include "zarvo/commands/device_text.h"
#include "zarvo/json.h"
#include "zarvo_log.h"

namespace {

std::atomic<bool> gs_upgrade_running{false};
// Sizes of the last downloaded image, for the installation reports that the
// host sends from its own threads.
std::atomic<u32> gs_image_written{0};
std::atomic<u32> gs_image_size{0};

constexpr u32 kIssueCmdFixedLen = UPGRADE_ISSUE_CMD_FIXED_LEN;

// Member order of the upgrade report.
constexpr zarvo_cmd::TextMember kReportLayout[] = {
    zarvo_cmd::TextMember::timestamp, zarvo_cmd::TextMember::session, zarvo_cmd::TextMember::sequence,
    zarvo_cmd::TextMember::category, zarvo_cmd::TextMember::content};

void put_be16(u8 *p, int32_t v) {
    p[0] = u8(uint32_t(v) >> 8);
    p[1] = u8(v);
}

bool read_number(cJSON *params, const char *key, int32_t *out) {
    json_content c;
    if (zarvo_get_json_content(params, key, cJSON_Number, &c) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        return false;
    }
    *out = c.value_int;
    return true;
}

// 0, 1 when the member is missing or mistyped, 2 when the copy failed.
int read_text(cJSON *params, const char *key, char **out) {
    json_content c;
    if (zarvo_get_json_content(params, key, cJSON_String, &c) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        return 1;
    }
    char *copy = strdup(c.value_string);
    if (copy == nullptr) return 2;
    std::free(*out);
    *out = copy;
    return 0;
}

bool read_params(cJSON *params, zarvo_upgrade_para *p) {
    if (!read_number(params, "serviceType", &p->service_type)) return false;
    int rc = read_text(params, "update_server_ip", &p->update_server_ip);
    if (rc == 2) DLOG(DLOG_ERROR, "malloc for update_server_ip err! [%s][%d]\r\n");
    if (rc != 0) return false;
    if (!read_number(params, "update_server_port", &p->update_server_port)) return false;
    rc = read_text(params, "token", &p->token);
    if (rc == 2) DLOG(DLOG_ERROR, "malloc for token err! [%s][%d]\r\n");
    if (rc != 0) return false;
    if (!read_number(params, "package_id", &p->package_id)) return false;
    if (!read_number(params, "terminal_id", &p->terminal_id)) return false;
    if (!read_number(params, "version_id", &p->version_id)) return false;
    rc = read_text(params, "group_id", &p->group_id);
    if (rc == 2) DLOG(DLOG_ERROR, "malloc for group_id err! [%s][%d]\r\n");
    return rc == 0;
}

void *upgrade_thread(void *arg) {
    zarvo_upgrade_proc(static_cast<zarvo_handle *>(arg));
    gs_upgrade_running = false;
    return nullptr;
}

// The download; true when the image passed its check.
bool download(zarvo_handle *h) {
    const zarvo_upgrade_ops ops_copy = zarvo_host_ops_copy(h->upgrade_ops), *ops = &ops_copy;
    if (ops->upgrade_prepare == nullptr) return false;
    if (ops->upgrade_prepare(1) != 0) {
        DLOG(DLOG_ERROR, "Upgrade prepard failed [%s][%d]\r\n");
        return false;
    }
    if (ops->get_upgrade_tmpfs_path_info == nullptr) return false;
    upgrade_tmpfs_path_info paths;
    std::memset(&paths, 0, sizeof(paths));
    // Lengths beyond the fields would read past them.
    if (ops->get_upgrade_tmpfs_path_info(&paths) != 0 || paths.ver_path_len >= sizeof(paths.ver_path) ||
        paths.ctx_path_len >= sizeof(paths.ctx_path)) {
        DLOG(DLOG_ERROR, "get_upgrade_tmpfs_path_info err [%s][%d]\r\n");
        return false;
    }
    DLOG(DLOG_INFO, "Update: download file form platform now. [%s][%d]\r\n");
    UPGRADE_SetVerFilePath(paths.ver_path, int(paths.ver_path_len));
    UPGRADE_SetVerCtxFilePath(paths.ctx_path, int(paths.ctx_path_len));

    u8 frame[kIssueCmdFixedLen + ZARVO_UPGRADE_DEVICE_ID_MAX];
    const ZarvoDeviceId device_id = zarvo_cmd_device_id();
    u32 len = zarvo_upgrade_build_command(&h->upgrade, device_id.get(), frame);
    if (len == 0) {
        DLOG(DLOG_ERROR, "device id does not fit the upgrade command [%s][%d]\r\n");
        return false;
    }
    if (UPGRADE_IssueCommand(frame, len) != 0) {
        DLOG(DLOG_ERROR, "remote update failed [%s][%d]\r\n");
        return false;
    }
    int rc = UPGRADE_BeginSync();
    if (rc != 0) {
        DLOG(DLOG_ERROR, "remote update failed [%s][%d]\r\n");
        return false;
    }
    return true;
}

}  // namespace

bool zarvo_upgrade_running(void) { return gs_upgrade_running; }

u32 zarvo_upgrade_build_command(const zarvo_upgrade_para *p, const char *device_id, u8 *out) {
    size_t n = device_id != nullptr ? std::strlen(device_id) : 0;
    if (device_id == nullptr || n > ZARVO_UPGRADE_DEVICE_ID_MAX) return 0;
    std::memset(out, 0, kIssueCmdFixedLen);
    out[0] = UPGRADE_MSG_ISSUE_COMMAND;
    out[1] = u8(45 + n);
    if (p->update_server_ip != nullptr) std::strncpy(reinterpret_cast<char *>(out + 3), p->update_server_ip, 19);
    out[23] = u8(p->update_server_port);
    out[24] = u8(uint32_t(p->update_server_port) >> 8);
    if (p->token != nullptr) std::strncpy(reinterpret_cast<char *>(out + 25), p->token, 16);
    put_be16(out + 41, p->terminal_id);
    put_be16(out + 43, p->package_id);
    put_be16(out + 45, p->version_id);
    out[47] = u8(n);
    std::memcpy(out + kIssueCmdFixedLen, device_id, n);
    out[2] = UPGRADE_XORsum(out + 3, u32(45 + n));
    return u32(kIssueCmdFixedLen + n);
}

extern "C" {

ZARVO_API int zarvo_upgrade(cJSON *request_params, zarvo_handle *h) {
    // One upgrade at a time: a second would share the parameters and the
    // protocol's state.
    if (gs_upgrade_running.exchange(true)) {
        DLOG(DLOG_ERROR, "upgrade already running, command refused [%s][%d]\r\n");
        zarvo_response_platform(-1, h);
        return -1;
    }
    h->upgrade.msg_session = uint32_t(h->cmd.msgSession.load());
    h->upgrade.msg_sequence = uint32_t(h->cmd.msgSequence.load());
    if (!read_params(request_params, &h->upgrade)) {
        gs_upgrade_running = false;
        return -1;
    }
    int err = ipc_thread_start(nullptr, "zarvo_upgrade", IPC_THREAD_STACK_LARGE, IPC_THREAD_DETACHED,
                               upgrade_thread, h);
    if (err != 0) {
        DLOG(DLOG_ERROR, "Thread create failed with error code %d [%s][%d]\r\n", err);
        gs_upgrade_running = false;
        return -1;
    }
    return 0;
}

ZARVO_API int zarvo_upgrade_proc(zarvo_handle *h) {
    if (!download(h)) return 0;
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    gs_image_written = ctx->written;
    gs_image_size = ctx->file_size;
    zarvo_upgrade_ret(ZARVO_UPGRADE_STATUS_DOWNLOADED, int(ctx->written), int(ctx->file_size), "");
    DLOG(DLOG_INFO, "Update: update partion now. [%s][%d]\r\n");
    const zarvo_upgrade_ops ops = zarvo_host_ops_copy(h->upgrade_ops);
    if (ops.upgrade_start != nullptr && ops.upgrade_start() != 0) {
        DLOG(DLOG_ERROR, "upgrade_start failed [%s][%d]\r\n");
    }
    return 0;
}

ZARVO_API int zarvo_upgrade_ret(int status, int current_size, int total_size, const char *comment) {
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    zarvo_json::JsonTree root(cJSON_CreateObject());
    if (!root) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    zarvo_json::Builder content = zarvo_json::Builder::object();
    if (!content.created()) {
        DLOG(DLOG_ERROR, "cJSON create json_msg_content error! [%s][%d]\r\n");
        return -1;
    }
    zarvo_json::Builder params = zarvo_json::Builder::object();
    if (!params.created()) {
        DLOG(DLOG_ERROR, "cJSON create json_request_params error! [%s][%d]\r\n");
        return -1;
    }
    char status_text[16], current_text[16], total_text[16];
    std::snprintf(status_text, sizeof(status_text), "%d", status);
    std::snprintf(current_text, sizeof(current_text), "%d", current_size);
    std::snprintf(total_text, sizeof(total_text), "%d", total_size);
    params.string("status", status_text)
        .string("currentSize", current_text)
        .string("totalSize", total_text)
        .string("comment", comment != nullptr ? comment : "");
    content.number("request", ZARVO_UPGRADE_REPORT_REQUEST).item("requestParams", params.take().release());
    if (!content.ok()) {
        DLOG(DLOG_ERROR, "cJSON create json_request_params error! [%s][%d]\r\n");
        return -1;
    }
    const zarvo_cmd::TextIds ids = {int32_t(h->upgrade.msg_session.load()), int32_t(h->upgrade.msg_sequence.load())};
    if (!zarvo_cmd::add_envelope(root.get(), kReportLayout, ids, content.take().release())) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    zarvo_send_ipc_json(root.get(), ZARVO_IPC_CMD_TYPE_UPGRADE, nullptr, 0);
    root.reset();
    sleep(1);
    const zarvo_upgrade_ops ops = zarvo_host_ops_copy(h->upgrade_ops);
    if (ops.upgrade_ret_notify != nullptr) ops.upgrade_ret_notify();
    return 0;
}

ZARVO_API void zarvo_notice_upgrade_state(const upgrade_state *state) {
    if (state == nullptr) {
        DLOG(DLOG_ERROR, "zarvo_notice_upgrade_state without state [%s][%d]\r\n");
        return;
    }
    DLOG(DLOG_INFO, "upgrade_state state %d, stage %d, percent %d [%s][%d]\r\n", state->state, state->stage,
         state->percent);
    int written = int(gs_image_written.load());
    int size = int(gs_image_size.load());
    if (state->state == 0 && state->percent == 100) {
        zarvo_upgrade_ret(ZARVO_UPGRADE_STATUS_INSTALLED, written, size, "");
    } else if (state->state != 0) {
        char comment[ZARVO_UPGRADE_COMMENT_MAX + 1];
        std::snprintf(comment, sizeof(comment), "upgrade ipc err code %d", state->state);
        zarvo_upgrade_ret(ZARVO_UPGRADE_STATUS_FAILED, written, size, comment);
    }
}

}  // extern "C"
