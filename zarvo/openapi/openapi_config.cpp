// The static camera-settings record.
#include "zarvo/openapi/openapi_config.h"

namespace {

openapi_config gs_openapi_config;

}  // namespace

extern "C" {

ZARVO_API openapi_config *zarvo_openapi_get_online_conf_addr(void) { return &gs_openapi_config; }

}  // extern "C"
