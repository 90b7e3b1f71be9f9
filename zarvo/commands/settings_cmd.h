// Settings commands (request 1793): rotation, live resolution, on-screen
// display, detection and picture parameters. Each handler checks the members
// of params, fills the host records and hands them to the mpp and alarm
// slots.
//
// Handlers have the command-table shape int (cJSON *params, zarvo_handle *h):
// params is "requestParams" (or "msgContent" when the command has none); the
// tree belongs to the dispatcher. They run on the dispatch thread.
#ifndef ZARVO_COMMANDS_SETTINGS_CMD_H
#define ZARVO_COMMANDS_SETTINGS_CMD_H

#include <cjson/cJSON.h>

#include "zarvo/handle.h"
#include "zarvo_export.h"
#include "zarvo_records.h"

extern "C" {

// 1793/23: "value" 180 toggles flip and mirror; other values change nothing.
// No answer. -1 when "value" or a picture slot is missing.
ZARVO_API int zarvo_msg_set_rotation(cJSON *params, zarvo_handle *h);
// 1793/30: applies "value" and sends the plain-text resolution notice
// (DevIpCamCmd type 3). -1 for a missing or unknown value.
ZARVO_API int zarvo_msg_set_live_resolution(cJSON *params, zarvo_handle *h);
// 1793/1007: applies the OSD settings and answers with the generic answer
// (0, -1, or -5 when the host has no set_osd). -1 when refused.
ZARVO_API int zarvo_set_osd(cJSON *params, zarvo_handle *h);
// 1793/1011: applies each group present ("motionDetect",
// "intrusionDetection", "crossBorderDetection", "imageDisplay") and answers
// with the generic answer; returns 0.
ZARVO_API int zarvo_set_dev_para(cJSON *params, zarvo_handle *h);

// One group each: 0, -1 for a missing member or a host -1, or the last host
// call's own value. A missing enable or area slot ends the group with 0.
ZARVO_API int zarvo_set_dev_para_md(zarvo_handle *h, cJSON *params);
ZARVO_API int zarvo_set_dev_para_id(zarvo_handle *h, cJSON *params);
ZARVO_API int zarvo_set_dev_para_cd(zarvo_handle *h, cJSON *params);
ZARVO_API int zarvo_set_dev_para_ips(zarvo_handle *h, cJSON *params);

}  // extern "C"

#endif
