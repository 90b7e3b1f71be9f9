// Commands that act on the device as a whole: reboot, SD-card formatting,
// the live switch, the LTE-module hand-off and the log upload on request.
// Handlers of the command table (see command_table.h); the log upload,
// location report and platform-time request the host may also start are
// declared in zarvo_device_control.h.
#ifndef ZARVO_COMMANDS_DEVICE_CONTROL_H
#define ZARVO_COMMANDS_DEVICE_CONTROL_H

#include <cjson/cJSON.h>

#include "zarvo/handle.h"
#include "zarvo_device_control.h"
#include "zarvo_export.h"

// Log transfer reason of an upload the platform asked for.
#define ZARVO_LOG_TRANS_REASON_REQUEST 1
// Push-notification event id of a finished SD-card format.
#define ZARVO_EVENT_ID_SD_FORMAT 1

extern "C" {

// 1793/1013: answers the host's reset_device result (0 on success), or -1
// when a reset is already under way or a slot is missing; returns the answer.
ZARVO_API int zarvo_reboot(cJSON *params, zarvo_handle *h);
// 1793/1014: answers 0, formats, then pushes the format result as an event
// notification; answers -1 without format_sd. Returns 0.
ZARVO_API int zarvo_format_sd(cJSON *params, zarvo_handle *h);
// 1815/-1: sets the live status to "value" (1 on, other off). No answer;
// -1 when "value" is missing.
ZARVO_API int zarvo_set_live_on_off(cJSON *params, zarvo_handle *h);
// 4099/0: hands the FTP parameters to the host's lte_ota_platfrom_intf. No
// answer; -1 (no host call) when a member is missing, of the wrong type or
// longer than its field.
ZARVO_API int zarvo_ftp_upgrade_lte_module(cJSON *params, zarvo_handle *h);
// 4100/0: reads the host's log with dlog_upload_read and uploads it as the
// answer to this command. Returns 0.
ZARVO_API int zarvo_req_upload_log(cJSON *params, zarvo_handle *h);

}  // extern "C"

#endif
