// Version report and push notifications.
#include "zarvo/openapi/openapi_notify.h"

#include <cstring>

#include "zarvo/host_ops.h"
#include "zarvo/openapi/openapi_answer.h"
#include "zarvo/openapi/openapi_object.h"
#include "zarvo/openapi/openapi_transport.h"
#include "zarvo_log.h"

namespace {

// Numbers travel as doubles, exact up to 2^53 milliseconds.
double as_json_number(uint64_t value) { return static_cast<double>(value); }

}  // namespace

extern "C" {

int zarvo_openapi_pack_update_version(openapi_para *para, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    const zarvo_basic_info_ops basic_ops_copy = zarvo_host_ops_copy(zarvo_get_basic_info_ops()), *basic_ops = &basic_ops_copy;
    if (basic_ops->get_basic_info == nullptr) {
        DLOG(DLOG_ERROR, "no get basic info function [%s][%d]\r\n");
        return -1;
    }
    device_basic_info basic;
    std::memset(&basic, 0, sizeof(basic));
    basic_ops->get_basic_info(&basic);
    // The host's text runs to the end of the record and may lack a terminator.
    char firmware_version[sizeof(basic.firmware_version) + 1] = {};
    std::memcpy(firmware_version, basic.firmware_version,
                strnlen(basic.firmware_version, sizeof(basic.firmware_version)));

    zarvo_openapi::RequestObject object("MSG_P_THD_SET_CAMERA_INFO_REQ");
    object.add_string("deviceMacAddress", para->mac_addr);
    object.add_string("deviceId", para->device_id);
    object.add_string("deviceModelId", para->device_model_id);
    object.add_string("firmwareVersion", firmware_version);
    object.add_string("cameraAppVersion", OPENAPI_CAMERA_APP_VERSION);
    object.add_string("deviceToken", para->device_token);
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

int zarvo_openapi_pack_push_alarm_event(openapi_para *para, int alarm_type, uint64_t detect_time_ms, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    zarvo_openapi::RequestObject object("MSG_P_PUSH_NOTIFICATION_REQ");
    object.add_string("unifiedId", para->unified_id);
    object.add_string("deviceToken", para->device_token);
    object.add_string("deviceMacAddress", para->mac_addr);
    object.add_string("deviceId", para->device_id);
    object.add_number("eventKey", alarm_type);
    object.add_number("detectTime", as_json_number(detect_time_ms));
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

int zarvo_openapi_pack_push_notification_event(openapi_para *para, int event_id, int event_result,
                                               uint64_t detect_time_ms, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    zarvo_openapi::RequestObject object("MSG_P_PUSH_EVENT_NOTIFICATION_REQ");
    object.add_string("unifiedId", para->unified_id);
    object.add_string("deviceToken", para->device_token);
    object.add_string("deviceId", para->device_id);
    object.add_number("eventID", event_id);
    object.add_number("eventResult", event_result);
    object.add_number("detectTime", as_json_number(detect_time_ms));
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

ZARVO_API int zarvo_openapi_update_version(openapi_para *para) {
    if (para == nullptr) return -1;
    zarvo_openapi::Request request;
    if (!request.has_body()) {
        DLOG(DLOG_ERROR, "malloc for send_buf err! [%s][%d]\r\n");
        return -1;
    }
    char *json = nullptr;
    if (zarvo_openapi_pack_update_version(para, &json) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_pack_update_version err! [%s][%d]\r\n");
        return -1;
    }
    if (request.pack(para, json) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_pack_body err! [%s][%d]\r\n");
        return -1;
    }
    cJSON *answer = request.post(para);
    if (answer == nullptr) {
        DLOG(DLOG_ERROR, "Error before: [%s] [%s][%d]\r\n", request.parse_error());
        return -1;
    }
    if (zarvo_openapi_rsp_check(answer, OPENAPI_KIND_UPDATE_VERSION) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_rsp_check err! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

ZARVO_API int zarvo_openapi_push_alarm_event(int alarm_type, uint64_t detect_time_ms) {
    openapi_para *para = zarvo_get_openapi_para_addr();
    zarvo_openapi::Request request;
    if (!request.has_body()) {
        DLOG(DLOG_ERROR, "malloc for send_buf err! [%s][%d]\r\n");
        return -1;
    }
    char *json = nullptr;
    if (zarvo_openapi_pack_push_alarm_event(para, alarm_type, detect_time_ms, &json) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_pack_push_alarm_event err! [%s][%d]\r\n");
        return -1;
    }
    if (request.pack(para, json) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_pack_body err! [%s][%d]\r\n");
        return -1;
    }
    cJSON *answer = request.post(para);
    if (answer == nullptr) {
        DLOG(DLOG_ERROR, "Error before: [%s], alarm type %d! [%s][%d]\r\n", request.parse_error(), alarm_type);
        return -1;
    }
    if (zarvo_openapi_rsp_check(answer, OPENAPI_KIND_PUSH_ALARM) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_rsp_check err, alarm type %d! [%s][%d]\r\n", alarm_type);
        return -1;
    }
    return 0;
}

ZARVO_API int zarvo_openapi_push_notification_event(int event_id, int event_result, uint64_t detect_time_ms) {
    openapi_para *para = zarvo_get_openapi_para_addr();
    zarvo_openapi::Request request;
    if (!request.has_body()) {
        DLOG(DLOG_ERROR, "malloc for send_buf err! [%s][%d]\r\n");
        return -1;
    }
    char *json = nullptr;
    if (zarvo_openapi_pack_push_notification_event(para, event_id, event_result, detect_time_ms, &json) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_pack_push_notification_event err! [%s][%d]\r\n");
        return -1;
    }
    if (request.pack(para, json) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_pack_body err! [%s][%d]\r\n");
        return -1;
    }
    cJSON *answer = request.post(para);
    if (answer == nullptr) {
        DLOG(DLOG_ERROR, "Error before: [%s] [%s][%d]\r\n", request.parse_error());
        return -1;
    }
    if (zarvo_openapi_rsp_check(answer, OPENAPI_KIND_PUSH_NOTIFICATION) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_rsp_check err! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

}  // extern "C"
