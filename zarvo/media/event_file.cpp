/*
 * Tags one file piece as SUB_USING_EVENT_FILE and caches it in the live stream buffer.
 */
#include "zarvo/media/event_file.h"

#include "zarvo/media/stream_buf.h"

extern "C" ZARVO_API int zarvo_send_event_file_to_buf(EventFileRecord *record) {
    const StreamPktDesc desc{SUB_USING_EVENT_FILE, record};
    return zarvo_cache_stream(ZARVO_STREAM_BUF_LIVE, 0, &desc);
}
