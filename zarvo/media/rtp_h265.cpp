// A single NAL unit packet carries the whole NAL unit, its two-byte header
// included. A fragment starts with a payload header of type 49 that keeps
// the unit's forbidden bit, layer id and temporal id (0x62 0x01 for the
// usual layer 0, temporal id 1), then the FU header (start, end, the unit's
// type); the unit's own header is not repeated.
#include "zarvo/media/rtp_h265.h"

namespace {

constexpr uint8_t H265_TYPE_SHIFT = 1;
constexpr uint8_t H265_TYPE_MASK = 0x3F;
constexpr uint8_t H265_KEEP_BITS = 0x81;  // forbidden bit and layer id's high bit
constexpr uint8_t H265_FU = 49;
constexpr uint8_t FU_START_BIT = 0x80;
constexpr uint8_t FU_END_BIT = 0x40;

void h265_read_header(zarvo_nal *nal) {
    nal->forbidden = static_cast<uint8_t>(nal->nal[0] >> 7);
    nal->nri = 0;
    nal->type = static_cast<uint8_t>((nal->nal[0] >> H265_TYPE_SHIFT) & H265_TYPE_MASK);
}

uint32_t h265_single_head(const zarvo_nal *, uint8_t *) { return 0; }

void h265_fu_head(const zarvo_nal *nal, bool start, bool end, uint8_t *out) {
    out[0] = static_cast<uint8_t>((nal->nal[0] & H265_KEEP_BITS) | H265_FU << H265_TYPE_SHIFT);
    out[1] = nal->nal[1];
    out[2] = static_cast<uint8_t>((start ? FU_START_BIT : 0) | (end ? FU_END_BIT : 0) | nal->type);
}

}  // namespace

const zarvo_rtp_codec zarvo_rtp_h265{2, 3, h265_read_header, h265_single_head, h265_fu_head};
