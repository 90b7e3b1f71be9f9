// The platform parameters: identity, credentials, platform address, gateway
// address and link kind. One static record for the run, refreshed from the
// host tables at the start of every connection attempt and completed by the
// registration and gateway-address answers; every platform request, the
// gateway link and the login read it.
//
// The supervisor builds each refresh in a record of its own and publishes it
// whole (zarvo_openapi_para_publish); every other thread copies out what it
// needs (zarvo_openapi_para_copy, zarvo_openapi_para_device_id). Both take
// the record's lock, so no reader sees a half-written record.
#ifndef ZARVO_OPENAPI_OPENAPI_PARA_H
#define ZARVO_OPENAPI_OPENAPI_PARA_H

#include <stdint.h>

#include "zarvo/openapi/openapi_config.h"
#include "zarvo/platform_para.h"
#include "zarvo_export.h"
#include "zarvo_host.h"

ZARVO_EXTERN_C_BEGIN

// The library's published record; never null. Reading or writing it through
// this pointer bypasses the lock: the library itself goes through the copy
// and publish functions below.
ZARVO_API openapi_para *zarvo_get_openapi_para_addr(void);

// Refreshes para from the host's platform_conf, basic_info and network
// tables; token, unified id and platform type are taken over only when the
// host's record says registered = 1, otherwise they keep their values.
// 0, or -1 after a log line (missing slot, text longer than its field); a
// failed refresh leaves para unchanged. The refresh is built aside and
// stored whole (under the lock when para is the published record).
ZARVO_API int zarvo_openapi_init_para(openapi_para *para);

ZARVO_EXTERN_C_END

#ifdef __cplusplus
// A copy of the published record, taken under its lock.
void zarvo_openapi_para_copy(openapi_para *out);
// Replaces the published record with *in under its lock, all but the fields
// the host writes there (head block and wifi_ssid).
void zarvo_openapi_para_publish(const openapi_para *in);
// Copy para into *out, or *in into para; under the lock when para is the
// published record. A request that completes a caller's record works on a
// copy and stores it back this way.
void zarvo_openapi_para_load(const openapi_para *para, openapi_para *out);
void zarvo_openapi_para_store(openapi_para *para, const openapi_para *in);
// Takes the fields the host writes in the published record (head block and
// wifi_ssid) into para, under the lock; a record of the library's own picks
// up what the host wrote since it was copied.
void zarvo_openapi_para_take_host_fields(openapi_para *para);
// The published device id ("" before the first set-up), copied under the lock.
void zarvo_openapi_para_device_id(char (&out)[OPENAPI_DEVICE_ID_LEN + 1]);

// A working copy of a caller's record, stored back whole when it goes out
// of scope: what a request completes appears at once or not at all to
// readers of the published record.
class OpenapiParaWork {
public:
    explicit OpenapiParaWork(openapi_para *target) : target_(target) { zarvo_openapi_para_load(target, &work_); }
    ~OpenapiParaWork() { zarvo_openapi_para_store(target_, &work_); }
    OpenapiParaWork(const OpenapiParaWork &) = delete;
    OpenapiParaWork &operator=(const OpenapiParaWork &) = delete;

    openapi_para *get() { return &work_; }

private:
    openapi_para *target_;
    openapi_para work_;
};
#endif

#endif
