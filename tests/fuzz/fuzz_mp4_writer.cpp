// MP4 writer: the sample tables of alarm clips and writer instances. The
// input is a script of calls on one alarm clip and one writer instance at
// once (frames of any layout and size, runs of a frame past a sample-table
// block, frame-rate changes, clips replaced, aborted, closed) with an
// optional file-size limit that makes writes fail part-way. A model of each file keeps what the writer should have taken by
// its documented rules: returns, the samples and their bytes (each NAL unit
// behind its 4-byte length), key samples, the first SPS and PPS, the sample
// durations. Oracles: every return equals the model's; a finished file is
// read with the target's own box reader: box sizes nest and add up to the
// file, which has the size the layout gives; stsz, stco/co64 and stsc give
// each sample inside mdat with the model's bytes; stss lists the key
// samples; stts and the durations match the frame rates; avcC holds the
// first SPS and PPS. A clip that is aborted, replaced or fails to close
// leaves no file.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "zarvo_mp4.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kOpMax = 64;                  // calls per run
constexpr size_t kBodyBudget = 5u << 19;       // bytes of generated NAL units per run
constexpr uint32_t kMiB = 1u << 20;            // the size frames are usually held under
constexpr uint64_t kHeaderLen = 48;            // ftyp, wide and the mdat header
constexpr uint32_t kNalMax = 32;               // NAL units of one alarm-clip sample
constexpr uint32_t kParamSetMax = 512;         // longest SPS or PPS kept
constexpr uint32_t kRateMax = 16;              // frame rates within one instance file
constexpr uint64_t kClipBase = 1546272000000ull;
constexpr uint32_t kRepeatMax = 1300;          // frames written by run ops per run
constexpr uint64_t kRepeatBytes = 2u << 20;    // bytes written by one run op

std::string gs_dir;  // per-process clip directory, with its '/'

// ---- Frames ----

// One frame as bytes, and the NAL units a start-code scan must find in it
// (trailing zero bytes dropped; an empty unit is two start codes in a row).
struct Frame {
    Bytes bytes;
    std::vector<Bytes> units;
    bool null = false;  // passed as a null pointer
};

using zarvo_fuzz::put_escaped;

// Bytes for large units, escaped, with a zero byte now and then: made once
// (the per-byte loops are slow under coverage instrumentation), a slice per
// unit.
constexpr size_t kFillerSpan = 65536;  // slices start in the first 64 KiB

const Bytes &filler_bytes() {
    static const Bytes bytes = [] {
        Bytes raw(kFillerSpan + kMiB + 65536 + 64);
        uint32_t x = 1;
        for (uint8_t &b : raw) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        Bytes out;
        put_escaped(out, raw);
        return out;
    }();
    return bytes;
}

// Body length of a unit: empty, tiny, small and input-made, or filler around
// the file's staging block, around 1 MiB and above.
size_t body_length(zarvo_fuzz::Reader &in, bool &filler) {
    const uint8_t c = in.u8();
    filler = false;
    const uint32_t k = c % 64;
    if (k < 8) return 0;
    if (k < 24) return 1 + k % 8;
    if (k < 36) return in.u8();
    if (k < 44) return in.u16() % 2048;
    filler = true;
    if (k < 50) return 4096 - 24 + in.u8() % 48;
    if (k < 56) return in.u16() % 16384;
    if (k < 59) return in.u16();
    if (k == 59) return kMiB - 32 + in.u8() % 64;
    if (k == 60) return kMiB + 1 + in.u16();
    filler = false;
    return 2;
}

Frame make_frame(zarvo_fuzz::Reader &in, size_t &budget) {
    Frame f;
    const uint8_t layout = in.u8();
    f.null = (layout & 0xF0) == 0xF0;
    if (layout & 0x08) {  // bytes in front of the first start code
        for (uint32_t i = layout & 7; i > 0; --i) {
            const uint8_t b = in.u8();
            f.bytes.push_back(b == 0 ? 0xFF : b);
        }
    }
    const uint32_t count = in.u8() % 40;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t code = in.u8();
        const uint32_t style = code & 7;  // start code: 3, 4 or 5 bytes, or an empty unit
        f.bytes.insert(f.bytes.end(), style == 6 ? 2 : style >= 3 ? 1 : 0, 0);
        f.bytes.insert(f.bytes.end(), {0, 0, 1});
        if (style == 7) {
            f.units.emplace_back();
            continue;
        }
        // NAL header; a slice's first body byte tells whether it starts a
        // picture (first_mb_in_slice 0 reads as a leading 1 bit).
        static const uint8_t kHeaders[8] = {0x67, 0x68, 0x06, 0x65, 0x41, 0x09, 0, 0x65};
        const uint32_t pick = code >> 3 & 7;
        uint8_t header = kHeaders[pick];
        if (pick == 6) header = in.u8();
        if (header == 0) header = 0x20;
        bool filler = false;
        size_t len = body_length(in, filler);
        if (len > budget) len = budget;
        budget -= len;
        Bytes unit = {header};
        if (filler) {
            // A slice of escaped bytes stays escaped behind a non-zero
            // header; the slice bit is set or cleared keeping the byte
            // non-zero, so no zero pair appears.
            const Bytes &fill = filler_bytes();
            const size_t from = (code * 4099u + len) % kFillerSpan;
            unit.insert(unit.end(), fill.begin() + static_cast<long>(from), fill.begin() + static_cast<long>(from + len));
            if (len > 0 && (pick == 3 || pick == 4)) unit[1] |= 0x80;
            if (len > 0 && pick == 7) unit[1] = static_cast<uint8_t>((unit[1] & 0x3F) | 0x40);
        } else {
            Bytes raw = {header};
            const std::string b = in.bytes(len);
            raw.insert(raw.end(), b.begin(), b.end());
            if (raw.size() > 1 && (pick == 3 || pick == 4)) raw[1] |= 0x80;
            if (raw.size() > 1 && pick == 7) raw[1] &= 0x7F;
            unit.clear();
            put_escaped(unit, raw);
        }
        f.bytes.insert(f.bytes.end(), unit.begin(), unit.end());
        f.bytes.insert(f.bytes.end(), code >> 6, 0);  // trailing zeros
        while (!unit.empty() && unit.back() == 0) unit.pop_back();
        f.units.push_back(unit);
    }
    return f;
}

// ---- Model of one file ----

struct Sample {
    Bytes bytes;
    bool key;
};

struct Model {
    bool open = false;  // clip open / instance writing
    std::string path;
    uint32_t creation = 0;
    std::vector<Sample> samples;
    Bytes sps, pps;
    uint64_t mdat = 0;
    bool failed = false;                                // a write went past the size limit
    uint32_t duration = 1200;                           // of the samples from run_start on
    uint32_t run_start = 0;
    std::vector<std::pair<uint32_t, uint32_t>> runs;    // earlier (count, duration)

    void start(const std::string &p, uint32_t ctime) {
        open = true;
        path = p;
        creation = ctime;
        samples.clear();
        sps.clear();
        pps.clear();
        mdat = 0;
        failed = false;
        run_start = 0;
        runs.clear();
    }
    std::vector<std::pair<uint32_t, uint32_t>> stts() const {
        auto out = runs;
        const uint32_t tail = static_cast<uint32_t>(samples.size()) - run_start;
        if (tail > 0 || out.empty()) out.emplace_back(tail, duration);
        return out;
    }
};

uint64_t gs_limit = RLIM_INFINITY;  // file-size limit of this run

void put_be32(Bytes &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void store_param_set(Model &m, const Bytes &u) {
    if (u.empty() || u.size() > kParamSetMax) return;
    const uint32_t type = u[0] & 0x1F;
    if (type == 7 && m.sps.empty()) m.sps = u;
    if (type == 8 && m.pps.empty()) m.pps = u;
}

// A sample write of size bytes: fails once the file would pass the limit,
// and every write after that fails too.
bool write_fits(Model &m, uint64_t size) {
    if (!m.failed && kHeaderLen + m.mdat + size > gs_limit) m.failed = true;
    return !m.failed;
}

// write_fram_to_mp4_file: key frames lose the units in front of their first
// picture slice (the first SPS and PPS among them are kept); every other unit
// of the frame goes into one sample.
int clip_frame(Model &m, const Frame &f, int kind) {
    if (!m.open || (kind != ZARVO_MP4_KEY_FRAME && kind != ZARVO_MP4_OTHER_FRAME) || f.null) return -1;
    bool picture = kind == ZARVO_MP4_OTHER_FRAME, any = false;
    Sample s{{}, kind == ZARVO_MP4_KEY_FRAME};
    uint32_t cnt = 0;
    for (const Bytes &u : f.units) {
        if (u.empty()) continue;
        any = true;
        const uint32_t type = u[0] & 0x1F;
        if (!picture) {
            if (type < 1 || type > 5) {
                store_param_set(m, u);
                continue;
            }
            picture = true;
        }
        if (++cnt > kNalMax) return -1;
        put_be32(s.bytes, static_cast<uint32_t>(u.size()));
        s.bytes.insert(s.bytes.end(), u.begin(), u.end());
    }
    if (!any) return -1;
    if (cnt == 0) return 0;  // a key frame without a picture: skipped
    if (!write_fits(m, s.bytes.size())) return -1;
    m.mdat += s.bytes.size();
    m.samples.push_back(std::move(s));
    return 0;
}

// InsertVideoBuffer: each type 1 or 5 slice is written; one whose
// first_mb_in_slice is not 0 joins the sample before it. Other units are
// not written; an empty unit ends the call.
int instance_buffer(Model &m, const Frame &f) {
    if (!m.open || f.null) return -1;
    for (const Bytes &u : f.units) {
        if (u.empty()) return -1;
        const uint32_t type = u[0] & 0x1F;
        if (type != 1 && type != 5) {
            store_param_set(m, u);
            continue;
        }
        Bytes piece;
        put_be32(piece, static_cast<uint32_t>(u.size()));
        piece.insert(piece.end(), u.begin(), u.end());
        if (!write_fits(m, piece.size())) return -1;
        m.mdat += piece.size();
        const bool starts = u.size() < 2 || (u[1] & 0x80) != 0;
        if (!starts && !m.samples.empty()) {
            Bytes &last = m.samples.back().bytes;
            last.insert(last.end(), piece.begin(), piece.end());
        } else {
            m.samples.push_back({std::move(piece), type == 5});
        }
    }
    return 0;
}

// SetVideoFrameRate: the duration of the samples to come.
int instance_rate(Model &m, uint32_t fps) {
    if (fps == 0 || fps > 30000) return -1;
    const uint32_t d = 30000 / fps;
    if (d == m.duration) return 0;
    const uint32_t count = static_cast<uint32_t>(m.samples.size());
    if (m.open && count > m.run_start) {
        if (m.runs.size() + 1 >= kRateMax) return -1;
        m.runs.emplace_back(count - m.run_start, m.duration);
        m.run_start = count;
    }
    m.duration = d;
    return 0;
}

uint64_t total_duration(const Model &m) {
    uint64_t t = 0;
    for (const auto &r : m.stts()) t += uint64_t{r.first} * r.second;
    return t;
}

bool have_avcc(const Model &m) { return !m.sps.empty() && !m.pps.empty(); }

// The file size the box layout gives for the model's samples.
uint64_t file_size(const Model &m) {
    const uint64_t n = m.samples.size();
    uint64_t keys = 0;
    for (const Sample &s : m.samples) keys += s.key;
    const uint64_t avcc = 8 + (have_avcc(m) ? 11 + m.sps.size() + m.pps.size() : 0);
    const uint64_t stbl = 8 + (16 + 8 + 78 + avcc) + (16 + 8 * m.stts().size()) + (16 + 4 * keys) + 28 +
                          (20 + 4 * n) + (16 + 4 * n);
    const uint64_t minf = 8 + 20 + 36 + stbl;
    const uint64_t mdia = 8 + 32 + 53 + minf;
    const uint64_t moov = 8 + 108 + 8 + 92 + 36 + mdia;
    return kHeaderLen + m.mdat + moov;
}

// ---- Box reader ----

uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint64_t be64(const uint8_t *p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

struct Box {
    std::string type;
    const uint8_t *p;  // payload
    size_t len;
    size_t offset;     // of the payload in the file
};

// The boxes that fill [p, p + len) exactly.
std::vector<Box> boxes(const uint8_t *p, size_t len, size_t offset) {
    std::vector<Box> out;
    size_t at = 0;
    while (at < len) {
        FUZZ_CHECK(len - at >= 8);
        uint64_t size = be32(p + at);
        size_t head = 8;
        if (size == 1) {
            FUZZ_CHECK(len - at >= 16);
            size = be64(p + at + 8);
            head = 16;
        }
        FUZZ_CHECK(size >= head && size <= len - at);
        out.push_back({std::string(reinterpret_cast<const char *>(p + at + 4), 4), p + at + head,
                       static_cast<size_t>(size) - head, offset + at + head});
        at += static_cast<size_t>(size);
    }
    return out;
}

std::vector<Box> inside(const Box &b, size_t skip = 0) {
    FUZZ_CHECK(b.len >= skip);
    return boxes(b.p + skip, b.len - skip, b.offset + skip);
}

// The one box of the type among exactly the types named.
Box child(const std::vector<Box> &kids, const char *type, size_t expected_kids) {
    FUZZ_CHECK(kids.size() == expected_kids);
    const Box *found = nullptr;
    for (const Box &b : kids) {
        if (b.type != type) continue;
        FUZZ_CHECK(found == nullptr);
        found = &b;
    }
    if (found == nullptr) std::fprintf(stderr, "no %s box\n", type);
    FUZZ_CHECK(found != nullptr);
    return *found;
}

// A full box's table: version 0, flags 0, then its entry count at skip.
uint32_t table(const Box &b, size_t skip, size_t entry_len) {
    FUZZ_CHECK(b.len >= skip + 4 && be32(b.p) == 0);
    const uint32_t n = be32(b.p + skip);
    FUZZ_CHECK(b.len == skip + 4 + uint64_t{n} * entry_len);
    return n;
}

Bytes read_file(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    std::fseek(f, 0, SEEK_END);
    Bytes out(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    FUZZ_CHECK(std::fread(out.data(), 1, out.size(), f) == out.size());
    std::fclose(f);
    return out;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void check_file(const Model &m) {
    const Bytes file = read_file(m.path);
    FUZZ_CHECK(file.size() == file_size(m));
    const std::vector<Box> top = boxes(file.data(), file.size(), 0);
    FUZZ_CHECK(top.size() == 4 && top[0].type == "ftyp" && top[1].type == "wide" && top[2].type == "mdat" &&
               top[3].type == "moov");
    FUZZ_CHECK(top[0].len == 24 && top[1].len == 0);
    const Box &mdat = top[2];
    FUZZ_CHECK(mdat.len == m.mdat);

    const std::vector<Box> moov = inside(top[3]);
    const Box mvhd = child(moov, "mvhd", 2);
    const std::vector<Box> trak = inside(child(moov, "trak", 2));
    const Box tkhd = child(trak, "tkhd", 3);
    const std::vector<Box> edts = inside(child(trak, "edts", 3));
    const std::vector<Box> mdia = inside(child(trak, "mdia", 3));
    const Box mdhd = child(mdia, "mdhd", 3);
    child(mdia, "hdlr", 3);
    const std::vector<Box> minf = inside(child(mdia, "minf", 3));
    child(minf, "vmhd", 3);
    child(minf, "dinf", 3);
    const std::vector<Box> stbl = inside(child(minf, "stbl", 3));
    const Box stsd = child(stbl, "stsd", 6), stts = child(stbl, "stts", 6), stss = child(stbl, "stss", 6);
    const Box stsc = child(stbl, "stsc", 6), stsz = child(stbl, "stsz", 6);
    bool wide = false;
    for (const Box &b : stbl) wide |= b.type == "co64";
    const Box stco = child(stbl, wide ? "co64" : "stco", 6);

    // Durations: stts entries as the rates were set, the headers' totals.
    const uint32_t n = static_cast<uint32_t>(m.samples.size());
    const uint64_t total = total_duration(m);
    const auto runs = m.stts();
    FUZZ_CHECK(table(stts, 4, 8) == runs.size());
    uint64_t counted = 0, summed = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const uint32_t count = be32(stts.p + 8 + 8 * i), delta = be32(stts.p + 12 + 8 * i);
        FUZZ_CHECK(count == runs[i].first && delta == runs[i].second);
        counted += count;
        summed += uint64_t{count} * delta;
    }
    FUZZ_CHECK(counted == n && summed == total);
    FUZZ_CHECK(mvhd.len == 100 && be32(mvhd.p + 4) == m.creation && be32(mvhd.p + 12) == 1000);
    FUZZ_CHECK(be32(mvhd.p + 16) == static_cast<uint32_t>(total / 30));
    FUZZ_CHECK(tkhd.len == 84 && be32(tkhd.p + 20) == static_cast<uint32_t>(total / 30));
    const Box elst = child(edts, "elst", 1);
    FUZZ_CHECK(table(elst, 4, 12) == 1 && be32(elst.p + 8) == static_cast<uint32_t>(total / 30));
    FUZZ_CHECK(mdhd.len == 24 && be32(mdhd.p + 12) == 30000 && be32(mdhd.p + 16) == static_cast<uint32_t>(total));

    // Key samples, 1-based and in order.
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < n; ++i)
        if (m.samples[i].key) keys.push_back(i + 1);
    FUZZ_CHECK(table(stss, 4, 4) == keys.size());
    for (size_t i = 0; i < keys.size(); ++i) FUZZ_CHECK(be32(stss.p + 8 + 4 * i) == keys[i]);

    // Sizes.
    FUZZ_CHECK(stsz.len >= 12 && be32(stsz.p) == 0 && be32(stsz.p + 8) == n);
    const uint32_t fixed = be32(stsz.p + 4);
    FUZZ_CHECK(stsz.len == 12 + (fixed == 0 ? 4ull * n : 0));
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < n; ++i) {
        sizes.push_back(fixed != 0 ? fixed : be32(stsz.p + 12 + 4 * i));
        FUZZ_CHECK(sizes[i] == m.samples[i].bytes.size());
    }

    // Chunks: stsc runs of samples per chunk, stco/co64 their offsets; each
    // sample lies inside mdat, after the one before, with the model's bytes.
    const uint32_t chunks = table(stco, 4, wide ? 8 : 4);
    const uint32_t runs_c = table(stsc, 4, 12);
    FUZZ_CHECK(runs_c > 0 && be32(stsc.p + 8) == 1);
    uint32_t sample = 0;
    uint64_t prev_end = mdat.offset;
    for (uint32_t c = 1, r = 0; c <= chunks; ++c) {
        while (r + 1 < runs_c && be32(stsc.p + 8 + 12 * (r + 1)) <= c) ++r;
        const uint32_t per_chunk = be32(stsc.p + 12 + 12 * r);
        FUZZ_CHECK(be32(stsc.p + 16 + 12 * r) == 1);
        uint64_t at = wide ? be64(stco.p + 8 + 8 * (c - 1)) : be32(stco.p + 8 + 4 * (c - 1));
        for (uint32_t k = 0; k < per_chunk; ++k, ++sample) {
            FUZZ_CHECK(sample < n);
            FUZZ_CHECK(at >= prev_end && at + sizes[sample] <= mdat.offset + mdat.len);
            const Bytes &want = m.samples[sample].bytes;
            FUZZ_CHECK(want.empty() || std::memcmp(want.data(), file.data() + at, want.size()) == 0);
            at += sizes[sample];
            prev_end = at;
        }
    }
    FUZZ_CHECK(sample == n);

    // The first SPS and PPS, or an empty avcC.
    FUZZ_CHECK(stsd.len >= 8 && be32(stsd.p) == 0 && be32(stsd.p + 4) == 1);
    const Box avc1 = child(inside(stsd, 8), "avc1", 1);
    FUZZ_CHECK(be16(avc1.p + 24) == static_cast<uint16_t>(be32(tkhd.p + 76) >> 16));
    FUZZ_CHECK(be16(avc1.p + 26) == static_cast<uint16_t>(be32(tkhd.p + 80) >> 16));
    const Box avcc = child(inside(avc1, 78), "avcC", 1);
    Bytes want;
    if (have_avcc(m)) {
        want = {1};
        if (m.sps.size() >= 4) {
            want.insert(want.end(), m.sps.begin() + 1, m.sps.begin() + 4);
        } else {
            want.insert(want.end(), {0x4D, 0x40, 0x14});
        }
        want.insert(want.end(), {0xFF, 0xE1, static_cast<uint8_t>(m.sps.size() >> 8),
                                 static_cast<uint8_t>(m.sps.size())});
        want.insert(want.end(), m.sps.begin(), m.sps.end());
        want.insert(want.end(), {1, static_cast<uint8_t>(m.pps.size() >> 8), static_cast<uint8_t>(m.pps.size())});
        want.insert(want.end(), m.pps.begin(), m.pps.end());
    }
    FUZZ_CHECK(Bytes(avcc.p, avcc.p + avcc.len) == want);
}

// The clip directory holds exactly the files still being written.
void check_directory(const Model &clip, const Model &inst) {
    std::set<std::string> want, got;
    if (clip.open) want.insert(clip.path);
    if (inst.open) want.insert(inst.path);
    DIR *d = opendir(gs_dir.c_str());
    FUZZ_CHECK(d != nullptr);
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") got.insert(gs_dir + name);
    }
    closedir(d);
    FUZZ_CHECK(got == want);
}

// Finishing: 0 and a file as modelled when nothing failed and the whole file
// fits the limit; else -1 (an alarm clip is then removed).
void finish(Model &m, int got, bool clip) {
    const bool ok = !m.failed && file_size(m) <= gs_limit;
    FUZZ_CHECK(got == (ok ? 0 : -1));
    if (ok) {
        check_file(m);
    } else {
        FUZZ_CHECK(exists(m.path) != clip);
    }
    unlink(m.path.c_str());
    m.open = false;
    m.samples.clear();
    m.run_start = 0;
    m.runs.clear();
}

uint32_t creation_of(uint64_t time_ms) { return static_cast<uint32_t>(time_ms / 1000 + 2082844800ull); }

void clip_start(Model &clip, uint64_t time_ms) {
    FUZZ_CHECK(mp4_init(time_ms) == 0);  // an open clip is discarded first
    clip.start(gs_dir + std::to_string(time_ms) + ".mp4", creation_of(time_ms));
    clip.duration = 1200;
}

void instance_start(Model &inst, int index) {
    FUZZ_CHECK(StartWrite(index, (gs_dir + "instance.mp4").c_str()) == 0);
    inst.start(gs_dir + "instance.mp4", 0xC6BFDE31u);
}

const uint8_t *frame_data(const Frame &f) {
    static const uint8_t kNone[1] = {0};
    if (f.null) return nullptr;
    return f.bytes.empty() ? kNone : f.bytes.data();
}

// How often a run op repeats its frame: up to 1276 times, enough to fill a
// sample-table block (1024 entries); at most kRepeatMax frames per run and
// kRepeatBytes per op.
uint32_t repeats(zarvo_fuzz::Reader &in, uint32_t &calls) {
    uint32_t n = 1 + in.u8() * 5u;
    if (n > calls) n = calls;
    calls -= n;
    return n;
}

uint32_t bounded(uint32_t times, const Frame &f) {
    const uint64_t most = kRepeatBytes / (f.bytes.size() + 1);
    return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(times, most)));
}

// With ZARVO_FUZZ_LOG set, each call and the result the model expects.
bool gs_trace = false;

void trace(const char *call, const Frame *f, int want) {
    if (!gs_trace) return;
    std::fprintf(stderr, "%s", call);
    if (f != nullptr) {
        std::fprintf(stderr, " %zu bytes, units", f->bytes.size());
        for (const Bytes &u : f->units) std::fprintf(stderr, " %02x/%zu", u.empty() ? 0 : u[0], u.size());
    }
    std::fprintf(stderr, ": %d\n", want);
}

void run(zarvo_fuzz::Reader &in) {
    const uint8_t setup = in.u8();
    gs_limit = RLIM_INFINITY;
    if (setup & 0x04) gs_limit = 64 * 1024 + uint64_t{in.u16()} * 32;  // 64 KiB to 2.1 MiB
    // libFuzzer stops at SIGXFSZ; within the run a write past the limit
    // fails with EFBIG instead.
    struct sigaction ignore {}, prev {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &prev);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit lim = old;
    lim.rlim_cur = gs_limit;
    FUZZ_CHECK(setrlimit(RLIMIT_FSIZE, &lim) == 0);

    Model clip, inst;
    const int index = GetInstance();
    FUZZ_CHECK(index >= 0);
    inst.duration = 1200;
    if (setup & 0x01) clip_start(clip, kClipBase);
    if (setup & 0x02) instance_start(inst, index);
    static const int kKinds[12] = {1, 4, 1, 4, 1, 4, 0, 2, 3, 5, -1, 8};
    size_t budget = kBodyBudget;
    uint32_t calls = kRepeatMax;
    for (size_t op = 0; op < kOpMax && in.left() > 0; ++op) {
        const uint8_t what = in.u8() % 16;
        if (what <= 5) {
            const int kind = kKinds[in.u8() % 12];
            const uint32_t times = what == 5 ? repeats(in, calls) : 1;  // 5: a run of the frame
            const Frame f = make_frame(in, budget);
            for (uint32_t t = 0; t < bounded(times, f); ++t) {
                const int want = clip_frame(clip, f, kind);
                trace(kind == 1 ? "clip key frame" : kind == 4 ? "clip frame" : "clip frame of another kind", &f, want);
                FUZZ_CHECK(write_fram_to_mp4_file(frame_data(f), static_cast<uint32_t>(f.bytes.size()), kind) == want);
            }
        } else if (what <= 9) {
            const uint32_t times = what == 9 ? repeats(in, calls) : 1;
            const Frame f = make_frame(in, budget);
            for (uint32_t t = 0; t < bounded(times, f); ++t) {
                const int want = instance_buffer(inst, f);
                trace("instance buffer", &f, want);
                FUZZ_CHECK(InsertVideoBuffer(index, frame_data(f), static_cast<uint32_t>(f.bytes.size())) == want);
            }
        } else if (what == 10) {
            static const uint32_t kOdd[6] = {0, 30000, 30001, 29999, 15000, 7};
            const uint8_t v = in.u8();
            const uint32_t fps = v < 240 ? 1 + v % 60 : kOdd[v % 6];
            const int want = instance_rate(inst, fps);
            trace("frame rate", nullptr, want);
            FUZZ_CHECK(SetVideoFrameRate(index, fps) == want);
        } else if (what == 11) {
            trace("new clip", nullptr, 0);
            clip_start(clip, kClipBase + in.u8() % 4);  // replaces an open clip, maybe of the same name
            check_directory(clip, inst);
        } else if (what == 12) {
            trace("close clip", nullptr, clip.open && !clip.failed && file_size(clip) <= gs_limit ? 0 : -1);
            if (clip.open) {
                finish(clip, mp4_close(), true);
            } else {
                FUZZ_CHECK(mp4_close() == -1);
            }
            check_directory(clip, inst);
        } else if (what == 13) {
            trace("abort clip", nullptr, 0);
            FUZZ_CHECK(mp4_abort() == 0);
            clip.open = false;
            check_directory(clip, inst);
        } else if (what == 14) {
            trace(inst.open ? "stop instance" : "start instance", nullptr,
                  inst.open && (inst.failed || file_size(inst) > gs_limit) ? -1 : 0);
            if (inst.open) {
                finish(inst, Stop(index), false);
            } else {
                FUZZ_CHECK(Stop(index) == -1);
                instance_start(inst, index);
            }
            check_directory(clip, inst);
        } else {
            // Calls on the wrong state or index.
            trace(inst.open ? "release while writing" : "release and get again", nullptr, inst.open ? -1 : 0);
            FUZZ_CHECK(ReleaseInstance(index) == (inst.open ? -1 : 0));
            if (!inst.open) FUZZ_CHECK(GetInstance() == index);
            const uint8_t one[5] = {0, 0, 0, 1, 0x41};
            FUZZ_CHECK(InsertVideoBuffer(32, one, sizeof(one)) == -1);
            FUZZ_CHECK(InsertVideoBuffer(-1, one, sizeof(one)) == -1);
            if (!inst.open) {
                inst.duration = 1200;  // a new instance
                FUZZ_CHECK(InsertVideoBuffer(index, one, sizeof(one)) == -1);
            }
        }
    }
    if (clip.open) {
        if (setup & 0x08) {
            FUZZ_CHECK(mp4_abort() == 0);
            clip.open = false;
        } else {
            finish(clip, mp4_close(), true);
        }
    }
    if (inst.open) finish(inst, Stop(index), false);
    check_directory(clip, inst);
    FUZZ_CHECK(write_fram_to_mp4_file(reinterpret_cast<const uint8_t *>("\0\0\1\x41"), 4, 4) == -1);
    FUZZ_CHECK(ReleaseInstance(index) == 0);
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &prev, nullptr);
}

void remove_dir() { rmdir(gs_dir.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    gs_trace = std::getenv("ZARVO_FUZZ_LOG") != nullptr;
    filler_bytes();
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zarvo_fuzz_mp4w_XXXXXX";
    FUZZ_CHECK(mkdtemp(&tmpl[0]) != nullptr);
    gs_dir = tmpl + "/";
    FUZZ_CHECK(set_alarm_mp4_file_path(gs_dir.c_str(), static_cast<uint32_t>(gs_dir.size() + 1)) == 0);
    std::atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zarvo_fuzz::Reader in(data, size);
    run(in);
    return 0;
}
