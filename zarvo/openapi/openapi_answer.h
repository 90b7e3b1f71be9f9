// Typed member access on parsed platform answers and the checks every answer
// passes before a request reads its members.
#ifndef ZARVO_OPENAPI_OPENAPI_ANSWER_H
#define ZARVO_OPENAPI_OPENAPI_ANSWER_H

#include <cjson/cJSON.h>

#include "zarvo/json.h"
#include "zarvo_export.h"

// Request kinds; each answer must carry its kind's "msgType".
#define OPENAPI_KIND_REG 0
#define OPENAPI_KIND_GET_ZARVO_ADDR 1
#define OPENAPI_KIND_GET_ONLINE_CONF 2
#define OPENAPI_KIND_SET_ONLINE_CONF 3
#define OPENAPI_KIND_UPDATE_VERSION 4
#define OPENAPI_KIND_PUSH_ALARM 5
#define OPENAPI_KIND_PUSH_NOTIFICATION 6

ZARVO_EXTERN_C_BEGIN

// zarvo_get_json_content for platform answers: the same checks and results,
// except that a missing member is an error line ("get sub_json err!").
ZARVO_API int zarvo_openapi_get_json_content(cJSON *object, const char *key, int type, json_content *out);

// "errorCode" must be a string beginning with the digit zero.
int zarvo_openapi_rsp_errcheck(cJSON *answer);
// "msgType" must be a string naming the answer of the request kind.
int zarvo_openapi_rsp_typecheck(cJSON *answer, int kind);
// The error check, then the type check; 0 or -1.
ZARVO_API int zarvo_openapi_rsp_check(cJSON *answer, int kind);

ZARVO_EXTERN_C_END

#endif
