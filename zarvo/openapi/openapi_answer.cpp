// Member access and answer checks of the platform API client.
#include "zarvo/openapi/openapi_answer.h"

#include <array>
#include <cstring>

#include "zarvo_log.h"

namespace {

// Accepted answer "msgType" texts of each request kind, by kind number.
struct AcceptedTypes {
    const char *first;
    const char *second;  // null when a kind has only one
};
// The row position is the request kind, so the rows must stay in the order of the OPENAPI_KIND_
// numbers: kind 5 (OPENAPI_KIND_PUSH_ALARM) selects the sixth row. A new kind needs its row at the
// matching position and a larger array size.
constexpr std::array<AcceptedTypes, 7> gs_rsp_msg_types = {{
    {"MSG_P_THD_ADD_CAMERA_RSP", "MSG_P_THD_4G_OR_WIRED_ADD_CAMERA_RSP"},
    {"MSG_P_THD_GET_CAMERA_CHN_ADDR_RSP", nullptr},
    {"MSG_P_THD_GET_CAMERA_SETTINGS_RSP", nullptr},
    {"MSG_P_THD_SET_CAMERA_SETTINGS_RSP", nullptr},
    {"MSG_P_THD_SET_CAMERA_INFO_RSP", nullptr},
    {"MSG_P_PUSH_NOTIFICATION_RSP", nullptr},
    {"MSG_P_PUSH_EVENT_NOTIFICATION_RSP", nullptr},
}};

}  // namespace

extern "C" {

ZARVO_API int zarvo_openapi_get_json_content(cJSON *object, const char *key, int type, json_content *out) {
    return zarvo_json::get_member(object, key, type, out, {DLOG_ERROR, "get sub_json err! [%s][%d]\r\n", false},
                                  ZARVO_JSON_SITE);
}

int zarvo_openapi_rsp_errcheck(cJSON *answer) {
    // Left uninitialised, so value_string may be read only after the getter has returned 0.
    json_content content;
    if (zarvo_openapi_get_json_content(answer, "errorCode", cJSON_String, &content) != 0) return -1;
    // Only the first character counts: "0" and "000" pass, "1001" fails, and an empty text fails
    // because its first character is the terminator.
    if (content.value_string[0] != '0') {
        DLOG(DLOG_ERROR, "errorCode is %s! [%s][%d]\r\n", content.value_string);
        return -1;
    }
    return 0;
}

int zarvo_openapi_rsp_typecheck(cJSON *answer, int kind) {
    json_content content;
    if (zarvo_openapi_get_json_content(answer, "msgType", cJSON_String, &content) != 0) {
        DLOG(DLOG_ERROR, "get pjsonmsgType err! [%s][%d]\r\n");
        return -1;
    }
    // The negative test comes first because the cast would turn -1 into a huge index. Kinds 0 to 6
    // pass; 7 is refused before the table is touched.
    if (kind < 0 || static_cast<size_t>(kind) >= gs_rsp_msg_types.size()) return -1;
    const AcceptedTypes &accepted = gs_rsp_msg_types[static_cast<size_t>(kind)];
    if (std::strcmp(content.value_string, accepted.first) == 0) return 0;
    // The null test must precede strcmp, since only kind 0 has a second text.
    if (accepted.second != nullptr && std::strcmp(content.value_string, accepted.second) == 0) return 0;
    DLOG(DLOG_ERROR, "msgType is not correct! [%s][%d]\r\n");
    return -1;
}

ZARVO_API int zarvo_openapi_rsp_check(cJSON *answer, int kind) {
    // The error check runs first, so an answer that reports a failure is rejected before its
    // msgType is looked at.
    if (zarvo_openapi_rsp_errcheck(answer) != 0) {
        DLOG(DLOG_ERROR, "pelko_openapi_rsp_errcheck err! [%s][%d]\r\n");
        return -1;
    }
    if (zarvo_openapi_rsp_typecheck(answer, kind) != 0) {
        DLOG(DLOG_ERROR, "pelko_openapi_rsp_typecheck err! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

}  // extern "C"
