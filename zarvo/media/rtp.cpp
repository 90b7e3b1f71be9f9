// Video frames to RTP packets. A frame's slice table is walked once; each
// slice's start code is checked and skipped, and the NAL unit goes out as a
// single packet or as fragments of at most ZARVO_RTP_MAX_PAYLOAD bytes.
#include "zarvo/media/rtp.h"

#include <endian.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "zarvo/media/rtp_h264.h"
#include "zarvo/media/rtp_h265.h"
#include "zarvo_log.h"

namespace {

// Sequence counters, never reset. Live and cloud belong to the sender
// thread, playback to the playback thread.
uint16_t gs_live_video_seq;
uint16_t gs_cloud_video_seq;
uint16_t gs_playback_video_seq;

std::atomic<uint32_t> gs_rtp_bad_frame_cnt{0};

constexpr uint32_t RTP_CLOCK_PER_MS = 90;

struct VideoPath {
    uint16_t *seq;
    uint32_t package_type;
    zarvo_media_link *link;
};

enum class FrameStatus { sent, bad_start_code, bad_slice_table, upload_failed };

struct FrameResult {
    FrameStatus status;
    int ret;  // the upload error for upload_failed
};

// The slice table must describe bytes inside the frame's data.
bool slices_inside(const VideoFrame *frame, const uint8_t *data) {
    if (frame->slice_num > ZARVO_MAX_SLICES) return false;
    if (frame->slice_num > 0 && data == nullptr) return false;
    for (uint32_t i = 0; i < frame->slice_num; ++i) {
        const VideoSlice &s = frame->slices[i];
        if (s.offset > frame->data_len || s.len > frame->data_len - s.offset) return false;
    }
    return true;
}

// One NAL unit of codec's payload type as RTP packets (see
// zarvo_rtp_send_to_buf).
int send_nal(const zarvo_rtp_codec *codec, const zarvo_nal *nal, uint16_t *seq, uint32_t package_type,
             zarvo_media_link *link) {
    uint8_t head[ZARVO_RTP_HEADER_LEN + ZARVO_RTP_MAX_FU_HEADER];

    if (nal->nal_len <= ZARVO_RTP_MAX_PAYLOAD) {
        zarvo_rtp_write_header(head, true, ZARVO_RTP_VIDEO_PT, (*seq)++, nal->rtp_time);
        const uint32_t replaced = codec->single_head(nal, head + ZARVO_RTP_HEADER_LEN);
        return zarvo_media_upload(link, package_type, nal->time_ms, head, ZARVO_RTP_HEADER_LEN + replaced,
                                  nal->nal + replaced, nal->nal_len - replaced);
    }

    // Fragments of at most ZARVO_RTP_MAX_PAYLOAD bytes; a payload that would
    // fit one fragment is still cut in two, because one fragment cannot
    // carry both the start and the end bit.
    const uint8_t *payload = nal->nal + codec->nal_header_len;
    uint32_t remaining = nal->nal_len - codec->nal_header_len;
    bool start = true;
    while (remaining > 0) {
        uint32_t chunk = remaining < ZARVO_RTP_MAX_PAYLOAD ? remaining : ZARVO_RTP_MAX_PAYLOAD;
        if (start && chunk == remaining) chunk = remaining - 1;
        const bool end = chunk == remaining;
        zarvo_rtp_write_header(head, end, ZARVO_RTP_VIDEO_PT, (*seq)++, nal->rtp_time);
        codec->fu_head(nal, start, end, head + ZARVO_RTP_HEADER_LEN);
        const int ret = zarvo_media_upload(link, package_type, nal->time_ms, head,
                                           ZARVO_RTP_HEADER_LEN + codec->fu_header_len, payload, chunk);
        if (ret != 0) return ret;
        payload += chunk;
        remaining -= chunk;
        start = false;
    }
    return 0;
}

// Sends the slices of one frame in order; stops at a bad start code and at
// the first failed upload (a frame cut short on the link cannot be mended by
// sending the rest of it).
FrameResult send_frame(const VideoFrame *frame, const uint8_t *data, uint64_t time_ms, uint32_t rtp_time,
                       const VideoPath &path) {
    if (!slices_inside(frame, data)) {
        gs_rtp_bad_frame_cnt.fetch_add(1, std::memory_order_relaxed);
        return {FrameStatus::bad_slice_table, 0};
    }
    const zarvo_rtp_codec *codec = zarvo_rtp_codec_of(frame->payload_type);
    for (uint32_t i = 0; i < frame->slice_num; ++i) {
        zarvo_nal nal{};
        if (zarvo_rtp_read_slice(frame, data, i, &nal) != 0) return {FrameStatus::bad_start_code, -1};
        // A start code with nothing (or half a header) behind it carries no
        // NAL unit to send.
        if (codec == nullptr || nal.nal_len < codec->nal_header_len) continue;
        codec->read_header(&nal);
        nal.rtp_time = rtp_time;
        nal.time_ms = time_ms;
        const int ret = send_nal(codec, &nal, path.seq, path.package_type, path.link);
        if (ret != 0) return {FrameStatus::upload_failed, ret};
    }
    return {FrameStatus::sent, 0};
}

uint32_t rtp_time_of_ms(uint64_t time_ms) { return static_cast<uint32_t>(time_ms * RTP_CLOCK_PER_MS); }

enum class UploadLog { none, live, playback };

// Logs a frame's outcome for the sender named by func and gives its result:
// 0 when sent, bad_table_ret for a refused slice table, -1 for a bad start
// code, the upload error when a write failed.
int finish(const FrameResult &r, const VideoFrame *frame, UploadLog log, int bad_table_ret, const char *func,
           int line) {
    switch (r.status) {
        case FrameStatus::sent: return 0;
        case FrameStatus::bad_slice_table:
            dlog_print(DLOG_ERROR, "bad slice table, drop frame, slice_num[%u], data_len[%u] [%s][%d]\r\n",
                       frame->slice_num, frame->data_len, func, line);
            return bad_table_ret;
        case FrameStatus::bad_start_code:
            dlog_print(DLOG_ERROR, "slice date formt err: start code err [%s][%d]\r\n", func, line);
            return -1;
        case FrameStatus::upload_failed:
            if (log == UploadLog::live) dlog_print(DLOG_ERROR, "zarvo_rtp_send_to_buf err! [%s][%d]\r\n", func, line);
            if (log == UploadLog::playback) dlog_print(DLOG_ERROR, "zarvo_rtp_send_to_buf err [%s][%d]\r\n", func, line);
            return r.ret;
    }
    return -1;
}

}  // namespace

const zarvo_rtp_codec *zarvo_rtp_codec_of(uint32_t payload_type) {
    switch (payload_type) {
        case ZARVO_PAYLOAD_H264: return &zarvo_rtp_h264;
        case ZARVO_PAYLOAD_H265: return &zarvo_rtp_h265;
        default: return nullptr;
    }
}

void zarvo_rtp_write_header(uint8_t *out, bool marker, uint8_t payload_type, uint16_t seq, uint32_t timestamp) {
    // Three big-endian words: flags, marker, payload type and sequence;
    // time stamp; SSRC.
    const uint32_t words[3] = {
        htobe32(static_cast<uint32_t>(ZARVO_RTP_VERSION) << 30 | (marker ? 1u : 0u) << 23 |
                static_cast<uint32_t>(payload_type & 0x7F) << 16 | seq),
        htobe32(timestamp), htobe32(ZARVO_RTP_SSRC)};
    std::memcpy(out, words, sizeof(words));
}

int zarvo_rtp_read_slice(const VideoFrame *frame, const uint8_t *data, uint32_t index, zarvo_nal *nal) {
    const VideoSlice &s = frame->slices[index];
    const uint8_t *p = data + s.offset;
    uint32_t sc;
    if (s.len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) {
        sc = 3;
    } else if (s.len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) {
        sc = 4;
    } else {
        return -1;
    }
    nal->start_code_len = sc;
    nal->nal = p + sc;
    nal->nal_len = s.len - sc;
    nal->payload_type = frame->payload_type;
    return 0;
}

int zarvo_rtp_send_to_buf(const zarvo_nal *nal, uint16_t *seq, uint32_t package_type, zarvo_media_link *link) {
    const zarvo_rtp_codec *codec = zarvo_rtp_codec_of(nal->payload_type);
    if (codec == nullptr) return 0;
    return send_nal(codec, nal, seq, package_type, link);
}

uint32_t zarvo_get_rtp_bad_frame_cnt(void) { return gs_rtp_bad_frame_cnt.load(std::memory_order_relaxed); }

extern "C" {

ZARVO_API int zarvo_send_live_rtp_data(const VideoFrame *frame) {
    if (frame == nullptr) return -1;
    const uint64_t time_ms = frame->pts / 1000;
    const FrameResult r = send_frame(frame, frame->data, time_ms, rtp_time_of_ms(time_ms),
                                     {&gs_live_video_seq, ZARVO_PKG_LIVE_VIDEO, zarvo_media_gateway_link()});
    return finish(r, frame, UploadLog::live, 0, __func__, __LINE__);
}

ZARVO_API int zarvo_send_cloud_rtp_data(const VideoFrame *frame) {
    if (frame == nullptr) return -1;
    const uint64_t time_ms = frame->pts / 1000;
    const FrameResult r = send_frame(frame, frame->data, time_ms, rtp_time_of_ms(time_ms),
                                     {&gs_cloud_video_seq, ZARVO_PKG_CLOUD_VIDEO, zarvo_media_gateway_link()});
    return finish(r, frame, UploadLog::none, 0, __func__, __LINE__);
}

ZARVO_API int zarvo_send_playback_data(const VideoFrame *frame_with_inline_data, uint32_t time,
                                       zarvo_handle *connection) {
    if (frame_with_inline_data == nullptr || connection == nullptr) return -1;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(frame_with_inline_data) + offsetof(VideoFrame, data);
    const FrameResult r =
        send_frame(frame_with_inline_data, data, frame_with_inline_data->pts / 1000,
                   static_cast<uint32_t>(static_cast<uint64_t>(time) * RTP_CLOCK_PER_MS),
                   {&gs_playback_video_seq, ZARVO_PKG_LIVE_VIDEO, zarvo_media_playback_link(connection)});
    // The host hears of every refused frame; on the gateway paths a bad
    // table only drops the frame.
    return finish(r, frame_with_inline_data, UploadLog::playback, -1, __func__, __LINE__);
}

}  // extern "C"
