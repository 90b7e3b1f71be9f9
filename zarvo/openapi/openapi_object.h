// Builder of a request's JSON object: "msgType" first, then the members in
// the order they are added, printed with cJSON_Print (tabs and new lines).
#ifndef ZARVO_OPENAPI_OPENAPI_OBJECT_H
#define ZARVO_OPENAPI_OPENAPI_OBJECT_H

#include <cjson/cJSON.h>

#include "zarvo/openapi/openapi_ptr.h"

namespace zarvo_openapi {

class RequestObject {
public:
    // created() is false when the object itself could not be allocated.
    explicit RequestObject(const char *msg_type) : object_(cJSON_CreateObject()) {
        ok_ = object_ != nullptr;
        add_string("msgType", msg_type);
    }

    bool created() const { return object_ != nullptr; }

    void add_string(const char *key, const char *value) { add(key, cJSON_CreateString(value)); }
    void add_number(const char *key, double value) { add(key, cJSON_CreateNumber(value)); }
    // Takes item over (a null item makes the object fail).
    void add_item(const char *key, cJSON *item) { add(key, item); }

    // The printed text (free with cJSON_free), or null when any step failed.
    char *print() const { return ok_ ? cJSON_Print(object_.get()) : nullptr; }

private:
    void add(const char *key, cJSON *item) {
        if (!ok_ || item == nullptr || !cJSON_AddItemToObject(object_.get(), key, item)) {
            cJSON_Delete(item);
            ok_ = false;
        }
    }

    JsonTree object_;
    bool ok_;
};

}  // namespace zarvo_openapi

#endif
