// The settings exchange is not built yet: a session starts without it.
#include "zarvo/openapi/settings_exchange.h"

extern "C" {

ZARVO_API int zarvo_openapi_set_online_conf(openapi_para *) { return 0; }
ZARVO_API int zarvo_openapi_get_online_conf(openapi_para *) { return 0; }

}  // extern "C"
