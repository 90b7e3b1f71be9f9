// MP4 clip input: the Annex-B scanner that cuts a recorded H.264 stream into
// NAL units, and the SPS reader that gives the clip its picture size.
// Oracles: the start-code search agrees with a byte-by-byte search at every
// offset; a stream built from NAL units (emulation prevention applied, 3- or
// 4-byte start codes) scans back to the same units and start codes; an SPS
// written from a width, a height, field coding and a cropping window reads
// back as that picture size; any other bytes read as an SPS give false for 4
// bytes or less.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "zarvo/media/mp4/h264_sps.h"
#include "zarvo/media/mp4/nal_scan.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t naive_find(const Bytes &b, size_t from) {
    for (size_t i = from; i + 3 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
    return b.size();
}

// The unit with emulation-prevention bytes inserted.
Bytes escaped(const Bytes &rbsp) {
    Bytes out;
    zarvo_fuzz::put_escaped(out, rbsp);
    return out;
}

class BitWriter {
public:
    void bit(unsigned b) {
        cur_ = static_cast<uint8_t>(cur_ << 1 | (b & 1));
        if (++n_ == 8) flush();
    }
    void bits(uint32_t v, int count) {
        for (int i = count - 1; i >= 0; --i) bit(v >> i & 1);
    }
    void ue(uint32_t v) {  // Exp-Golomb
        const uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        for (int i = 0; i < len; ++i) bit(0);
        for (int i = len; i >= 0; --i) bit(static_cast<unsigned>(x >> i & 1));
    }
    Bytes finish() {  // rbsp_trailing_bits
        bit(1);
        while (n_ != 0) bit(0);
        return out_;
    }

private:
    void flush() {
        out_.push_back(cur_);
        cur_ = 0;
        n_ = 0;
    }
    Bytes out_;
    uint8_t cur_ = 0;
    int n_ = 0;
};

void check_scan(zarvo_fuzz::Reader &in) {
    std::vector<Bytes> units;
    std::vector<uint32_t> codes;
    Bytes stream;
    const size_t count = in.u8() % 8;
    for (size_t i = 0; i < count; ++i) {
        Bytes rbsp = {static_cast<uint8_t>(0x01 + in.u8() % 0x7f)};  // header: never zero
        const std::string body = in.bytes(in.u8());
        rbsp.insert(rbsp.end(), body.begin(), body.end());
        if (rbsp.back() == 0) rbsp.push_back(0x80);  // a unit ends in its trailing bits
        const Bytes unit = escaped(rbsp);
        const uint32_t code = in.flag() ? 4 : 3;
        if (code == 4) stream.push_back(0);
        stream.insert(stream.end(), {0, 0, 1});
        stream.insert(stream.end(), unit.begin(), unit.end());
        units.push_back(unit);
        codes.push_back(code);
    }
    const uint8_t *pos = stream.data(), *end = stream.data() + stream.size();
    NalUnit u;
    for (size_t i = 0; i < units.size(); ++i) {
        FUZZ_CHECK(nal_next_unit(&pos, end, &u));
        FUZZ_CHECK(u.start_code == codes[i] && u.len == units[i].size());
        FUZZ_CHECK(Bytes(u.data, u.data + u.len) == units[i]);
    }
    FUZZ_CHECK(!nal_next_unit(&pos, end, &u));
}

void check_sps(zarvo_fuzz::Reader &in) {
    const uint32_t w_mbs = 1 + in.u8() % 160, h_units = 1 + in.u8() % 90;
    const bool frame_only = in.flag();
    const bool crop = in.flag();
    // Crop units of 4:2:0: 2 across, 2 (frames) or 4 (fields) down.
    const uint32_t unit_y = frame_only ? 2 : 4;
    const uint32_t width = 16 * w_mbs, height = 16 * h_units * (frame_only ? 1 : 2);
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (crop) {
        cl = in.u8() % (w_mbs * 2), cr = in.u8() % (w_mbs * 2);
        ct = in.u8() % (height / unit_y / 2), cb = in.u8() % (height / unit_y / 2);
    }
    BitWriter w;
    w.bits(0x67, 8);           // NAL header: SPS
    w.bits(66, 8);             // baseline profile
    w.bits(in.u8() & 0xFC, 8); // constraint flags
    w.bits(31, 8);             // level
    w.ue(in.u8() % 32);        // seq_parameter_set_id
    w.ue(in.u8() % 13);        // log2_max_frame_num_minus4
    w.ue(2);                   // pic_order_cnt_type
    w.ue(in.u8() % 17);        // max_num_ref_frames
    w.bit(0);                  // gaps_in_frame_num_value_allowed_flag
    w.ue(w_mbs - 1);
    w.ue(h_units - 1);
    w.bit(frame_only ? 1 : 0);
    if (!frame_only) w.bit(in.flag());  // mb_adaptive_frame_field_flag
    w.bit(1);                           // direct_8x8_inference_flag
    w.bit(crop ? 1 : 0);
    if (crop) {
        w.ue(cl);
        w.ue(cr);
        w.ue(ct);
        w.ue(cb);
    }
    w.bit(0);  // vui_parameters_present_flag
    const Bytes rbsp = w.finish();
    Bytes nal = {rbsp[0]};
    const Bytes rest = escaped(Bytes(rbsp.begin() + 1, rbsp.end()));
    nal.insert(nal.end(), rest.begin(), rest.end());
    uint32_t got_w = 0, got_h = 0;
    FUZZ_CHECK(h264_sps_picture_size(nal.data(), static_cast<uint32_t>(nal.size()), &got_w, &got_h));
    FUZZ_CHECK(got_w == width - 2 * (cl + cr));
    FUZZ_CHECK(got_h == height - unit_y * (ct + cb));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The raw input: the search at every offset, and the SPS reader.
    const Bytes raw(data, data + size);
    for (size_t from = 0; from <= raw.size(); ++from) {
        const uint8_t *hit = nal_find_start_code(raw.data() + from, raw.data() + raw.size());
        FUZZ_CHECK(static_cast<size_t>(hit - raw.data()) == naive_find(raw, from));
    }
    uint32_t w = 1, h = 1;
    const bool ok = h264_sps_picture_size(data, static_cast<uint32_t>(size), &w, &h);
    if (size <= 4) FUZZ_CHECK(!ok);
    if (!ok) FUZZ_CHECK(w == 0 && h == 0);

    zarvo_fuzz::Reader in(data, size);
    if (in.flag()) {
        check_scan(in);
    } else {
        check_sps(in);
    }
    return 0;
}
