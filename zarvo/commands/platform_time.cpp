// The platform-time request; the answer is handled with the other texts the
// platform sends unasked for (envelope.cpp).
#include "zarvo/commands/platform_time.h"

#include "zarvo/commands/answer.h"
#include "zarvo/json.h"
#include "zarvo_device_control.h"
#include "zarvo_log.h"

extern "C" ZARVO_API int zarvo_get_zarvo_platform_time(void) {
    // Before the first registration there is no device id to send from: the
    // request is dropped like any text queued while the link is down, and
    // takes no counter values.
    if (zarvo_cmd_device_id().get() == nullptr) {
        DLOG(DLOG_WARNING, "zarvo_get_zarvo_platform_time while not registered, dropped [%s][%d]\r\n");
        return 0;
    }
    zarvo_json::JsonTree root(cJSON_CreateObject());
    if (!root) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    cJSON *obj = root.get();
    bool ok = zarvo_cmd::add_envelope(obj, zarvo_cmd::kTimeRequestLayout,
                                      zarvo_cmd::next_ids(zarvo_get_zarvo_handle_addr()));
    if (!ok) {
        DLOG(DLOG_ERROR, "cJSON create json_msg error! [%s][%d]\r\n");
        return -1;
    }
    return zarvo_send_ipc_json(obj, ZARVO_IPC_CMD_TYPE_PLATFORM_TIME, nullptr, 0);
}
