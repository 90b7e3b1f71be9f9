// Registration and the gateway-address request.
#ifndef ZARVO_OPENAPI_OPENAPI_REG_H
#define ZARVO_OPENAPI_OPENAPI_REG_H

#include <cjson/cJSON.h>

#include "zarvo/openapi/openapi_para.h"
#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

// Registers the device; stores device_token, unified_id and platform_type in
// para, each as soon as it is read (a later failure keeps the earlier ones).
// 0 when all three were stored, else -1.
ZARVO_API int zarvo_openapi_reg(openapi_para *para);

// Asks for the gateway address; stores server_addr and server_port in para.
// 0 when both were stored, else -1.
ZARVO_API int zarvo_openapi_get_zarvo_addr(openapi_para *para);

// Request builders: *json receives the printed text (free with cJSON_free).
int zarvo_openapi_pack_reg(openapi_para *para, char **json);
int zarvo_openapi_pack_get_zarvo_addr(openapi_para *para, char **json);

// Answer readers, one member each; 0 or -1. A text that does not fit its
// field with the terminator is refused.
int zarvo_openapi_rsp_token_get(openapi_para *para, cJSON *answer);
int zarvo_openapi_rsp_unified_id_get(openapi_para *para, cJSON *answer);
int zarvo_openapi_rsp_zarvo_platform_type_get(openapi_para *para, cJSON *answer);
int zarvo_openapi_rsp_server_ip_get(openapi_para *para, cJSON *answer);
// "serverPort" is a decimal text; its value is truncated to 16 bits.
int zarvo_openapi_rsp_server_port_get(openapi_para *para, cJSON *answer);

ZARVO_EXTERN_C_END

#endif
