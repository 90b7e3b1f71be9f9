// The cloud-plan commands (request 1793): set-cloud-storage (1009) and
// set-cloud-capture (1010). Each reads the plan from "requestParams" into a
// copy of the plan record, stores it whole and applies it, then sends the
// generic answer. A missing or mistyped member, an unknown "resolution" or a
// "valueList" that does not parse ends the command with -1 and no answer;
// the plan record is then left as it was.
//
// Handlers of the command table: they run on the dispatch thread.
#ifndef ZARVO_COMMANDS_CLOUD_PLAN_CMD_H
#define ZARVO_COMMANDS_CLOUD_PLAN_CMD_H

#include <cjson/cJSON.h>

#include "zarvo/handle.h"
#include "zarvo_export.h"

// Entries a weekday list is expected to hold at most ("valueListNum").
#define ZARVO_PLAN_WEEK_CNT 7

extern "C" {

ZARVO_API int zarvo_set_cloud_storage(cJSON *params, zarvo_handle *h);
ZARVO_API int zarvo_set_cloud_capture(cJSON *params, zarvo_handle *h);

}  // extern "C"

#endif
