// The steps every platform request shares: its JSON object, then body,
// signing, post and the answer check, each failure logged with the caller's
// text on behalf of the caller's function and line (OPENAPI_REQUEST passes
// __func__ and __LINE__). What a request reads from a good answer stays with
// the request.
#ifndef ZARVO_OPENAPI_OPENAPI_REQUEST_H
#define ZARVO_OPENAPI_OPENAPI_REQUEST_H

#include <cjson/cJSON.h>

#include "zarvo/json.h"
#include "zarvo/openapi/openapi_answer.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/openapi/openapi_transport.h"
#include "zarvo_log.h"

namespace zarvo_openapi {

// A request's JSON object: "msgType" first, then the members in the order
// they are added; print() gives the text cJSON_Print makes (tabs and new
// lines), or null when any step failed.
zarvo_json::Builder request_object(const char *msg_type);

// The caller's log texts, DLOG formats ending in " [%s][%d]\r\n".
struct RequestTexts {
    // The request's packer failed. No argument.
    const char *pack_failed;
    // No answer arrived or it did not parse. First argument: where parsing
    // stopped, or the interface name when post_names_iface is set.
    const char *post_failed;
    // "errorCode" or "msgType" of the answer was wrong. No argument.
    const char *check_failed;
    bool post_names_iface;
};

// Logs format at level with args, then site's function and line.
template <typename... Args>
void log_at(zarvo_json::LogSite site, int level, const char *format, Args... args) {
    dlog_print(level, format, args..., site.func, site.line);
}

// Runs one request: pack(&json) prints the request (0 or -1), then the text
// is signed into the body, posted to para's platform address and the answer
// checked against kind. extra are further arguments of post_failed and
// check_failed, after their own. The checked answer, owned by request, or
// null after a log line.
template <typename Pack, typename... Extra>
cJSON *run_request(zarvo_json::LogSite site, Request &request, openapi_para *para, int kind,
                   const RequestTexts &texts, Pack pack, Extra... extra) {
    if (!request.has_body()) {
        log_at(site, DLOG_ERROR, "malloc for send_buf err! [%s][%d]\r\n");
        return nullptr;
    }
    char *json = nullptr;
    if (pack(&json) != 0) {
        log_at(site, DLOG_ERROR, texts.pack_failed);
        return nullptr;
    }
    if (request.pack(para, json) != 0) {
        log_at(site, DLOG_ERROR, "zarvo_openapi_pack_body err! [%s][%d]\r\n");
        return nullptr;
    }
    cJSON *answer = request.post(para);
    if (answer == nullptr) {
        const char *detail = texts.post_names_iface ? para->iface.iface_name : request.parse_error();
        log_at(site, DLOG_ERROR, texts.post_failed, detail, extra...);
        return nullptr;
    }
    if (zarvo_openapi_rsp_check(answer, kind) != 0) {
        log_at(site, DLOG_ERROR, texts.check_failed, extra...);
        return nullptr;
    }
    return answer;
}

}  // namespace zarvo_openapi

// run_request on behalf of the calling function and line.
#define OPENAPI_REQUEST(request, para, kind, texts, pack, ...) \
    zarvo_openapi::run_request(ZARVO_JSON_SITE, request, para, kind, texts, pack, ##__VA_ARGS__)

#endif
