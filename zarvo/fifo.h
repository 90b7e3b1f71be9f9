// Outgoing fifo of control messages and the send area through which every
// thread queues frames for the sender thread.
//
// The fifo is a ring of ZARVO_FIFO_SLOTS fixed slots. A frame takes one slot,
// or several consecutive slots when it is larger than a slot. A full ring
// makes room by dropping its oldest frames, always whole, so that the sender
// never puts part of a frame on the link; the loss is counted. Nothing in the
// fifo locks: every fifo function is called with the owning send area's
// send_lock held (or before the fifo is shared).
#ifndef ZARVO_FIFO_H
#define ZARVO_FIFO_H

#include <pthread.h>
#include <stdint.h>

#include "zarvo_export.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

ZARVO_EXTERN_C_BEGIN

// Number of slots of every fifo.
#define ZARVO_FIFO_SLOTS 64
// Slot size of the gateway session's fifo.
#define ZARVO_FIFO_SLOT_SIZE 1024

typedef struct zarvo_fifo {
    uint8_t *slot[ZARVO_FIFO_SLOTS];  // slot_size bytes each, zeroed at allocation
    uint32_t len[ZARVO_FIFO_SLOTS];   // valid bytes in each slot
    uint32_t slots;                   // ZARVO_FIFO_SLOTS
    uint32_t slot_size;
    uint32_t used;  // filled slots
    uint32_t in;    // next slot to fill
    uint32_t out;   // next slot to send
    // At the first slot of a frame: the number of slots the frame spans;
    // 0 at its later slots.
    uint32_t frame_slots[ZARVO_FIFO_SLOTS];
    // Slots still queued of a frame whose first slot has been taken out.
    uint32_t pending;
} zarvo_fifo;

// Plain record, embedded in the session handle; set up with
// zarvo_send_area_init. send_lock guards queue_closed and the fifo;
// send_cond wakes the sender and runs on the monotonic clock.
typedef struct zarvo_send_area {
    pthread_mutex_t send_lock;
    pthread_cond_t send_cond;
    uint32_t queue_closed;  // 1: messages are dropped
    zarvo_fifo *fifo;
} zarvo_send_area;

// New fifo of ZARVO_FIFO_SLOTS slots of slot_size bytes, empty; NULL (logged)
// when memory runs out or slot_size is 0. Release with zarvo_fifo_free.
ZARVO_API zarvo_fifo *zarvo_fifo_alloc(unsigned slot_size);
ZARVO_API void zarvo_fifo_free(zarvo_fifo *fifo);
// Empties the fifo (slot contents stay).
ZARVO_API void zarvo_fifo_reset(zarvo_fifo *fifo);
// Number of filled slots.
ZARVO_API unsigned zarvo_fifo_len(const zarvo_fifo *fifo);
// Claims the next slot for a one-slot frame and returns its index; the caller
// sets its len. A full fifo first drops its oldest frame (every slot of it,
// counted as lost). -1 when the fifo is full and its oldest slots finish a
// frame whose start was already taken out: those must still go out.
ZARVO_API int zarvo_fifo_get_in(zarvo_fifo *fifo);
// Index of the oldest filled slot, now counted as emptied; -1 when empty.
ZARVO_API int zarvo_fifo_get_out(zarvo_fifo *fifo);
// Copies the oldest slot into buf (cap bytes), its length to *len and its
// index to *index (may be NULL), and empties it. 1 when a slot was taken,
// 0 when the fifo is empty, -2 for a null pointer or a cap below the slot's
// length (the slot then stays queued).
ZARVO_API int zarvo_fifo_take(zarvo_fifo *fifo, uint8_t *buf, unsigned cap, unsigned *index, unsigned *len);

// Slots and bytes lost to overwriting since the process started; returns 0.
ZARVO_API int zarvo_get_fifo_lost_data_cnt(unsigned *count, unsigned *bytes);

// Initialises send_lock and send_cond, sets queue_closed to 1 and stores the
// fifo. 0; -2 for a null pointer; -1 when the mutex or condition variable
// cannot be set up.
ZARVO_API int zarvo_send_area_init(zarvo_send_area *area, zarvo_fifo *fifo);
// Destroys send_lock and send_cond (the fifo is not released).
ZARVO_API void zarvo_send_area_destroy(zarvo_send_area *area);
// Opens the queue (queue_closed = 0) under send_lock.
ZARVO_API void zarvo_send_area_open(zarvo_send_area *area);
// Closes the queue (queue_closed = 1) and empties the fifo under send_lock.
ZARVO_API void zarvo_send_area_close(zarvo_send_area *area);
// zarvo_fifo_take under send_lock.
ZARVO_API int zarvo_send_area_take(zarvo_send_area *area, uint8_t *buf, unsigned cap, unsigned *index,
                                   unsigned *len);
// Waits on send_cond for at most timeout_ms; the caller holds send_lock.
// 0 when woken (possibly spuriously), 1 on time-out, -2 for a null area.
ZARVO_API int zarvo_send_area_timedwait(zarvo_send_area *area, unsigned timeout_ms);

// Registers the process-wide send area used by zarvo_buf_send_data and
// zarvo_notice_data_send. 0, or -1 (logged) for a null pointer.
ZARVO_API int zarvo_set_rtp_send_buf_addr(zarvo_send_area *send_area);
// Frames msg into the registered send area's fifo and wakes the sender.
// 0 when queued, and also when dropped because no area is registered or the
// queue is closed; -1 (logged) when msg is null, memory for a multi-slot
// frame ran out or the frame is larger than the whole fifo (nothing queued).
// print 1 prints the packed message as text (debugging).
ZARVO_API int zarvo_buf_send_data(const ZARVOMessage *msg, int print);
// Wakes the sender thread.
ZARVO_API void zarvo_notice_data_send(void);
// For producers of long message series (a recording list): waits, at most
// timeout_ms, until the registered fifo has `slots` free slots, so the
// series does not overwrite its own first messages. 0 when there is room;
// -1 on time-out, or when the queue is closed or no send area is registered.
ZARVO_API int zarvo_buf_wait_room(unsigned slots, unsigned timeout_ms);

// Linked queue of integers with a sentinel node.
typedef struct node_send_buf {
    int data;
    struct node_send_buf *next;
} node_send_buf;

typedef struct list_queue_send_buf_t {
    node_send_buf *head;  // the sentinel
    node_send_buf *tail;
} list_queue_send_buf_t;

// Allocates an empty, uninitialised queue record into *queue. 0; -3 (logged)
// when memory runs out; -2 for a null pointer.
ZARVO_API int zarvo_creat_queue_send(list_queue_send_buf_t **queue);
// Gives the queue its sentinel. 0; -3 (logged); -2 for a null pointer.
ZARVO_API int zarvo_init_queue_send(list_queue_send_buf_t *queue);
// Appends value. 0; -3 (logged); -2 for a null or uninitialised queue.
ZARVO_API int zarvo_en_queue_send(list_queue_send_buf_t *queue, int value);
// Removes the oldest value. 0; -2 when empty, null or uninitialised.
ZARVO_API int zarvo_de_queue_send(list_queue_send_buf_t *queue);
// Number of values; -2 for a null queue.
ZARVO_API int zarvo_len_queue_send(const list_queue_send_buf_t *queue);
// Frees every node, the sentinel and the record. 0; -2 (logged) for null.
ZARVO_API int zarvo_destroy_queue_send(list_queue_send_buf_t *queue);
// Logs the values in order. 0; -2 (logged) for a null queue.
ZARVO_API int zarvo_dis_queue_send(const list_queue_send_buf_t *queue);

ZARVO_EXTERN_C_END

#endif
