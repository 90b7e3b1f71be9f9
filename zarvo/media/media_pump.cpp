// Until the RTP packetiser is in, cached media is released unsent so the
// stream buffers never fill up behind a running session.
#include "zarvo/media/media_pump.h"

#include "zarvo/media/stream_buf.h"

extern "C" ZARVO_API int zarvo_send_stream(void) {
    for (uint32_t using_ = 0; using_ < 2; ++using_) {
        StreamNode *node = zarvo_get_cache_stream_pkt(using_);
        if (node != nullptr) {
            zarvo_free_stream_pkt(node);
            return 0;
        }
    }
    return 0;
}
