// The main session's record and its one-time preparation.
#include "zarvo/handle.h"

#include <time.h>

#include "runtime/lock.h"
#include "zarvo/host_ops.h"
#include "zarvo/live_status.h"
#include "zarvo/transport.h"
#include "zarvo_log.h"

namespace {

// All zeros, so that the record (about 40 KB) sits in .bss and not in the
// image: the lock and session_cond are their static initialisers (zeros),
// usable before zarvo_init_handle (the host may end a session at any time).
// link_up_cond and the closed socket (-1) are set up by the first
// zarvo_get_zarvo_handle_addr, the only way to the record, so a send before
// the first connection never reaches the host's descriptor 0.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
zarvo_handle gs_zarvo_handle = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};
#pragma GCC diagnostic pop

pthread_once_t gs_handle_once = PTHREAD_ONCE_INIT;
// The clock gs_zarvo_handle.link_up_cond was set up with.
clockid_t gs_link_up_clock = CLOCK_REALTIME;

// A statically initialised condition times out on the wall clock: a parked
// thread's 100 ms wait would then last as long as the clock is set back
// (NTP or the host setting the time on a camera that booted at 1970), and
// the parked sender would stop emptying the stream buffer.
// Should the set-up fail, the zero-filled condition stays a statically
// initialised one, on the wall clock.
void init_handle_once() {
    gs_zarvo_handle.net.fd = -1;
    if (ipc_cond_init_monotonic(&gs_zarvo_handle.link_up_cond) == 0) gs_link_up_clock = CLOCK_MONOTONIC;
}

// The outgoing fifo and the send area, once per handle: a retried
// preparation reuses what an earlier try set up.
int prepare_send_area(zarvo_handle *h) {
    if (h->send.fifo != nullptr) return 0;
    zarvo_fifo *fifo = zarvo_fifo_alloc(ZARVO_FIFO_SLOT_SIZE);
    if (fifo == nullptr) return -1;
    zarvo_fifo_reset(fifo);
    int ret = zarvo_send_area_init(&h->send, fifo);
    if (ret != 0) {
        zarvo_fifo_free(fifo);
        h->send.fifo = nullptr;
    }
    return ret;
}

}  // namespace

extern "C" {

ZARVO_API zarvo_handle *zarvo_get_zarvo_handle_addr(void) {
    pthread_once(&gs_handle_once, init_handle_once);
    return &gs_zarvo_handle;
}

ZARVO_API int zarvo_init_handle(zarvo_handle *h) {
    if (h == nullptr) return -1;
    h->network_ops = zarvo_get_network_ops();
    h->mpp_ops = zarvo_get_mpp_ops();
    h->playback_ops = zarvo_get_playback_ops();
    h->alarm_ops = zarvo_get_alarm_ops();
    h->upgrade_ops = zarvo_get_upgrade_info_ops();
    h->dev_mgmt_ops = zarvo_get_dev_mgmt_ops();
    h->debug_log_ops = zarvo_get_debug_log_ops();
    h->set_time_ops = zarvo_get_set_time_ops();

    int ret = prepare_send_area(h);
    if (ret != 0) return ret;
    ret = zarvo_set_rtp_send_buf_addr(&h->send);
    if (ret != 0) {
        DLOG(DLOG_ERROR, "zarvo_set_rtp_send_buf_addr err [%s][%d]\r\n");
        return ret;
    }

    const zarvo_mpp_ops mpp = zarvo_host_ops_copy(h->mpp_ops);
    if (mpp.set_cloud_stream_type != nullptr) mpp.set_cloud_stream_type(1);

    pthread_mutex_lock(&h->lock);
    h->link_broken = 1;
    h->dispose_parked = 1;
    h->sender_parked = 1;
    pthread_mutex_unlock(&h->lock);
    pthread_mutex_lock(&h->send.send_lock);
    h->send.queue_closed = 1;
    pthread_mutex_unlock(&h->send.send_lock);
    if (h->tls_initialised == 0) h->net.fd = -1;
    return 0;
}

int zarvo_send_session_data(zarvo_handle *h, const void *data, unsigned len) {
    if (h == nullptr) return -1;
    return zarvo_send_data_until(h, data, len, &h->link_broken);
}

clockid_t zarvo_link_up_clock(const zarvo_handle *h) {
    if (h != &gs_zarvo_handle) return CLOCK_REALTIME;  // a statically initialised condition
    pthread_once(&gs_handle_once, init_handle_once);
    return gs_link_up_clock;
}

void zarvo_wait_link_up(zarvo_handle *h, unsigned timeout_ms) {
    // The deadline is read on the condition's own clock; the broadcast, not
    // the time-out, is what normally ends the wait.
    const timespec until = ipc_deadline_after(zarvo_link_up_clock(h), timeout_ms);
    pthread_cond_timedwait(&h->link_up_cond, &h->lock, &until);
}

ZARVO_API void zarvo_session_break(zarvo_handle *h) {
    pthread_mutex_lock(&h->lock);
    if (h->link_broken == 0) {
        h->link_broken = 1;
        zarvo_set_live_status(ZARVO_LIVE_STATUS_LINK_LOST);
        pthread_cond_signal(&h->session_cond);
    }
    pthread_mutex_unlock(&h->lock);
}

}  // extern "C"
