// Stream buffers: two bounded queues of media packets between the host's
// feeder threads and the sender thread. Index 0 (live) carries live video and
// audio and alarm packets, index 1 (cloud) cloud video and audio, section
// marks and cloud-capture pictures.
//
// Each buffer is one byte ring plus a pool of nodes, both allocated by
// zarvo_stream_buf_module_init; nothing is allocated afterwards. A producer's
// record and data are copied into the ring, so the host may reuse its memory
// once the call returns. A full ring or an empty node pool drops the packet;
// after a video drop the buffer refuses video and audio until the next IDR
// frame. Every successful insertion wakes the sender (zarvo_notice_data_send)
// after the buffer's mutex is released.
//
// Ring copy of a packet: the record's fixed part, then its data bytes starting
// at the offset where the record holds its data pointer (SnapPicture: data
// inline at 24). Copies start on 4-byte boundaries only, so a consumer copies
// the fixed part into a local record before reading 64-bit fields.
//
// Threads: any number of producers; one consumer (the sender) takes and frees
// packets of a buffer in the order it took them. Init and exit are
// serialised with each other, and a call racing an init sees the module
// either not initialised or whole; exit must not overlap with any other call.
#ifndef ZARVO_MEDIA_STREAM_BUF_H
#define ZARVO_MEDIA_STREAM_BUF_H

#include <stdint.h>

#include "runtime/list.h"
#include "zarvo_export.h"
#include "zarvo_media.h"

ZARVO_EXTERN_C_BEGIN

// Buffer indexes ("using").
#define ZARVO_STREAM_BUF_LIVE 0
#define ZARVO_STREAM_BUF_CLOUD 1
#define ZARVO_STREAM_BUF_CNT 2

// Packet kinds (sub_using).
enum {
    SUB_USING_VIDEO = 0,      // VideoFrame
    SUB_USING_AUDIO = 1,      // AudioFrame
    SUB_USING_IMAGE = 2,      // SnapPicture
    SUB_USING_SECTION = 3,    // no record: cloud section mark
    SUB_USING_EVENT = 4,      // EventRecord
    SUB_USING_EVENT_FILE = 5, // EventFileRecord
    SUB_USING_CNT = 6
};

// An alarm event built by the library (40 bytes on the 32-bit target);
// zero-filled before use. data points at the whole SnapPicture record and
// data_len is the picture's data_len + 24.
typedef struct EventRecord {
    uint8_t reserved0[8];
    uint32_t media;  // 1 = carries a picture, 2 = starts a video clip
    uint32_t reserved1;
    uint64_t time;   // event time in milliseconds
    uint32_t reserved2;
    int32_t alarm_type;
    uint32_t data_len;
    SnapPicture *data;
} EventRecord;

// One queued packet. While queued it sits on the buffer's used list; between
// zarvo_get_cache_stream_pkt and zarvo_free_stream_pkt the consumer owns it.
// using_ is the buffer index (a C++ keyword without the underscore).
typedef struct StreamNode {
    ipc_list_head link;
    uint32_t using_;     // owning buffer, set once at allocation
    uint32_t sub_using;  // packet kind
    uint8_t *data;       // record copy in the ring; NULL for a section mark
    uint32_t len;        // ring bytes reserved, skipped ring tail included
} StreamNode;

// What to insert: the kind and the producer's record (not read for a
// section mark).
typedef struct StreamPktDesc {
    uint32_t sub_using;
    const void *data;
} StreamPktDesc;

// Snapshot of one buffer's bookkeeping, for the console and tests.
typedef struct StreamBufStat {
    int32_t buf_len;
    int32_t write_off;
    int32_t remain_len;
    int32_t node_cnt;       // queued packets
    int32_t total_bytes;    // data bytes of the queued packets
    int32_t chn_id;
    int32_t wait_idr;
    int32_t node_total;     // size of the node pool
    int32_t free_cnt;       // nodes on the free list
    int32_t used_len;       // ring bytes reserved by queued packets
    int32_t held_cnt;       // packets taken and not yet freed
    int32_t held_len;       // ring bytes reserved by them
    int32_t bad_frame_cnt;  // video frames refused for a bad slice table
    const uint8_t *buf;     // start of the ring
} StreamBufStat;

// Allocates both buffers: rings of buf_len bytes and frame_cnt + frame_cnt/2
// + 50 nodes each. 0; -1 for buf_len < 1, frame_cnt < 0 or memory shortage
// (nothing stays allocated). A second call without exit, also one running
// at the same time on another thread, changes nothing and returns 0.
ZARVO_API int zarvo_stream_buf_module_init(int buf_len, int frame_cnt);
// Releases both buffers (packets still held become invalid). 0.
ZARVO_API int zarvo_stream_buf_module_exit(void);

// Inserts one packet into buffer using_; chn is used by video only. 0 when
// queued and also when video is dropped or the ring is full; -1 when not
// initialised, for a bad index, descriptor or record, for a video frame with
// a bad slice table, for audio refused while waiting for an IDR frame and
// when no node is free (audio, picture, section, alarm).
ZARVO_API int zarvo_cache_stream(uint32_t using_, int chn, const StreamPktDesc *desc);

// Takes the oldest queued packet of buffer using_, or NULL. The caller owns
// the node until zarvo_free_stream_pkt.
ZARVO_API StreamNode *zarvo_get_cache_stream_pkt(uint32_t using_);
// Returns a taken node and its ring bytes. NULL is ignored (0); -1 when not
// initialised or node is not a taken node (nothing changes). Ring bytes of a
// node freed before an older taken node are returned together with it.
ZARVO_API int zarvo_free_stream_pkt(StreamNode *node);

// Discards every queued packet of buffer using_ and closes the IDR gate.
// Packets taken by the consumer stay valid until freed. 0 or -1.
ZARVO_API int zarvo_free_all_cached_pkt(uint32_t using_);

// Data bytes queued in buffer using_ (0 when negative), or -1.
ZARVO_API int zarvo_get_chaced_frames_len(uint32_t using_);

// Video frames refused for a bad slice table since init, or -1.
ZARVO_API int zarvo_get_stream_buf_bad_frame_cnt(uint32_t using_);

// Fills *stat from buffer using_ under its lock. 0, or -1 (not initialised,
// bad index, null stat).
ZARVO_API int zarvo_get_stream_buf_stat(uint32_t using_, StreamBufStat *stat);

ZARVO_EXTERN_C_END

#endif
