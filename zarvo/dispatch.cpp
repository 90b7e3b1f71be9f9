// Dispatch and ping threads, and the routing of received messages.
#include "zarvo/dispatch.h"

#include <pthread.h>

#include <cstdlib>

#include "runtime/clock.h"
#include "zarvo_log.h"

namespace {

// Longest wait of the parked thread between two looks at its run flag.
constexpr unsigned ZARVO_DISPOSE_PARK_WAIT_MS = 1000;

// The routing table, searched in order. The command dispatcher fills the
// two external rows at start-up; each handler is read once per message.
struct message_route {
    ZARVOMessage__MessageType type;
    bool external;  // served above the session, set by zarvo_set_message_handler
    std::atomic<zarvo_message_handler> handler;
};
message_route gs_message_parse_funs[] = {
    {ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp, false, {zarvo_parse_dev_login_resp}},
    {ZARVOMESSAGE__MESSAGE_TYPE__DevServerCmd, false, {zarvo_parse_dev_server}},
    {ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd, true, {nullptr}},
    {ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd, true, {nullptr}},
    {ZARVOMESSAGE__MESSAGE_TYPE__PONG, false, {zarvo_parse_pong}},
};

// Waits while the link is broken, with dispose_parked at 1. The flag is
// cleared under the lock in the same step that finds link_broken at 0, so a
// shutdown never sees the thread parked while it is about to read. false
// when the run flag dropped.
bool park(zarvo_handle *h, const std::atomic<uint32_t> &run) {
    for (;;) {
        pthread_mutex_lock(&h->lock);
        if (h->link_broken == 0) {
            h->dispose_parked = 0;
            pthread_mutex_unlock(&h->lock);
            return true;
        }
        h->dispose_parked = 1;
        if (run != 1) {
            pthread_mutex_unlock(&h->lock);
            return false;
        }
        // Woken when a session starts, so the first command on a new link is
        // read at once.
        zarvo_wait_link_up(h, ZARVO_DISPOSE_PARK_WAIT_MS);
        pthread_mutex_unlock(&h->lock);
    }
}

}  // namespace

int zarvo_set_message_handler(ZARVOMessage__MessageType type, zarvo_message_handler handler) {
    for (message_route &row : gs_message_parse_funs) {
        if (row.type == type && row.external) {
            row.handler = handler;
            return 0;
        }
    }
    return -1;
}

extern "C" {

ZARVO_API int zarvo_parse_msg(zarvo_buf_recv *in, zarvo_handle *h) {
    ZARVOMessage *msg = zarvo_frame_unpack(in->data, in->len);
    std::free(in->data);
    in->data = nullptr;
    in->len = 0;
    if (msg == nullptr) return -1;  // logged by the unpack
    int result = -1;
    for (message_route &row : gs_message_parse_funs) {
        zarvo_message_handler handler = row.handler.load();
        if (row.type == msg->message_type && handler != nullptr) result = handler(msg, h);
    }
    if (result != 0) DLOG(DLOG_ERROR, "zarvo_parse_msg err! [%s][%d]\r\n");
    zarvomessage__free_unpacked(msg, nullptr);
    return result;
}

ZARVO_API int zarvo_parse_dev_login_resp(ZARVOMessage *, zarvo_handle *) { return 0; }

ZARVO_API int zarvo_parse_dev_server(ZARVOMessage *, zarvo_handle *) { return 0; }

ZARVO_API int zarvo_parse_pong(ZARVOMessage *msg, zarvo_handle *h) {
    if (msg->pong != nullptr) h->last_pong_id = msg->pong->id;
    return 0;
}

ZARVO_API void *zarvo_dispose_msg_proc(void *arg) {
    auto *a = static_cast<zarvo_thread_arg *>(arg);
    zarvo_handle *h = a->handle;
    while (a->run == 1) {
        if (!park(h, a->run)) break;
        // Any frame keeps the session; three periods of silence end it.
        uint64_t timeout_ms = 3ull * h->login.ping_pong_span.load() * 1000;
        zarvo_buf_recv frame{0, nullptr};
        int ret = zarvo_get_msg_until(timeout_ms, h, &frame, &h->link_broken);
        if (ret == -2) continue;  // someone else ended the session meanwhile
        if (ret != 0) {
            DLOG(DLOG_ERROR, "zarvo_get_msg err [%s][%d]\r\n");
            zarvo_session_break(h);
            continue;
        }
        zarvo_parse_msg(&frame, h);
        ipc_msleep(ZARVO_DISPOSE_PAUSE_MS);
    }
    // A thread that has ended no longer holds the link.
    pthread_mutex_lock(&h->lock);
    h->dispose_parked = 1;
    pthread_mutex_unlock(&h->lock);
    return nullptr;
}

ZARVO_API void *zarvo_ping_proc(void *arg) {
    auto *a = static_cast<zarvo_ping_arg *>(arg);
    Ping ping = PING__INIT;
    ping.id = 0;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PING;
    msg.ping = &ping;
    while (a->stop == 0) {
        if (a->active != 1) {
            ipc_sleep(1);
            continue;
        }
        zarvo_buf_send_data(&msg, 0);
        uint32_t span = a->ping_pong_span != nullptr ? a->ping_pong_span->load() : 0;
        if (span == 0) span = 1;
        // Slept a second at a time, so that a session end is seen at once and
        // the next session's first Ping is not late.
        for (uint32_t s = 0; s < span && a->active == 1 && a->stop == 0; ++s) ipc_sleep(1);
    }
    return nullptr;
}

}  // extern "C"
