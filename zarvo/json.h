// The library's JSON toolkit: owners of cJSON trees and printed texts, the
// bounded parse, the typed member getter and the builder of objects, arrays,
// numbers and strings. Command answers, device texts and platform requests
// all go through it. No shared state; any thread.
#ifndef ZARVO_JSON_H
#define ZARVO_JSON_H

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "zarvo_export.h"

// A string member must fit with its terminator: 511 characters at most.
#define MAX_JSON_CONTENT_STRING_LEN 512

// Deepest nesting of objects and arrays accepted in a parsed text. Real
// texts nest about eight levels; the bound keeps cJSON's recursive parse,
// print and delete well inside a thread's stack.
#define ZARVO_JSON_NESTING_LIMIT 32

// One member of a parsed JSON object, as the typed getter delivers it. A plain
// local of the caller; the getter writes only the part that matches the
// requested type. array and object point into the parsed tree and stay valid
// only as long as it does.
typedef struct json_content {
    int32_t value_int;
    int64_t value_int64;
    char value_string[MAX_JSON_CONTENT_STRING_LEN];
    cJSON *array;
    cJSON *object;
} json_content;

extern "C" {

// Looks key up in object (null finds nothing) and checks its type, a cJSON
// type code: 8 number (value_int, saturated at the 32-bit limits, and
// value_int64, truncated toward zero and saturated at the 64-bit limits),
// 16 string (value_string; 511 characters at most), 32 array (array),
// 64 object (object), 0 boolean (returns 1 for true, 0 for false; out is not
// used). 0, or -1 after a log line (a missing member logs at debug level);
// out may be null only for type 0.
ZARVO_API int zarvo_get_json_content(const cJSON *object, const char *key, int type, json_content *out);

}  // extern "C"

namespace zarvo_json {

struct JsonTreeDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
struct JsonTextDeleter {
    void operator()(char *text) const { cJSON_free(text); }
};

// Owners of a cJSON tree and of a text printed by cJSON.
using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;
using JsonText = std::unique_ptr<char, JsonTextDeleter>;

// The function and line a log line names: the caller's, passed through
// ZARVO_JSON_SITE so that shared code logs on its caller's behalf.
struct LogSite {
    const char *func;
    int line;
};
#define ZARVO_JSON_SITE (zarvo_json::LogSite{__func__, __LINE__})

// How a getter reports a member that is not there: the level and the format,
// which ends in " [%s][%d]\r\n" and whose first conversion is a %s for the key
// when names_key is set.
struct MissingMember {
    int level;
    const char *format;
    bool names_key;
};

// The typed getter behind zarvo_get_json_content, logging at site and
// reporting a missing member as missing says.
int get_member(const cJSON *object, const char *key, int type, json_content *out, MissingMember missing,
               LogSite site);

// Parses len bytes of text that hold no terminator before their end. A text
// nested deeper than ZARVO_JSON_NESTING_LIMIT is refused. On failure
// *fail_at (when not null) points into text where parsing stopped.
JsonTree parse_bounded(const char *text, size_t len, const char **fail_at);

// Parses a text that ends within max_len bytes (null or unterminated counts
// as malformed). A text that does not parse, or nests too deep, logs
// "Error before: [%s]" at site with the text from the failing spot on, and
// gives null.
JsonTree parse(const char *text, size_t max_len, LogSite site);

// Adds item to parent: under key into an object, or at the end of an array
// when key is null. false, with item deleted, when the parent is null, the
// item is null or it could not be added; on success the parent owns it.
bool add_item(cJSON *parent, const char *key, cJSON *item);
bool add_number(cJSON *parent, const char *key, double value);
bool add_string(cJSON *parent, const char *key, const char *value);

// Builds one object or array member by member; the first failure sticks, so
// a sequence of adds needs one check at the end.
class Builder {
public:
    static Builder object() { return Builder(cJSON_CreateObject()); }
    static Builder array() { return Builder(cJSON_CreateArray()); }

    // created() is false when the root itself could not be allocated.
    bool created() const { return root_ != nullptr; }
    // False once the root or any member failed.
    bool ok() const { return ok_; }

    Builder &item(const char *key, cJSON *item);
    Builder &number(const char *key, double value) { return item(key, cJSON_CreateNumber(value)); }
    Builder &string(const char *key, const char *value) { return item(key, cJSON_CreateString(value)); }

    // The root, still owned by the builder (null when not created).
    cJSON *get() const { return root_.get(); }
    // The root, or null (and freed) when any step failed.
    JsonTree take();
    // The text printed with cJSON_Print (free with cJSON_free), or null when
    // any step failed.
    char *print() const;

private:
    explicit Builder(cJSON *root) : root_(root), ok_(root != nullptr) {}

    JsonTree root_;
    bool ok_;
};

}  // namespace zarvo_json

#endif
