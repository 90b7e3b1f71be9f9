// Owners for the C resources of a platform request: cJSON trees, printed
// JSON texts, heap buffers from malloc and libcurl easy handles. Each frees
// its resource on every path out of the scope that holds it.
#ifndef ZARVO_OPENAPI_OPENAPI_PTR_H
#define ZARVO_OPENAPI_OPENAPI_PTR_H

#include <cjson/cJSON.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace zarvo_openapi {

struct JsonTreeDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
struct JsonTextDeleter {
    void operator()(char *text) const { cJSON_free(text); }
};
struct MallocDeleter {
    void operator()(void *p) const { std::free(p); }
};
struct CurlEasyDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};

using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;
using JsonText = std::unique_ptr<char, JsonTextDeleter>;
using HeapText = std::unique_ptr<char, MallocDeleter>;
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

}  // namespace zarvo_openapi

#endif
