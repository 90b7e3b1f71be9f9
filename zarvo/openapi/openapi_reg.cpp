// Registration of the device and the gateway-address request.
#include "zarvo/openapi/openapi_reg.h"

#include <cstdlib>
#include <cstring>

#include "zarvo/json.h"
#include "zarvo/openapi/openapi_answer.h"
#include "zarvo/openapi/openapi_request.h"
#include "zarvo_log.h"

namespace {

// Copies an answer text with its terminator into a field when both fit in
// Limit bytes (the field may be wider); false otherwise.
template <size_t Limit, size_t N>
bool store_text(char (&field)[N], const char *text) {
    // Limit counts the terminator here, so the longest accepted text has Limit - 1 characters, and
    // this bound keeps the copy inside the field.
    static_assert(Limit <= N, "the limit fits the field");
    // strnlen looks at no more than Limit bytes, so a result of Limit means there was no
    // terminator among them. With Limit 8, a text of 7 characters gives 7 and is stored; one of 8
    // or 80 gives 8 and is refused.
    size_t len = strnlen(text, Limit);
    if (len >= Limit) return false;
    // Cleared only after the length test, so a refused text leaves the old value. The zeros also
    // end the new text, as memcpy brings no terminator, and wipe the tail of a longer old one.
    std::memset(field, 0, N);
    std::memcpy(field, text, len);
    return true;
}

// Reads the string member key of answer into field; false when it is missing,
// not a string or longer than Limit bytes with its terminator (the field then
// keeps its value).
template <size_t Limit, size_t N>
bool read_text_member(cJSON *answer, const char *key, char (&field)[N]) {
    json_content content;
    if (zarvo_openapi_get_json_content(answer, key, cJSON_String, &content) != 0) return false;
    return store_text<Limit>(field, content.value_string);
}

}  // namespace

extern "C" {

// Carries no deviceToken: the answer to this request is what supplies it, through
// zarvo_openapi_rsp_token_get.
int zarvo_openapi_pack_reg(openapi_para *para, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    zarvo_json::Builder object = zarvo_openapi::request_object("MSG_P_THD_4G_OR_WIRED_ADD_CAMERA_REQ");
    if (!object.created()) {
        DLOG(DLOG_ERROR, "cJSON create pelko_openapi_pack_reg error! [%s][%d]\r\n");
        return -1;
    }
    object.string("deviceMacAddress", para->mac_addr);
    object.string("deviceId", para->device_id);
    object.string("deviceModelId", para->device_model_id);
    object.string("comment", para->comment);
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

int zarvo_openapi_pack_get_zarvo_addr(openapi_para *para, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    zarvo_json::Builder object = zarvo_openapi::request_object("MSG_P_THD_GET_CAMERA_CHN_ADDR_REQ");
    if (!object.created()) {
        DLOG(DLOG_ERROR, "cJSON create pJson_get_zarvo_addr error! [%s][%d]\r\n");
        return -1;
    }
    DLOG(DLOG_INFO, "deviceMacAddress %s [%s][%d]\r\n", para->mac_addr);
    object.string("deviceMacAddress", para->mac_addr);
    DLOG(DLOG_INFO, "deviceId %s [%s][%d]\r\n", para->device_id);
    object.string("deviceId", para->device_id);
    // Sent as it stands in para, without a test for an empty one: it comes from an earlier
    // registration or from the host's stored one. Unlike the two ids above, it is not logged.
    object.string("deviceToken", para->device_token);
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

int zarvo_openapi_rsp_token_get(openapi_para *para, cJSON *answer) {
    if (!read_text_member<OPENAPI_DEVICE_TOKEN_LEN>(answer, "deviceToken", para->device_token)) {
        DLOG(DLOG_ERROR, "get pjsondeviceToken err! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

int zarvo_openapi_rsp_unified_id_get(openapi_para *para, cJSON *answer) {
    if (!read_text_member<OPENAPI_UNIFIED_ID_LEN>(answer, "unifiedId", para->unified_id)) {
        DLOG(DLOG_ERROR, "get pjson_unified_id err! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

int zarvo_openapi_rsp_zarvo_platform_type_get(openapi_para *para, cJSON *answer) {
    json_content content;
    // The member must be a JSON number here, while serverPort must be a string.
    if (zarvo_openapi_get_json_content(answer, "linkZarvoType", cJSON_Number, &content) != 0) {
        DLOG(DLOG_ERROR, "get linkZarvoType err! [%s][%d]\r\n");
        return -1;
    }
    para->platform_type = static_cast<uint32_t>(content.value_int);
    // Only the log line depends on the value: 0, 2 or a wrapped -1 (4294967295) is stored and
    // accepted too, and logged as unencrypted.
    if (para->platform_type == 1) {
        DLOG(DLOG_INFO, "zarvo platform type is encryped [%s][%d]\r\n");
    } else {
        DLOG(DLOG_INFO, "zarvo platform type is unencryped [%s][%d]\r\n");
    }
    return 0;
}

int zarvo_openapi_rsp_server_ip_get(openapi_para *para, cJSON *answer) {
    if (!read_text_member<OPENAPI_SERVER_ADDR_LEN>(answer, "serverAddr", para->server_addr)) {
        DLOG(DLOG_ERROR, "get serverAddr err! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

int zarvo_openapi_rsp_server_port_get(openapi_para *para, cJSON *answer) {
    json_content content;
    if (zarvo_openapi_get_json_content(answer, "serverPort", cJSON_String, &content) != 0) return -1;
    // The decimal value, truncated to 16 bits ("70000" gives 4464, "abc" 0);
    // strtoll instead of atoi keeps out-of-range texts defined.
    long long value = std::strtoll(content.value_string, nullptr, 10);
    // The low 16 bits are kept for a negative value too: "-1" gives 65535. A text beyond the range
    // of long long is clamped by strtoll first, so twenty nines also give 65535.
    para->server_port = static_cast<uint16_t>(static_cast<unsigned long long>(value));
    return 0;
}

ZARVO_API int zarvo_openapi_reg(openapi_para *para) {
    if (para == nullptr) return -1;
    // The destructor stores the working copy into para on every return below, failures included.
    // For the published record the lock is taken once to load and once to store, and is not held
    // during the network exchange.
    OpenapiParaWork owned(para);
    openapi_para *work = owned.get();
    // The true sets post_names_iface, so the %s of the second text receives the interface name
    // instead of the position where parsing stopped.
    static const zarvo_openapi::RequestTexts texts = {
        "zarvo_openapi_pack_reg err! [%s][%d]\r\n",
        "zarvo_openapi_curl_build iface_name:%s [%s][%d]\r\n",
        "zarvo_openapi_rsp_check err! [%s][%d]\r\n",
        true,
    };
    zarvo_openapi::Request request;
    cJSON *answer = OPENAPI_REQUEST(request, work, OPENAPI_KIND_REG, texts,
                                    [work](char **json) { return zarvo_openapi_pack_reg(work, json); });
    if (answer == nullptr) return -1;
    // The order decides what a partial answer leaves behind: with a good deviceToken but no
    // unifiedId, the new token is stored beside the old unified_id and platform_type, and the
    // result is -1.
    if (zarvo_openapi_rsp_token_get(work, answer) != 0) {
        DLOG(DLOG_ERROR, "openapi_rsp_tokenget err! [%s][%d]\r\n");
        return -1;
    }
    if (zarvo_openapi_rsp_unified_id_get(work, answer) != 0) {
        DLOG(DLOG_ERROR, "zarvO_openapi_rsp_unified_id_get err! [%s][%d]\r\n");
        return -1;
    }
    if (zarvo_openapi_rsp_zarvo_platform_type_get(work, answer) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_rsp_zarvo_platform_type_get err! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

ZARVO_API int zarvo_openapi_get_zarvo_addr(openapi_para *para) {
    if (para == nullptr) return -1;
    OpenapiParaWork owned(para);
    openapi_para *work = owned.get();
    static const zarvo_openapi::RequestTexts texts = {
        "zarvo_openapi_pack_get_zarvo_addr err! [%s][%d]\r\n",
        "Error before: [%s] [%s][%d]\r\n",
        "zarvo_openapi_rsp_check err! [%s][%d]\r\n",
        false,
    };
    zarvo_openapi::Request request;
    cJSON *answer = OPENAPI_REQUEST(request, work, OPENAPI_KIND_GET_ZARVO_ADDR, texts,
                                    [work](char **json) { return zarvo_openapi_pack_get_zarvo_addr(work, json); });
    if (answer == nullptr) return -1;
    if (zarvo_openapi_rsp_server_ip_get(work, answer) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_rsp_server_ip_get err! [%s][%d]\r\n");
        return -1;
    }
    // A missing serverPort returns -1, yet the server_addr read above is still stored, beside the
    // earlier port, so the two belong together only after a result of 0.
    if (zarvo_openapi_rsp_server_port_get(work, answer) != 0) {
        DLOG(DLOG_ERROR, "zarvo_openapi_rsp_server_port_get err! [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

}  // extern "C"
