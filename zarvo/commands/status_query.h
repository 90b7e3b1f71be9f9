// Status queries (request 1792): SD card, recording list, on-screen display,
// detection and picture parameters, encoder settings. Each handler reads the
// host through its slots and queues its own answer; none uses the generic
// answer.
//
// Handlers have the command-table shape int (cJSON *params, zarvo_handle *h):
// params is "requestParams" (or "msgContent" when the command has none, or
// null for the rows that take no arguments); the tree belongs to the
// dispatcher and is deleted when the handler returns. They run on the
// dispatch thread.
#ifndef ZARVO_COMMANDS_STATUS_QUERY_H
#define ZARVO_COMMANDS_STATUS_QUERY_H

#include <cjson/cJSON.h>
#include <stdint.h>

#include "zarvo/handle.h"
#include "zarvo_export.h"
#include "zarvo_records.h"

extern "C" {

// 1792/85: answers with a DevIpCamCmd type 2; 0, or -1 when no answer could
// be built.
ZARVO_API int zarvo_get_sd_info(cJSON *params, zarvo_handle *h);
// 1792/1001: lists recordings between "startDateTime" and "endDateTime"
// (seconds) and answers in packets of up to 41 entries; -1 when a member is
// missing, the range is reversed or no answer could be built.
ZARVO_API int zarvo_get_record_info(cJSON *params, zarvo_handle *h);
// 1792/1007: answers with the OSD settings; params is not read.
ZARVO_API int zarvo_get_osd(cJSON *params, zarvo_handle *h);
// 1792/1011: answers with the groups named in the "getParams" array; -1 and
// no answer when the array is missing.
ZARVO_API int zarvo_get_para_info(cJSON *params, zarvo_handle *h);
// 1792/1015: answers with the encoder settings of streams 0 and 1; params is
// not read.
ZARVO_API int zarvo_get_venc_info(cJSON *params, zarvo_handle *h);

// Queues one recording-list answer (DevIpCamCmd type 2) carrying data_size
// packet bytes. 0, or -1 when the JSON cannot be built.
ZARVO_API int zarvo_send_record_info(zarvo_handle *h, int response, uint32_t totalPackets, uint32_t currentPacketNo,
                                     uint8_t *data, uint32_t data_size);

// Parameter groups of the 1011 answer. Each builds one object into *out
// (owned by the caller) only after all its host calls succeeded; 0, -5 when
// a needed slot is missing, -1 when the object cannot be made, or the
// failing slot's own code.
ZARVO_API int zarvo_get_para_md(cJSON **out, zarvo_handle *h);
ZARVO_API int zarvo_get_para_id(cJSON **out, zarvo_handle *h);
ZARVO_API int zarvo_get_para_cd(cJSON **out, zarvo_handle *h);
ZARVO_API int zarvo_get_para_ips(cJSON **out, zarvo_handle *h);

}  // extern "C"

#endif
