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

#include "zarvo/handle.h"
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

// "msgCategory" of every text the device sends.
#define ZARVO_MSG_CATEGORY "camera"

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

// The device id that texts carry as src_device_id (from the platform
// parameters), or null before they are initialised.
const char *zarvo_cmd_device_id(void);

// The device clock in seconds since 1970, as "msgTimeStamp" of device texts.
double zarvo_cmd_timestamp(void);

// Takes the current value of each device counter and advances both by one.
// Safe from any thread; each value is handed out once.
void zarvo_take_device_msg_ids(zarvo_handle *h, int32_t *session, int32_t *sequence);

// Adds item to object under key; on failure (item null or not added) item is
// deleted and false returned, so builders can chain ok = ok && zarvo_json_add(...).
bool zarvo_json_add(cJSON *object, const char *key, cJSON *item);

// Prints root (which stays the caller's), packs it as a DevAppCmd or
// DevIpCamCmd of the given type with data_size bytes at data, wraps it in a
// ZARVOMessage and queues it. 0, or -1 (logged) when printing or packing
// failed or the queue refused it.
int zarvo_send_app_json(const cJSON *root, uint32_t type);
int zarvo_send_ipc_json(const cJSON *root, uint32_t type, const uint8_t *data, uint32_t data_size);
// The same for a text that is not JSON (msg may be null).
int zarvo_send_ipc_text(const char *msg, uint32_t type, const uint8_t *data, uint32_t data_size);

#endif
