// The upgrade command and the upgrade reports.
#include "zarvo/commands/upgrade_cmd.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upgrade/upgrade_driver.h"
#include "zarvo/commands/answer.h"
#include "zarvo/commands/device_text.h"
#include "zarvo/host_ops.h"
#include "zarvo/json.h"
#include "zarvo_log.h"
#include "zarvo_upgrade.h"

namespace {

// Member order of the upgrade report.
constexpr zarvo_cmd::TextMember kReportLayout[] = {
    zarvo_cmd::TextMember::timestamp, zarvo_cmd::TextMember::session, zarvo_cmd::TextMember::sequence,
    zarvo_cmd::TextMember::category, zarvo_cmd::TextMember::content};

// Leaves *out as it was when the member is missing or is not a JSON number, so the caller must
// test the result before relying on *out.
bool read_number(cJSON *params, const char *key, int32_t *out) {
    json_content c;
    if (zarvo_get_json_content(params, key, cJSON_Number, &c) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        return false;
    }
    *out = c.value_int;
    return true;
}

// Replaces *out with a copy of the member: 0, 1 when the member is missing
// or mistyped, 2 when the copy failed.
int read_text(cJSON *params, const char *key, char **out) {
    json_content c;
    if (zarvo_get_json_content(params, key, cJSON_String, &c) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        return 1;
    }
    // The dispatcher deletes the JSON tree once the handler returns, while the parameters stay in
    // h->upgrade, so the text needs its own copy. Copying before the free keeps the old value in
    // place when strdup fails. *out must be null or come from malloc.
    char *copy = strdup(c.value_string);
    if (copy == nullptr) return 2;
    std::free(*out);
    *out = copy;
    return 0;
}

// The members in the command's order; those read before a failure stay.
bool read_params(cJSON *params, zarvo_upgrade_para *p) {
    // Reading stops at the first failure and nothing is rolled back: without a "token" member, the
    // new server address and port already stand beside the previous token and ids. The parameters
    // form one set only after a result of true.
    if (!read_number(params, "serviceType", &p->service_type)) return false;
    int rc = read_text(params, "update_server_ip", &p->update_server_ip);
    // read_text logs a missing member itself, so only the failed copy, code 2, is logged here.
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

}  // namespace

extern "C" {

ZARVO_API int zarvo_upgrade(cJSON *request_params, zarvo_handle *h) {
    // One upgrade at a time: a second would share the parameters and the
    // protocol's state.
    if (!zarvo_upgrade_claim()) {
        DLOG(DLOG_ERROR, "upgrade already running, command refused [%s][%d]\r\n");
        zarvo_response_platform(-1, h);
        return -1;
    }
    // Taken after the claim, so a refused command cannot overwrite the ids of the running upgrade.
    // zarvo_upgrade_ret reads these copies later, so its reports carry the ids of the command that
    // started the upgrade even if h->cmd has moved on.
    h->upgrade.msg_session = uint32_t(h->cmd.msgSession.load());
    h->upgrade.msg_sequence = uint32_t(h->cmd.msgSequence.load());
    if (!read_params(request_params, &h->upgrade)) {
        // No thread has been launched yet, so the claim is given back here; if it stayed held,
        // later upgrade commands would be refused.
        zarvo_upgrade_release();
        return -1;
    }
    const ZarvoDeviceId device_id = zarvo_cmd_device_id();
    // zarvo_upgrade_ret is handed over as the report callback, so the outcome of the upgrade is
    // told through it and not through this handler's result.
    int err = zarvo_upgrade_launch(h, device_id.get(), zarvo_upgrade_ret);
    if (err != 0) {
        DLOG(DLOG_ERROR, "Thread create failed with error code %d [%s][%d]\r\n", err);
        return -1;
    }
    return 0;
}

// Builds the report from the inside out: requestParams goes into the content, and the content into
// the envelope on root. A failed step returns -1 and so also skips the pause and the host
// notification at the end. The handle is fetched globally because the parameters do not carry one.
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
    // The numbers travel as text. Sixteen bytes are enough for a 32-bit int: "-2147483648" takes
    // 12 with its terminator.
    char status_text[16], current_text[16], total_text[16];
    std::snprintf(status_text, sizeof(status_text), "%d", status);
    std::snprintf(current_text, sizeof(current_text), "%d", current_size);
    std::snprintf(total_text, sizeof(total_text), "%d", total_size);
    params.string("status", status_text)
        .string("currentSize", current_text)
        .string("totalSize", total_text)
        .string("comment", comment != nullptr ? comment : "");
    // release() gives up ownership, so the params builder no longer deletes the object passed on
    // here. The same goes for content when it is handed to add_envelope.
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
    // The tree is dropped before the pause, so its memory is not held while the caller is blocked
    // for about a second.
    root.reset();
    sleep(1);
    // The test and the call use the same local copy, so a change to the host's slots in between
    // cannot put a null pointer where a valid one was checked.
    const zarvo_upgrade_ops ops = zarvo_host_ops_copy(h->upgrade_ops);
    if (ops.upgrade_ret_notify != nullptr) ops.upgrade_ret_notify();
    return 0;
}

// Turns an installation state into at most one report. State 0 at 100 percent reports success, and
// state 0 at 40 percent is only logged. State 5 reports failure whatever the percent, with the
// comment "upgrade ipc err code 5". When a report is sent, the caller also waits out the pause in
// zarvo_upgrade_ret.
ZARVO_API void zarvo_notice_upgrade_state(const upgrade_state *state) {
    if (state == nullptr) {
        DLOG(DLOG_ERROR, "zarvo_notice_upgrade_state without state [%s][%d]\r\n");
        return;
    }
    DLOG(DLOG_INFO, "upgrade_state state %d, stage %d, percent %d [%s][%d]\r\n", state->state, state->stage,
         state->percent);
    u32 written = 0;
    u32 total = 0;
    zarvo_upgrade_image_sizes(&written, &total);
    if (state->state == 0 && state->percent == 100) {
        zarvo_upgrade_ret(ZARVO_UPGRADE_STATUS_INSTALLED, int(written), int(total), "");
    } else if (state->state != 0) {
        // The fixed text has 21 characters and a 32-bit int adds at most 11, so the comment stays
        // well within the limit and is not cut.
        char comment[ZARVO_UPGRADE_COMMENT_MAX + 1];
        std::snprintf(comment, sizeof(comment), "upgrade ipc err code %d", state->state);
        zarvo_upgrade_ret(ZARVO_UPGRADE_STATUS_FAILED, int(written), int(total), comment);
    }
}

}  // extern "C"
