// Start codes of an H.264 Annex-B byte stream.
#ifndef ZARVO_MEDIA_MP4_NAL_SCAN_H
#define ZARVO_MEDIA_MP4_NAL_SCAN_H

#include <stdint.h>

// The first "00 00 01" at or after p that ends before end, or end. The zero
// bytes in front of it (a 4-byte start code, trailing zeros) are the
// caller's to strip.
const uint8_t *nal_find_start_code(const uint8_t *p, const uint8_t *end);

// One NAL unit found by nal_next_unit.
struct NalUnit {
    const uint8_t *data;  // header byte on
    uint32_t len;         // trailing zero bytes excluded
    uint32_t start_code;  // bytes of its start code: 3, or 4 and more with leading zeros
};

// Finds the unit behind the start code at or after *pos and moves *pos to
// the start code that ends it (or end). false when no start code is left.
// A unit may be empty (two start codes in a row).
bool nal_next_unit(const uint8_t **pos, const uint8_t *end, NalUnit *unit);

#endif
