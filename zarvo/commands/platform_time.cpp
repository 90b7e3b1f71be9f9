// The platform-time request; the answer is handled with the other texts the
// platform sends unasked for (envelope.cpp).
#include "zarvo/commands/platform_time.h"

#include "zarvo/commands/answer.h"
#include "zarvo/openapi/openapi_ptr.h"
#include "zarvo_device_control.h"
#include "zarvo_log.h"

extern "C" ZARVO_API int zarvo_get_zarvo_platform_time(void) {
    zarvo_openapi::JsonTree root(cJSON_CreateObject());
    if (!root) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    int32_t session = 0;
    int32_t sequence = 0;
    zarvo_take_device_msg_ids(zarvo_get_zarvo_handle_addr(), &session, &sequence);
    cJSON *obj = root.get();
    bool ok = zarvo_json_add(obj, "msgSession", cJSON_CreateNumber(session));
    ok = ok && zarvo_json_add(obj, "msgSequence", cJSON_CreateNumber(sequence));
    ok = ok && zarvo_json_add(obj, "msgCategory", cJSON_CreateString(ZARVO_MSG_CATEGORY));
    if (!ok) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    return zarvo_send_ipc_json(obj, ZARVO_IPC_CMD_TYPE_PLATFORM_TIME, nullptr, 0);
}
