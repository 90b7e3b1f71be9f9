// The platform parameters: identity, credentials, platform address, gateway
// address and link kind. One static record for the run, refreshed from the
// host tables at the start of every connection attempt and completed by the
// registration and gateway-address answers; every platform request, the
// gateway link and the login read it.
//
// No lock guards the record: only the supervisor's set-up and the
// registration and address answers write it, everyone else reads.
#ifndef ZARVO_OPENAPI_OPENAPI_PARA_H
#define ZARVO_OPENAPI_OPENAPI_PARA_H

#include <stdint.h>

#include "zarvo/openapi/openapi_config.h"
#include "zarvo/platform_para.h"
#include "zarvo_export.h"
#include "zarvo_host.h"

ZARVO_EXTERN_C_BEGIN

// The library's record; never null.
ZARVO_API openapi_para *zarvo_get_openapi_para_addr(void);

// Refreshes para from the host's platform_conf, basic_info and network
// tables; token, unified id and platform type are taken over only when the
// host's record says registered = 1, otherwise they keep their values.
// 0, or -1 after a log line (missing slot, text longer than its field).
ZARVO_API int zarvo_openapi_init_para(openapi_para *para);

ZARVO_EXTERN_C_END

#endif
