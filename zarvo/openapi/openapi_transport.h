// One HTTPS POST per platform request, through libcurl's easy interface, and
// the request sequence that every request of the platform API client shares.
//
// A transfer is bounded by OPENAPI_TRANSFER_TIMEOUT_S for the whole exchange
// (connect and TLS included) and by OPENAPI_ANSWER_BUF_LEN answer bytes; it
// verifies the server's certificate chain against the trusted CA file
// (trusted_ca.h) and its name. libcurl is set up once per process and never
// uses signals, so requests may run on any thread, several at a time.
#ifndef ZARVO_OPENAPI_OPENAPI_TRANSPORT_H
#define ZARVO_OPENAPI_OPENAPI_TRANSPORT_H

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include "zarvo/json.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/openapi/openapi_ptr.h"
#include "zarvo_export.h"

#define OPENAPI_TRANSFER_TIMEOUT_S 5
// Answer bytes held, terminator included: at most 5119 bytes of answer.
#define OPENAPI_ANSWER_BUF_LEN 5120
// Characters of the answer kept from the position where parsing stopped.
#define OPENAPI_PARSE_ERROR_LEN 64

// The receive buffer of one transfer.
typedef struct openapi_answer_buf {
    char data[OPENAPI_ANSWER_BUF_LEN];
    uint32_t len;
} openapi_answer_buf;

ZARVO_EXTERN_C_BEGIN

// Posts body to url and stores the parsed answer, or null, in *answer (the
// caller deletes it). Always returns 0: callers judge by *answer.
ZARVO_API int zarvo_openapi_curl_build(const char *url, const char *body, cJSON **answer);

// libcurl write function; buffer is an openapi_answer_buf. Refuses (and so
// aborts the transfer) a piece that would fill the buffer.
ZARVO_API size_t zarvo_openapi_write_callback(void *data, size_t size, size_t nmemb, void *buffer);

ZARVO_EXTERN_C_END

namespace zarvo_openapi {

using zarvo_json::JsonText;
using zarvo_json::JsonTree;

// Posts body to url and returns the parsed answer or null; when parsing
// fails, parse_error receives the text where it stopped (cut to fit).
JsonTree zarvo_openapi_curl_post(const char *url, const char *body, char *parse_error, size_t parse_error_len);

// The resources of one request: the form body, the printed JSON text and the
// parsed answer, all released when the request goes out of scope.
class Request {
public:
    Request();
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // False when the body buffer could not be allocated.
    bool has_body() const { return body_ != nullptr; }
    // Signs json (taking it over and freeing it) into the body; 0 or -1.
    int pack(openapi_para *para, char *json);
    // Posts the body to para's platform address; the answer or null.
    cJSON *post(const openapi_para *para);
    // Where parsing of the last answer stopped ("" when nothing arrived).
    const char *parse_error() const { return parse_error_; }

private:
    HeapText body_;
    JsonTree answer_;
    char parse_error_[OPENAPI_PARSE_ERROR_LEN + 1] = {};
};

}  // namespace zarvo_openapi

#endif
