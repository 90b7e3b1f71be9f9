// The sender thread: writes queued control messages, then cached media one
// packet at a time, and ends the session on a write failure.
#ifndef ZARVO_SENDER_H
#define ZARVO_SENDER_H

#include "zarvo_export.h"

extern "C" {

// Thread body; arg is the zarvo_thread_arg shared with the dispatch thread.
ZARVO_API void *zarvo_send_buf_proc(void *arg);

}  // extern "C"

#endif
