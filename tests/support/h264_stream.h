// Test-side reading of H.264 Annex-B streams and MP4 files, written apart
// from the library's writer so that the two can check each other: a stream
// cut into access units, and a reader of the MP4 box tree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zarvo_test {

inline std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

struct Nal {
    size_t begin;  // first byte of its start code
    size_t body;   // NAL header byte
    size_t end;    // one past its last byte (trailing zeros dropped)
};

// NAL units of an Annex-B stream, located by a plain byte-by-byte search.
inline std::vector<Nal> split_nals(const std::vector<uint8_t> &s) {
    std::vector<size_t> codes;  // index of the 01 of each start code
    for (size_t i = 2; i < s.size(); ++i) {
        if (s[i] == 1 && s[i - 1] == 0 && s[i - 2] == 0) codes.push_back(i);
    }
    std::vector<Nal> nals;
    for (size_t k = 0; k < codes.size(); ++k) {
        size_t begin = codes[k] - 2;
        while (begin > 0 && s[begin - 1] == 0 && (k == 0 || begin - 1 > codes[k - 1])) --begin;
        size_t end = k + 1 < codes.size() ? codes[k + 1] - 2 : s.size();
        while (end > codes[k] + 1 && s[end - 1] == 0) --end;
        nals.push_back({begin, codes[k] + 1, end});
    }
    return nals;
}

// One access unit as a camera encoder hands it over: its bytes from the
// first start code on, and its NAL units.
struct AccessUnit {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> units;  // each without start code
    bool idr = false;
    // Picture slices only, as they must appear in the sample.
    std::vector<std::vector<uint8_t>> slices() const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto &u : units) {
            const int t = u[0] & 0x1F;
            if (t >= 1 && t <= 5) out.push_back(u);
        }
        return out;
    }
};

// A new access unit begins at a parameter set, SEI or delimiter after a
// slice, or at a slice with first_mb_in_slice 0 after a slice.
inline std::vector<AccessUnit> split_access_units(const std::vector<uint8_t> &s) {
    std::vector<AccessUnit> aus;
    bool last_was_slice = false;
    for (const Nal &n : split_nals(s)) {
        const int type = s[n.body] & 0x1F;
        const bool slice = type >= 1 && type <= 5;
        const bool first_mb_zero = n.end > n.body + 1 && (s[n.body + 1] & 0x80) != 0;
        if (aus.empty() || (last_was_slice && (!slice || first_mb_zero))) aus.emplace_back();
        AccessUnit &au = aus.back();
        au.bytes.insert(au.bytes.end(), s.begin() + static_cast<long>(n.begin), s.begin() + static_cast<long>(n.end));
        au.units.emplace_back(s.begin() + static_cast<long>(n.body), s.begin() + static_cast<long>(n.end));
        if (type == 5) au.idr = true;
        last_was_slice = slice;
    }
    return aus;
}

inline uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint64_t be64(const uint8_t *p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

// A box of an MP4 file: payload = the bytes after its 8-byte header.
struct Box {
    std::string type;
    size_t offset = 0;  // of the header
    size_t size = 0;    // header included
    const uint8_t *payload = nullptr;
    size_t payload_len = 0;
    bool found = false;
};

// The boxes in [p, p + len), one level.
inline std::vector<Box> child_boxes(const uint8_t *base, size_t from, size_t len) {
    std::vector<Box> out;
    size_t pos = from;
    while (pos + 8 <= from + len) {
        Box b;
        b.offset = pos;
        b.size = be32(base + pos);
        b.type.assign(reinterpret_cast<const char *>(base + pos + 4), 4);
        size_t header = 8;
        if (b.size == 1) {
            b.size = static_cast<size_t>(be64(base + pos + 8));
            header = 16;
        }
        if (b.size < header || pos + b.size > from + len) break;
        b.payload = base + pos + header;
        b.payload_len = b.size - header;
        b.found = true;
        out.push_back(b);
        pos += b.size;
    }
    return out;
}

// Boxes whose payload holds further boxes after a fixed part.
inline size_t container_skip(const std::string &type) {
    if (type == "stsd") return 8;    // version, flags, entry count
    if (type == "avc1") return 78;   // visual sample entry fields
    if (type == "dref") return 8;
    return 0;
}

// The box at a path such as "moov/trak/mdia/minf/stbl/stss".
inline Box find_box(const std::vector<uint8_t> &file, const std::string &path) {
    const uint8_t *base = file.data();
    size_t from = 0, len = file.size();
    Box found;
    size_t start = 0;
    std::string parent;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const size_t skip = container_skip(parent);
        found = Box{};
        for (const Box &b : child_boxes(base, from + skip, len - skip)) {
            if (b.type == name) {
                found = b;
                break;
            }
        }
        if (!found.found) return found;
        from = static_cast<size_t>(found.payload - base);
        len = found.payload_len;
        parent = name;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return found;
}

// Output of a shell command, standard error included.
inline std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace zarvo_test
