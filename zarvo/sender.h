// The sender thread: writes queued control messages, then cached media one
// packet at a time, and ends the session on a write failure.
#ifndef ZARVO_SENDER_H
#define ZARVO_SENDER_H

#include "zarvo_export.h"

// The media side of the sender thread. The media pump, which sits above the
// session, registers itself at start-up; without one the sender writes only
// the control queue.
struct zarvo_media_source {
    // Sends one cached packet, or nothing; may hold back the bytes that do
    // not fill its last piece. Non-zero ends the session.
    int (*send_one)(void);
    // True while any media waits to be sent.
    bool (*pending)(void);
    // Writes the bytes send_one held back; called before anything else is
    // written on the link and before the sender waits. Non-zero ends the
    // session.
    int (*finish)(void);
    // Drops every cached packet and the held-back bytes; called while the
    // link is broken.
    void (*flush)(void);
};

// Sets the source the sender thread serves after the control queue (null:
// none). src must outlive the sender. Call before the sender thread starts.
void zarvo_sender_set_media_source(const zarvo_media_source *src);

extern "C" {

// Thread body; arg is the zarvo_thread_arg shared with the dispatch thread.
ZARVO_API void *zarvo_send_buf_proc(void *arg);

}  // extern "C"

#endif
