// Outgoing fifo, send area and the queuing of control messages.
#include "zarvo/fifo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "runtime/lock.h"
#include "zarvo/frame.h"
#include "zarvo_log.h"

namespace {

// Moves outgoing messages from producer threads to one sender through a ring of fixed slots.
// zarvo_buf_send_data measures a message, then under send_lock reserves slots, fills them and
// signals send_cond; the taking side waits in zarvo_send_area_timedwait and removes slots with
// zarvo_fifo_take. The ring state (in, out, used, pending, frame_slots) changes together, so these
// steps need the lock once the fifo is shared. An area is initialised, registered, then opened
// before messages are kept. The linked integer queue at the end is independent of the ring and
// takes no lock.
std::atomic<unsigned> gs_fifo_lost_data_cnt{0};
std::atomic<unsigned> gs_fifo_lost_data_byte{0};
// Published with release and read with acquire, so a thread that sees the pointer also sees the
// area's fields as they were set up before registration.
std::atomic<zarvo_send_area *> gs_send_area{nullptr};
// How often zarvo_buf_wait_room looks at the fifo.
constexpr unsigned FIFO_ROOM_POLL_MS = 5;

// Lets unique_ptr own a malloc buffer, which must go back through free rather than delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// Relaxed order is enough because the totals guard no other data; a reader may briefly see the
// slot count raised but not yet the byte count.
void count_lost(unsigned slots, unsigned bytes) {
    gs_fifo_lost_data_cnt.fetch_add(slots, std::memory_order_relaxed);
    gs_fifo_lost_data_byte.fetch_add(bytes, std::memory_order_relaxed);
}

// Wraps around the ring: with 64 slots, index 62 and step 3 give 65 % 64 = 1. slots must be
// non-zero.
uint32_t next(const zarvo_fifo *fifo, uint32_t index, uint32_t step = 1) { return (index + step) % fifo->slots; }

// Drops the oldest frame, every slot of it, and counts the loss. Only called
// when no partly taken frame is at the front.
void drop_oldest_frame(zarvo_fifo *fifo) {
    uint32_t n = fifo->frame_slots[fifo->out];
    // A slot marked 0 still counts as one, so each call frees something and the loop in reserve
    // makes progress.
    if (n == 0) n = 1;
    // Never removes more than is queued; otherwise the unsigned used would wrap below zero.
    if (n > fifo->used) n = fifo->used;
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < n; ++i) {
        bytes += fifo->len[fifo->out];
        fifo->out = next(fifo, fifo->out);
    }
    fifo->used -= n;
    if (fifo->used == 0) fifo->in = fifo->out;
    count_lost(n, bytes);
}

// Claims n consecutive slots for one frame, dropping the oldest whole frames
// while there is no room. Returns the first slot, or -1 when n exceeds the
// ring or the room could only come from a frame that is partly sent.
int reserve(zarvo_fifo *fifo, uint32_t n) {
    if (n == 0 || n > fifo->slots) return -1;
    // With 64 slots, 62 used and n = 3, only 2 are free; dropping an oldest frame of 2 slots
    // leaves 4 free and the loop ends.
    while (fifo->slots - fifo->used < n) {
        // Dropping does not change pending, so this refusal can only come on the first pass: a
        // failed claim leaves the ring as it was.
        if (fifo->pending != 0) return -1;
        drop_oldest_frame(fifo);
    }
    uint32_t first = fifo->in;
    // Only the first slot carries the span, which is how taking and dropping find frame borders.
    // For first = 63 and n = 3, slots 63, 0 and 1 get 3, 0 and 0, and in becomes 2.
    for (uint32_t i = 0; i < n; ++i) fifo->frame_slots[next(fifo, first, i)] = i == 0 ? n : 0;
    fifo->in = next(fifo, first, n);
    fifo->used += n;
    return static_cast<int>(first);
}

// Gives back the n slots just claimed at first (nothing was written to them).
void unreserve(zarvo_fifo *fifo, uint32_t first, uint32_t n) {
    // Valid only directly after the matching reserve, under the same lock hold. Older frames that
    // reserve dropped to make room stay lost and counted.
    fifo->in = first;
    fifo->used -= n;
    if (fifo->used == 0) fifo->in = fifo->out;
}

// frame_len must cover at least the header, as the subtraction is unsigned. The output ends at the
// first zero byte in the packed body, so binary messages may print only in part.
void print_packed(const uint8_t *frame, size_t frame_len) {
    std::printf("send pbuf %.*s", static_cast<int>(frame_len - ZARVO_FRAME_HEADER_LEN),
                reinterpret_cast<const char *>(frame + ZARVO_FRAME_HEADER_LEN));
}

// Packs a frame that fits one slot in place; the caller holds send_lock.
// 0 when queued or dropped, -1 when the message does not pack.
int queue_one_slot(zarvo_fifo *fifo, const ZARVOMessage *msg, size_t size, int print) {
    // Claims the slot before packing so the message is written straight into the ring without a
    // temporary buffer; a failed pack then has to hand the slot back.
    int idx = reserve(fifo, 1);
    if (idx < 0) {
        count_lost(1, static_cast<unsigned>(size));
        return 0;
    }
    size_t frame_len = 0;
    if (zarvo_frame_pack(msg, fifo->slot[idx], fifo->slot_size, &frame_len) != 0) {
        unreserve(fifo, static_cast<uint32_t>(idx), 1);
        return -1;
    }
    fifo->len[idx] = static_cast<uint32_t>(frame_len);
    if (print == 1) print_packed(fifo->slot[idx], frame_len);
    return 0;
}

// Copies a frame into nslots consecutive slots: full slots while more than a
// slot remains, then the rest. The caller holds send_lock.
void queue_slots(zarvo_fifo *fifo, const uint8_t *frame, size_t frame_len, uint32_t nslots) {
    // Claims all slots in one step, so a frame is queued whole or not at all.
    int first = reserve(fifo, nslots);
    if (first < 0) {
        count_lost(nslots, static_cast<unsigned>(frame_len));
        return;
    }
    size_t off = 0;
    for (uint32_t i = 0; i < nslots; ++i) {
        uint32_t idx = next(fifo, static_cast<uint32_t>(first), i);
        // With 1024-byte slots, a 2500-byte frame is cut into pieces of 1024, 1024 and 452.
        size_t piece = frame_len - off > fifo->slot_size ? fifo->slot_size : frame_len - off;
        std::memcpy(fifo->slot[idx], frame + off, piece);
        fifo->len[idx] = static_cast<uint32_t>(piece);
        off += piece;
    }
}

}  // namespace

extern "C" {

ZARVO_API zarvo_fifo *zarvo_fifo_alloc(unsigned slot_size) {
    if (slot_size == 0) {
        DLOG(DLOG_ERROR, "invalid fifo slot size %u [%s][%d]\r\n", slot_size);
        return nullptr;
    }
    auto *fifo = static_cast<zarvo_fifo *>(std::calloc(1, sizeof(zarvo_fifo)));
    if (fifo == nullptr) {
        DLOG(DLOG_ERROR, "failed to malloc fifo!\n [%s][%d]\r\n");
        return nullptr;
    }
    // The record was zeroed, so slots not yet allocated are null and zarvo_fifo_free can release a
    // half-built fifo.
    for (uint8_t *&slot : fifo->slot) {
        slot = static_cast<uint8_t *>(std::calloc(1, slot_size));
        if (slot == nullptr) {
            DLOG(DLOG_ERROR, "failed to malloc buffer!\n [%s][%d]\r\n");
            zarvo_fifo_free(fifo);
            return nullptr;
        }
    }
    fifo->slots = ZARVO_FIFO_SLOTS;
    fifo->slot_size = slot_size;
    return fifo;
}

ZARVO_API void zarvo_fifo_free(zarvo_fifo *fifo) {
    if (fifo == nullptr) return;
    for (uint8_t *slot : fifo->slot) std::free(slot);
    std::free(fifo);
}

ZARVO_API void zarvo_fifo_reset(zarvo_fifo *fifo) {
    if (fifo == nullptr) return;
    fifo->used = 0;
    fifo->in = 0;
    fifo->out = 0;
    // Clearing pending also forgets the rest of a partly taken frame, so the next slot taken
    // starts a new frame. Old frame_slots values may stay, since reserve rewrites them for the
    // slots it claims.
    fifo->pending = 0;
}

ZARVO_API unsigned zarvo_fifo_len(const zarvo_fifo *fifo) { return fifo == nullptr ? 0 : fifo->used; }

ZARVO_API int zarvo_fifo_get_in(zarvo_fifo *fifo) {
    if (fifo == nullptr) return -1;
    return reserve(fifo, 1);
}

ZARVO_API int zarvo_fifo_get_out(zarvo_fifo *fifo) {
    if (fifo == nullptr || fifo->used == 0) return -1;
    // For a 3-slot frame, pending goes 2, 1, 0 over three calls. While it is above 0, reserve
    // refuses to drop anything, so the remaining slots still follow the first.
    uint32_t idx = fifo->out;
    // Taking a frame's first slot pins the rest of it until it is taken too.
    if (fifo->frame_slots[idx] != 0)
        fifo->pending = fifo->frame_slots[idx] - 1;
    else if (fifo->pending != 0)
        --fifo->pending;
    fifo->out = next(fifo, idx);
    --fifo->used;
    if (fifo->used == 0) {
        fifo->in = fifo->out;
        fifo->pending = 0;
    }
    return static_cast<int>(idx);
}

ZARVO_API int zarvo_fifo_take(zarvo_fifo *fifo, uint8_t *buf, unsigned cap, unsigned *index, unsigned *len) {
    if (fifo == nullptr || buf == nullptr || len == nullptr) return -2;
    if (fifo->used == 0) return 0;
    uint32_t n = fifo->len[fifo->out];
    // Checked before the slot is taken, so a buffer that is too small changes nothing and the call
    // can be repeated with a larger one.
    if (n > cap) return -2;
    int idx = zarvo_fifo_get_out(fifo);
    // The slot already counts as empty here, but its bytes stay intact until another frame claims
    // it, which send_lock prevents during the copy.
    std::memcpy(buf, fifo->slot[idx], n);
    *len = n;
    if (index != nullptr) *index = static_cast<unsigned>(idx);
    return 1;
}

ZARVO_API int zarvo_get_fifo_lost_data_cnt(unsigned *count, unsigned *bytes) {
    if (count != nullptr) *count = gs_fifo_lost_data_cnt.load(std::memory_order_relaxed);
    if (bytes != nullptr) *bytes = gs_fifo_lost_data_byte.load(std::memory_order_relaxed);
    return 0;
}

ZARVO_API int zarvo_send_area_init(zarvo_send_area *area, zarvo_fifo *fifo) {
    if (area == nullptr || fifo == nullptr) return -2;
    if (pthread_mutex_init(&area->send_lock, nullptr) != 0) return -1;
    if (ipc_cond_init_monotonic(&area->send_cond) != 0) {
        pthread_mutex_destroy(&area->send_lock);
        return -1;
    }
    // Messages are dropped until zarvo_send_area_open is called.
    area->queue_closed = 1;
    area->fifo = fifo;
    return 0;
}

ZARVO_API void zarvo_send_area_destroy(zarvo_send_area *area) {
    if (area == nullptr) return;
    pthread_cond_destroy(&area->send_cond);
    pthread_mutex_destroy(&area->send_lock);
}

ZARVO_API void zarvo_send_area_open(zarvo_send_area *area) {
    if (area == nullptr) return;
    ipc_lock_guard lock(&area->send_lock);
    area->queue_closed = 0;
}

ZARVO_API void zarvo_send_area_close(zarvo_send_area *area) {
    if (area == nullptr) return;
    ipc_lock_guard lock(&area->send_lock);
    // Closing and emptying share one lock hold, so no message can slip in between and survive into
    // the next opening.
    area->queue_closed = 1;
    zarvo_fifo_reset(area->fifo);
}

ZARVO_API int zarvo_send_area_take(zarvo_send_area *area, uint8_t *buf, unsigned cap, unsigned *index,
                                   unsigned *len) {
    if (area == nullptr) return -2;
    ipc_lock_guard lock(&area->send_lock);
    return zarvo_fifo_take(area->fifo, buf, cap, index, len);
}

ZARVO_API int zarvo_send_area_timedwait(zarvo_send_area *area, unsigned timeout_ms) {
    if (area == nullptr) return -2;
    // The deadline uses the same monotonic clock as send_cond, so changes to the wall clock do not
    // stretch or shorten the wait.
    const timespec deadline = ipc_deadline_after(CLOCK_MONOTONIC, timeout_ms);
    // The wait releases send_lock and holds it again on return. Since 0 may be a spurious wake-up,
    // the caller must look at the fifo again.
    return pthread_cond_timedwait(&area->send_cond, &area->send_lock, &deadline) == ETIMEDOUT ? 1 : 0;
}

ZARVO_API int zarvo_set_rtp_send_buf_addr(zarvo_send_area *send_area) {
    if (send_area == nullptr) {
        DLOG(DLOG_ERROR, "send buf is null [%s][%d]\r\n");
        return -1;
    }
    gs_send_area.store(send_area, std::memory_order_release);
    return 0;
}

ZARVO_API int zarvo_buf_send_data(const ZARVOMessage *msg, int print) {
    zarvo_send_area *area = gs_send_area.load(std::memory_order_acquire);
    if (area == nullptr) return 0;
    if (msg == nullptr) {
        DLOG(DLOG_ERROR, "zarvo_buf_send_data msg is null [%s][%d]\r\n");
        return -1;
    }
    // Measured before locking to keep the lock hold short; the message must not change until the
    // call returns, because it is packed later to this size.
    size_t size = zarvo_frame_size(msg);
    ipc_lock_guard lock(&area->send_lock);
    // Messages queued while the link is down are lost.
    if (area->queue_closed == 1) return 0;
    if (area->fifo == nullptr || size == 0) {
        DLOG(DLOG_ERROR, "zarvo_buf_send_data no fifo or bad msg [%s][%d]\r\n");
        return -1;
    }
    zarvo_fifo *fifo = area->fifo;
    int ret = 0;
    if (size <= fifo->slot_size) {
        ret = queue_one_slot(fifo, msg, size, print);
    } else {
        // Rounds up: 2500 bytes in 1024-byte slots give 3523 / 1024 = 3, while exactly 2048 bytes
        // give 2.
        size_t nslots = (size + fifo->slot_size - 1) / fifo->slot_size;
        if (nslots > fifo->slots) {
            // It would overwrite its own first slots.
            DLOG(DLOG_ERROR, "frame len %u bigger than fifo %u [%s][%d]\r\n", static_cast<unsigned>(size),
                 fifo->slots * fifo->slot_size);
            return -1;
        }
        // Packing needs one contiguous buffer, but the slots are separate allocations, so a large
        // frame is built here and then copied in pieces.
        std::unique_ptr<uint8_t, FreeDeleter> buf(static_cast<uint8_t *>(std::malloc(size)));
        if (!buf) {
            DLOG(DLOG_ERROR, "malloc for buf err [%s][%d]\r\n");
            return -1;
        }
        DLOG(DLOG_INFO, "zarvo_buf_send_data malloc buf, len %d ! [%s][%d]\r\n", static_cast<int>(size));
        size_t frame_len = 0;
        if (zarvo_frame_pack(msg, buf.get(), size, &frame_len) != 0) return -1;
        queue_slots(fifo, buf.get(), frame_len, static_cast<uint32_t>(nslots));
        if (print == 1) print_packed(buf.get(), frame_len);
    }
    // Signalled with send_lock held, so a thread that checks the fifo and then waits under one
    // lock hold cannot miss it.
    pthread_cond_signal(&area->send_cond);
    return ret;
}

ZARVO_API void zarvo_notice_data_send(void) {
    zarvo_send_area *area = gs_send_area.load(std::memory_order_acquire);
    if (area == nullptr) return;
    ipc_lock_guard lock(&area->send_lock);
    pthread_cond_signal(&area->send_cond);
}

// Room is not reserved: other producers may use it up before the caller queues. Asking for more
// slots than the ring has can only end in a time-out.
ZARVO_API int zarvo_buf_wait_room(unsigned slots, unsigned timeout_ms) {
    zarvo_send_area *area = gs_send_area.load(std::memory_order_acquire);
    if (area == nullptr) return -1;
    // With timeout_ms = 10 the fifo is looked at after 0, 5 and 10 ms; with 0 it is looked at
    // once.
    for (unsigned waited = 0;; waited += FIFO_ROOM_POLL_MS) {
        {
            ipc_lock_guard lock(&area->send_lock);
            if (area->queue_closed != 0 || area->fifo == nullptr) return -1;
            if (area->fifo->slots - area->fifo->used >= slots) return 0;
            // Wakes the sender to drain the ring; the lock is released before the pause so that it
            // can take slots meanwhile.
            pthread_cond_signal(&area->send_cond);
        }
        if (waited >= timeout_ms) return -1;
        struct timespec pause = {0, FIFO_ROOM_POLL_MS * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

ZARVO_API int zarvo_creat_queue_send(list_queue_send_buf_t **queue) {
    if (queue == nullptr) return -2;
    *queue = static_cast<list_queue_send_buf_t *>(std::calloc(1, sizeof(list_queue_send_buf_t)));
    if (*queue == nullptr) {
        DLOG(DLOG_ERROR, "malloc for list_queue_send_buf_t error! [%s][%d]\r\n");
        return -3;
    }
    return 0;
}

// Call once per queue, after zarvo_creat_queue_send: a second call would replace head and tail
// without freeing the nodes they lead to.
ZARVO_API int zarvo_init_queue_send(list_queue_send_buf_t *queue) {
    if (queue == nullptr) return -2;
    auto *sentinel = static_cast<node_send_buf *>(std::calloc(1, sizeof(node_send_buf)));
    if (sentinel == nullptr) {
        DLOG(DLOG_ERROR, "malloc for list_queue_send_buf error! [%s][%d]\r\n");
        return -3;
    }
    queue->head = sentinel;
    queue->tail = sentinel;
    return 0;
}

ZARVO_API int zarvo_en_queue_send(list_queue_send_buf_t *queue, int value) {
    // tail is null until zarvo_init_queue_send has run. Afterwards it points at the sentinel or
    // the last node, so appending needs no special case for an empty queue.
    if (queue == nullptr || queue->tail == nullptr) return -2;
    auto *node = static_cast<node_send_buf *>(std::calloc(1, sizeof(node_send_buf)));
    if (node == nullptr) {
        DLOG(DLOG_ERROR, "malloc for node_send_buf error! [%s][%d]\r\n");
        return -3;
    }
    node->data = value;
    queue->tail->next = node;
    queue->tail = node;
    return 0;
}

// The removed value is not handed back; 0 only reports success.
ZARVO_API int zarvo_de_queue_send(list_queue_send_buf_t *queue) {
    if (queue == nullptr || queue->head == nullptr || queue->head->next == nullptr) return -2;
    node_send_buf *first = queue->head->next;
    queue->head->next = first->next;
    // When the last value goes, tail must return to the sentinel, or the next append would write
    // into the freed node.
    if (queue->tail == first) queue->tail = queue->head;
    std::free(first);
    return 0;
}

ZARVO_API int zarvo_len_queue_send(const list_queue_send_buf_t *queue) {
    if (queue == nullptr) return -2;
    int n = 0;
    // Starts behind the sentinel, so a created but uninitialised queue counts as 0.
    for (const node_send_buf *p = queue->head ? queue->head->next : nullptr; p != nullptr; p = p->next) ++n;
    return n;
}

ZARVO_API int zarvo_destroy_queue_send(list_queue_send_buf_t *queue) {
    if (queue == nullptr) {
        DLOG(DLOG_ERROR, "list_queue_send_buf is NULL! [%s][%d]\r\n");
        return -2;
    }
    node_send_buf *p = queue->head;
    while (p != nullptr) {
        // The successor is read before the node is freed.
        node_send_buf *after = p->next;
        std::free(p);
        p = after;
    }
    // Frees the record as well, so it must come from zarvo_creat_queue_send and the caller's
    // pointer is dangling afterwards.
    std::free(queue);
    return 0;
}

ZARVO_API int zarvo_dis_queue_send(const list_queue_send_buf_t *queue) {
    if (queue == nullptr) {
        DLOG(DLOG_ERROR, "此时的链队列为空 [%s][%d]\r\n");
        return -2;
    }
    DLOG(DLOG_INFO, "此时的链队列输出: [%s][%d]\r\n");
    for (const node_send_buf *p = queue->head ? queue->head->next : nullptr; p != nullptr; p = p->next)
        DLOG(DLOG_INFO, "%d [%s][%d]\r\n", p->data);
    return 0;
}

}  // extern "C"
