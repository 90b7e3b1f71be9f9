// The upgrade command's handler, implemented by the upgrade driver
// (upgrade/upgrade_driver.cpp), which builds on the command helpers; the
// table reaches it through this declaration alone.
#ifndef ZARVO_COMMANDS_UPGRADE_CMD_H
#define ZARVO_COMMANDS_UPGRADE_CMD_H

#include <cjson/cJSON.h>

#include "zarvo/handle.h"
#include "zarvo_export.h"

extern "C" ZARVO_API int zarvo_upgrade(cJSON *request_params, zarvo_handle *handle);

#endif
