// Gateway login and frame reception: the DevLoginReq/DevLoginResp exchange
// that opens a session, and the reader of one incoming frame that the login
// and the dispatch thread share.
#ifndef ZARVO_LOGIN_H
#define ZARVO_LOGIN_H

#include <stdint.h>

#include <atomic>

#include "zarvo/frame.h"
#include "zarvo/handle.h"
#include "zarvo/platform_para.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"
#include "zarvo_gateway_settings.h"

// How long the login waits for the gateway's answer.
#define ZARVO_LOGIN_RESP_TIMEOUT_S 5
// Longest user name taken from the start of openapi_para.
#define ZARVO_LOGIN_USER_NAME_LEN 32

// One received frame: len bytes of an encoded message in data, followed by a
// 0 byte. The reader allocates data (len + 1 bytes); the consumer frees it.
struct zarvo_buf_recv {
    uint32_t len;
    uint8_t *data;
};

extern "C" {

// Reads one frame from h's link, waiting at most seconds + microseconds for
// it to start and as long again for the rest. 0 with out filled; -1 (logged)
// on a time-out, a read failure or a length above GET_MSG_BUF_LEN.
ZARVO_API int zarvo_get_msg(unsigned seconds, unsigned microseconds, zarvo_handle *h, zarvo_buf_recv *out);

// Fills req from p and h (strings point into p, the product secret into a
// buffer of the calling thread) and points h->device_mac and h->device_id at
// p's texts. req stays valid until the thread's next call. Returns 0.
ZARVO_API int zarvo_pack_login(DevLoginReq *req, zarvo_handle *h, openapi_para *p);

// Logs the device in: the request built from h and p is sent and answered on
// link, the answer's login state is stored in h. 0 when the gateway accepted
// the login, -1 otherwise (logged). Call while no other thread reads link.
ZARVO_API int zarvo_login(zarvo_handle *h, openapi_para *p, zarvo_handle *link);

}  // extern "C"

// zarvo_get_msg with a millisecond bound that gives up quietly (-2) as soon
// as *abort is non-zero (abort may be null); the wait notices it within a
// second. 0, -1 (logged) or -2.
int zarvo_get_msg_until(uint64_t timeout_ms, zarvo_handle *h, zarvo_buf_recv *out, const std::atomic<uint32_t> *abort);

#endif
