// The signed form body of a platform request.
//
// The signature is the upper-case hexadecimal MD5 of
//   access_secret "accessKey=" access_key "jsonObject=" json
// and the body is
//   "accessKey=" access_key "&jsonObject=" json "&signature=" signature
// with the JSON text standing in the body exactly as signed (no URL encoding).
#ifndef ZARVO_OPENAPI_OPENAPI_SIGN_H
#define ZARVO_OPENAPI_OPENAPI_SIGN_H

#include "zarvo/openapi/openapi_para.h"
#include "zarvo_export.h"

// Form body of one request, terminator included.
#define OPENAPI_BODY_BUF_LEN 5120
// Signature input, terminator included.
#define OPENAPI_SIGN_BUF_LEN 1024
// 32 hexadecimal digits and a terminator.
#define OPENAPI_SIGN_LEN 33

ZARVO_EXTERN_C_BEGIN

// Writes the signature of json to out (OPENAPI_SIGN_LEN bytes). 0, or -1 when
// an argument is null or the signature input would not fit
// OPENAPI_SIGN_BUF_LEN bytes. Not exported: its name lacks a library prefix.
int pelko_openapi_getsign(openapi_para *para, const char *json, char *out);

// Fills body (OPENAPI_BODY_BUF_LEN bytes) with the signed form of json. 0, or
// -1 when an argument is null, signing fails or the body would not fit.
ZARVO_API int zarvo_openapi_pack_body(openapi_para *para, char *body, const char *json);

ZARVO_EXTERN_C_END

#endif
