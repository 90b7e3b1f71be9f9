// One member of a parsed JSON object, as delivered by the typed member
// getters of the platform API client and the command envelope.
#ifndef ZARVO_OPENAPI_JSON_CONTENT_H
#define ZARVO_OPENAPI_JSON_CONTENT_H

#include <cjson/cJSON.h>
#include <stdint.h>

// A string member must fit with its terminator: 511 characters at most.
#define MAX_JSON_CONTENT_STRING_LEN 512

// A plain local of the caller; a getter writes only the part that matches
// the requested type. array and object point into the parsed tree and stay
// valid only as long as it does.
typedef struct json_content {
    int32_t value_int;
    int64_t value_int64;
    char value_string[MAX_JSON_CONTENT_STRING_LEN];
    cJSON *array;
    cJSON *object;
} json_content;

#endif
