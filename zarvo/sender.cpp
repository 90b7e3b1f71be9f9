// Sender thread. While the link is broken it keeps the queue closed and the
// stream buffers empty; while a session runs it drains the fifo onto the
// link, then hands over to the media pump for one packet, and sleeps on
// send_cond when there is nothing to send. Media goes out in whole pieces
// across packets; the last short piece is written before a fifo slot and
// before the thread sleeps.
//
// Each fifo slot is copied out under send_lock and written without it, so
// producers never wait for the link. A frame that spans several slots stays
// whole: the fifo never overwrites the rest of a frame whose start was taken.
//
// Once another thread sets link_broken the session is over: the sender (and
// the media pump, which writes with zarvo_send_session_data too) writes no
// further piece, and everything still queued is dropped when it parks.
#include "zarvo/sender.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "zarvo/dispatch.h"
#include "zarvo/fifo.h"
#include "zarvo/handle.h"
#include "zarvo/live_status.h"
#include "zarvo_log.h"

namespace {

constexpr unsigned SEND_IDLE_WAIT_MS = 1000;
// Parked, the thread waits on link_up_cond at most this long between looks.
constexpr unsigned SEND_PARK_POLL_MS = 100;

// Only this thread uses it: a slot is copied here before it is written.
uint8_t gs_ssl_send_buf[ZARVO_FIFO_SLOT_SIZE];

std::atomic<const zarvo_media_source *> gs_media_source{nullptr};

// Stands still while the link is broken: queue closed and emptied, media
// caches flushed, sender_parked set. sender_parked is cleared under the
// handle lock in the same step that finds the link usable, so a shutdown
// never frees the link under a sender that is about to write.
//
// The supervisor opens the queue itself when a session starts (answers to
// the first commands must not be lost while this thread still sleeps), so
// the queue is closed here only while link_broken is still 1 under
// send_lock: the supervisor clears link_broken before it opens the queue.
// false when the run flag dropped.
bool park(zarvo_handle *h, zarvo_send_area *area, const std::atomic<uint32_t> &run) {
    for (;;) {
        pthread_mutex_lock(&h->lock);
        if (h->link_broken == 0) {
            h->sender_parked = 0;
            pthread_mutex_unlock(&h->lock);
            return true;
        }
        h->sender_parked = 1;
        pthread_mutex_unlock(&h->lock);
        if (run != 1) return false;
        // Before the next session can start: bytes held back for a piece of
        // the session that ended must never open the next one.
        const zarvo_media_source *media = gs_media_source.load();
        if (media != nullptr) media->flush();

        pthread_mutex_lock(&area->send_lock);
        bool still_broken = h->link_broken == 1;
        if (still_broken) {
            area->queue_closed = 1;
            zarvo_fifo_reset(area->fifo);
        }
        pthread_mutex_unlock(&area->send_lock);
        if (!still_broken) continue;

        // The supervisor broadcasts link_up_cond under the handle lock when
        // it clears link_broken: the first answers go out at once.
        pthread_mutex_lock(&h->lock);
        if (h->link_broken == 1) zarvo_wait_link_up(h, SEND_PARK_POLL_MS);
        pthread_mutex_unlock(&h->lock);
    }
}

// Writes what the media source held back; false when the write failed.
bool finish_media() {
    const zarvo_media_source *media = gs_media_source.load();
    return media == nullptr || media->finish() == 0;
}

// Writes every queued slot, after the media bytes held back; false at the
// first write failure.
bool drain_fifo(zarvo_handle *h, zarvo_send_area *area) {
    for (bool first = true;; first = false) {
        unsigned len = 0;
        int got = zarvo_send_area_take(area, gs_ssl_send_buf, sizeof(gs_ssl_send_buf), nullptr, &len);
        if (got != 1) return true;
        if (first && !finish_media()) return false;
        if (zarvo_send_session_data(h, gs_ssl_send_buf, len) != 0) return false;
    }
}

bool nothing_to_send(zarvo_send_area *area) {
    const zarvo_media_source *media = gs_media_source.load();
    return zarvo_fifo_len(area->fifo) == 0 && (media == nullptr || !media->pending());
}

// nothing_to_send, read under send_lock as the fifo's counts are.
bool idle(zarvo_send_area *area) {
    pthread_mutex_lock(&area->send_lock);
    const bool none = nothing_to_send(area);
    pthread_mutex_unlock(&area->send_lock);
    return none;
}

// One media packet, when a source is registered.
int send_media() {
    const zarvo_media_source *media = gs_media_source.load();
    return media != nullptr ? media->send_one() : 0;
}

// One pass: the fifo, one media packet and, when nothing more follows, the
// media bytes held back for a piece (they wait only while more follows).
// false at a write failure; *none tells that nothing was left to send.
bool send_pass(zarvo_handle *h, zarvo_send_area *area, bool *none) {
    if (!drain_fifo(h, area) || send_media() != 0) return false;
    *none = idle(area);
    return !*none || finish_media();
}

}  // namespace

void zarvo_sender_set_media_source(const zarvo_media_source *src) { gs_media_source = src; }

extern "C" ZARVO_API void *zarvo_send_buf_proc(void *arg) {
    zarvo_thread_arg *a = static_cast<zarvo_thread_arg *>(arg);
    zarvo_handle *h = a->handle;
    zarvo_send_area *area = a->send;

    while (a->run == 1) {
        if (!park(h, area, a->run)) break;
        zarvo_send_area_open(area);

        bool none = false;
        if (!send_pass(h, area, &none)) {
            // A pass that stopped because the session had already ended is
            // no write failure.
            if (h->link_broken == 0) DLOG(DLOG_ERROR, "zarvo_send_data err [%s][%d]\r\n");
            zarvo_session_break(h);
            continue;
        }
        if (!none) continue;  // more to send: no wait

        // Looked at again under the lock: something may have come during
        // the write, and its wake-up must not be missed.
        pthread_mutex_lock(&area->send_lock);
        if (h->link_broken == 0 && nothing_to_send(area)) zarvo_send_area_timedwait(area, SEND_IDLE_WAIT_MS);
        pthread_mutex_unlock(&area->send_lock);
    }
    h->sender_parked = 1;
    return nullptr;
}
