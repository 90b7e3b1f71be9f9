/*
 * Turns each G.711 audio frame into one RTP packet and uploads it over the gateway link. The entry
 * point picks a sequence counter by package type; the sender then checks the frame, writes the
 * header and uploads it with the samples. The counters have no lock, so calls sharing one must not
 * overlap.
 */
#include "zarvo/media/rtp_audio.h"

#include "zarvo/media/media_package.h"
#include "zarvo/media/rtp.h"
#include "zarvo_log.h"

namespace {

uint16_t gs_live_audio_seq;
uint16_t gs_cloud_audio_seq;

constexpr uint32_t RTP_CLOCK_PER_MS = 90;
constexpr uint8_t RTP_PT_PCMU = 0;
constexpr uint8_t RTP_PT_PCMA = 8;

}  // namespace

extern "C" {

ZARVO_API int zarvo_send_rtp_audio_data(const AudioFrame *copy, uint32_t package_type) {
    switch (package_type) {
        case ZARVO_PKG_LIVE_AUDIO: return zarvo_rtp_audio_send(copy, &gs_live_audio_seq, ZARVO_PKG_LIVE_AUDIO);
        case ZARVO_PKG_CLOUD_AUDIO: return zarvo_rtp_audio_send(copy, &gs_cloud_audio_seq, ZARVO_PKG_CLOUD_AUDIO);
        default: return 0;
    }
}

ZARVO_API int zarvo_rtp_audio_send(const AudioFrame *frame, uint16_t *seq, uint32_t package_type) {
    if (frame == nullptr || seq == nullptr) return -1;
    // A frame with data_len 0 passes even with null data and goes out as a bare header.
    if (frame->data_len > 0 && frame->data == nullptr) {
        DLOG(DLOG_ERROR, "Param input error [%s][%d]\r\n");
        return 0;
    }
    uint8_t pt;
    switch (frame->enc_type) {
        case 1: pt = RTP_PT_PCMU; break;
        case 0:
        case 2: pt = RTP_PT_PCMA; break;
        default:
            DLOG(DLOG_ERROR, "enc_type not support! [%s][%d]\r\n");
            return 0;
    }
    uint8_t head[ZARVO_RTP_HEADER_LEN];
    // A timestamp of 1000 gives 90000; the cast keeps the low 32 bits, so large values wrap.
    zarvo_rtp_write_header(head, false, pt, (*seq)++, static_cast<uint32_t>(frame->timestamp * RTP_CLOCK_PER_MS));
    // The limit is 1500 - 12 = 1488 bytes: 1488 is sent, 1489 is refused.
    if (frame->data_len > ZARVO_RTP_AUDIO_MAX_DATA) {
        DLOG(DLOG_ERROR, "audio data length %d is too long! [%s][%d]\r\n", static_cast<int>(frame->data_len));
        return 0;
    }
    const int ret =
        zarvo_media_upload(zarvo_media_gateway_link(), package_type, frame->timestamp, head, sizeof(head),
                           frame->data, frame->data_len);
    if (ret != 0) DLOG(DLOG_ERROR, "upload_audio_video_data err [%s][%d]\r\n");
    return ret;
}

}  // extern "C"
