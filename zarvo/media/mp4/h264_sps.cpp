/*
 * Walks the bits of a sequence parameter set up to the cropping fields and computes the picture
 * size in pixels. Most fields have a variable length, so even those whose value is not used must
 * be read, in exactly this order, to reach the next one. BitReader removes the escape bytes and
 * keeps one sticky overrun flag, which lets the parser read many fields and test for a short or
 * broken set only where a result depends on it.
 */
#include "zarvo/media/mp4/h264_sps.h"

namespace {

// Reads the RBSP of a NAL unit (emulation-prevention bytes 00 00 03 dropped)
// bit by bit. Reading past the end sets overrun and yields zeros.
class BitReader {
public:
    BitReader(const uint8_t *data, uint32_t len) : data_(data), len_(len) {}

    // Most significant bit first; bit_ counts the bits of cur_ not yet handed out.
    uint32_t bit() {
        if (bit_ == 0) {
            if (!next_byte()) return 0;
            bit_ = 8;
        }
        --bit_;
        return (cur_ >> bit_) & 1u;
    }

    uint32_t bits(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | bit();
        return v;
    }

    // ue(v): unsigned Exp-Golomb; longer than 31 leading zeros is invalid.
    uint32_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            // Reads past the end yield zeros, so without the overrun test this loop would count on
            // needlessly. The limit of 31 also keeps the shift below within 32 bits.
            if (overrun || ++zeros > 31) {
                overrun = true;
                return 0;
            }
        }
        // Example: 00101 has two leading zeros, then the 1, then the bits 01, giving 3 + 1 = 4.
        return zeros == 0 ? 0 : ((1u << zeros) - 1) + bits(zeros);
    }

    // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }

    bool overrun = false;

private:
    bool next_byte() {
        if (pos_ >= len_) {
            overrun = true;
            return false;
        }
        uint8_t b = data_[pos_++];
        // An escape byte is dropped and the zero count restarts: 00 00 03 01 is read as 00 00 01.
        if (b == 3 && zeros_ >= 2) {
            zeros_ = 0;
            if (pos_ >= len_) {
                overrun = true;
                return false;
            }
            b = data_[pos_++];
        }
        zeros_ = b == 0 ? zeros_ + 1 : 0;
        cur_ = b;
        return true;
    }

    const uint8_t *data_;
    uint32_t len_;
    uint32_t pos_ = 0;
    uint32_t zeros_ = 0;
    uint32_t cur_ = 0;
    int bit_ = 0;
};

// The values matter only for finding the list's end: once next is 0, no further delta is coded.
// With a first delta of -8, next becomes 0 and a single code is consumed.
void skip_scaling_list(BitReader &r, int size) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < size && !r.overrun; ++j) {
        // delta_scale is -128..127 in a valid SPS; any other value must not
        // overflow the sum.
        if (next != 0) next = static_cast<int32_t>(((int64_t{last} + r.se() + 256) % 256 + 256) % 256);
        last = next == 0 ? last : next;
    }
}

// Profiles whose set carries the chroma, bit depth and scaling fields. A wrong answer here shifts
// every field that follows.
bool is_high_profile(uint32_t profile_idc) {
    switch (profile_idc) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
        case 134: case 135: return true;
        default: return false;
    }
}

}  // namespace

bool h264_sps_picture_size(const uint8_t *sps, uint32_t len, uint32_t *width, uint32_t *height) {
    *width = 0;
    *height = 0;
    if (sps == nullptr || len <= 4) return false;
    BitReader r(sps + 1, len - 1);  // after the NAL header byte
    const uint32_t profile_idc = r.bits(8);
    r.bits(16);  // constraint flags, level_idc
    r.ue();      // seq_parameter_set_id
    // 4:2:0 applies when the profile does not send the field.
    uint32_t chroma_format_idc = 1;
    bool separate_colour_plane = false;
    if (is_high_profile(profile_idc)) {
        chroma_format_idc = r.ue();
        if (chroma_format_idc == 3) separate_colour_plane = r.bit() != 0;
        r.ue();   // bit_depth_luma_minus8
        r.ue();   // bit_depth_chroma_minus8
        r.bit();  // qpprime_y_zero_transform_bypass_flag
        if (r.bit()) {  // seq_scaling_matrix_present_flag
            // The first six lists are 4x4 (16 entries), the others 8x8 (64).
            const int lists = chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists && !r.overrun; ++i) {
                if (r.bit()) skip_scaling_list(r, i < 6 ? 16 : 64);
            }
        }
    }
    r.ue();  // log2_max_frame_num_minus4
    const uint32_t poc_type = r.ue();
    if (poc_type == 0) {
        r.ue();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (poc_type == 1) {
        r.bit();  // delta_pic_order_always_zero_flag
        r.se();   // offset_for_non_ref_pic
        r.se();   // offset_for_top_to_bottom_field
        const uint32_t cycle = r.ue();
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && !r.overrun; ++i) r.se();
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps_in_frame_num_value_allowed_flag
    const uint32_t width_mbs = r.ue() + 1;
    const uint32_t height_map_units = r.ue() + 1;
    const uint32_t frame_mbs_only = r.bit();
    // One test covers all reads so far, as the flag never clears. The limits keep the products
    // below far from overflow.
    if (r.overrun || width_mbs > 1024 || height_map_units > 1024) return false;
    if (!frame_mbs_only) r.bit();  // mb_adaptive_frame_field_flag
    r.bit();                       // direct_8x8_inference_flag
    const uint32_t w = 16 * width_mbs;
    // With field coding a map unit spans two macroblock rows: 34 units give 16 * 34 * 2 = 1088
    // lines.
    const uint32_t h = 16 * height_map_units * (2 - frame_mbs_only);
    *width = w;
    *height = h;
    if (r.bit()) {  // frame_cropping_flag
        const uint32_t left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
        // Crop units: chroma sample size, and two lines per unit for fields.
        const uint32_t unit_x = (chroma_format_idc == 1 || chroma_format_idc == 2) && !separate_colour_plane ? 2 : 1;
        // For 4:2:0 frames the unit is 2 lines, so a bottom offset of 4 turns 1088 into 1080.
        const uint32_t unit_y = (chroma_format_idc == 1 && !separate_colour_plane ? 2 : 1) * (2 - frame_mbs_only);
        const uint64_t crop_x = (uint64_t{left} + right) * unit_x;
        const uint64_t crop_y = (uint64_t{top} + bottom) * unit_y;
        if (r.overrun || crop_x >= w || crop_y >= h) return true;  // keep the coded size
        *width = w - static_cast<uint32_t>(crop_x);
        *height = h - static_cast<uint32_t>(crop_y);
    }
    return true;
}
