// Annex-B clips cut into NAL units, access units and VideoFrame records.
#include "clip.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace zarvo_it {

namespace {

// Files read under this limit keep their offsets and lengths well inside ClipNal's 32-bit fields.
constexpr size_t kMaxClipBytes = 64 * 1024 * 1024;
constexpr uint32_t kSlicesPerFrame = ZARVO_MAX_SLICES;
constexpr uint32_t kCodeH264 = 96;
constexpr uint32_t kCodeH265 = 265;

struct Builder {
    Clip &c;
    bool split;

    // Takes the offset of the header byte, just past the start code. H.265 keeps the type in bits
    // 1 to 6, so 0x40 gives 32; H.264 keeps it in the low five bits, so 0x67 gives 7.
    uint32_t nal_type_at(size_t header) {
        const uint8_t b = c.bytes[header];
        return c.h265 ? (b >> 1) & 0x3Fu : b & 0x1Fu;
    }

    // Start codes are 00 00 01, or 00 00 00 01 with the zero byte in front; a NAL
    // unit runs to the next start code.
    void split_nals() {
        const size_t n = c.bytes.size();
        std::vector<size_t> codes;  // offset of each 00 00 01
        for (size_t i = 0; i + 3 <= n; ++i) {
            if (c.bytes[i] == 0 && c.bytes[i + 1] == 0 && c.bytes[i + 2] == 1) {
                codes.push_back(i);
                i += 2;
            }
        }
        // In 00 00 00 01 67 AA 00 00 00 01 68 the codes lie at 1 and 7. The first unit runs from 0
        // up to 6 and the second starts at 6 with length 5: the extra zero goes to the unit it
        // precedes.
        for (size_t k = 0; k < codes.size(); ++k) {
            size_t start = codes[k];
            if (start > 0 && c.bytes[start - 1] == 0 && (k == 0 || start - 1 >= codes[k - 1] + 3)) --start;
            size_t end = n;
            if (k + 1 < codes.size()) {
                end = codes[k + 1];
                if (end > codes[k] + 3 && c.bytes[end - 1] == 0) --end;
            }
            if (codes[k] + 3 >= end) continue;  // no header byte
            c.nals.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end - start),
                               nal_type_at(codes[k] + 3)});
        }
    }

    bool is_vcl(uint32_t t) { return c.h265 ? t < 32 : (t >= 1 && t <= 5); }
    bool is_idr(uint32_t t) { return c.h265 ? (t == 19 || t == 20) : t == 5; }
    bool is_param_lead(uint32_t t) { return c.h265 ? t == 32 : t == 7; }

    // Whether a NAL unit can begin an access unit once a picture was seen.
    bool leads_au(const ClipNal &nal) {
        const uint32_t t = nal.type;
        const size_t header = nal.offset + (c.bytes[nal.offset + 2] == 1 ? 3 : 4);
        if (c.h265) {
            // The H.265 header is two bytes long, and the top bit after it marks a picture's first
            // slice segment. Later slices of the same picture must not open a new access unit.
            if (t < 32) return header + 2 < c.bytes.size() && (c.bytes[header + 2] & 0x80) != 0;
            return (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55);
        }
        // A leading 1 bit is the Exp-Golomb code for 0, so this slice starts at macroblock 0 and
        // opens a picture.
        if (t >= 1 && t <= 5) return header + 1 < c.bytes.size() && (c.bytes[header + 1] & 0x80) != 0;
        return t == 6 || t == 7 || t == 8 || t == 9 || (t >= 13 && t <= 18);
    }

    // An IDR slice outranks leading parameter sets: SPS, PPS, IDR gives 5, while SPS, PPS alone
    // gives 7.
    uint32_t frame_type_of(uint32_t first, uint32_t count) {
        bool idr = false;
        for (uint32_t i = first; i < first + count; ++i) idr = idr || is_idr(c.nals[i].type);
        if (idr) return c.h265 ? 19 : 5;
        if (is_param_lead(c.nals[first].type)) return c.h265 ? 32 : 7;
        return 1;
    }

    // Cuts a long run into several frames, each typed from its own units. With a limit of five,
    // seven units become frames of five and two, and only the second can end the access unit.
    void add_frames(uint32_t first, uint32_t count, bool last_of_au) {
        while (count > 0) {
            const uint32_t take = count < kSlicesPerFrame ? count : kSlicesPerFrame;
            const uint32_t type = frame_type_of(first, take);
            const bool key = type == 5 || type == 7 || type == 19 || type == 32;
            count -= take;
            c.frames.push_back({first, take, type, key, last_of_au && count == 0});
            first += take;
        }
    }

    void add_au(uint32_t first, uint32_t count) {
        if (!split) {
            add_frames(first, count, true);
            return;
        }
        uint32_t lead = 0;
        while (lead < count && !is_vcl(c.nals[first + lead].type)) ++lead;
        // SPS, PPS, SEI, IDR becomes a frame of three and a frame of one. A run with nothing in
        // front of its picture, or with no picture at all, stays whole.
        if (lead > 0 && lead < count) add_frames(first, lead, false);
        else lead = 0;
        add_frames(first + lead, count - lead, true);
    }

    void build_frames() {
        uint32_t au_first = 0;
        bool had_vcl = false;
        for (uint32_t i = 0; i < c.nals.size(); ++i) {
            // Without had_vcl, the PPS after an SPS would open a unit of its own. For SPS, PPS,
            // IDR, P with one slice per picture, the cut comes at P, giving units of three and
            // one.
            if (i > au_first && had_vcl && leads_au(c.nals[i])) {
                add_au(au_first, i - au_first);
                au_first = i;
                had_vcl = false;
            }
            had_vcl = had_vcl || is_vcl(c.nals[i].type);
        }
        if (au_first < c.nals.size()) add_au(au_first, static_cast<uint32_t>(c.nals.size()) - au_first);
    }
};

}  // namespace

bool read_file(const char *path, std::vector<uint8_t> &out) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::array<uint8_t, 65536> chunk;
    size_t n = 0;
    bool ok = true;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        // Checked before appending, so out never grows past the limit. Bytes already in out count
        // too, since the data is appended to them.
        if (out.size() + n > kMaxClipBytes) {
            ok = false;
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    }
    std::fclose(f);
    return ok && !out.empty();
}

// Needs bytes and h265 set beforehand. Old results are dropped first, so the same clip can be
// built again with another split.
bool build_clip(Clip &clip, bool split) {
    clip.nals.clear();
    clip.frames.clear();
    Builder b{clip, split};
    b.split_nals();
    b.build_frames();
    return !clip.frames.empty();
}

void fill_video_frame(const Clip &clip, const ClipFrame &hf, uint64_t pts, VideoFrame *vf) {
    std::memset(vf, 0, sizeof(*vf));
    const ClipNal &first = clip.nals[hf.first];
    const ClipNal &last = clip.nals[hf.first + hf.count - 1];
    vf->pts = pts;
    vf->payload_type = clip.h265 ? kCodeH265 : kCodeH264;
    vf->frame_type = hf.frame_type;
    vf->slice_num = hf.count;
    for (uint32_t k = 0; k < hf.count; ++k) {
        const ClipNal &nal = clip.nals[hf.first + k];
        // Offsets count from the frame's first unit, where data points. Units at 100 (length 20)
        // and 120 (length 50) get offsets 0 and 20, and data_len is 170 - 100 = 70.
        vf->slices[k].offset = nal.offset - first.offset;
        vf->slices[k].len = nal.len;
    }
    vf->data_len = last.offset + last.len - first.offset;
    vf->data = const_cast<uint8_t *>(clip.bytes.data()) + first.offset;  // the library only reads it
}

}  // namespace zarvo_it
