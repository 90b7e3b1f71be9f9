// Version report and push notifications.
#include "zarvo/openapi/openapi_notify.h"

#include <cstring>

#include "zarvo/field_text.h"
#include "zarvo/host_ops.h"
#include "zarvo/json.h"
#include "zarvo/openapi/openapi_answer.h"
#include "zarvo/openapi/openapi_request.h"
#include "zarvo_log.h"

namespace {

// Numbers travel as doubles, exact up to 2^53 milliseconds.
double as_json_number(uint64_t value) { return static_cast<double>(value); }

}  // namespace

extern "C" {

// Every early return leaves *json untouched. Once the object is built, *json receives the text or
// null, so the caller has something to free only when the result is 0.
int zarvo_openapi_pack_update_version(openapi_para *para, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    // The table is copied once and basic_ops points at that copy, so the null test and the call
    // below use the same function pointer.
    const zarvo_basic_info_ops basic_ops_copy = zarvo_host_ops_copy(zarvo_get_basic_info_ops()), *basic_ops = &basic_ops_copy;
    if (basic_ops->get_basic_info == nullptr) {
        DLOG(DLOG_ERROR, "no get basic info function [%s][%d]\r\n");
        return -1;
    }
    device_basic_info basic;
    // Zeroed first because the callback reports no result here: a field the host leaves alone then
    // reads as empty instead of as stack contents.
    std::memset(&basic, 0, sizeof(basic));
    basic_ops->get_basic_info(&basic);
    // The host's text runs to the end of the record and may lack a terminator.
    const zarvo_text::FieldText<sizeof(basic.firmware_version)> firmware_version(basic.firmware_version);

    zarvo_json::Builder object = zarvo_openapi::request_object("MSG_P_THD_SET_CAMERA_INFO_REQ");
    object.string("deviceMacAddress", para->mac_addr);
    object.string("deviceId", para->device_id);
    object.string("deviceModelId", para->device_model_id);
    object.string("firmwareVersion", firmware_version.text);
    object.string("cameraAppVersion", OPENAPI_CAMERA_APP_VERSION);
    object.string("deviceToken", para->device_token);
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

int zarvo_openapi_pack_push_alarm_event(openapi_para *para, int alarm_type, uint64_t detect_time_ms, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    zarvo_json::Builder object = zarvo_openapi::request_object("MSG_P_PUSH_NOTIFICATION_REQ");
    object.string("unifiedId", para->unified_id);
    object.string("deviceToken", para->device_token);
    object.string("deviceMacAddress", para->mac_addr);
    object.string("deviceId", para->device_id);
    object.number("eventKey", alarm_type);
    // A value such as 1700000000123 passes through the double unchanged, while 9007199254740993
    // (2^53 + 1) would go out as 9007199254740992.
    object.number("detectTime", as_json_number(detect_time_ms));
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

int zarvo_openapi_pack_push_notification_event(openapi_para *para, int event_id, int event_result,
                                               uint64_t detect_time_ms, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    zarvo_json::Builder object = zarvo_openapi::request_object("MSG_P_PUSH_EVENT_NOTIFICATION_REQ");
    object.string("unifiedId", para->unified_id);
    object.string("deviceToken", para->device_token);
    object.string("deviceId", para->device_id);
    object.number("eventID", event_id);
    object.number("eventResult", event_result);
    object.number("detectTime", as_json_number(detect_time_ms));
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

// Reads the caller's record in place, without the snapshot the two push functions take, so para
// must stay unchanged until the call returns.
ZARVO_API int zarvo_openapi_update_version(openapi_para *para) {
    if (para == nullptr) return -1;
    static const zarvo_openapi::RequestTexts texts = {
        "zarvo_openapi_pack_update_version err! [%s][%d]\r\n",
        "Error before: [%s] [%s][%d]\r\n",
        "zarvo_openapi_rsp_check err! [%s][%d]\r\n",
        false,
    };
    // Owns the answer, so the pointer below is only compared with null and must not leave this
    // function.
    zarvo_openapi::Request request;
    cJSON *answer = OPENAPI_REQUEST(request, para, OPENAPI_KIND_UPDATE_VERSION, texts,
                                    [para](char **json) { return zarvo_openapi_pack_update_version(para, json); });
    return answer != nullptr ? 0 : -1;
}

ZARVO_API int zarvo_openapi_push_alarm_event(int alarm_type, uint64_t detect_time_ms) {
    static const zarvo_openapi::RequestTexts texts = {
        "zarvo_openapi_pack_push_alarm_event err! [%s][%d]\r\n",
        "Error before: [%s], alarm type %d! [%s][%d]\r\n",
        "zarvo_openapi_rsp_check err, alarm type %d! [%s][%d]\r\n",
        false,
    };
    openapi_para para;
    // One copy taken under the record's lock serves the whole request, so a refresh published
    // during the exchange cannot mix old and new values in it.
    zarvo_openapi_para_copy(&para);
    zarvo_openapi::Request request;
    // The trailing alarm_type fills the %d of the second and third texts, after their own
    // arguments and before function and line. The first text has no %d because run_request passes
    // it no extras; texts and extras must change together.
    cJSON *answer = OPENAPI_REQUEST(
        request, &para, OPENAPI_KIND_PUSH_ALARM, texts,
        [&](char **json) { return zarvo_openapi_pack_push_alarm_event(&para, alarm_type, detect_time_ms, json); },
        alarm_type);
    return answer != nullptr ? 0 : -1;
}

ZARVO_API int zarvo_openapi_push_notification_event(int event_id, int event_result, uint64_t detect_time_ms) {
    static const zarvo_openapi::RequestTexts texts = {
        "zarvo_openapi_pack_push_notification_event err! [%s][%d]\r\n",
        "Error before: [%s] [%s][%d]\r\n",
        "zarvo_openapi_rsp_check err! [%s][%d]\r\n",
        false,
    };
    openapi_para para;
    zarvo_openapi_para_copy(&para);
    zarvo_openapi::Request request;
    cJSON *answer = OPENAPI_REQUEST(request, &para, OPENAPI_KIND_PUSH_NOTIFICATION, texts, [&](char **json) {
        return zarvo_openapi_pack_push_notification_event(&para, event_id, event_result, detect_time_ms, json);
    });
    // 0 means an answer arrived and passed the check for this kind. -1 can also follow a text that
    // was already posted, so it does not prove that the platform missed the event.
    return answer != nullptr ? 0 : -1;
}

}  // extern "C"
