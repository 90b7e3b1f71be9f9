// Typed access to the members of a parsed platform command, and the bounded
// parse every command text goes through.
#ifndef ZARVO_COMMANDS_JSON_CONTENT_H
#define ZARVO_COMMANDS_JSON_CONTENT_H

#include <cjson/cJSON.h>
#include <stddef.h>

#include "zarvo/openapi/json_content.h"
#include "zarvo/openapi/openapi_ptr.h"
#include "zarvo_export.h"

// Deepest nesting of objects and arrays accepted in a command text. Real
// commands nest about eight levels; the bound keeps cJSON's recursive parse,
// print and delete well inside the dispatch thread's stack.
#define ZARVO_CMD_JSON_NESTING_LIMIT 32

extern "C" {

// Looks key up in object (null finds nothing) and checks its type, a cJSON
// type code: 8 number (value_int, saturated at the 32-bit limits, and
// value_int64, truncated toward zero and saturated at the 64-bit limits),
// 16 string (value_string; 511 characters at most), 32 array (array),
// 64 object (object), 0 boolean (returns 1 for true, 0 for false; out is not
// used). 0, or -1 after a log line; out may be null only for type 0.
ZARVO_API int zarvo_get_json_content(const cJSON *object, const char *key, int type, json_content *out);

}  // extern "C"

// Parses a command text (null or not terminated within max_len bytes counts
// as malformed). A text that does not parse, or nests deeper than
// ZARVO_CMD_JSON_NESTING_LIMIT, logs "Error before: [%s]" with the text from
// the failing spot on, and gives null.
zarvo_openapi::JsonTree zarvo_cmd_json_parse(const char *text, size_t max_len);

#endif
