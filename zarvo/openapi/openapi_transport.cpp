// libcurl transfer of one platform request and the shared request resources.
#include "zarvo/openapi/openapi_transport.h"

#include <curl/curl.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "zarvo/openapi/openapi_sign.h"
#include "zarvo/trusted_ca.h"
#include "zarvo_log.h"

namespace {

// libcurl's global set-up is not safe to run concurrently with itself or
// with other libcurl calls, and requests come from several threads: it runs
// once for the process and is never undone.
pthread_once_t gs_curl_global_once = PTHREAD_ONCE_INIT;
CURLcode gs_curl_global_ret = CURLE_FAILED_INIT;

void curl_global_setup() { gs_curl_global_ret = curl_global_init(CURL_GLOBAL_ALL); }

// Sets the options of one POST; CURLE_OK or the first failure. errors
// receives libcurl's own description of a failure (CURL_ERROR_SIZE bytes).
CURLcode setup_transfer(CURL *curl, const char *url, const char *body, const char *ca_file,
                        openapi_answer_buf *answer, char *errors) {
    CURLcode ret = curl_easy_setopt(curl, CURLOPT_URL, url);
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(OPENAPI_TRANSFER_TIMEOUT_S));
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, zarvo_openapi_write_callback);
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    // Requests run on threads of the host's process: libcurl must not use
    // signals for its time-outs.
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The platform address comes from the host: web URLs only.
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The named file is the whole trust store: no CA directory besides it.
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file);
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (ret == CURLE_OK) ret = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    return ret;
}

// Writes "host:port" of url into out (the scheme's port when none is
// given); "?" when the URL does not parse. Only host and port are logged:
// the rest of the address is the operator's.
void url_peer(const char *url, char *out, size_t out_len) {
    snprintf(out, out_len, "?");
    CURLU *u = curl_url();
    if (u == nullptr) return;
    char *host = nullptr;
    char *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        snprintf(out, out_len, "%s:%s", host, port);
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
}

}  // namespace

extern "C" {

ZARVO_API size_t zarvo_openapi_write_callback(void *data, size_t size, size_t nmemb, void *buffer) {
    openapi_answer_buf *answer = static_cast<openapi_answer_buf *>(buffer);
    size_t n = size * nmemb;
    if (answer == nullptr || answer->len >= OPENAPI_ANSWER_BUF_LEN || n >= OPENAPI_ANSWER_BUF_LEN - answer->len) {
        DLOG(DLOG_ERROR, "got data bigger than BUFSIZE! [%s][%d]\r\n");
        return static_cast<size_t>(-1);
    }
    std::memcpy(answer->data + answer->len, data, n);
    answer->len += static_cast<uint32_t>(n);
    return n;
}

ZARVO_API int zarvo_openapi_curl_build(const char *url, const char *body, cJSON **answer) {
    zarvo_json::JsonTree parsed = zarvo_openapi::zarvo_openapi_curl_post(url, body, nullptr, 0);
    if (answer != nullptr) *answer = parsed.release();
    return 0;
}

}  // extern "C"

namespace zarvo_openapi {

JsonTree zarvo_openapi_curl_post(const char *url, const char *body, char *parse_error, size_t parse_error_len) {
    if (parse_error != nullptr && parse_error_len > 0) parse_error[0] = '\0';
    if (url == nullptr || body == nullptr) return nullptr;

    pthread_once(&gs_curl_global_once, curl_global_setup);
    if (gs_curl_global_ret != CURLE_OK) {
        DLOG(DLOG_ERROR, "curl_global_init() failed: %s [%s][%d]\r\n", curl_easy_strerror(gs_curl_global_ret));
        return nullptr;
    }
    char ca_file[ZARVO_TRUSTED_CA_PATH_LEN];
    if (zarvo_get_trusted_ca_file(ca_file, sizeof(ca_file)) != 0) return nullptr;

    openapi_answer_buf answer;
    std::memset(&answer, 0, sizeof(answer));
    CurlEasy curl(curl_easy_init());
    if (curl) {
        char errors[CURL_ERROR_SIZE] = {};
        CURLcode ret = setup_transfer(curl.get(), url, body, ca_file, &answer, errors);
        if (ret == CURLE_OK) ret = curl_easy_perform(curl.get());
        if (ret != CURLE_OK) {
            DLOG(DLOG_ERROR, "curl_easy_perform() failed: %s [%s][%d]\r\n", curl_easy_strerror(ret));
            // The peer, libcurl's own account of the cause and the trust store.
            char peer[OPENAPI_PLATFORM_ADDR_LEN + 8];
            url_peer(url, peer, sizeof(peer));
            DLOG(DLOG_ERROR, "platform request to %s failed: %s (trusted CA file %s) [%s][%d]\r\n", peer,
                 errors[0] != '\0' ? errors : curl_easy_strerror(ret), ca_file);
        }
        curl.reset();
    }

    // The write function keeps the last byte zero, so the text is terminated.
    const char *end = answer.data;
    JsonTree parsed = zarvo_json::parse_bounded(answer.data, strnlen(answer.data, answer.len), &end);
    if (!parsed && parse_error != nullptr && parse_error_len > 0) {
        snprintf(parse_error, parse_error_len, "%.*s", OPENAPI_PARSE_ERROR_LEN, end);
    }
    return parsed;
}

Request::Request() : body_(static_cast<char *>(std::malloc(OPENAPI_BODY_BUF_LEN))) {}

int Request::pack(openapi_para *para, char *json) {
    JsonText text(json);
    if (!body_) return -1;
    return zarvo_openapi_pack_body(para, body_.get(), text.get());
}

cJSON *Request::post(const openapi_para *para) {
    answer_ =
        zarvo_openapi::zarvo_openapi_curl_post(para->platform_addr, body_.get(), parse_error_, sizeof(parse_error_));
    return answer_.get();
}

}  // namespace zarvo_openapi
