// The media pump: takes one packet, live first, rebuilds the record from its
// ring copy and hands it to the sender of its kind. The pump holds at most
// one packet, and frees it on every path before it returns; while it holds
// one, a flush of that buffer keeps the packet's ring bytes reserved.
#include "zarvo/media/media_pump.h"

#include <cstddef>
#include <cstring>

#include "zarvo/media/event_msg.h"
#include "zarvo/media/feeders.h"
#include "zarvo/media/media_package.h"
#include "zarvo/media/rtp.h"
#include "zarvo/media/rtp_audio.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo/sender.h"
#include "zarvo_log.h"

namespace {

// Owns a taken packet until the end of the pass.
class HeldPacket {
public:
    explicit HeldPacket(StreamNode *node) : node_(node) {}
    ~HeldPacket() { zarvo_free_stream_pkt(node_); }
    HeldPacket(const HeldPacket &) = delete;
    HeldPacket &operator=(const HeldPacket &) = delete;
    StreamNode *get() const { return node_; }

private:
    StreamNode *node_;
};

// Ring copies are 4-byte aligned only: the fixed part is copied into a local
// record, whose data pointer then refers to the bytes that follow in the ring.
VideoFrame video_of(const StreamNode *node) {
    VideoFrame frame;
    std::memcpy(&frame, node->data, offsetof(VideoFrame, data));
    frame.data = node->data + offsetof(VideoFrame, data);
    return frame;
}

AudioFrame audio_of(const StreamNode *node) {
    AudioFrame frame;
    std::memcpy(&frame, node->data, offsetof(AudioFrame, data));
    frame.data = node->data + offsetof(AudioFrame, data);
    return frame;
}

// A kind the buffer does not carry: released unsent.
int unknown_kind(const StreamNode *node) {
    DLOG(DLOG_WARNING, "Unbelieveable sub_using = %d [%s][%d]\r\n", static_cast<int>(node->sub_using));
    return 0;
}

int send_live(const StreamNode *node) {
    switch (node->sub_using) {
        case SUB_USING_VIDEO: {
            const VideoFrame frame = video_of(node);
            return zarvo_send_live_rtp_data(&frame);
        }
        case SUB_USING_AUDIO: {
            const AudioFrame frame = audio_of(node);
            return zarvo_send_rtp_audio_data(&frame, ZARVO_PKG_LIVE_AUDIO);
        }
        case SUB_USING_EVENT: return zarvo_send_event(node->data);
        case SUB_USING_EVENT_FILE: return zarvo_send_event_file(node->data);
        default: return unknown_kind(node);
    }
}

int send_cloud(const StreamNode *node) {
    switch (node->sub_using) {
        case SUB_USING_VIDEO: {
            const VideoFrame frame = video_of(node);
            return zarvo_send_cloud_rtp_data(&frame);
        }
        case SUB_USING_AUDIO: {
            const AudioFrame frame = audio_of(node);
            return zarvo_send_rtp_audio_data(&frame, ZARVO_PKG_CLOUD_AUDIO);
        }
        case SUB_USING_SECTION: return upload_audio_video_data(nullptr, 0, ZARVO_PKG_SECTION, 0);
        case SUB_USING_IMAGE: return zarvo_send_cloud_snap_data(node->data);
        default: return unknown_kind(node);
    }
}

bool media_pending() {
    return zarvo_get_chaced_frames_len(ZARVO_STREAM_BUF_LIVE) != 0 || zarvo_get_chaced_frames_len(ZARVO_STREAM_BUF_CLOUD) != 0;
}

void media_flush() {
    zarvo_media_drop_pending();
    zarvo_free_all_cached_pkt(ZARVO_STREAM_BUF_LIVE);
    zarvo_free_all_cached_pkt(ZARVO_STREAM_BUF_CLOUD);
}

int send_one(void) {
    {
        HeldPacket live(zarvo_get_cache_stream_pkt(ZARVO_STREAM_BUF_LIVE));
        if (live.get() != nullptr) return send_live(live.get());
    }
    HeldPacket cloud(zarvo_get_cache_stream_pkt(ZARVO_STREAM_BUF_CLOUD));
    if (cloud.get() == nullptr) return 0;
    return send_cloud(cloud.get());
}

// The sender thread's source: a packet's last short piece waits for the
// next packet, or for the sender's finish.
constexpr zarvo_media_source gs_media_pump_source = {send_one, media_pending, zarvo_media_flush, media_flush};

}  // namespace

void zarvo_register_media_pump(void) { zarvo_sender_set_media_source(&gs_media_pump_source); }

// The packet's last bytes are written before it returns.
extern "C" ZARVO_API int zarvo_send_stream(void) {
    const int ret = send_one();
    const int flushed = zarvo_media_flush();
    return ret != 0 ? ret : flushed;
}
