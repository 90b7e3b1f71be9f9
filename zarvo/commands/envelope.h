// Platform commands carried in DevAppCmd and DevIpCamCmd messages.
#ifndef ZARVO_COMMANDS_ENVELOPE_H
#define ZARVO_COMMANDS_ENVELOPE_H

#include "zarvo/handle.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

extern "C" {

// Handlers of the dispatch thread for message types 6 and 7; 0 = handled.
ZARVO_API int zarvo_parse_dev_app(ZARVOMessage *msg, zarvo_handle *h);
ZARVO_API int zarvo_parse_dev_ipc(ZARVOMessage *msg, zarvo_handle *h);

}  // extern "C"

#endif
