// The JSON object of a platform request.
#include "zarvo/openapi/openapi_request.h"

namespace zarvo_openapi {

zarvo_json::Builder request_object(const char *msg_type) {
    zarvo_json::Builder object = zarvo_json::Builder::object();
    object.string("msgType", msg_type);
    return object;
}

}  // namespace zarvo_openapi
