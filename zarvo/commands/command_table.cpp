// The 23 rows of the command table and the walk over them.
#include "zarvo/commands/command_table.h"

#include <array>

#include "zarvo/commands/answer.h"
#include "zarvo/commands/cloud_plan_cmd.h"
#include "zarvo/commands/device_control.h"
#include "zarvo/commands/playback_cmd.h"
#include "zarvo/commands/settings_cmd.h"
#include "zarvo/commands/status_query.h"
#include "zarvo/commands/upgrade_cmd.h"

namespace {

// Rows that need no action: accepted, not answered.
int zarvo_cmd_none(cJSON *, zarvo_handle *) { return 0; }

// 1793/1012: acknowledged with the generic answer and nothing else.
int zarvo_cmd_acknowledge(cJSON *, zarvo_handle *h) {
    zarvo_response_platform(0, h);
    return 0;
}

// The array length is ZARVO_APP_MSG_RUN_FUN_CNT, so a new row needs that count raised with it: too
// many rows do not compile, while too few leave zeroed rows at the end, whose null fun would be
// called for request 0, sub-request 0. zarvo_parse_appcmd_msg passes 0 for a request whose
// "subRequest" it does not read, so the row of such a request must carry 0.
constexpr std::array<zarvo_app_msg_run_fun, ZARVO_APP_MSG_RUN_FUN_CNT> gs_app_msg_run_funs = {{
    {1792, 85, zarvo_get_sd_info},
    {1792, 1001, zarvo_get_record_info},
    {1792, 1007, zarvo_get_osd},
    {1792, 1008, zarvo_cmd_none},
    {1792, 1011, zarvo_get_para_info},
    {1792, 1015, zarvo_get_venc_info},
    {1793, 23, zarvo_msg_set_rotation},
    {1793, 30, zarvo_msg_set_live_resolution},
    {1793, 1002, zarvo_set_playback},
    {1793, 1003, zarvo_set_playback_ctl},
    {1793, 1007, zarvo_set_osd},
    {1793, 1008, zarvo_cmd_none},
    {1793, 1009, zarvo_set_cloud_storage},
    {1793, 1010, zarvo_set_cloud_capture},
    {1793, 1011, zarvo_set_dev_para},
    {1793, 1012, zarvo_cmd_acknowledge},
    {1793, 1013, zarvo_reboot},
    {1793, 1014, zarvo_format_sd},
    {1815, -1, zarvo_set_live_on_off},
    {4097, 0, zarvo_upgrade},
    {4099, 0, zarvo_ftp_upgrade_lte_module},
    {4100, 0, zarvo_req_upload_log},
    {4101, 0, zarvo_cmd_none},
}};

}  // namespace

// The rows have static storage, so the pointer stays valid for the life of the program and must
// not be freed; count may be null.
const zarvo_app_msg_run_fun *zarvo_app_msg_run_funs(size_t *count) {
    if (count != nullptr) *count = gs_app_msg_run_funs.size();
    return gs_app_msg_run_funs.data();
}

int zarvo_run_app_msg(int32_t request, int32_t subRequest, cJSON *params, zarvo_handle *h) {
    // Stays 1 for a pair without a row: 1793/1014 runs zarvo_format_sd and takes its result,
    // 1793/9999 calls nothing.
    int result = 1;
    for (const zarvo_app_msg_run_fun &row : gs_app_msg_run_funs) {
        if (row.request == request && row.subRequest == subRequest) result = row.fun(params, h);
    }
    return result;
}
