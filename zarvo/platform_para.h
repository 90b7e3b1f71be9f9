// The platform parameters record, openapi_para: identity, credentials,
// platform address, gateway address and link kind. Declared below both the
// session and the platform client because both read it: the gateway link
// and the login take the gateway address, link kind and identity from it.
// The library's record and its refresh: zarvo/openapi/openapi_para.h.
#ifndef ZARVO_PLATFORM_PARA_H
#define ZARVO_PLATFORM_PARA_H

#include <stdint.h>

#include "zarvo_export.h"
#include "zarvo_host.h"

// Longest texts the host may hand over, in bytes. Each field copied from the
// host is one byte wider than its limit so that a text of full length still
// ends in a terminator.
#define OPENAPI_PLATFORM_ADDR_LEN 128
#define OPENAPI_ACCESS_KEY_LEN 36
#define OPENAPI_ACCESS_SECRET_LEN 36
#define OPENAPI_COMMENT_LEN 36
#define OPENAPI_DEVICE_ID_LEN 32
#define OPENAPI_MODEL_ID_LEN 32
#define OPENAPI_WIFI_SSID_LEN 152
// Token and unified id: 36 bytes with the terminator, the width the host
// stores them in; a longer answer text is refused.
#define OPENAPI_DEVICE_TOKEN_LEN 36
#define OPENAPI_UNIFIED_ID_LEN 36
// Dotted IPv4 text with its terminator.
#define OPENAPI_SERVER_ADDR_LEN 16

ZARVO_EXTERN_C_BEGIN

struct openapi_config;

typedef struct openapi_para {
    uint8_t head[32];                       // not read by the library
    char wifi_ssid[OPENAPI_WIFI_SSID_LEN];  // written only by the host
    service_iface_info iface;
    char mac_addr[OPENAPI_DEVICE_ID_LEN + 1];  // holds the device id
    char device_id[OPENAPI_DEVICE_ID_LEN + 1];
    char device_model_id[OPENAPI_MODEL_ID_LEN + 1];
    char device_token[OPENAPI_DEVICE_TOKEN_LEN + 1];
    char unified_id[OPENAPI_UNIFIED_ID_LEN + 1];
    char server_addr[OPENAPI_SERVER_ADDR_LEN];
    uint16_t server_port;
    uint32_t platform_type;                             // 1 = encrypted gateway link, other = plain
    char platform_addr[OPENAPI_PLATFORM_ADDR_LEN + 1];  // full URL
    char access_key[OPENAPI_ACCESS_KEY_LEN + 1];        // sent in clear
    char access_secret[OPENAPI_ACCESS_SECRET_LEN + 1];  // only ever hashed
    char comment[OPENAPI_COMMENT_LEN + 1];
    struct openapi_config *openapi_config;  // the settings record (openapi_config.h)
} openapi_para;

ZARVO_EXTERN_C_END

#endif
