// The command table: which handler serves each (request, subRequest) of a
// platform command.
#ifndef ZARVO_COMMANDS_COMMAND_TABLE_H
#define ZARVO_COMMANDS_COMMAND_TABLE_H

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include "zarvo/handle.h"

// Rows of the command table.
#define ZARVO_APP_MSG_RUN_FUN_CNT 23

// A command handler: params is "requestParams" (or "msgContent" in its
// place, or null for the commands that take no arguments), owned by the
// dispatcher and deleted when the handler returns. Runs on the dispatch
// thread. The result is the dispatcher's result; answers are the handler's.
typedef int (*zarvo_dev_app_cmd_fun)(cJSON *params, zarvo_handle *h);

struct zarvo_app_msg_run_fun {
    int32_t request;
    int32_t subRequest;
    zarvo_dev_app_cmd_fun fun;
};

// The rows, in table order; *count receives ZARVO_APP_MSG_RUN_FUN_CNT.
const zarvo_app_msg_run_fun *zarvo_app_msg_run_funs(size_t *count);

// Calls the handler of every row that matches request and subRequest, in
// table order, and returns the last one's result; 1 when no row matches.
int zarvo_run_app_msg(int32_t request, int32_t subRequest, cJSON *params, zarvo_handle *h);

#endif
