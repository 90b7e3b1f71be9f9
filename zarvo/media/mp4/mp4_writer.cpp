/*
 * Turns H.264 frames into the samples of one video track and builds the index a player needs to
 * find them. A context with an open file goes through mov_write_header, then the frames, then
 * mov_write_tail. process_one_packet_stream splits a frame into units, keeps the parameter sets
 * for the index and hands the rest to mp4_write_sample, which writes the bytes and records the
 * sample's size. The sample table and mdat_size must grow in step with the file, because the tail
 * derives the chunk offsets from the recorded sizes alone. Duration changes are held as runs
 * beside the table and become stts entries.
 */
#include "zarvo/media/mp4/mp4_writer.h"

#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "zarvo/media/mp4/h264_sps.h"
#include "zarvo/media/mp4/nal_scan.h"

namespace {

// Name of the video handler in hdlr: 20 characters and a NUL.
constexpr char kHandlerName[] = "camera video handler";
static_assert(sizeof(kHandlerName) == 21, "hdlr name is 20 characters");

constexpr uint32_t kNalSps = 7;
constexpr uint32_t kNalPps = 8;

// Types 1 to 5 carry coded picture data (5 is an IDR slice); parameter sets, SEI and delimiters
// have higher numbers.
bool is_slice(uint32_t nal_type) { return nal_type >= 1 && nal_type <= 5; }

// Boxes whose size is known only when they end: the size is written as 0
// and patched by end_box.
uint64_t start_box(Mp4File *f, const char *tag) {
    const uint64_t pos = mp4_ftell(f);
    put_be32(f, 0);
    put_tag(f, tag);
    return pos;
}

// pos is where the size field starts, so the patched size counts the 8 header bytes too. Nested
// boxes are closed innermost first, so that each size covers its finished children.
void end_box(Mp4File *f, uint64_t pos) { mp4_patch_be32(f, pos, static_cast<uint32_t>(mp4_ftell(f) - pos)); }

// size is the whole box, including the 12 bytes written here, and is not checked against what the
// caller puts next. Whoever adds or drops a field must change it as well.
void put_full_box(Mp4File *f, uint32_t size, const char *tag, uint8_t version, uint32_t flags) {
    put_be32(f, size);
    put_tag(f, tag);
    put_byte(f, version);
    put_be24(f, flags);
}

void put_unity_matrix(Mp4File *f) {
    constexpr uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) put_be32(f, v);
}

void put_zeros(Mp4File *f, int n) {
    while (n-- > 0) put_byte(f, 0);
}

void write_ftyp(Mp4File *f) {
    // 8 header bytes, major brand, version and four compatible brands: 8 + 4 + 4 + 16 = 32.
    put_be32(f, 32);
    put_tag(f, "ftyp");
    put_tag(f, "3gp6");
    put_be32(f, 256);
    put_tag(f, "3gp6");
    put_tag(f, "3gp5");
    put_tag(f, "3gp4");
    put_tag(f, "avc1");
}

// Samples of the current duration; the stts entry for them is left out when
// there are none after a change.
uint32_t current_run(const Mp4Context *ctx) { return ctx->samples.count - ctx->run_start; }

// A file without samples still gets one entry, with count 0. With two closed runs the result is 3
// while the current duration has samples, and 2 right after a change.
uint32_t stts_entries(const Mp4Context *ctx) {
    return ctx->run_count + (current_run(ctx) > 0 || ctx->run_count == 0 ? 1 : 0);
}

// Summed in 64 bits, in units of 1/30000 s. 50 samples of 1200 followed by 25 of 1000 give 60000 +
// 25000 = 85000.
uint64_t total_duration(const Mp4Context *ctx) {
    uint64_t t = static_cast<uint64_t>(current_run(ctx)) * ctx->sample_duration;
    for (uint32_t i = 0; i < ctx->run_count; ++i) t += static_cast<uint64_t>(ctx->runs[i].count) * ctx->runs[i].duration;
    return t;
}

// 30 is MP4_TIMESCALE / MP4_MOVIE_TIMESCALE and has to follow if either changes. The fraction is
// dropped: 85000 becomes 2833 ms.
uint32_t movie_duration(const Mp4Context *ctx) { return static_cast<uint32_t>(total_duration(ctx) / 30); }

uint32_t media_duration(const Mp4Context *ctx) { return static_cast<uint32_t>(total_duration(ctx)); }

void write_mvhd(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    put_full_box(f, 108, "mvhd", 0, 0);
    put_be32(f, ctx->creation_time);
    put_be32(f, ctx->creation_time);
    put_be32(f, MP4_MOVIE_TIMESCALE);
    put_be32(f, movie_duration(ctx));
    put_be32(f, 0x00010000);  // rate
    put_be16(f, 0x0100);      // volume
    put_zeros(f, 2 + 8);
    put_unity_matrix(f);
    put_zeros(f, 24);
    put_be32(f, 2);  // next track id
}

void write_tkhd(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    put_full_box(f, 92, "tkhd", 0, 15);
    put_be32(f, ctx->creation_time);
    put_be32(f, ctx->creation_time);
    put_be32(f, 1);  // track id
    put_be32(f, 0);
    put_be32(f, movie_duration(ctx));
    put_zeros(f, 8);
    put_be16(f, 0);  // layer
    put_be16(f, 0);  // alternate group
    put_be16(f, 0);  // volume
    put_be16(f, 0);
    put_unity_matrix(f);
    // Width and height are 16.16 fixed point here, so 1920 is stored as 0x07800000; avc1 holds the
    // same values as plain 16-bit integers.
    put_be32(f, ctx->width << 16);
    put_be32(f, ctx->height << 16);
}

// A single edit that plays the track from media time 0 for the whole movie, its length in movie
// units (ms) and not in media units.
void write_edts(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    put_be32(f, 36);
    put_tag(f, "edts");
    put_full_box(f, 28, "elst", 0, 0);
    put_be32(f, 1);
    put_be32(f, movie_duration(ctx));
    put_be32(f, 0);           // media time
    put_be32(f, 0x00010000);  // media rate
}

void write_mdhd(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    put_full_box(f, 32, "mdhd", 0, 0);
    put_be32(f, ctx->creation_time);
    put_be32(f, ctx->creation_time);
    put_be32(f, MP4_TIMESCALE);
    put_be32(f, media_duration(ctx));
    // Three letters of 5 bits, each less 0x60: u = 21, n = 14, d = 4, and 21 * 1024 + 14 * 32 + 4
    // = 0x55C4.
    put_be16(f, 0x55C4);  // "und"
    put_be16(f, 0);
}

void write_hdlr(Mp4File *f) {
    const uint64_t box = start_box(f, "hdlr");
    put_byte(f, 0);
    put_be24(f, 0);
    put_be32(f, 0);
    put_tag(f, "vide");
    put_zeros(f, 12);
    put_buffer(f, reinterpret_cast<const uint8_t *>(kHandlerName), sizeof(kHandlerName));
    end_box(f, box);
}

void write_dinf(Mp4File *f) {
    const uint64_t box = start_box(f, "dinf");
    put_full_box(f, 28, "dref", 0, 0);
    put_be32(f, 1);
    // Flag 1 says the media data is in this same file, so no URL string follows and 12 bytes are
    // the whole entry.
    put_full_box(f, 12, "url ", 0, 1);
    end_box(f, box);
}

// avcC of the stored parameter sets. Profile, compatibility and level are
// those of the SPS; without both sets the box stays empty.
void write_avcc(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    const uint64_t box = start_box(f, "avcC");
    if (ctx->sps_len > 0 && ctx->pps_len > 0) {
        put_byte(f, 1);
        // The three bytes behind the NAL header exist only in an SPS of 4 bytes or more; a shorter
        // one gets fixed values, so nothing is read past its stored length.
        if (ctx->sps_len >= 4) {
            put_buffer(f, ctx->sps + 1, 3);
        } else {
            put_byte(f, 0x4D);
            put_byte(f, 0x40);
            put_byte(f, 0x14);
        }
        // Must agree with the 4-byte prefix that mp4_write_sample puts in front of each unit, or a
        // reader would split the samples wrongly.
        put_byte(f, 0xFF);  // 4-byte lengths
        put_byte(f, 0xE1);  // one SPS
        put_be16(f, static_cast<uint16_t>(ctx->sps_len));
        put_buffer(f, ctx->sps, ctx->sps_len);
        put_byte(f, 1);
        put_be16(f, static_cast<uint16_t>(ctx->pps_len));
        put_buffer(f, ctx->pps, ctx->pps_len);
    }
    end_box(f, box);
}

void write_stsd(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    const uint64_t stsd = start_box(f, "stsd");
    put_byte(f, 0);
    put_be24(f, 0);
    put_be32(f, 1);
    const uint64_t avc1 = start_box(f, "avc1");
    put_zeros(f, 6);
    put_be16(f, 1);  // data reference index
    put_zeros(f, 16);
    put_be16(f, static_cast<uint16_t>(ctx->width));
    put_be16(f, static_cast<uint16_t>(ctx->height));
    put_be32(f, 0x00480000);
    put_be32(f, 0x00480000);
    put_be32(f, 0);
    put_be16(f, 1);  // frame count
    put_zeros(f, 32);
    put_be16(f, 0x0018);
    put_be16(f, 0xFFFF);
    write_avcc(ctx);
    end_box(f, avc1);
    end_box(f, stsd);
}

// Calls fn in file order with sample numbers from 1, as stss wants them. The index tables rely on
// this one order to describe the same sample at the same place.
template <typename Fn>
void for_each_sample(const NalList *list, Fn fn) {
    uint32_t number = 1;
    for (const NalBlock *b = nal_list_get_head(list); b != nullptr; b = b->next) {
        for (uint32_t i = 0; i < b->used; ++i) fn(number++, b->entries[i]);
    }
}

void write_stbl(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    const NalList *list = &ctx->samples;
    const uint32_t count = nal_list_get_size(list);
    const uint64_t stbl = start_box(f, "stbl");
    write_stsd(ctx);

    const uint32_t entries = stts_entries(ctx);
    // 12 header bytes, the 4-byte entry count and 8 bytes per entry: two entries make 32.
    put_full_box(f, 16 + 8 * entries, "stts", 0, 0);
    put_be32(f, entries);
    for (uint32_t i = 0; i < ctx->run_count; ++i) {
        put_be32(f, ctx->runs[i].count);
        put_be32(f, ctx->runs[i].duration);
    }
    // The closed runs come first and the current one last, which is the order of the samples. The
    // test matches stts_entries, so the entries written agree with the count and size already put.
    if (entries > ctx->run_count) {
        put_be32(f, current_run(ctx));
        put_be32(f, ctx->sample_duration);
    }

    const uint64_t stss = start_box(f, "stss");
    put_byte(f, 0);
    put_be24(f, 0);
    // The number of key frames is known only after the walk, so the place of the count is
    // remembered and patched, and the table is read once.
    const uint64_t stss_count = mp4_ftell(f);
    put_be32(f, 0);
    uint32_t keys = 0;
    for_each_sample(list, [&](uint32_t number, const NalEntry &e) {
        if (e.kind == 1) {
            put_be32(f, number);
            ++keys;
        }
    });
    mp4_patch_be32(f, stss_count, keys);
    end_box(f, stss);

    // One entry is enough for the whole file: from chunk 1 on, each chunk holds 1 sample and uses
    // sample description 1.
    put_full_box(f, 28, "stsc", 0, 0);
    put_be32(f, 1);
    put_be32(f, 1);
    put_be32(f, 1);
    put_be32(f, 1);

    const uint64_t stsz = start_box(f, "stsz");
    put_byte(f, 0);
    put_be24(f, 0);
    // A common sample size of 0 tells the reader that a size for each sample follows.
    put_be32(f, 0);
    put_be32(f, count);
    for_each_sample(list, [&](uint32_t, const NalEntry &e) { put_be32(f, e.size); });
    end_box(f, stsz);

    // moov lies behind mdat, so each sample offset is below the current position. If that position
    // fits in 32 bits, the offsets do too, and the shorter stco will do.
    const bool wide = mp4_ftell(f) > 0xFFFFFFFFull;
    const uint64_t stco = start_box(f, wide ? "co64" : "stco");
    put_byte(f, 0);
    put_be24(f, 0);
    put_be32(f, count);
    // Right for both mdat headers: the 64-bit one starts 8 bytes before mdat_pos and is 16 long,
    // so the first sample is at mdat_pos + 8 either way.
    uint64_t offset = ctx->mdat_pos + 8;
    for_each_sample(list, [&](uint32_t, const NalEntry &e) {
        if (wide) {
            put_be64(f, offset);
        } else {
            put_be32(f, static_cast<uint32_t>(offset));
        }
        offset += e.size;
    });
    end_box(f, stco);
    end_box(f, stbl);
}

void write_minf(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    const uint64_t minf = start_box(f, "minf");
    put_full_box(f, 20, "vmhd", 0, 1);
    put_be16(f, 0);
    put_be16(f, 0);
    put_be16(f, 0);
    put_be16(f, 0);
    write_dinf(f);
    write_stbl(ctx);
    end_box(f, minf);
}

void write_moov(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    const uint64_t moov = start_box(f, "moov");
    write_mvhd(ctx);
    const uint64_t trak = start_box(f, "trak");
    write_tkhd(ctx);
    write_edts(ctx);
    const uint64_t mdia = start_box(f, "mdia");
    write_mdhd(ctx);
    write_hdlr(f);
    write_minf(ctx);
    end_box(f, mdia);
    end_box(f, trak);
    end_box(f, moov);
}

}  // namespace

// Does nothing while the last block has room, so mov_write_header can call it ahead of the first
// sample and nal_list_insert_end before each entry. When malloc fails the list is unchanged.
bool nal_list_reserve(NalList *list) {
    if (list->tail != nullptr && list->tail->used < MP4_SAMPLE_BLOCK) return true;
    NalBlock *b = static_cast<NalBlock *>(std::malloc(sizeof(NalBlock)));
    if (b == nullptr) return false;
    b->next = nullptr;
    b->used = 0;
    if (list->tail != nullptr) {
        list->tail->next = b;
    } else {
        list->head = b;
    }
    list->tail = b;
    return true;
}

bool nal_list_insert_end(NalList *list, uint32_t kind, uint32_t size) {
    if (list->count >= MP4_SAMPLE_MAX || !nal_list_reserve(list)) return false;
    list->tail->entries[list->tail->used++] = NalEntry{kind, size};
    list->count += 1;
    return true;
}

uint32_t nal_list_get_size(const NalList *list) { return list->count; }

const NalBlock *nal_list_get_head(const NalList *list) { return list->head; }

void nal_list_free(NalList *list) {
    NalBlock *b = list->head;
    while (b != nullptr) {
        // next is read before the block is freed. The list is emptied afterwards, so freeing it
        // again does nothing.
        NalBlock *next = b->next;
        std::free(b);
        b = next;
    }
    *list = NalList{};
}

// The sample table must be empty or valid on entry, as it is freed first. The descriptor is
// overwritten without a close, so an open file has to be closed before. Parameter sets count as
// absent once their lengths are 0.
void mp4_context_reset(Mp4Context *ctx) {
    nal_list_free(&ctx->samples);
    ctx->file.fd = -1;
    ctx->file.failed = false;
    ctx->file.used = 0;
    ctx->file.pos = 0;
    ctx->creation_time = 0;
    ctx->mdat_pos = 0;
    ctx->mdat_size = 0;
    ctx->sps_len = 0;
    ctx->pps_len = 0;
    ctx->width = 0;
    ctx->height = 0;
    ctx->run_start = 0;
    ctx->run_count = 0;
}

bool mp4_set_sample_duration(Mp4Context *ctx, uint32_t duration) {
    if (duration == ctx->sample_duration) return true;
    // Samples already written keep their duration by closing their run: 50 samples at 1200, then a
    // change to 1000, store {50, 1200} and set run_start to 50. A change with no samples since the
    // last one only replaces the value and uses no entry.
    if (current_run(ctx) > 0) {
        // runs has one slot fewer than MP4_RATE_MAX because the current duration needs an stts
        // entry of its own.
        if (ctx->run_count == MP4_RATE_MAX - 1) return false;
        ctx->runs[ctx->run_count++] = Mp4RateRun{current_run(ctx), ctx->sample_duration};
        ctx->run_start = ctx->samples.count;
    }
    ctx->sample_duration = duration;
    return true;
}

uint32_t mp4_time_1904(uint64_t time_ms) {
    constexpr uint64_t kSeconds1904To1970 = 2082844800ull;
    return static_cast<uint32_t>(time_ms / 1000 + kSeconds1904To1970);
}

int mov_write_header(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    if (!nal_list_reserve(&ctx->samples)) return -1;
    write_ftyp(f);
    // Eight spare bytes directly in front of mdat, which mov_write_tail overwrites when the size
    // needs 64 bits. In a new file ftyp ends at 32, so mdat_pos is 40 and the first sample starts
    // at 48.
    put_be32(f, 8);
    put_tag(f, "wide");
    ctx->mdat_pos = mp4_ftell(f);
    put_be32(f, 0);
    put_tag(f, "mdat");
    ctx->mdat_size = 0;
    return f->failed ? -1 : 0;
}

void mp4_store_param_set(Mp4Context *ctx, const uint8_t *nal, uint32_t len) {
    // Bounds the copies below. A set that is too long leaves its length at 0, so a later one that
    // fits can still be kept.
    if (len == 0 || len > MP4_PARAM_SET_MAX) return;
    const uint32_t type = nal[0] & 0x1F;
    if (type == kNalSps && ctx->sps_len == 0) {
        std::memcpy(ctx->sps, nal, len);
        ctx->sps_len = len;
    } else if (type == kNalPps && ctx->pps_len == 0) {
        std::memcpy(ctx->pps, nal, len);
        ctx->pps_len = len;
    }
}

// cnt must not exceed MP4_SAMPLE_NAL_MAX, which sizes both arrays; two pieces per unit then just
// reach MP4_IOV_MAX. Units of 10 and 500 bytes make a sample of 4 + 10 + 4 + 500 = 518. When
// appending, kind is ignored and the sample keeps the one it has.
int mp4_write_sample(Mp4Context *ctx, const NalUnit *units, uint32_t cnt, uint32_t kind, bool append) {
    // After a failed write nothing more goes in: the entry it took back may
    // have left the last table block empty, with no entry to append to.
    if (ctx->file.failed) return -1;
    uint32_t be_len[MP4_SAMPLE_NAL_MAX];
    struct iovec iov[2 * MP4_SAMPLE_NAL_MAX];
    uint64_t size = 0;
    for (uint32_t i = 0; i < cnt; ++i) {
        be_len[i] = __builtin_bswap32(units[i].len);
        iov[2 * i] = {&be_len[i], 4};
        iov[2 * i + 1] = {const_cast<uint8_t *>(units[i].data), units[i].len};
        size += 4 + static_cast<uint64_t>(units[i].len);
    }
    NalList *list = &ctx->samples;
    if (append && list->count == 0) append = false;
    NalEntry *last = append ? &list->tail->entries[list->tail->used - 1] : nullptr;
    if (size + (last != nullptr ? last->size : 0) > 0x7FFFFFFFu) return -1;
    // The entry is taken before the write, so a full table or a failed allocation is found while
    // the file is still untouched. Otherwise mdat would hold bytes that no entry counts, and later
    // offsets would be off.
    if (last == nullptr && !nal_list_insert_end(list, kind, static_cast<uint32_t>(size))) {
        printf("Malloc nal list failed\n");
        return -1;
    }
    if (!put_h264_buffer(&ctx->file, iov, static_cast<int>(2 * cnt))) {
        // The file is unusable now; the clip is reported failed at its end.
        if (last == nullptr) {
            list->tail->used -= 1;
            list->count -= 1;
        }
        return -1;
    }
    // Sizes grow only after a successful write, which keeps mdat_size equal to the sum of the
    // entries.
    if (last != nullptr) last->size += static_cast<uint32_t>(size);
    ctx->mdat_size += size;
    return 0;
}

// The units point into data, which must stay valid until the call returns. A key frame with units
// of type 7, 8, 6, 5, 5 keeps the first two for the index, drops the SEI and writes one sample of
// two units.
int process_one_packet_stream(const uint8_t *data, int frame_kind, uint32_t len, Mp4Context *ctx) {
    if (frame_kind != ZARVO_MP4_KEY_FRAME && frame_kind != ZARVO_MP4_OTHER_FRAME) {
        printf("Unknow frame type, skip this data\n");
        return -1;
    }
    if (data == nullptr) return -1;
    const uint8_t *pos = data;
    const uint8_t *end = data + len;
    NalUnit units[MP4_SAMPLE_NAL_MAX];
    uint32_t cnt = 0;
    // Starts true for other frames, so their units are taken from the first one on, whatever the
    // type. In a key frame it turns true at the first slice, and units behind that slice are
    // written as well.
    bool picture = frame_kind == ZARVO_MP4_OTHER_FRAME;
    NalUnit unit;
    bool any = false;
    while (nal_next_unit(&pos, end, &unit)) {
        if (unit.len == 0) continue;
        any = true;
        if (!picture) {
            // Parameter sets, SEI and delimiters in front of the picture of a
            // key frame go into the track header, not into the sample.
            if (!is_slice(unit.data[0] & 0x1F)) {
                mp4_store_param_set(ctx, unit.data, unit.len);
                continue;
            }
            picture = true;
        }
        // Nothing has been written yet, so the frame is refused whole. Units left out in front of
        // a key frame's picture do not count towards the limit.
        if (cnt == MP4_SAMPLE_NAL_MAX) {
            printf("Too many NAL units in frame, skip this data\n");
            return -1;
        }
        units[cnt++] = unit;
    }
    if (!any) {
        printf("No NAL unit in frame, skip this data\n");
        return -1;
    }
    if (cnt == 0) {
        // A key frame that holds no picture slice.
        printf("Find pos to the end, no enough Preamble found\n");
        return 0;
    }
    return mp4_write_sample(ctx, units, cnt, frame_kind == ZARVO_MP4_KEY_FRAME ? 1 : 0, false);
}

int mov_write_tail(Mp4Context *ctx) {
    Mp4File *f = &ctx->file;
    // Has to come before write_moov, which puts the picture size into tkhd and avc1.
    h264_sps_picture_size(ctx->sps, ctx->sps_len, &ctx->width, &ctx->height);
    const uint64_t here = mp4_ftell(f);
    // The 8 header bytes count: 0xFFFFFFF7 sample bytes still fit the 32-bit size, one more does
    // not.
    if (ctx->mdat_size + 8 > 0xFFFFFFFFull) {
        // The wide box in front of mdat becomes its 64-bit header.
        mp4_fseek(f, ctx->mdat_pos - 8);
        // Size 1 announces a 64-bit size behind the tag. The new header fills the 16 bytes of wide
        // and the old mdat header exactly, so no sample moves.
        put_be32(f, 1);
        put_tag(f, "mdat");
        put_be64(f, ctx->mdat_size + 16);
        // Back to the end of the samples, or moov would overwrite them.
        mp4_fseek(f, here);
    } else {
        mp4_patch_be32(f, ctx->mdat_pos, static_cast<uint32_t>(ctx->mdat_size + 8));
    }
    write_moov(ctx);
    nal_list_free(&ctx->samples);
    // Must be cleared along with the table: with count 0 and an old run_start, current_run would
    // wrap around to a huge number.
    ctx->run_start = 0;
    ctx->run_count = 0;
    return f->failed ? -1 : 0;
}
