// Owners for the C resources of a platform request that are not JSON (those
// are in zarvo/json.h): heap buffers from malloc and libcurl easy handles.
// Each frees its resource on every path out of the scope that holds it.
#ifndef ZARVO_OPENAPI_OPENAPI_PTR_H
#define ZARVO_OPENAPI_OPENAPI_PTR_H

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace zarvo_openapi {

struct MallocDeleter {
    void operator()(void *p) const { std::free(p); }
};
struct CurlEasyDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};

using HeapText = std::unique_ptr<char, MallocDeleter>;
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

}  // namespace zarvo_openapi

#endif
