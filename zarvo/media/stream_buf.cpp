// The two stream buffers. Ring layout: the reserved bytes form one contiguous
// (possibly wrapping) stretch that ends at write_off; remain_len free bytes
// follow it. A record that does not fit the ring's tail skips it and starts
// at 0; the skipped tail is counted in that record's node until it is freed.
#include "zarvo/media/stream_buf.h"

#include <pthread.h>

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/lock.h"
#include "zarvo/fifo.h"
#include "zarvo_log.h"

#if defined(__arm__)
// Byte layouts of the library-built records on the 32-bit target.
static_assert(offsetof(EventRecord, media) == 8, "EventRecord.media");
static_assert(offsetof(EventRecord, time) == 16, "EventRecord.time");
static_assert(offsetof(EventRecord, alarm_type) == 28, "EventRecord.alarm_type");
static_assert(offsetof(EventRecord, data_len) == 32, "EventRecord.data_len");
static_assert(offsetof(EventRecord, data) == 36, "EventRecord.data");
static_assert(sizeof(EventRecord) == 40, "EventRecord");
static_assert(offsetof(EventFileRecord, fileType) == 8, "EventFileRecord.fileType");
static_assert(offsetof(EventFileRecord, time) == 16, "EventFileRecord.time");
static_assert(offsetof(EventFileRecord, totalPackets) == 24, "EventFileRecord.totalPackets");
static_assert(offsetof(EventFileRecord, currentPacketNo) == 28, "EventFileRecord.currentPacketNo");
static_assert(offsetof(EventFileRecord, data_len) == 32, "EventFileRecord.data_len");
static_assert(offsetof(EventFileRecord, data) == 36, "EventFileRecord.data");
static_assert(sizeof(EventFileRecord) == 40, "EventFileRecord");
#endif

namespace {

// Records are placed on multiples of this.
constexpr uint32_t STREAM_BUF_ALIGN = 4;
// Extra nodes beyond frame_cnt * 3 / 2.
constexpr int64_t STREAM_BUF_EXTRA_NODES = 50;

// sub_using of a taken node that was freed while an older one is still held.
constexpr uint32_t kFreedKind = UINT32_MAX;

constexpr uint32_t H264_PAYLOAD_TYPE = 96;
constexpr uint32_t H265_PAYLOAD_TYPE = 265;
constexpr uint32_t H264_NAL_IDR = 5;
constexpr uint32_t H265_NAL_IDR_W_RADL = 19;

struct StreamBuf {
    ipc_list_head free_list;
    ipc_list_head used_list;
    int32_t node_cnt;
    // Changed under lock; read without it by zarvo_get_chaced_frames_len,
    // which the sender asks after every packet and hosts may poll.
    std::atomic<int32_t> total_bytes;
    uint8_t *buf;
    int32_t buf_len;
    int32_t write_off;
    int32_t remain_len;
    int32_t chn_id;
    StreamNode *nodes;
    int32_t wait_idr;
    pthread_mutex_t lock;
    // Held by a producer from reserving its ring space to committing the
    // filled node (the copy itself runs without lock), and by a flush.
    // Taken before lock.
    pthread_mutex_t fill_lock;
    // Taken by the consumer, oldest first; a node freed out of order waits
    // here (sub_using kFreedKind) until the older ones are freed.
    ipc_list_head held_list;
    int32_t node_total;
    uint32_t bad_frame_cnt;
};

// Init and exit run under gs_module_lock, so two zarvo_start calls set the
// module up once. The flag is set after both buffers are complete (release)
// and read with acquire: a producer that sees it set sees whole buffers.
pthread_mutex_t gs_module_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint32_t> gs_initialised{0};
int32_t gs_buf_len;   // under gs_module_lock
int32_t gs_node_cnt;  // under gs_module_lock
StreamBuf *gs_stream_buf[ZARVO_STREAM_BUF_CNT];

bool initialised() { return gs_initialised.load(std::memory_order_acquire) != 0; }

// Where a kind's record keeps its data in the ring copy.
struct KindLayout {
    size_t fixed;     // bytes of the record copied and reserved besides the data
    size_t data_off;  // offset of the data in the copy
    size_t len_off;   // offset of data_len
    bool inline_data; // data follows the fixed part in the host's record
};

constexpr KindLayout kVideoLayout{offsetof(VideoFrame, data), offsetof(VideoFrame, data),
                                  offsetof(VideoFrame, data_len), false};
constexpr KindLayout kAudioLayout{offsetof(AudioFrame, data), offsetof(AudioFrame, data),
                                  offsetof(AudioFrame, data_len), false};
constexpr KindLayout kImageLayout{offsetof(SnapPicture, data), offsetof(SnapPicture, data),
                                  offsetof(SnapPicture, data_len), true};
// The whole alarm record is copied, then the data overwrites its pointer.
constexpr KindLayout kEventLayout{sizeof(EventRecord), offsetof(EventRecord, data), offsetof(EventRecord, data_len),
                                  false};
constexpr KindLayout kEventFileLayout{sizeof(EventFileRecord), offsetof(EventFileRecord, data),
                                      offsetof(EventFileRecord, data_len), false};

const KindLayout *kind_layout(uint32_t kind) {
    switch (kind) {
        case SUB_USING_VIDEO: return &kVideoLayout;
        case SUB_USING_AUDIO: return &kAudioLayout;
        case SUB_USING_IMAGE: return &kImageLayout;
        case SUB_USING_EVENT: return &kEventLayout;
        case SUB_USING_EVENT_FILE: return &kEventFileLayout;
        default: return nullptr;
    }
}

uint32_t read_u32(const uint8_t *at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

// The data_len of a queued packet's ring copy; 0 for a section mark.
uint32_t node_data_len(const StreamNode *node) {
    const KindLayout *layout = kind_layout(node->sub_using);
    if (layout == nullptr || node->data == nullptr) return 0;
    return read_u32(node->data + layout->len_off);
}

bool is_idr_frame(const VideoFrame *frame) {
    return (frame->payload_type == H264_PAYLOAD_TYPE && frame->frame_type == H264_NAL_IDR) ||
           (frame->payload_type == H265_PAYLOAD_TYPE && frame->frame_type == H265_NAL_IDR_W_RADL);
}

// Every slice must lie inside the frame's data; the sender reads the NAL
// units through this table.
bool slice_table_valid(const VideoFrame *frame) {
    if (frame->slice_num > ZARVO_MAX_SLICES) return false;
    if (frame->data_len > 0 && frame->data == nullptr) return false;
    for (uint32_t i = 0; i < frame->slice_num; ++i) {
        const VideoSlice &s = frame->slices[i];
        if (s.offset > frame->data_len || s.len > frame->data_len - s.offset) return false;
    }
    return true;
}

enum class Insert { queued, no_node, full_step1, full_step2 };

// Counters captured under the lock for a drop line logged after it.
struct Counters {
    int remain_len;
    int node_cnt;
    int total_bytes;
};

Counters counters_of(const StreamBuf *sb) { return {sb->remain_len, sb->node_cnt, sb->total_bytes.load()}; }

// With the lock held: takes a free node and reserves ring space for the
// record. The node joins no list until ring_commit, so the consumer cannot
// see it while it is filled. need is computed in 64 bits so that no data_len
// can wrap it.
Insert ring_reserve(StreamBuf *sb, uint32_t kind, const void *record, const KindLayout &layout, StreamNode **out) {
    if (ipc_list_empty(&sb->free_list)) return Insert::no_node;

    const uint8_t *rec = static_cast<const uint8_t *>(record);
    const uint32_t data_len = read_u32(rec + layout.len_off);
    const int64_t need =
        (static_cast<int64_t>(layout.fixed) + data_len + STREAM_BUF_ALIGN - 1) / STREAM_BUF_ALIGN * STREAM_BUF_ALIGN;
    const int64_t tail = static_cast<int64_t>(sb->buf_len) - sb->write_off;
    int64_t skipped = 0;
    if (sb->remain_len <= tail) {
        if (sb->remain_len < need) return Insert::full_step1;
    } else if (tail < need) {
        if (sb->remain_len - tail < need) return Insert::full_step2;
        skipped = tail;
        sb->write_off = 0;
    }

    StreamNode *node = ipc_list_entry(sb->free_list.next, StreamNode, link);
    ipc_list_del(&node->link);
    node->sub_using = kind;
    node->data = sb->buf + sb->write_off;
    node->len = static_cast<uint32_t>(skipped + need);
    sb->remain_len -= static_cast<int32_t>(node->len);
    sb->write_off += static_cast<int32_t>(need);
    *out = node;
    return Insert::queued;
}

// Without the buffer lock (under fill_lock): copies the record into its
// reserved bytes, which no other thread touches until the node is committed.
void ring_fill(StreamNode *node, const void *record, const KindLayout &layout) {
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    const uint32_t data_len = read_u32(rec + layout.len_off);
    std::memcpy(node->data, rec, layout.fixed);
    if (data_len > 0) {
        const uint8_t *src = rec + layout.data_off;
        if (!layout.inline_data) std::memcpy(&src, rec + layout.data_off, sizeof(src));
        std::memcpy(node->data + layout.data_off, src, data_len);
    }
}

// With the lock held: the filled node becomes the newest queued packet.
void ring_commit(StreamBuf *sb, StreamNode *node) {
    ipc_list_add_tail(&node->link, &sb->used_list);
    sb->node_cnt += 1;
    sb->total_bytes += static_cast<int32_t>(node_data_len(node));
}

// Copies a reserved record in without the buffer lock, so the sender never
// waits behind the copy, then commits it. The caller holds fill_lock, which
// keeps one buffer's producers (and its flush) in order.
void fill_and_commit(StreamBuf *sb, StreamNode *node, const void *record, const KindLayout &layout) {
    ring_fill(node, record, layout);
    ipc_lock_guard lock(&sb->lock);
    ring_commit(sb, node);
}

// A record whose data sits behind a pointer needs that pointer. An event's
// data is a whole picture record whose own length must fit in it, since the
// consumer reads the picture by that length.
bool record_data_valid(uint32_t kind, const void *record, const KindLayout &layout) {
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    const uint32_t data_len = read_u32(rec + layout.len_off);
    if (layout.inline_data || (data_len == 0 && kind != SUB_USING_EVENT)) return true;
    const uint8_t *src;
    std::memcpy(&src, rec + layout.data_off, sizeof(src));
    if (src == nullptr) return false;
    if (kind != SUB_USING_EVENT) return true;
    constexpr uint32_t pic_head = offsetof(SnapPicture, data);
    return data_len >= pic_head && read_u32(src + offsetof(SnapPicture, data_len)) <= data_len - pic_head;
}

int zarvo_cache_video_stream(uint32_t using_, int chn, const VideoFrame *frame) {
    StreamBuf *sb = gs_stream_buf[using_];
    const bool idr = is_idr_frame(frame);
    if (!slice_table_valid(frame)) {
        {
            ipc_lock_guard lock(&sb->lock);
            sb->bad_frame_cnt += 1;
            sb->wait_idr = 1;
        }
        DLOG(DLOG_WARNING, "Bad slice table, drop video pkt, slice_num[%u], data_len[%u], using:%d [%s][%d]\r\n",
             frame->slice_num, frame->data_len, static_cast<int>(using_));
        return -1;
    }

    bool found_idr = false;
    int32_t old_wait = 0;
    int32_t old_chn = 0;
    Insert result;
    Counters c{};
    StreamNode *node = nullptr;
    ipc_lock_guard fill(&sb->fill_lock);
    {
        ipc_lock_guard lock(&sb->lock);
        if (sb->wait_idr == 1 || sb->chn_id != chn) {
            if (!idr) return 0;
            found_idr = true;
            old_wait = sb->wait_idr;
            old_chn = sb->chn_id;
            sb->wait_idr = 0;
        }
        result = ring_reserve(sb, SUB_USING_VIDEO, frame, kVideoLayout, &node);
        if (result == Insert::queued) {
            sb->chn_id = chn;
        } else {
            sb->wait_idr = 1;
        }
        c = counters_of(sb);
    }
    if (result == Insert::queued) fill_and_commit(sb, node, frame, kVideoLayout);

    if (found_idr) {
        DLOG(DLOG_INFO, "Find idr frame, wait_idr:%s, chn_id[old]:%d, chn_id[input]:%d, using:%d [%s][%d]\r\n",
             old_wait == 1 ? "TRUE" : "FALSE", old_chn, chn, static_cast<int>(using_));
    }
    switch (result) {
        case Insert::queued: zarvo_notice_data_send(); break;
        case Insert::no_node:
            DLOG(DLOG_INFO,
                 "Free_node used empty, drop pkt, wait new idr, remain_len[%d], node_cnt[%d], total_bytes[%d] "
                 "[%s][%d]\r\n",
                 c.remain_len, c.node_cnt, c.total_bytes);
            break;
        case Insert::full_step1: DLOG(DLOG_INFO, "Stream buf is full step 1, drop video pkt [%s][%d]\r\n"); break;
        case Insert::full_step2: DLOG(DLOG_INFO, "Stream buf is full step 2, drop video pkt [%s][%d]\r\n"); break;
    }
    return 0;
}

int zarvo_cache_audio_stream(uint32_t using_, const AudioFrame *frame) {
    StreamBuf *sb = gs_stream_buf[using_];
    bool waiting = false;
    Insert result = Insert::no_node;
    Counters c{};
    StreamNode *node = nullptr;
    ipc_lock_guard fill(&sb->fill_lock);
    {
        ipc_lock_guard lock(&sb->lock);
        if (sb->wait_idr == 1) {
            waiting = true;
        } else {
            result = ring_reserve(sb, SUB_USING_AUDIO, frame, kAudioLayout, &node);
            c = counters_of(sb);
        }
    }
    if (result == Insert::queued) fill_and_commit(sb, node, frame, kAudioLayout);
    if (waiting) {
        DLOG(DLOG_INFO, "drop audio pkt beacuse of not find idr frame [%s][%d]\r\n");
        return -1;
    }
    switch (result) {
        case Insert::queued: zarvo_notice_data_send(); return 0;
        case Insert::no_node:
            DLOG(DLOG_INFO, "Free_node used empty, drop audio, remain_len[%d], node_cnt[%d], total_bytes[%d] [%s][%d]\r\n",
                 c.remain_len, c.node_cnt, c.total_bytes);
            return -1;
        case Insert::full_step1: DLOG(DLOG_INFO, "Stream buf is full step 1, drop audio pkt [%s][%d]\r\n"); break;
        case Insert::full_step2: DLOG(DLOG_INFO, "Stream buf is full step 2, drop audio pkt [%s][%d]\r\n"); break;
    }
    return 0;
}

int zarvo_cache_image_stream(uint32_t using_, const SnapPicture *picture) {
    StreamBuf *sb = gs_stream_buf[using_];
    Insert result;
    Counters c{};
    StreamNode *node = nullptr;
    ipc_lock_guard fill(&sb->fill_lock);
    {
        ipc_lock_guard lock(&sb->lock);
        result = ring_reserve(sb, SUB_USING_IMAGE, picture, kImageLayout, &node);
        c = counters_of(sb);
    }
    if (result == Insert::queued) fill_and_commit(sb, node, picture, kImageLayout);
    switch (result) {
        case Insert::queued: zarvo_notice_data_send(); return 0;
        case Insert::no_node:
            DLOG(DLOG_INFO, "Free_node used empty, drop image, remain_len[%d], node_cnt[%d], total_bytes[%d] [%s][%d]\r\n",
                 c.remain_len, c.node_cnt, c.total_bytes);
            return -1;
        case Insert::full_step1: DLOG(DLOG_INFO, "Stream buf is full step 1, drop image pkt [%s][%d]\r\n"); break;
        case Insert::full_step2: DLOG(DLOG_INFO, "Stream buf is full step 2, drop image pkt [%s][%d]\r\n"); break;
    }
    return 0;
}

int zarvo_cache_section_stream(uint32_t using_) {
    StreamBuf *sb = gs_stream_buf[using_];
    bool queued = false;
    Counters c{};
    {
        ipc_lock_guard fill(&sb->fill_lock);  // behind a record being copied in
        ipc_lock_guard lock(&sb->lock);
        if (!ipc_list_empty(&sb->free_list)) {
            StreamNode *node = ipc_list_entry(sb->free_list.next, StreamNode, link);
            ipc_list_del(&node->link);
            node->sub_using = SUB_USING_SECTION;
            node->data = nullptr;
            node->len = 0;
            ipc_list_add_tail(&node->link, &sb->used_list);
            sb->node_cnt += 1;
            queued = true;
        }
        c = counters_of(sb);
    }
    if (!queued) {
        DLOG(DLOG_INFO, "Free_node used empty, drop section, remain_len[%d], node_cnt[%d], total_bytes[%d] [%s][%d]\r\n",
             c.remain_len, c.node_cnt, c.total_bytes);
        return -1;
    }
    zarvo_notice_data_send();
    return 0;
}

int zarvo_cache_alarm_stream(uint32_t using_, uint32_t kind, const void *record) {
    StreamBuf *sb = gs_stream_buf[using_];
    const KindLayout &layout = kind == SUB_USING_EVENT ? kEventLayout : kEventFileLayout;
    Insert result;
    Counters c{};
    StreamNode *node = nullptr;
    ipc_lock_guard fill(&sb->fill_lock);
    {
        ipc_lock_guard lock(&sb->lock);
        result = ring_reserve(sb, kind, record, layout, &node);
        c = counters_of(sb);
    }
    if (result == Insert::queued) fill_and_commit(sb, node, record, layout);
    switch (result) {
        case Insert::queued: zarvo_notice_data_send(); return 0;
        case Insert::no_node:
            DLOG(DLOG_INFO,
                 "Free_node used empty, drop alarm pkt(%d), remain_len[%d], node_cnt[%d], total_bytes[%d] [%s][%d]\r\n",
                 static_cast<int>(kind), c.remain_len, c.node_cnt, c.total_bytes);
            return -1;
        case Insert::full_step1: DLOG(DLOG_INFO, "Stream buf is full step 1, drop alarm pkt(%d) [%s][%d]\r\n", static_cast<int>(kind)); break;
        case Insert::full_step2: DLOG(DLOG_INFO, "Stream buf is full step 2, drop alarm pkt(%d) [%s][%d]\r\n", static_cast<int>(kind)); break;
    }
    return 0;
}

void stream_buf_release(StreamBuf *sb) {
    if (sb == nullptr) return;
    pthread_mutex_destroy(&sb->lock);
    pthread_mutex_destroy(&sb->fill_lock);
    std::free(sb->nodes);
    std::free(sb->buf);
    std::free(sb);
}

StreamBuf *zarvo_stream_buf_mem_alloc(uint32_t index) {
    StreamBuf *sb = static_cast<StreamBuf *>(std::calloc(1, sizeof(StreamBuf)));
    if (sb == nullptr) {
        DLOG(DLOG_ERROR, "stream buf alloc step 1 failed [%s][%d]\r\n");
        return nullptr;
    }
    sb->buf = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(gs_buf_len), 1));
    if (sb->buf == nullptr) {
        DLOG(DLOG_ERROR, "stream buf alloc step 2 failed [%s][%d]\r\n");
        std::free(sb);
        return nullptr;
    }
    sb->buf_len = gs_buf_len;
    sb->write_off = 0;
    sb->remain_len = gs_buf_len;
    sb->chn_id = -1;
    sb->wait_idr = 1;
    pthread_mutex_init(&sb->lock, nullptr);
    pthread_mutex_init(&sb->fill_lock, nullptr);
    ipc_init_list_head(&sb->used_list);
    ipc_init_list_head(&sb->held_list);
    sb->node_cnt = 0;
    sb->total_bytes = 0;

    sb->nodes = static_cast<StreamNode *>(std::calloc(static_cast<size_t>(gs_node_cnt), sizeof(StreamNode)));
    if (sb->nodes == nullptr) {
        DLOG(DLOG_ERROR, "stream buf alloc step 3 failed [%s][%d]\r\n");
        pthread_mutex_destroy(&sb->lock);
        pthread_mutex_destroy(&sb->fill_lock);
        std::free(sb->buf);
        std::free(sb);
        return nullptr;
    }
    sb->node_total = gs_node_cnt;
    ipc_init_list_head(&sb->free_list);
    for (int32_t i = 0; i < gs_node_cnt; ++i) {
        StreamNode *node = &sb->nodes[i];
        node->len = 0;
        node->using_ = index;
        node->sub_using = 0;
        node->data = nullptr;
        ipc_list_add(&node->link, &sb->free_list);
    }
    return sb;
}

// Checks shared by the consumer-side calls; logs and returns nullptr.
StreamBuf *checked_buf(uint32_t using_, const char *func, int line) {
    if (!initialised()) {
        dlog_print(DLOG_ERROR, "Zarvo stream buf not init [%s][%d]\r\n", func, line);
        return nullptr;
    }
    if (using_ >= ZARVO_STREAM_BUF_CNT) {
        dlog_print(DLOG_ERROR, "Param input error [%s][%d]\r\n", func, line);
        return nullptr;
    }
    return gs_stream_buf[using_];
}

bool node_is_held(StreamBuf *sb, const StreamNode *node) {
    ipc_list_head *pos;
    ipc_list_for_each(pos, &sb->held_list) {
        if (pos == &node->link) return true;
    }
    return false;
}

// With the lock held: marks a taken node freed and returns ring bytes oldest
// first, so that the reserved stretch stays contiguous even when the
// consumer frees out of order.
void release_held(StreamBuf *sb, StreamNode *node) {
    node->sub_using = kFreedKind;
    node->data = nullptr;
    while (!ipc_list_empty(&sb->held_list)) {
        StreamNode *oldest = ipc_list_entry(sb->held_list.next, StreamNode, link);
        if (oldest->sub_using != kFreedKind) break;
        sb->remain_len += static_cast<int32_t>(oldest->len);
        oldest->sub_using = 0;
        oldest->len = 0;
        ipc_list_move_tail(&oldest->link, &sb->free_list);
    }
    // An empty ring starts again at 0, so that any record up to buf_len
    // fits; otherwise a large IDR frame could be refused for ever.
    if (sb->remain_len == sb->buf_len) sb->write_off = 0;
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_stream_buf_module_init(int buf_len, int frame_cnt) {
    ipc_lock_guard lock(&gs_module_lock);
    if (initialised()) {
        DLOG(DLOG_DEBUG, "stream buf module is already init [%s][%d]\r\n");
        return 0;
    }
    const int64_t node_cnt = static_cast<int64_t>(frame_cnt) + frame_cnt / 2 + STREAM_BUF_EXTRA_NODES;
    if (buf_len < 1 || frame_cnt < 0 || node_cnt > INT32_MAX) {
        DLOG(DLOG_ERROR, "Param input error [%s][%d]\r\n");
        return -1;
    }
    gs_buf_len = buf_len;
    gs_node_cnt = static_cast<int32_t>(node_cnt);
    for (uint32_t i = 0; i < ZARVO_STREAM_BUF_CNT; ++i) {
        gs_stream_buf[i] = zarvo_stream_buf_mem_alloc(i);
        if (gs_stream_buf[i] == nullptr) {
            DLOG(DLOG_DEBUG, "gs_stream_buf[%d] alloc failed [%s][%d]\r\n", static_cast<int>(i));
            for (uint32_t j = 0; j < i; ++j) {
                stream_buf_release(gs_stream_buf[j]);
                gs_stream_buf[j] = nullptr;
            }
            return -1;
        }
    }
    gs_initialised.store(1, std::memory_order_release);
    return 0;
}

ZARVO_API int zarvo_stream_buf_module_exit(void) {
    ipc_lock_guard lock(&gs_module_lock);
    if (!initialised()) {
        DLOG(DLOG_DEBUG, "stream buf module not need exit [%s][%d]\r\n");
        return 0;
    }
    gs_initialised.store(0, std::memory_order_release);
    for (StreamBuf *&sb : gs_stream_buf) {
        ipc_init_list_head(&sb->free_list);
        ipc_init_list_head(&sb->used_list);
        ipc_init_list_head(&sb->held_list);
        stream_buf_release(sb);
        sb = nullptr;
    }
    return 0;
}

ZARVO_API int zarvo_cache_stream(uint32_t using_, int chn, const StreamPktDesc *desc) {
    if (!initialised()) {
        DLOG(DLOG_ERROR, "Zarvo stream buf not init [%s][%d]\r\n");
        return -1;
    }
    if (using_ >= ZARVO_STREAM_BUF_CNT) {
        DLOG(DLOG_ERROR, "Param input error [%s][%d]\r\n");
        return -1;
    }
    if (desc == nullptr || desc->sub_using >= SUB_USING_CNT) {
        DLOG(DLOG_ERROR, "Param input error [%s][%d]\r\n");
        return -1;
    }
    if (desc->sub_using == SUB_USING_SECTION) return zarvo_cache_section_stream(using_);
    const KindLayout *layout = kind_layout(desc->sub_using);
    if (desc->data == nullptr || (desc->sub_using != SUB_USING_VIDEO && !record_data_valid(desc->sub_using, desc->data, *layout))) {
        DLOG(DLOG_ERROR, "Param input error [%s][%d]\r\n");
        return -1;
    }
    switch (desc->sub_using) {
        case SUB_USING_VIDEO: return zarvo_cache_video_stream(using_, chn, static_cast<const VideoFrame *>(desc->data));
        case SUB_USING_AUDIO: return zarvo_cache_audio_stream(using_, static_cast<const AudioFrame *>(desc->data));
        case SUB_USING_IMAGE: return zarvo_cache_image_stream(using_, static_cast<const SnapPicture *>(desc->data));
        default: return zarvo_cache_alarm_stream(using_, desc->sub_using, desc->data);
    }
}

ZARVO_API StreamNode *zarvo_get_cache_stream_pkt(uint32_t using_) {
    StreamBuf *sb = checked_buf(using_, __func__, __LINE__);
    if (sb == nullptr) return nullptr;
    StreamNode *node = nullptr;
    {
        ipc_lock_guard lock(&sb->lock);
        if (ipc_list_empty(&sb->used_list)) return nullptr;
        node = ipc_list_entry(sb->used_list.next, StreamNode, link);
        sb->node_cnt -= 1;
        sb->total_bytes -= static_cast<int32_t>(node_data_len(node));
        ipc_list_move_tail(&node->link, &sb->held_list);
    }
    if (node->sub_using == SUB_USING_AUDIO) {
        DLOG(DLOG_INFO, "Audio frame find [%s][%d]\r\n");
    } else if (node->sub_using >= SUB_USING_CNT) {
        DLOG(DLOG_WARNING, "Unbelieveable [%s][%d]\r\n");
    }
    return node;
}

ZARVO_API int zarvo_free_stream_pkt(StreamNode *node) {
    if (node == nullptr) return 0;
    if (!initialised()) {
        DLOG(DLOG_ERROR, "Zarvo stream buf not init [%s][%d]\r\n");
        return -1;
    }
    bool taken = false;
    if (node->using_ < ZARVO_STREAM_BUF_CNT) {
        StreamBuf *sb = gs_stream_buf[node->using_];
        ipc_lock_guard lock(&sb->lock);
        // Only a node taken from this buffer and not yet freed: a double
        // free would put the node on the free list twice.
        taken = node_is_held(sb, node) && node->sub_using != kFreedKind;
        if (taken) release_held(sb, node);
    }
    if (!taken) {
        DLOG(DLOG_ERROR, "Param input error [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

ZARVO_API int zarvo_free_all_cached_pkt(uint32_t using_) {
    StreamBuf *sb = checked_buf(using_, __func__, __LINE__);
    if (sb == nullptr) return -1;
    uint32_t found[SUB_USING_CNT] = {};
    uint32_t unknown_cnt = 0;
    uint32_t unknown_kind = 0;
    bool short_of_buf = false;
    Counters c{};
    {
        // No record is half copied in: the queued packets are the newest
        // part of the reserved stretch.
        ipc_lock_guard fill(&sb->fill_lock);
        ipc_lock_guard lock(&sb->lock);
        int64_t flushed_len = 0;
        while (!ipc_list_empty(&sb->used_list)) {
            StreamNode *node = ipc_list_entry(sb->used_list.next, StreamNode, link);
            sb->node_cnt -= 1;
            sb->total_bytes -= static_cast<int32_t>(node_data_len(node));
            if (node->sub_using < SUB_USING_CNT) {
                found[node->sub_using] += 1;
            } else {
                unknown_cnt += 1;
                unknown_kind = node->sub_using;
            }
            sb->remain_len += static_cast<int32_t>(node->len);
            flushed_len += node->len;
            node->data = nullptr;
            node->len = 0;
            ipc_list_move_tail(&node->link, &sb->free_list);
        }
        if (sb->remain_len != sb->buf_len) {
            // Packets taken by the consumer keep their bytes: the discarded
            // stretch was the newest part of the reserved region, so the next
            // record goes right behind the held ones.
            short_of_buf = true;
            sb->write_off = static_cast<int32_t>((sb->write_off - flushed_len % sb->buf_len + sb->buf_len) % sb->buf_len);
        } else {
            sb->write_off = 0;
        }
        sb->wait_idr = 1;
        c = counters_of(sb);
    }
    static constexpr struct {
        uint32_t kind;
        const char *text;
    } kFoundText[] = {
        {SUB_USING_AUDIO, "Audio frame find [%s][%d]\r\n"},   {SUB_USING_IMAGE, "Image frame find [%s][%d]\r\n"},
        {SUB_USING_SECTION, "Section frame find [%s][%d]\r\n"}, {SUB_USING_EVENT, "Alarm frame find [%s][%d]\r\n"},
        {SUB_USING_EVENT_FILE, "Alarm frame find [%s][%d]\r\n"},
    };
    for (const auto &entry : kFoundText) {
        for (uint32_t i = 0; i < found[entry.kind]; ++i) dlog_print(DLOG_INFO, entry.text, __func__, __LINE__);
    }
    for (uint32_t i = 0; i < unknown_cnt; ++i) DLOG(DLOG_WARNING, "Unbelieveable, sub_using=%d [%s][%d]\r\n", static_cast<int>(unknown_kind));
    if (short_of_buf) {
        DLOG(DLOG_WARNING, "Why remain_len[%d] != buf_len[%d], frames_total_bytes[%d], cnt[%d] [%s][%d]\r\n",
             c.remain_len, sb->buf_len, c.total_bytes, c.node_cnt);
    }
    return 0;
}

ZARVO_API int zarvo_get_chaced_frames_len(uint32_t using_) {
    StreamBuf *sb = checked_buf(using_, __func__, __LINE__);
    if (sb == nullptr) return -1;
    const int32_t bytes = sb->total_bytes.load();
    if (bytes < 0) {
        DLOG(DLOG_WARNING, "Why bytes(%d) is less 0 [%s][%d]\r\n", bytes);
        return 0;
    }
    return bytes;
}

ZARVO_API int zarvo_get_stream_buf_bad_frame_cnt(uint32_t using_) {
    StreamBuf *sb = checked_buf(using_, __func__, __LINE__);
    if (sb == nullptr) return -1;
    ipc_lock_guard lock(&sb->lock);
    return static_cast<int>(sb->bad_frame_cnt & INT32_MAX);
}

ZARVO_API int zarvo_get_stream_buf_stat(uint32_t using_, StreamBufStat *stat) {
    StreamBuf *sb = checked_buf(using_, __func__, __LINE__);
    if (sb == nullptr || stat == nullptr) return -1;
    ipc_lock_guard lock(&sb->lock);
    *stat = StreamBufStat{};
    stat->buf_len = sb->buf_len;
    stat->write_off = sb->write_off;
    stat->remain_len = sb->remain_len;
    stat->node_cnt = sb->node_cnt;
    stat->total_bytes = sb->total_bytes;
    stat->chn_id = sb->chn_id;
    stat->wait_idr = sb->wait_idr;
    stat->node_total = sb->node_total;
    stat->bad_frame_cnt = static_cast<int32_t>(sb->bad_frame_cnt & INT32_MAX);
    stat->buf = sb->buf;
    ipc_list_head *pos;
    ipc_list_for_each(pos, &sb->free_list) stat->free_cnt += 1;
    ipc_list_for_each(pos, &sb->used_list) stat->used_len += static_cast<int32_t>(ipc_list_entry(pos, StreamNode, link)->len);
    ipc_list_for_each(pos, &sb->held_list) {
        stat->held_cnt += 1;
        stat->held_len += static_cast<int32_t>(ipc_list_entry(pos, StreamNode, link)->len);
    }
    return 0;
}

}  // extern "C"
