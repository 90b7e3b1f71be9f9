// Message reception during a session: the dispatch thread reads every frame
// from the gateway and routes it by message type; the ping thread keeps the
// link alive. Both are started once by the supervisor and park while the
// handle's link_broken is 1.
#ifndef ZARVO_DISPATCH_H
#define ZARVO_DISPATCH_H

#include <stdint.h>

#include <atomic>

#include "zarvo/fifo.h"
#include "zarvo/handle.h"
#include "zarvo/login.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

// Pause after each handled message (caps reception at ten a second).
#define ZARVO_DISPOSE_PAUSE_MS 100

// Argument of the dispatch thread, shared with the sender thread. The thread
// runs while run is 1.
struct zarvo_thread_arg {
    std::atomic<uint32_t> run;
    zarvo_handle *handle;
    zarvo_send_area *send;
};

// Argument of the ping thread: it pings every *ping_pong_span seconds while
// active is 1, and returns once stop is non-zero.
struct zarvo_ping_arg {
    std::atomic<uint32_t> active;
    zarvo_send_area *send;
    std::atomic<uint32_t> *ping_pong_span;
    std::atomic<uint32_t> stop;
};

// Handler of one message type: 0 when handled. msg stays the caller's.
typedef int (*zarvo_message_handler)(ZARVOMessage *msg, zarvo_handle *h);

// Routes DevAppCmd and DevIpCamCmd to handler: the command dispatcher,
// which sits above the session, registers itself here at start-up, before
// the dispatch thread runs. A message of a type whose handler is not set is
// refused like one of an unknown type. 0; -1 for any other type (the
// dispatch thread serves those itself).
int zarvo_set_message_handler(ZARVOMessage__MessageType type, zarvo_message_handler handler);

extern "C" {

// Decodes the frame, frees its buffer (in->data is null afterwards) and calls
// the handler of its message type. The handler's result; -1 (logged) when
// the frame does not decode or the type has no handler.
ZARVO_API int zarvo_parse_msg(zarvo_buf_recv *in, zarvo_handle *h);

// Handlers: a DevLoginResp or DevServerCmd during a session needs nothing;
// a PONG records its id in last_pong_id. All return 0.
ZARVO_API int zarvo_parse_dev_login_resp(ZARVOMessage *msg, zarvo_handle *h);
ZARVO_API int zarvo_parse_dev_server(ZARVOMessage *msg, zarvo_handle *h);
ZARVO_API int zarvo_parse_pong(ZARVOMessage *msg, zarvo_handle *h);

// The dispatch thread; arg is a zarvo_thread_arg. A read failure or three
// ping periods without a frame end the session (zarvo_session_break).
ZARVO_API void *zarvo_dispose_msg_proc(void *arg);
// The ping thread; arg is a zarvo_ping_arg. Pings go through the outgoing
// queue (zarvo_buf_send_data).
ZARVO_API void *zarvo_ping_proc(void *arg);

}  // extern "C"

#endif
