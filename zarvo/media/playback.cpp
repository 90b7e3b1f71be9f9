// Set-up, push and stop of the playback link.
#include "zarvo/media/playback.h"

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>

#include "runtime/lock.h"
#include "zarvo/login.h"
#include "zarvo/media/rtp.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/openapi/openapi_reg.h"
#include "zarvo_log.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
zarvo_handle gs_playback_handle = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};
#pragma GCC diagnostic pop

// Held by setup, push and stop for their whole call; guards the record,
// gs_playback_para and gs_playback_open.
pthread_mutex_t gs_playback_use_lock = PTHREAD_MUTEX_INITIALIZER;
// The platform parameters the link was opened with: a copy of the main
// record, refreshed by the playback's own address fetches (the main record
// is the supervisor's to write). The login points the record's device texts
// into it, so it outlives the call.
openapi_para gs_playback_para;
// Written under the use lock; read without it by zarvo_playback_is_open.
std::atomic<bool> gs_playback_open{false};

// The link's descriptor while it may be in use, for stop to shut it down
// without the use lock. Cleared under gs_playback_fd_lock before the socket
// is closed, so a shutdown never reaches a descriptor number reused by
// another connection.
pthread_mutex_t gs_playback_fd_lock = PTHREAD_MUTEX_INITIALIZER;
int gs_playback_fd = -1;
// Raised by stop; a set-up in progress gives up at its next attempt.
std::atomic<uint32_t> gs_playback_stop_requested{0};

void publish_fd(int fd) {
    ipc_lock_guard lock(&gs_playback_fd_lock);
    gs_playback_fd = fd;
}

// No worker threads use the record, so both parked flags are raised and the
// shutdown never waits for them. The static record starts with them at 0.
void park_record(zarvo_handle *h) {
    pthread_mutex_lock(&h->lock);
    h->link_broken = 1;
    h->dispose_parked = 1;
    h->sender_parked = 1;
    pthread_mutex_unlock(&h->lock);
}

// Closes the link of either kind (nothing to do when none is open, also
// before the first set-up).
void close_link(zarvo_handle *h) {
    publish_fd(-1);
    park_record(h);
    zarvo_shut_down_ssl(h);
}

// The record as for a new link.
void prepare_record(zarvo_handle *h) {
    park_record(h);
    if (h->tls_initialised == 0) h->net.fd = -1;
    h->mpp_ops = zarvo_get_mpp_ops();
    h->stream.channel_id = ZARVO_PLAYBACK_CHANNEL_ID;
    // A stop ends a connect, handshake or login wait of the set-up.
    h->setup_abort = &gs_playback_stop_requested;
}

int connect_link(zarvo_handle *h) {
    const int ret = zarvo_create_connection(h, &gs_playback_para);
    if (ret == 0) publish_fd(h->net.fd);
    return ret;
}

bool stop_requested() { return gs_playback_stop_requested.load() != 0; }

// One later attempt: the gateway address again, then the connection.
int fetch_and_connect(zarvo_handle *h) {
    if (zarvo_openapi_get_zarvo_addr(&gs_playback_para) != 0 || stop_requested()) return -1;
    return connect_link(h);
}

// Connects, with the retries; 0 when connected.
int connect_with_retries(zarvo_handle *h) {
    int ret = connect_link(h);
    for (int i = 0; ret != 0 && i < ZARVO_PLAYBACK_SETUP_RETRIES && !stop_requested(); ++i) ret = fetch_and_connect(h);
    return ret;
}

// Logs the connected link in, with the retries (each a new connection);
// 0 when logged in.
int login_with_retries(zarvo_handle *h) {
    int ret = zarvo_login(h, &gs_playback_para, h);
    for (int i = 0; ret != 0 && i < ZARVO_PLAYBACK_SETUP_RETRIES; ++i) {
        close_link(h);
        if (stop_requested()) break;
        ret = fetch_and_connect(h);
        if (ret == 0) ret = zarvo_login(h, &gs_playback_para, h);
    }
    return ret;
}

}  // namespace

int zarvo_playback_is_open(void) { return gs_playback_open.load() ? 1 : 0; }

extern "C" {

ZARVO_API int zarvo_playback_setup(void) {
    ipc_lock_guard lock(&gs_playback_use_lock);
    zarvo_handle *h = &gs_playback_handle;
    gs_playback_stop_requested.store(0);
    if (gs_playback_open) {
        close_link(h);
        gs_playback_open = false;
    }
    prepare_record(h);
    zarvo_openapi_para_copy(&gs_playback_para);

    if (connect_with_retries(h) != 0 || login_with_retries(h) != 0) {
        close_link(h);
        DLOG(DLOG_ERROR, "playback setup ssl connect err [%s][%d]\r\n");
        return -1;
    }
    gs_playback_open = true;
    DLOG(DLOG_INFO, "zarvo_playback_setup [%s][%d]\r\n");
    return 0;
}

ZARVO_API int zarvo_playback_push_stream(VideoFrame *frame_with_data, uint32_t time) {
    ipc_lock_guard lock(&gs_playback_use_lock);
    if (!gs_playback_open) {
        DLOG(DLOG_ERROR, "playback link is not open [%s][%d]\r\n");
        return -1;
    }
    return zarvo_send_playback_data(frame_with_data, time, &gs_playback_handle);
}

ZARVO_API int zarvo_playback_stop(void) {
    DLOG(DLOG_INFO, "zarvo_playback_stop [%s][%d]\r\n");
    gs_playback_stop_requested.store(1);
    {
        // Writes and reads on the link fail from here on; the descriptor
        // stays valid until the close below.
        ipc_lock_guard fd_lock(&gs_playback_fd_lock);
        if (gs_playback_fd >= 0) shutdown(gs_playback_fd, SHUT_RDWR);
    }
    ipc_lock_guard lock(&gs_playback_use_lock);
    close_link(&gs_playback_handle);
    gs_playback_open = false;
    return 0;
}

}  // extern "C"
