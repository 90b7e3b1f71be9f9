// The platform's upgrade command (request 4097): the handler, the upgrade
// thread that prepares the host, downloads and checks the image and hands it
// over, and the reports to the platform.
#ifndef ZARVO_UPGRADE_DRIVER_H
#define ZARVO_UPGRADE_DRIVER_H

#include <cjson/cJSON.h>
#include <stdint.h>

#include "upgrade/upgrade_check.h"
#include "zarvo/commands/upgrade_cmd.h"
#include "zarvo/handle.h"
#include "zarvo_export.h"
#include "zarvo_upgrade.h"

// "request" of the upgrade report.
#define ZARVO_UPGRADE_REPORT_REQUEST 2049
// Report statuses.
#define ZARVO_UPGRADE_STATUS_DOWNLOADED 1
#define ZARVO_UPGRADE_STATUS_FAILED 10
#define ZARVO_UPGRADE_STATUS_INSTALLED 11
// Longest device id the issue command's one-byte length can carry.
#define ZARVO_UPGRADE_DEVICE_ID_MAX 210
// Longest report comment, terminator excluded.
#define ZARVO_UPGRADE_COMMENT_MAX 127

extern "C" {

// zarvo_upgrade (declared in zarvo/commands/upgrade_cmd.h) stores the
// command's parameters in h->upgrade and starts the upgrade thread. 0 when
// the thread was started; -1 for a missing or mistyped member, a failed
// copy, a failed thread start, or while an upgrade thread still runs (then
// answered with result -1 and nothing is stored).
// The upgrade thread's body; 0.
ZARVO_API int zarvo_upgrade_proc(zarvo_handle *handle);

}  // extern "C"

// Builds the issue command frame for the protocol from the parameters and
// the device id into out (at least 48 + ZARVO_UPGRADE_DEVICE_ID_MAX bytes).
// The frame length, or 0 when the device id is missing or longer than
// ZARVO_UPGRADE_DEVICE_ID_MAX bytes.
u32 zarvo_upgrade_build_command(const zarvo_upgrade_para *para, const char *device_id, u8 *out);

// True while an upgrade thread runs.
bool zarvo_upgrade_running(void);

#endif
