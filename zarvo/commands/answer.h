// Carriers of every text the device sends through the gateway: the two
// message packers, the generic answer to a platform command, the device
// counters, and the shared steps "print, pack, wrap, queue".
//
// Every JSON text is printed with cJSON_Print (formatted) and sent with the
// device id as src_device_id and no dst_device_id. Queuing goes through the
// outgoing fifo (zarvo_buf_send_data), so any thread may send.
#ifndef ZARVO_COMMANDS_ANSWER_H
#define ZARVO_COMMANDS_ANSWER_H

#include <cjson/cJSON.h>
#include <stdint.h>

#include "zarvo/commands/device_text.h"
#include "zarvo/handle.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"
#include "zarvo_export.h"

// DevAppCmd type of a JSON command or answer.
#define ZARVO_APP_CMD_TYPE_JSON 33
// DevIpCamCmd types.
#define ZARVO_IPC_CMD_TYPE_UPGRADE 1
#define ZARVO_IPC_CMD_TYPE_QUERY_ANSWER 2
#define ZARVO_IPC_CMD_TYPE_LIVE_RESOLUTION 3
#define ZARVO_IPC_CMD_TYPE_ALARM_EVENT 4
#define ZARVO_IPC_CMD_TYPE_ALARM_PICTURE 9
#define ZARVO_IPC_CMD_TYPE_LOCATION 11
#define ZARVO_IPC_CMD_TYPE_LOG_UPLOAD 12
#define ZARVO_IPC_CMD_TYPE_LOG_REPLY 13
#define ZARVO_IPC_CMD_TYPE_PLATFORM_TIME 14

extern "C" {

// Fill a message the caller initialised (DEV_APP_CMD__INIT /
// DEV_IP_CAM_CMD__INIT); nothing is serialised or copied: the message points
// at the caller's texts and bytes. dst_device_id and msg are left absent when
// null, data when data_size is 0; a DevAppCmd never carries count or id.
// 0, or -1 (logged, only type set) when src_device_id is null.
ZARVO_API int zarvo_pack_dev_app_cmd(DevAppCmd *cmd, uint32_t type, const char *src_device_id,
                                     const char *dst_device_id, const char *msg, const uint8_t *data,
                                     uint32_t data_size);
ZARVO_API int zarvo_pack_dev_ipc_cmd(DevIpCamCmd *cmd, uint32_t type, const char *src_device_id,
                                     const char *dst_device_id, const char *msg, const uint8_t *data,
                                     uint32_t data_size);

// Queues the generic answer to the command in h->cmd: "msgContent"
// {"result", "subResponse", "response"}, "msgSession", "msgSequence",
// "msgTimeStamp" (device clock), "msgCategory". 0, or -1 when it could not be
// built or packed (nothing queued).
ZARVO_API int zarvo_response_platform(int result, zarvo_handle *h);

}  // extern "C"

// The device id that texts carry as src_device_id, copied from the platform
// parameters when the text is sent.
struct ZarvoDeviceId {
    char text[OPENAPI_DEVICE_ID_LEN + 1];
    // The id, or null before the parameters are initialised.
    const char *get() const { return text[0] != '\0' ? text : nullptr; }
};
ZarvoDeviceId zarvo_cmd_device_id(void);

// Prints root (which stays the caller's), packs it as a DevAppCmd or
// DevIpCamCmd of the given type with data_size bytes at data, wraps it in a
// ZARVOMessage and queues it. 0, or -1 (logged) when printing or packing
// failed or the queue refused it.
int zarvo_send_app_json(const cJSON *root, uint32_t type);
int zarvo_send_ipc_json(const cJSON *root, uint32_t type, const uint8_t *data, uint32_t data_size);
// The same for a text that is not JSON (msg may be null).
int zarvo_send_ipc_text(const char *msg, uint32_t type, const uint8_t *data, uint32_t data_size);

#endif
