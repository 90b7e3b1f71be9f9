// Reader of raw H.264 stream files, NAL unit by NAL unit, for the host's
// tools. One file at a time.
#include <stdio.h>

#include <cstdlib>
#include <cstring>

#include "zarvo/media/mp4/nal_scan.h"
#include "zarvo_mp4.h"

namespace {

constexpr size_t kH264BufSize = 4 * 1024 * 1024;

// The loaded file, null when none is open. gs_h264_pos is the offset of the next unit to return;
// once it equals gs_h264_len, reads return null.
uint8_t *gs_h264_buf;
size_t gs_h264_len;
size_t gs_h264_pos;

}  // namespace

extern "C" {

ZARVO_API int open_h264(const char *path) {
    close_h264();
    FILE *f = path != nullptr ? fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        printf("Failed to open %s\n", path != nullptr ? path : "(null)");
        return -1;
    }
    gs_h264_buf = static_cast<uint8_t *>(std::malloc(kH264BufSize));
    if (gs_h264_buf == nullptr) {
        fclose(f);
        return -1;
    }
    gs_h264_len = fread(gs_h264_buf, 1, kH264BufSize, f);
    puts(gs_h264_len < kH264BufSize ? "File size is smaller than BUFSIZE" : "File size is larger than BUFSIZE");
    fclose(f);
    // Position on the first 4-byte start code.
    const uint8_t *end = gs_h264_buf + gs_h264_len;
    const uint8_t *sc = nal_find_start_code(gs_h264_buf, end);
    while (sc != end && (sc == gs_h264_buf || sc[-1] != 0)) sc = nal_find_start_code(sc + 3, end);
    // sc points at 00 00 01, so one byte back takes in the leading zero: in 00 00 00 01 67 sc is
    // at 1 and the position becomes 0. With no such code the open still returns 0 and the first
    // read returns null.
    gs_h264_pos = sc == end ? gs_h264_len : static_cast<size_t>(sc - 1 - gs_h264_buf);
    return 0;
}

// The copy comes from malloc and the caller must free it. It starts with the start code: a 4-byte
// code and a 10-byte unit give 14 bytes.
ZARVO_API uint8_t *read_nal_from_h264(uint32_t *out_len) {
    if (out_len != nullptr) *out_len = 0;
    if (gs_h264_buf == nullptr || gs_h264_pos >= gs_h264_len) return nullptr;
    const uint8_t *pos = gs_h264_buf + gs_h264_pos;
    const uint8_t *end = gs_h264_buf + gs_h264_len;
    NalUnit unit;
    if (!nal_next_unit(&pos, end, &unit)) {
        gs_h264_pos = gs_h264_len;
        return nullptr;
    }
    gs_h264_pos = static_cast<size_t>(pos - gs_h264_buf);
    const uint32_t len = unit.start_code + unit.len;
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(len));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, unit.data - unit.start_code, len);
    if (out_len != nullptr) *out_len = len;
    return copy;
}

// Also works with nothing open, since free takes null; open_h264 relies on that.
ZARVO_API void close_h264(void) {
    std::free(gs_h264_buf);
    gs_h264_buf = nullptr;
    gs_h264_len = 0;
    gs_h264_pos = 0;
}

}  // extern "C"
