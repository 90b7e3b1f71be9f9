// Entry points of the platform's JSON commands, which reach the device in
// DevAppCmd and DevIpCamCmd messages, and the envelope that every command
// text carries. Called on the dispatch thread with the decoded message; the
// message stays owned by the caller.
//
// A command that is malformed in any way is logged and dropped without an
// answer; the session goes on.
#ifndef ZARVO_COMMANDS_ENVELOPE_H
#define ZARVO_COMMANDS_ENVELOPE_H

#include <cjson/cJSON.h>

#include "zarvo/handle.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

// Envelope values.
#define ZARVO_REQUEST_QUERY 1792
#define ZARVO_REQUEST_SETTING 1793
#define ZARVO_REQUEST_LIVE 1815
#define ZARVO_REQUEST_UPLOAD_LOG 4100

// Registers zarvo_parse_dev_app and zarvo_parse_dev_ipc as the dispatch
// thread's handlers of DevAppCmd and DevIpCamCmd. Called once at start-up,
// before the dispatch thread runs. 0, or -1 when the routing table refused.
int zarvo_register_command_dispatcher(void);

extern "C" {

// Handles a DevAppCmd: types 0, 8 and 9 need nothing, 33 is a JSON command.
// The handler's result; -1 (logged) for other types or a message without
// its DevAppCmd. Keeps heap copies of the message's ids and its type in h.
ZARVO_API int zarvo_parse_dev_app(ZARVOMessage *msg, zarvo_handle *h);
// Handles a DevIpCamCmd: 13 the reply to a log upload, 14 the platform time;
// other types are ignored (0).
ZARVO_API int zarvo_parse_dev_ipc(ZARVOMessage *msg, zarvo_handle *h);

// The JSON command of a DevAppCmd of type 33: reads the envelope into
// h->cmd and runs the command table. The table's result (1 when no row
// matched), or -1 for a malformed envelope.
ZARVO_API int zarvo_parse_appcmd_msg(DevAppCmd *cmd, zarvo_handle *h);
// Reads "msgSession", "msgSequence", "msgTimeStamp" into out, one by one;
// -1 at the first missing or non-number member.
ZARVO_API int zarvo_msg_info_get(cJSON *root, msg_info *out);
// "msgCategory" must be the string "camera", exactly. 0 or -1.
ZARVO_API int zarvo_msg_category_check(cJSON *root);

// DevIpCamCmd 13: hands "msgContent"."response" to the host's
// dlog_upload_success_confirm. 1 when read, -1 for a malformed text.
ZARVO_API int zarvo_parse_ipc_cmd_log_reply_msg(DevIpCamCmd *cmd, zarvo_handle *h);
// DevIpCamCmd 14: sets the clock through the host's set_time from
// "msgTimeStamp" (ms since 1970) of a text whose "msgCategory" is "zarvo".
// The slot's result (0 without the slot), or -1 for a malformed text.
ZARVO_API int zarvo_parse_ipc_cmd_log_get_time_msg(DevIpCamCmd *cmd, zarvo_handle *h);

}  // extern "C"

#endif
