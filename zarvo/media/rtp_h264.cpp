// A single NAL unit packet carries the NAL unit with its forbidden bit
// cleared. A FU-A fragment starts with the FU indicator (the unit's NRI,
// type 28) and the FU header (start, end, the unit's type); the unit's own
// header byte is not repeated.
#include "zarvo/media/rtp_h264.h"

namespace {

constexpr uint8_t H264_FORBIDDEN_BIT = 0x80;
constexpr uint8_t H264_NRI_SHIFT = 5;
constexpr uint8_t H264_NRI_MASK = 0x03;
constexpr uint8_t H264_TYPE_MASK = 0x1F;
constexpr uint8_t H264_FU_A = 28;
constexpr uint8_t FU_START_BIT = 0x80;
constexpr uint8_t FU_END_BIT = 0x40;

void h264_read_header(zarvo_nal *nal) {
    const uint8_t b = nal->nal[0];
    nal->forbidden = static_cast<uint8_t>(b >> 7);
    nal->nri = static_cast<uint8_t>((b >> H264_NRI_SHIFT) & H264_NRI_MASK);
    nal->type = static_cast<uint8_t>(b & H264_TYPE_MASK);
}

uint32_t h264_single_head(const zarvo_nal *nal, uint8_t *out) {
    out[0] = static_cast<uint8_t>(nal->nal[0] & ~H264_FORBIDDEN_BIT);
    return 1;
}

void h264_fu_head(const zarvo_nal *nal, bool start, bool end, uint8_t *out) {
    out[0] = static_cast<uint8_t>(nal->nri << H264_NRI_SHIFT | H264_FU_A);
    out[1] = static_cast<uint8_t>((start ? FU_START_BIT : 0) | (end ? FU_END_BIT : 0) | nal->type);
}

}  // namespace

const zarvo_rtp_codec zarvo_rtp_h264{1, 2, h264_read_header, h264_single_head, h264_fu_head};
