// Parse, typed member access and building of JSON texts.
#include "zarvo/json.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "zarvo_log.h"

namespace {

// The item's own type, without cJSON's reference and constant-key flags.
int item_type(const cJSON *item) { return item->type & 0xFF; }

// The double of a number member as a signed 64-bit integer, truncated toward
// zero; out-of-range values (and infinities from huge literals) saturate.
int64_t to_int64(double v) {
    if (std::isnan(v)) return 0;
    // 2^63 is exactly representable; every double below it converts safely.
    constexpr double limit = 9223372036854775808.0;
    if (v >= limit) return std::numeric_limits<int64_t>::max();
    if (v < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Offset of the first bracket that opens a level deeper than the limit,
// or len when the text stays within it. Strings are skipped, so brackets
// inside them do not count.
size_t nesting_overflow(const char *text, size_t len) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > ZARVO_JSON_NESTING_LIMIT) return i;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return len;
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_get_json_content(const cJSON *object, const char *key, int type, json_content *out) {
    return zarvo_json::get_member(object, key, type, out, {DLOG_DEBUG, "no sub_json: %s! [%s][%d]\r\n", true},
                                  ZARVO_JSON_SITE);
}

}  // extern "C"

namespace zarvo_json {

int get_member(const cJSON *object, const char *key, int type, json_content *out, MissingMember missing,
               LogSite site) {
    const cJSON *sub_json = (object != nullptr && key != nullptr) ? cJSON_GetObjectItem(object, key) : nullptr;
    if (sub_json == nullptr) {
        if (missing.names_key) {
            dlog_print(missing.level, missing.format, key != nullptr ? key : "", site.func, site.line);
        } else {
            dlog_print(missing.level, missing.format, site.func, site.line);
        }
        return -1;
    }
    if (type == 0) {
        if (cJSON_IsTrue(sub_json)) return 1;
        if (cJSON_IsFalse(sub_json)) return 0;
        dlog_print(DLOG_ERROR, "sub_json type err! [%s][%d]\r\n", site.func, site.line);
        return -1;
    }
    if (item_type(sub_json) != type) {
        dlog_print(DLOG_ERROR, "sub_json type err! sub_json->type %d [%s][%d]\r\n", sub_json->type, site.func,
                   site.line);
        return -1;
    }
    if (out == nullptr) return -1;
    switch (type) {
        case cJSON_Number:
            out->value_int = sub_json->valueint;
            out->value_int64 = to_int64(sub_json->valuedouble);
            break;
        case cJSON_String: {
            const char *text = sub_json->valuestring != nullptr ? sub_json->valuestring : "";
            size_t len = strnlen(text, MAX_JSON_CONTENT_STRING_LEN);
            if (len + 1 > MAX_JSON_CONTENT_STRING_LEN) {
                dlog_print(DLOG_ERROR, "len > MAX_JSON_CONTENT_STRING_LEN [%s][%d]\r\n", site.func, site.line);
                return -1;
            }
            std::memcpy(out->value_string, text, len + 1);
            break;
        }
        case cJSON_Array:
            out->array = const_cast<cJSON *>(sub_json);
            break;
        case cJSON_Object:
            out->object = const_cast<cJSON *>(sub_json);
            break;
        default:
            break;
    }
    return 0;
}

JsonTree parse_bounded(const char *text, size_t len, const char **fail_at) {
    size_t deep = nesting_overflow(text, len);
    if (deep < len) {
        if (fail_at != nullptr) *fail_at = text + deep;
        return nullptr;
    }
    const char *end = nullptr;
    JsonTree root(cJSON_ParseWithLengthOpts(text, len, &end, 0));
    if (!root && fail_at != nullptr) {
        // The end pointer is this call's own error position; cJSON's global
        // one may belong to another thread's parse.
        *fail_at = (end != nullptr && end >= text && end <= text + len) ? end : text;
    }
    return root;
}

JsonTree parse(const char *text, size_t max_len, LogSite site) {
    // Not terminated within its bound: nothing of it can be printed.
    size_t len = text != nullptr ? strnlen(text, max_len) : max_len;
    const char *at = "";
    JsonTree root;
    if (len < max_len) {
        at = text;
        root = parse_bounded(text, len, &at);
    }
    if (!root) dlog_print(DLOG_ERROR, "Error before: [%s] [%s][%d]\r\n", at, site.func, site.line);
    return root;
}

bool add_item(cJSON *parent, const char *key, cJSON *item) {
    if (parent == nullptr || item == nullptr) {
        cJSON_Delete(item);
        return false;
    }
    bool ok = key != nullptr ? cJSON_AddItemToObject(parent, key, item) : cJSON_AddItemToArray(parent, item);
    if (!ok) cJSON_Delete(item);
    return ok;
}

bool add_number(cJSON *parent, const char *key, double value) {
    return add_item(parent, key, cJSON_CreateNumber(value));
}

bool add_string(cJSON *parent, const char *key, const char *value) {
    return add_item(parent, key, cJSON_CreateString(value));
}

Builder &Builder::item(const char *key, cJSON *item) {
    if (!ok_) {
        cJSON_Delete(item);
    } else {
        ok_ = add_item(root_.get(), key, item);
    }
    return *this;
}

JsonTree Builder::take() {
    if (!ok_) root_.reset();
    return std::move(root_);
}

char *Builder::print() const { return ok_ ? cJSON_Print(root_.get()) : nullptr; }

}  // namespace zarvo_json
