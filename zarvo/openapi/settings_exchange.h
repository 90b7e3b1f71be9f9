// Camera settings exchange with the platform after each login: the device's
// state is reported, and its settings and weekly plans are fetched.
#ifndef ZARVO_OPENAPI_SETTINGS_EXCHANGE_H
#define ZARVO_OPENAPI_SETTINGS_EXCHANGE_H

#include "zarvo/openapi/openapi_para.h"
#include "zarvo_export.h"

extern "C" {

// Reports the device's settings; 0, or the failing request's result.
ZARVO_API int zarvo_openapi_set_online_conf(openapi_para *para);
// Fetches the camera settings and plans; 0, or the failing request's result.
ZARVO_API int zarvo_openapi_get_online_conf(openapi_para *para);

}  // extern "C"

#endif
