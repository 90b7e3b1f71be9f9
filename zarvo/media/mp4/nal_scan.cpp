#include "zarvo/media/mp4/nal_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first p with p[0] == 0 and p[1] == 0 below lim (lim[1] must be
// readable), or lim. Inside a NAL unit two zero bytes in a row occur only
// in front of an emulation-prevention byte, so hits are rare and the search
// runs at block speed.
const uint8_t *find_zero_pair(const uint8_t *p, const uint8_t *lim) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (lim - p >= 64) {
        const __m128i *v = reinterpret_cast<const __m128i *>(p);
        const __m128i *w = reinterpret_cast<const __m128i *>(p + 1);
        // A byte of max(p[i], p[i + 1]) is zero where a pair starts.
        const __m128i m0 = _mm_max_epu8(_mm_loadu_si128(v), _mm_loadu_si128(w));
        const __m128i m1 = _mm_max_epu8(_mm_loadu_si128(v + 1), _mm_loadu_si128(w + 1));
        const __m128i m2 = _mm_max_epu8(_mm_loadu_si128(v + 2), _mm_loadu_si128(w + 2));
        const __m128i m3 = _mm_max_epu8(_mm_loadu_si128(v + 3), _mm_loadu_si128(w + 3));
        const __m128i m = _mm_min_epu8(_mm_min_epu8(m0, m1), _mm_min_epu8(m2, m3));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(m, zero)) != 0) break;
        p += 64;
    }
#endif
    // Two bytes per step: a pair at p or p + 1 needs p[1] == 0.
    while (p < lim) {
        if (p[1] != 0) {
            p += 2;
        } else if (p[0] == 0) {
            return p;
        } else if (p + 1 < lim && p[2] == 0) {
            return p + 1;
        } else {
            p += 3;
        }
    }
    return lim;
}

}  // namespace

const uint8_t *nal_find_start_code(const uint8_t *p, const uint8_t *end) {
    while (end - p >= 3) {
        const uint8_t *z = find_zero_pair(p, end - 2);
        if (z >= end - 2) break;
        const uint8_t *q = z + 2;
        while (q < end && *q == 0) ++q;
        if (q < end && *q == 1) return q - 2;
        p = q;
    }
    return end;
}

bool nal_next_unit(const uint8_t **pos, const uint8_t *end, NalUnit *unit) {
    const uint8_t *sc = nal_find_start_code(*pos, end);
    if (sc == end) return false;
    const uint8_t *lead = sc;
    while (lead > *pos && lead[-1] == 0) --lead;
    const uint8_t *data = sc + 3;
    const uint8_t *next = nal_find_start_code(data, end);
    const uint8_t *last = next;
    while (last > data && last[-1] == 0) --last;
    unit->data = data;
    unit->len = static_cast<uint32_t>(last - data);
    unit->start_code = static_cast<uint32_t>(data - lead);
    *pos = last;
    return true;
}
