// The platform's upgrade command (request 4097) and the upgrade reports to
// the platform (request 2049). The download itself runs on the upgrade
// thread of upgrade/upgrade_driver.*; zarvo_upgrade_ret and
// zarvo_notice_upgrade_state are declared in include/zarvo_upgrade.h.
#ifndef ZARVO_COMMANDS_UPGRADE_CMD_H
#define ZARVO_COMMANDS_UPGRADE_CMD_H

#include <cjson/cJSON.h>

#include "zarvo/handle.h"
#include "zarvo_export.h"

// "request" of the upgrade report.
#define ZARVO_UPGRADE_REPORT_REQUEST 2049
// Longest report comment, terminator excluded.
#define ZARVO_UPGRADE_COMMENT_MAX 127

extern "C" {

// Stores the command's parameters in h->upgrade and starts the upgrade
// thread. 0 when the thread was started; -1 for a missing or mistyped
// member, a failed copy or a failed thread start, and while an upgrade
// thread still runs (then answered with result -1, nothing stored).
ZARVO_API int zarvo_upgrade(cJSON *request_params, zarvo_handle *handle);

}  // extern "C"

#endif
