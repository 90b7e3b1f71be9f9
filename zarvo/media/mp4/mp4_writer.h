// The MP4 writer: one H.264 track written sample by sample into an mdat box,
// the index (moov) written at the end from the in-memory sample table.
// Every sample is a frame's NAL units, each behind a 4-byte big-endian length
// instead of its start code; each sample is its own chunk.
#ifndef ZARVO_MEDIA_MP4_MP4_WRITER_H
#define ZARVO_MEDIA_MP4_MP4_WRITER_H

#include <stdint.h>

#include "zarvo/media/mp4/mp4_io.h"
#include "zarvo/media/mp4/nal_scan.h"
#include "zarvo_mp4.h"

#define MP4_SAMPLE_BLOCK 1024          // sample entries per table block
#define MP4_SAMPLE_MAX (64 * 1024)     // samples per file (43 minutes at 25 fps)
#define MP4_SAMPLE_NAL_MAX 32          // NAL units in one sample
#define MP4_PARAM_SET_MAX 512          // bytes of a stored SPS or PPS
#define MP4_SAMPLE_DURATION 1200       // in 1/30000 s: 25 frames per second
#define MP4_TIMESCALE 30000
#define MP4_MOVIE_TIMESCALE 1000
#define MP4_FIXED_CREATION_TIME 0xC6BFDE31u
#define MP4_RATE_MAX 16                // sample durations in one file (stts entries)

// One sample: key flag and size in bytes, length prefixes included. Its
// offset in mdat is the sum of the sizes before it.
struct NalEntry {
    uint32_t kind;  // 1 key frame, 0 other
    uint32_t size;
};

struct NalBlock {
    NalBlock *next;
    uint32_t used;
    NalEntry entries[MP4_SAMPLE_BLOCK];
};

// The sample table: a chain of blocks of MP4_SAMPLE_BLOCK entries, the first
// allocated when a file starts, so a clip of up to that many frames
// allocates nothing per frame.
struct NalList {
    NalBlock *head;
    NalBlock *tail;
    uint32_t count;
};

// Samples that share one duration: an stts entry.
struct Mp4RateRun {
    uint32_t count;
    uint32_t duration;  // in 1/30000 s
};

// Makes room for one more entry (allocates a block when the last is full).
bool nal_list_reserve(NalList *list);
// Appends an entry; false at MP4_SAMPLE_MAX or when a block cannot be had.
bool nal_list_insert_end(NalList *list, uint32_t kind, uint32_t size);
uint32_t nal_list_get_size(const NalList *list);
const NalBlock *nal_list_get_head(const NalList *list);
// Releases every block.
void nal_list_free(NalList *list);

enum Mp4State : uint8_t { MP4_FREE = 0, MP4_ALLOCATED = 1, MP4_WRITING = 2 };

struct Mp4Context {
    uint8_t state;               // writer instances only
    Mp4File file;
    uint32_t creation_time;      // seconds since 1904-01-01
    uint64_t mdat_pos;           // file offset of the mdat header
    uint64_t mdat_size;          // sample bytes written
    uint32_t sps_len;
    uint32_t pps_len;
    uint8_t sps[MP4_PARAM_SET_MAX];  // first SPS seen, header byte on
    uint8_t pps[MP4_PARAM_SET_MAX];  // first PPS seen
    NalList samples;
    uint32_t width;
    uint32_t height;
    uint32_t sample_duration;    // in 1/30000 s, of the samples from run_start on
    uint32_t run_start;          // first sample of sample_duration
    uint32_t run_count;          // entries of runs
    Mp4RateRun runs[MP4_RATE_MAX - 1];  // the samples before run_start
};

// Clears ctx except its state and sample duration; frees its sample table.
void mp4_context_reset(Mp4Context *ctx);

// Sets the duration of the samples added from now on; the samples written
// before keep theirs. false when the file already has MP4_RATE_MAX of them.
bool mp4_set_sample_duration(Mp4Context *ctx, uint32_t duration);

// Writes ftyp, wide and an mdat header with size 0 to ctx->file (open), and
// allocates the first sample-table block. 0, or -1.
int mov_write_header(Mp4Context *ctx);

// Adds one Annex-B frame as a sample. frame_kind 1: a key frame; its SPS,
// PPS, SEI and other units in front of the first picture slice are not
// written (the first SPS and PPS are kept); a key frame without a picture
// slice is skipped (0). frame_kind 4: every unit is written. 0, or -1 for
// another kind, a frame that cannot be taken (no start code, too many units,
// table full) or a failed write.
int process_one_packet_stream(const uint8_t *data, int frame_kind, uint32_t len, Mp4Context *ctx);

// Appends units as one sample, or to the previous sample when append is set
// (a further slice of the same picture). 0 or -1; -1 for every sample once a
// write of the file has failed.
int mp4_write_sample(Mp4Context *ctx, const struct NalUnit *units, uint32_t cnt, uint32_t kind, bool append);

// Keeps a first SPS (type 7) or PPS (type 8).
void mp4_store_param_set(Mp4Context *ctx, const uint8_t *nal, uint32_t len);

// Patches the mdat header, writes moov and releases the sample table and
// the durations (the current one stays). The file stays open. 0, or -1 when any write of the file failed.
int mov_write_tail(Mp4Context *ctx);

// Seconds since 1904-01-01 00:00 UTC of a time in ms since 1970, low 32 bits.
uint32_t mp4_time_1904(uint64_t time_ms);

#endif
