/*
 * Drives a two-buffer media ring through its C entry points and checks the bytes it hands out, the
 * space and node accounting, the log lines and the return codes. Packets are built on the host
 * side with a reproducible byte pattern, pushed in through a descriptor, taken out as nodes,
 * compared and then freed. The module is process-wide state, so the fixture tears it down before
 * each set-up and after each test, and a test must call init before it expects a buffer to work.
 * Helpers read the statistics back after most steps, because a dropped packet often still returns
 * 0 and shows only in the node count and the log. The later tests add threads: racing set-ups, a
 * sleeping sender, and producers, a consumer and a flusher working at once.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "zarvo/fifo.h"
#include "zarvo/media/stream_buf.h"

namespace {

using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// Payload types given to video records. Together with the frame type they decide what counts as an
// IDR: type 5 opens the gate under H264 and type 19 under H265, and swapping the two leaves it
// shut.
constexpr uint32_t H264 = 96;
constexpr uint32_t H265 = 265;

// Bytes the ring copy keeps in front of a kind's data, and where the data
// starts in the copy.
size_t fixed_of(uint32_t kind) {
    // Video, audio and image copies keep the header only up to the data member, so the bytes
    // follow at once. The two event kinds reserve the whole record, pointer included, which makes
    // their reservation larger than what the data strictly needs.
    switch (kind) {
        case SUB_USING_VIDEO: return offsetof(VideoFrame, data);
        case SUB_USING_AUDIO: return offsetof(AudioFrame, data);
        case SUB_USING_IMAGE: return offsetof(SnapPicture, data);
        case SUB_USING_EVENT: return sizeof(EventRecord);
        default: return sizeof(EventFileRecord);
    }
}
// For events the data starts on top of the pointer member, before the end of the reserved record.
// This therefore differs from fixed_of for these two kinds, and comparisons must use this offset
// while size sums must use fixed_of.
size_t data_off_of(uint32_t kind) {
    switch (kind) {
        case SUB_USING_EVENT: return offsetof(EventRecord, data);
        case SUB_USING_EVENT_FILE: return offsetof(EventFileRecord, data);
        default: return fixed_of(kind);
    }
}
// Rounds up to the ring's reservation unit: 579 becomes 580, and 580 stays 580.
uint32_t round4(size_t n) { return static_cast<uint32_t>((n + 3) / 4 * 4); }

// Only the low byte survives. i * 7 alone would repeat every 256 bytes, so i >> 8 shifts each
// block: with seed 1, index 0 gives 31 and index 256 gives 32. A copy displaced by 256 bytes is
// thus noticed.
uint8_t pattern(uint32_t seed, size_t i) { return static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8)); }

// One producer record of any kind together with the bytes it points at.
// Heap-allocated so that the record's data pointer stays valid.
struct Packet {
    // Selects which of the records below is in use; the others stay zeroed.
    uint32_t kind = 0;
    VideoFrame video{};
    AudioFrame audio{};
    EventRecord event{};
    EventFileRecord file{};
    std::vector<uint8_t> bytes;  // data behind the pointer, or the whole SnapPicture

    // Gives the pointer a producer would put in the descriptor. An image has no separate record:
    // its header and data form one block, so the block itself is the record.
    const void *record() const {
        switch (kind) {
            case SUB_USING_VIDEO: return &video;
            case SUB_USING_AUDIO: return &audio;
            case SUB_USING_IMAGE: return bytes.data();
            case SUB_USING_EVENT: return &event;
            case SUB_USING_EVENT_FILE: return &file;
            default: return nullptr;
        }
    }
    // The data bytes as the ring copy must hold them.
    const uint8_t *data() const { return kind == SUB_USING_IMAGE ? bytes.data() + sizeof(SnapPicture) : bytes.data(); }
};

// data_len is the record's data_len (for an event: the whole picture record).
std::unique_ptr<Packet> make_packet(uint32_t kind, uint32_t data_len, uint32_t seed = 1, uint32_t frame_type = 5,
                                    uint32_t payload_type = H264) {
    // Every record is built in place inside the heap object, and video, audio, event and file
    // records point into its bytes vector. The vector must not be resized after this function
    // returns, or those pointers would dangle.
    auto p = std::make_unique<Packet>();
    p->kind = kind;
    // Zero the padding too: tests compare ring copies byte for byte.
    std::memset(&p->video, 0, sizeof(p->video));
    std::memset(&p->audio, 0, sizeof(p->audio));
    std::memset(&p->event, 0, sizeof(p->event));
    std::memset(&p->file, 0, sizeof(p->file));
    // An image needs room for its header on top of data_len, while an event's data_len already
    // includes the picture header.
    size_t total = data_len + (kind == SUB_USING_IMAGE ? sizeof(SnapPicture) : 0);
    // The event branch below copies a full picture header into the block, so even an event of
    // length 0 needs that many bytes behind it.
    if (kind == SUB_USING_EVENT) total = std::max(total, sizeof(SnapPicture));
    // At least one byte is allocated so that a zero-length packet still has a non-null data
    // pointer, which keeps it apart from the null-data cases.
    p->bytes.resize(total > 0 ? total : 1);
    // The pattern runs over the whole block before any header is written. For an image the first
    // data byte therefore has pattern index sizeof(SnapPicture), not 0, and a checker has to add
    // that offset.
    for (size_t i = 0; i < total; ++i) p->bytes[i] = pattern(seed, i);
    uint8_t *data = p->bytes.data();
    switch (kind) {
        case SUB_USING_VIDEO:
            // The reserved bytes take the low byte of the seed, which lets a test recognise a
            // record from its first byte in the ring.
            std::memset(p->video.reserved0, static_cast<int>(seed), sizeof(p->video.reserved0));
            p->video.pts = 1700000000000000ULL + seed;
            p->video.payload_type = payload_type;
            p->video.frame_type = frame_type;
            // An empty frame gets no slices; any other frame gets a single slice that covers all
            // of its data, so the slice table is valid by default.
            p->video.slice_num = data_len > 0 ? 1 : 0;
            p->video.slices[0] = {0, 0, data_len};
            p->video.data_len = data_len;
            p->video.data = data;
            break;
        case SUB_USING_AUDIO:
            std::memset(p->audio.reserved0, static_cast<int>(seed), sizeof(p->audio.reserved0));
            p->audio.enc_type = 1;
            p->audio.timestamp = 1700000000000ULL + seed;
            p->audio.data_len = data_len;
            p->audio.data = data;
            break;
        case SUB_USING_IMAGE: {
            // The header is assembled on the side and copied in as bytes, because the vector's
            // storage holds no SnapPicture object to assign to.
            SnapPicture head{};
            std::memset(head.reserved0, static_cast<int>(seed), sizeof(head.reserved0));
            head.pts = 1700000000000000ULL + seed;
            head.code_type = 26;
            head.data_len = data_len;
            std::memcpy(data, &head, sizeof(head));
            break;
        }
        case SUB_USING_EVENT: {
            SnapPicture head{};
            head.code_type = 26;
            // The picture inside the event claims exactly what is left after its own header: an
            // event of 34 bytes carries a picture of 10. For a data_len below the header size the
            // subtraction wraps, so a caller using one must supply its own picture.
            head.data_len = data_len - static_cast<uint32_t>(sizeof(SnapPicture));
            std::memcpy(data, &head, sizeof(head));
            p->event.media = 1;
            p->event.time = 1700000000000ULL + seed;
            p->event.alarm_type = 3;
            p->event.data_len = data_len;
            p->event.data = reinterpret_cast<SnapPicture *>(data);
            break;
        }
        default:
            p->file.fileType = 1;
            p->file.time = 1700000000000ULL + seed;
            p->file.totalPackets = 4;
            p->file.currentPacketNo = 2;
            p->file.data_len = data_len;
            p->file.data = data;
            break;
    }
    return p;
}

// The descriptor and often the packet itself are temporaries that die right after the call, so
// this relies on the ring having copied everything before it returns. The result is the raw return
// code, where 0 can also mean that the packet was dropped.
int cache(uint32_t buf, const Packet &p, int chn = 0) {
    StreamPktDesc desc{p.kind, p.record()};
    return zarvo_cache_stream(buf, chn, &desc);
}
int cache_video(uint32_t buf, uint32_t frame_type, uint32_t data_len = 4, int chn = 0, uint32_t payload = H264) {
    return cache(buf, *make_packet(SUB_USING_VIDEO, data_len, 1, frame_type, payload), chn);
}
// A section mark has no record and no bytes. It takes up a node but no ring space, which makes it
// handy for filling the node pool alone.
int cache_section(uint32_t buf) {
    StreamPktDesc desc{SUB_USING_SECTION, nullptr};
    return zarvo_cache_stream(buf, 0, &desc);
}
// An image whose ring reservation is exactly need bytes (need >= 24, multiple of 4).
int cache_image_need(uint32_t buf, uint32_t need, uint32_t seed = 1) {
    // The image header is 24 bytes, so a need of 100 gives 76 data bytes. A need that is not a
    // multiple of 4 would be rounded up and break the exact offsets that the ring tests expect.
    return cache(buf, *make_packet(SUB_USING_IMAGE, need - static_cast<uint32_t>(sizeof(SnapPicture)), seed));
}

// On failure this records a test failure and returns zeroed statistics, so callers can go on
// without a check of their own.
StreamBufStat stat_of(uint32_t buf) {
    StreamBufStat s{};
    EXPECT_EQ(0, zarvo_get_stream_buf_stat(buf, &s));
    return s;
}

// Every ring byte and every node is accounted for exactly once.
void expect_accounted(uint32_t buf, const char *where) {
    // Ring bytes are either free, queued or held by a consumer, and queued bytes include any tail
    // skipped when a packet wrapped. Nodes split the same way. The write offset may equal the
    // buffer length, which is the state after a packet ends exactly at the end.
    StreamBufStat s = stat_of(buf);
    EXPECT_EQ(s.buf_len, s.remain_len + s.used_len + s.held_len) << where;
    EXPECT_EQ(s.node_total, s.free_cnt + s.node_cnt + s.held_cnt) << where;
    EXPECT_GE(s.write_off, 0) << where;
    EXPECT_LE(s.write_off, s.buf_len) << where;
}

// Takes and frees in one step, so the bytes return to the ring at once. The assertion leaves only
// this helper when the buffer is empty, and the calling test carries on.
void pop_oldest(uint32_t buf) {
    StreamNode *node = zarvo_get_cache_stream_pkt(buf);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(0, zarvo_free_stream_pkt(node));
}

class StreamBufTest : public ::testing::Test {
protected:
    // The exit comes first because an init on a live module returns 0 but keeps the old sizes.
    // Without it a test that calls init in a loop would silently keep the ring of its first round.
    void init(int buf_len, int frame_cnt = 10) {
        zarvo_stream_buf_module_exit();
        ASSERT_EQ(0, zarvo_stream_buf_module_init(buf_len, frame_cnt));
    }
    void TearDown() override { zarvo_stream_buf_module_exit(); }
};

TEST_F(StreamBufTest, InitSizesAndLifecycle) {
    // The expected node counts equal 50 + frame_cnt * 3 / 2 in integer arithmetic: 7 gives 50 + 10
    // = 60 and 1 gives 51. The odd values are there to pin the rounding down.
    struct Case {
        int frame_cnt;
        int nodes;
    } cases[] = {{0, 50}, {1, 51}, {7, 60}, {10, 65}};
    for (const Case &c : cases) {
        init(4096, c.frame_cnt);
        for (uint32_t buf = 0; buf < ZARVO_STREAM_BUF_CNT; ++buf) {
            StreamBufStat s = stat_of(buf);
            EXPECT_EQ(c.nodes, s.node_total) << c.frame_cnt;
            EXPECT_EQ(c.nodes, s.free_cnt);
            EXPECT_EQ(4096, s.buf_len);
            EXPECT_EQ(4096, s.remain_len);
            EXPECT_EQ(0, s.write_off);
            // A fresh buffer belongs to no channel and has its gate closed, so video has to begin
            // with an IDR frame.
            EXPECT_EQ(-1, s.chn_id);
            EXPECT_EQ(1, s.wait_idr);
            for (int32_t i = 0; i < s.buf_len; ++i) ASSERT_EQ(0, s.buf[i]) << "ring is zero-filled";
        }
    }
    // A second init keeps the first sizes; exit is idempotent; init after exit
    // takes new sizes.
    EXPECT_EQ(0, zarvo_stream_buf_module_init(999, 0));
    EXPECT_EQ(4096, stat_of(0).buf_len);
    EXPECT_EQ(0, zarvo_stream_buf_module_exit());
    EXPECT_EQ(0, zarvo_stream_buf_module_exit());
    EXPECT_EQ(0, zarvo_stream_buf_module_init(999, 2));
    EXPECT_EQ(999, stat_of(1).buf_len);
    // The second size shows that the node pool was rebuilt as well: 2 * 3 / 2 adds 3 to the base
    // of 50.
    EXPECT_EQ(53, stat_of(1).node_total);
    zarvo_stream_buf_module_exit();

    // Each row breaks one rule: zero or negative length, negative frame count, and a frame count
    // so large that the node count derived from it would leave the int range.
    struct Bad {
        int buf_len;
        int frame_cnt;
    } bad[] = {{0, 10}, {-1, 10}, {4096, -1}, {4096, INT_MAX}};
    for (const Bad &b : bad) {
        std::string out = capture_stdout([&] { EXPECT_EQ(-1, zarvo_stream_buf_module_init(b.buf_len, b.frame_cnt)); });
        EXPECT_NE(std::string::npos, out.find("Param input error")) << b.buf_len << " " << b.frame_cnt;
        // A refused init must leave the module down. The length query separates the two states,
        // since an initialised empty buffer answers 0 and not -1. The capture swallows the refusal
        // it logs.
        capture_stdout([] { EXPECT_EQ(-1, zarvo_get_chaced_frames_len(0)) << "stays uninitialised"; });
    }
}

// zarvo_start may run on two host threads at once, while a feeder thread is
// already calling in. Each round: two inits with different sizes race and a
// reader polls until the module is up. Both inits succeed, exactly one of
// them sets the module up (a lost set-up leaks, which the leak checker
// reports), both buffers carry the sizes of that one call, and the reader
// sees the module either not initialised or whole.
TEST_F(StreamBufTest, ConcurrentInitsSetUpOneModule) {
    struct Sizes {
        // The node counts follow the sizes by the same rule as above, 65 for 10 and 80 for 20, so
        // each row identifies one of the two calls by either number.
        int buf_len, frame_cnt, nodes;
    } const sizes[2] = {{1 << 16, 10, 65}, {1 << 17, 20, 80}};
    // Length and node count must come from the same row. A module seen half built, or mixed from
    // both calls, would pair the length of one with the nodes of the other and match neither.
    auto matches = [&](const StreamBufStat &s) {
        for (const Sizes &z : sizes)
            if (s.buf_len == z.buf_len && s.node_total == z.nodes) return true;
        return false;
    };
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        zarvo_stream_buf_module_exit();
        // Counts arrivals at a spin barrier. All three threads leave it together once the count
        // reaches 3, which makes the calls overlap far more often than thread start-up alone
        // would.
        std::atomic<int> ready{0};
        // A start value that is neither success nor refusal shows up if a thread never stored its
        // result.
        int results[2] = {-7, -7};
        StreamBufStat seen{};
        // The whole round runs inside the capture because the reader's polls log a refusal each
        // time until the module is up.
        capture_stdout([&] {
            auto start_together = [&] {
                ready.fetch_add(1);
                while (ready.load() < 3) std::this_thread::yield();
            };
            std::vector<std::thread> threads;
            for (int t = 0; t < 2; ++t) {
                threads.emplace_back([&, t] {
                    start_together();
                    results[t] = zarvo_stream_buf_module_init(sizes[t].buf_len, sizes[t].frame_cnt);
                });
            }
            // The reader polls the cloud buffer and compares it later with the live one. It writes
            // seen without a lock, which is fine because the main thread reads it only after the
            // join.
            threads.emplace_back([&] {
                start_together();
                while (zarvo_get_stream_buf_stat(ZARVO_STREAM_BUF_CLOUD, &seen) != 0) std::this_thread::yield();
            });
            for (auto &th : threads) th.join();
        });
        ASSERT_EQ(0, results[0]) << "round " << round;
        ASSERT_EQ(0, results[1]) << "round " << round;
        ASSERT_TRUE(matches(seen)) << "round " << round << ": reader saw " << seen.buf_len << "/" << seen.node_total;
        const StreamBufStat live = stat_of(ZARVO_STREAM_BUF_LIVE);
        const StreamBufStat cloud = stat_of(ZARVO_STREAM_BUF_CLOUD);
        ASSERT_TRUE(matches(live)) << "round " << round << ": " << live.buf_len << "/" << live.node_total;
        // The sizes could each match a valid row and still differ between the buffers if both
        // calls had set up one of them, so the two are compared directly.
        ASSERT_EQ(live.buf_len, cloud.buf_len) << "round " << round << ": both buffers from one call";
        ASSERT_EQ(live.node_total, cloud.node_total) << "round " << round;
        ASSERT_EQ(live.buf_len, seen.buf_len) << "round " << round << ": the reader saw the module that stayed";
        expect_accounted(ZARVO_STREAM_BUF_LIVE, "after racing inits");
    }
}

TEST_F(StreamBufTest, RefusesCallsBeforeInitAndBadArguments) {
    zarvo_stream_buf_module_exit();
    auto image = make_packet(SUB_USING_IMAGE, 8);
    // A zeroed node on the stack that the module did not hand out.
    StreamNode foreign{};
    StreamBufStat s{};
    const char *not_init = "[error] Zarvo stream buf not init [";
    // Each row wraps one entry point and turns its own refusal value, -1 or a null pointer, into
    // true, so one loop can check them all.
    struct Call {
        const char *name;
        std::function<bool()> call;  // true: the result is the refusal
    } before_init[] = {
        {"cache", [&] { return cache(0, *image) == -1; }},
        {"get", [&] { return zarvo_get_cache_stream_pkt(0) == nullptr; }},
        {"free", [&] { return zarvo_free_stream_pkt(&foreign) == -1; }},
        {"flush", [&] { return zarvo_free_all_cached_pkt(0) == -1; }},
        {"len", [&] { return zarvo_get_chaced_frames_len(0) == -1; }},
        {"bad_cnt", [&] { return zarvo_get_stream_buf_bad_frame_cnt(0) == -1; }},
        {"stat", [&] { return zarvo_get_stream_buf_stat(0, &s) == -1; }},
    };
    for (const Call &c : before_init) {
        bool refused = false;
        std::string out = capture_stdout([&] { refused = c.call(); });
        EXPECT_TRUE(refused) << c.name;
        // Exactly one line per refusal: neither a silent refusal nor a message repeated by nested
        // calls is accepted.
        EXPECT_EQ(1u, count_of(out, not_init)) << c.name << ": " << out;
    }
    // Freeing null counts as success even while the module is down, so a caller may pass on an
    // empty take result.
    EXPECT_EQ(0, zarvo_free_stream_pkt(nullptr));

    init(4096);
    auto null_audio = make_packet(SUB_USING_AUDIO, 8);
    null_audio->audio.data = nullptr;
    // The record is valid here, so the kind is the only possible reason for the refusal. The next
    // two descriptors likewise carry one defect each.
    StreamPktDesc kind6{6, image->record()};
    StreamPktDesc no_record{SUB_USING_VIDEO, nullptr};
    StreamPktDesc no_data{SUB_USING_AUDIO, &null_audio->audio};
    // An event's picture must fit in the event's data_len.
    auto short_event = make_packet(SUB_USING_EVENT, 24 + 10);
    short_event->event.data_len = 20;
    auto long_picture = make_packet(SUB_USING_EVENT, 24 + 10);
    long_picture->event.data_len = 24 + 9;
    // Index 0 is a valid buffer, so this node has to be refused for not being one the buffer gave
    // out, not for its index. bad_index covers the other reason.
    foreign.using_ = 0;
    StreamNode bad_index{};
    bad_index.using_ = 2;
    Call bad_args[] = {
        {"cache index 2", [&] { return cache(2, *image) == -1; }},
        {"cache null desc", [&] { return zarvo_cache_stream(0, 0, nullptr) == -1; }},
        {"cache kind 6", [&] { return zarvo_cache_stream(0, 0, &kind6) == -1; }},
        {"cache null record", [&] { return zarvo_cache_stream(0, 0, &no_record) == -1; }},
        {"cache null data", [&] { return zarvo_cache_stream(0, 0, &no_data) == -1; }},
        {"cache event shorter than a picture", [&] { return cache(0, *short_event) == -1; }},
        {"cache event picture longer than the event", [&] { return cache(0, *long_picture) == -1; }},
        {"get index 2", [&] { return zarvo_get_cache_stream_pkt(2) == nullptr; }},
        {"free foreign node", [&] { return zarvo_free_stream_pkt(&foreign) == -1; }},
        {"free node of index 2", [&] { return zarvo_free_stream_pkt(&bad_index) == -1; }},
        {"flush index 2", [&] { return zarvo_free_all_cached_pkt(2) == -1; }},
        {"len index 2", [&] { return zarvo_get_chaced_frames_len(2) == -1; }},
        {"stat null", [&] { return zarvo_get_stream_buf_stat(0, nullptr) == -1; }},
    };
    for (const Call &c : bad_args) {
        bool refused = false;
        std::string out = capture_stdout([&] { refused = c.call(); });
        EXPECT_TRUE(refused) << c.name;
        // The null statistics pointer is held to its return value only; this test makes no demand
        // on its log.
        if (std::string(c.name) != "stat null") {
            EXPECT_EQ(1u, count_of(out, "[error] Param input error [")) << c.name << ": " << out;
        }
    }
    // Nothing of that reached the buffers.
    for (uint32_t buf = 0; buf < ZARVO_STREAM_BUF_CNT; ++buf) {
        // An empty queue alone would not show a leak, so the accounting check follows to catch
        // bytes or nodes reserved before the refusal.
        EXPECT_EQ(0, stat_of(buf).node_cnt);
        expect_accounted(buf, "after bad arguments");
    }
}

// Ring placement, step by step, with images (no IDR gate).
TEST_F(StreamBufTest, RingArithmetic) {
    enum Op { insert, pop };
    // One row is one operation plus the state expected after it. write_off and remain_len are
    // checked for every row, placed and node_len only for an insert that is accepted.
    struct Step {
        Op op;
        uint32_t need;      // insert: ring bytes of the record
        int placed;         // insert: ring offset of the copy, -1 dropped
        uint32_t node_len;  // insert: len of its node
        int write_off;
        int remain_len;
        const char *log;    // nullptr: nothing logged
    };
    struct Scenario {
        const char *name;
        int buf_len;
        std::vector<Step> steps;
    };
    // Step 1 means the packet needs more than all the free bytes. Step 2 means the total would be
    // enough, but the free space wraps and neither the tail nor the head can hold the packet in
    // one piece.
    const char *full1 = "[info] Stream buf is full step 1, drop image pkt [zarvo_cache_image_stream][";
    const char *full2 = "[info] Stream buf is full step 2, drop image pkt [zarvo_cache_image_stream][";
    // In the first scenario two inserts of 100 and one pop leave 156 free: 56 at the end and 100
    // at the front. 104 fits neither piece. 76 goes to offset 0 and its node is charged 76 + 56 =
    // 132, leaving 24. When that node is freed all 132 bytes come back, which takes the free count
    // from 100 to 232.
    Scenario scenarios[] = {
        {"wrap with a skipped tail",
         256,
         {
             {insert, 100, 0, 100, 100, 156, nullptr},
             {insert, 100, 100, 100, 200, 56, nullptr},
             {pop, 0, 0, 0, 200, 156, nullptr},
             {insert, 104, -1, 0, 200, 156, full2},  // tail 56 and head 100 both too short
             {insert, 76, 0, 132, 76, 24, nullptr},  // skips the 56-byte tail
             {insert, 24, 76, 24, 100, 0, nullptr},  // exactly the free bytes
             {insert, 24, -1, 0, 100, 0, full1},
             {pop, 0, 0, 0, 100, 100, nullptr},
             {pop, 0, 0, 0, 100, 232, nullptr},  // the skipped tail comes back too
             {pop, 0, 0, 0, 0, 256, nullptr},    // empty ring starts again at 0
         }},
        {"whole ring exactly",
         256,
         {
             {insert, 256, 0, 256, 256, 0, nullptr},
             {insert, 24, -1, 0, 256, 0, full1},
             {pop, 0, 0, 0, 0, 256, nullptr},
             {insert, 260, -1, 0, 0, 256, full1},
         }},
        {"fits the tail of a wrapping free space",
         256,
         {
             {insert, 100, 0, 100, 100, 156, nullptr},
             {insert, 100, 100, 100, 200, 56, nullptr},
             {pop, 0, 0, 0, 200, 156, nullptr},
             {insert, 56, 200, 56, 256, 100, nullptr},  // tail exactly
             {insert, 100, 0, 100, 100, 0, nullptr},    // empty tail of 0 skipped
             {pop, 0, 0, 0, 100, 100, nullptr},
             {pop, 0, 0, 0, 100, 156, nullptr},
             {pop, 0, 0, 0, 0, 256, nullptr},
         }},
        {"four bytes short at step 1",
         256,
         {
             {insert, 56, 0, 56, 56, 200, nullptr},
             {insert, 204, -1, 0, 56, 200, full1},
             {insert, 200, 56, 200, 256, 0, nullptr},
         }},
        {"ring size not a multiple of 4",
         102,
         {
             {insert, 100, 0, 100, 100, 2, nullptr},
             {pop, 0, 0, 0, 0, 102, nullptr},
             {insert, 52, 0, 52, 52, 50, nullptr},
             {insert, 48, 52, 48, 100, 2, nullptr},
             {pop, 0, 0, 0, 100, 54, nullptr},
             {insert, 52, 0, 54, 52, 0, nullptr},  // skips a 2-byte tail
         }},
    };
    for (const Scenario &sc : scenarios) {
        // Every scenario starts on an empty ring at offset 0; the rows within one scenario build
        // on each other.
        init(sc.buf_len);
        for (size_t i = 0; i < sc.steps.size(); ++i) {
            const Step &st = sc.steps[i];
            std::string where = std::string(sc.name) + " step " + std::to_string(i + 1);
            // Buffer 1 is used throughout. The snapshot lets the checks below work with
            // differences, so rows need not list node counts.
            StreamBufStat before = stat_of(1);
            std::string out;
            if (st.op == insert) {
                // A dropped image also returns 0, so the return code cannot tell an accepted row
                // from a dropped one; the node count does.
                out = capture_stdout([&] { EXPECT_EQ(0, cache_image_need(1, st.need)) << where; });
            } else {
                out = capture_stdout([&] { pop_oldest(1); });
            }
            StreamBufStat after = stat_of(1);
            if (st.op == insert && st.placed >= 0) {
                ASSERT_EQ(before.node_cnt + 1, after.node_cnt) << where;
                // used_len grows by the node length, skipped tail included, and not by the bytes
                // the record asked for.
                EXPECT_EQ(before.used_len + static_cast<int>(st.node_len), after.used_len) << where;
                // The copy's offset is checked indirectly: the write offset must stand right
                // behind the copy. For 76 bytes placed at 0 that is 76, although the node is
                // charged 132.
                EXPECT_EQ(st.placed + static_cast<int>(st.need), after.write_off) << where;
            } else if (st.op == insert) {
                EXPECT_EQ(before.node_cnt, after.node_cnt) << where;
            }
            EXPECT_EQ(st.write_off, after.write_off) << where;
            EXPECT_EQ(st.remain_len, after.remain_len) << where;
            if (st.log == nullptr) {
                EXPECT_EQ("", out) << where;
            } else {
                EXPECT_EQ(1u, count_of(out, st.log)) << where << ": " << out;
            }
            expect_accounted(1, where.c_str());
        }
    }
}

// The placement offsets themselves, read back from the taken nodes.
TEST_F(StreamBufTest, RecordsArePlacedWhereTheRingSays) {
    init(256);
    ASSERT_EQ(0, cache_image_need(0, 100, 1));
    ASSERT_EQ(0, cache_image_need(0, 100, 2));
    pop_oldest(0);
    ASSERT_EQ(0, cache_image_need(0, 76, 3));  // skips the tail, goes to 0
    // The statistics expose the start of the ring, which stays put until the module exits, so
    // offsets can be worked out by pointer subtraction.
    const uint8_t *ring = stat_of(0).buf;
    struct Expect {
        uint32_t seed;
        long offset;
        uint32_t len;
    } expect[] = {{2, 100, 100}, {3, 0, 132}};
    // Nodes come out in insertion order. The third image sits at the lower offset but comes
    // second, and its length of 132 includes the 56 skipped bytes even though its data starts at
    // 0.
    for (const Expect &e : expect) {
        StreamNode *node = zarvo_get_cache_stream_pkt(0);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(e.offset, node->data - ring);
        EXPECT_EQ(e.len, node->len);
        EXPECT_EQ(e.seed, node->data[0]) << "reserved bytes carry the seed";
        // At this moment the node counts as held and no longer as queued, so the sums hold only if
        // taking a packet moves it from one to the other.
        expect_accounted(0, "while held");
        EXPECT_EQ(0, zarvo_free_stream_pkt(node));
    }
    EXPECT_EQ(nullptr, zarvo_get_cache_stream_pkt(0));
}

// Every kind's ring copy: the record's fixed part, then its data at the
// offset of the record's data pointer.
TEST_F(StreamBufTest, RingCopyOfEachKind) {
    // The lengths include values that are not multiples of 4 to exercise the rounding, an empty
    // frame, and a one-byte file packet. The event length adds the 24-byte picture header to 77
    // data bytes.
    struct Case {
        uint32_t kind;
        uint32_t data_len;
    } cases[] = {
        {SUB_USING_VIDEO, 1000}, {SUB_USING_VIDEO, 0},       {SUB_USING_AUDIO, 321},
        {SUB_USING_IMAGE, 555},  {SUB_USING_EVENT, 24 + 77}, {SUB_USING_EVENT_FILE, 10240},
        {SUB_USING_EVENT_FILE, 1},
    };
    init(64 * 1024);
    capture_stdout([] {
        ASSERT_EQ(0, cache_video(0, 5));  // opens the gate for audio
        pop_oldest(0);
    });
    for (const Case &c : cases) {
        std::string where = "kind " + std::to_string(c.kind) + " len " + std::to_string(c.data_len);
        // Frame type 1 is not an IDR and passes only because the gate was opened above on the same
        // channel. The seed depends on the kind, so a leftover copy of another kind would not
        // match.
        auto p = make_packet(c.kind, c.data_len, c.kind + 7, 1);
        capture_stdout([&] { ASSERT_EQ(0, cache(0, *p)) << where; });
        // The cached length counts data_len only, without the fixed part or the padding, though
        // for an event data_len already contains the picture header.
        EXPECT_EQ(static_cast<int>(c.data_len), zarvo_get_chaced_frames_len(0)) << where;
        // The host may reuse its memory at once.
        std::memset(p->bytes.data(), 0xA5, p->bytes.size());
        // Overwriting the records as well as the bytes makes sure that the ring kept neither a
        // pointer to the record nor one to its data.
        std::memset(&p->video, 0xA5, sizeof(p->video));
        std::memset(&p->audio, 0xA5, sizeof(p->audio));
        std::memset(&p->event, 0xA5, sizeof(p->event));
        std::memset(&p->file, 0xA5, sizeof(p->file));
        // Built again from the same arguments, since the first packet has just been destroyed.
        // This works because make_packet is deterministic and zeroes the padding.
        auto original = make_packet(c.kind, c.data_len, c.kind + 7, 1);
        StreamNode *node = nullptr;
        capture_stdout([&] { node = zarvo_get_cache_stream_pkt(0); });
        ASSERT_NE(nullptr, node) << where;
        EXPECT_EQ(0u, node->using_);
        EXPECT_EQ(c.kind, node->sub_using) << where;
        // The ring is empty before each case, so the copy starts at offset 0 and no skipped tail
        // is added. An image of 555 bytes gives 24 + 555 = 579, rounded to 580.
        EXPECT_EQ(round4(fixed_of(c.kind) + c.data_len), node->len) << where;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(node->data) % 4) << where;
        // The comparison stops at the data pointer. The pointer itself is not expected in the
        // copy, and for both event kinds the data bytes lie over it.
        EXPECT_EQ(0, std::memcmp(node->data, original->record(), data_off_of(c.kind))) << where;
        EXPECT_EQ(0, std::memcmp(node->data + data_off_of(c.kind), original->data(), c.data_len)) << where;
        // The bytes leave the cached length when the packet is taken, not when it is freed.
        EXPECT_EQ(0, zarvo_get_chaced_frames_len(0)) << where;
        EXPECT_EQ(0, zarvo_free_stream_pkt(node));
        expect_accounted(0, where.c_str());
    }
}

TEST_F(StreamBufTest, IdrGate) {
    // The rows run in order on one buffer and depend on the gate and channel left by the rows
    // before them, so a row cannot be moved or removed on its own.
    struct Step {
        const char *what;
        uint32_t kind;
        uint32_t payload;
        uint32_t frame_type;
        uint32_t data_len;
        int chn;
        int rc;
        bool queued;
        int wait_idr;
        const char *log;  // nullptr: nothing logged
    };
    const char *no_idr_audio = "[info] drop audio pkt beacuse of not find idr frame [zarvo_cache_audio_stream][";
    // A closed gate treats the kinds differently: video is skipped silently with 0, audio is
    // refused with -1 and a log line, and pictures pass. A frame of a foreign channel is skipped
    // without closing the gate, while an IDR of that channel takes the buffer over. A drop closes
    // the gate but keeps the channel, so the next IDR logs 1 as the old one.
    Step steps[] = {
        {"P frame before any IDR", SUB_USING_VIDEO, H264, 1, 4, 0, 0, false, 1, nullptr},
        {"audio before any IDR", SUB_USING_AUDIO, 0, 0, 8, 0, -1, false, 1, no_idr_audio},
        {"SPS", SUB_USING_VIDEO, H264, 7, 4, 0, 0, false, 1, nullptr},
        {"H.265 VPS", SUB_USING_VIDEO, H265, 32, 4, 0, 0, false, 1, nullptr},
        {"type 19 under H.264", SUB_USING_VIDEO, H264, 19, 4, 0, 0, false, 1, nullptr},
        {"type 5 under H.265", SUB_USING_VIDEO, H265, 5, 4, 0, 0, false, 1, nullptr},
        {"picture ignores the gate", SUB_USING_IMAGE, 0, 0, 8, 0, 0, true, 1, nullptr},
        {"H.265 IDR opens", SUB_USING_VIDEO, H265, 19, 4, 0, 0, true, 0,
         "[info] Find idr frame, wait_idr:TRUE, chn_id[old]:-1, chn_id[input]:0, using:0 "
         "[zarvo_cache_video_stream]["},
        {"P frame flows", SUB_USING_VIDEO, H265, 1, 4, 0, 0, true, 0, nullptr},
        {"audio flows", SUB_USING_AUDIO, 0, 0, 8, 0, 0, true, 0, nullptr},
        {"P frame of another channel", SUB_USING_VIDEO, H264, 1, 4, 1, 0, false, 0, nullptr},
        {"IDR of another channel switches", SUB_USING_VIDEO, H264, 5, 4, 1, 0, true, 0,
         "[info] Find idr frame, wait_idr:FALSE, chn_id[old]:0, chn_id[input]:1, using:0 ["},
        {"P frame of the new channel", SUB_USING_VIDEO, H264, 1, 4, 1, 0, true, 0, nullptr},
        {"P frame too large for the ring", SUB_USING_VIDEO, H264, 1, 2000, 1, 0, false, 1,
         "[info] Stream buf is full step 1, drop video pkt [zarvo_cache_video_stream]["},
        {"P frame after the drop", SUB_USING_VIDEO, H264, 1, 4, 1, 0, false, 1, nullptr},
        {"audio after the drop", SUB_USING_AUDIO, 0, 0, 8, 0, -1, false, 1, no_idr_audio},
        {"IDR after the drop", SUB_USING_VIDEO, H264, 5, 4, 1, 0, true, 0,
         "[info] Find idr frame, wait_idr:TRUE, chn_id[old]:1, chn_id[input]:1, using:0 ["},
        {"IDR too large closes again", SUB_USING_VIDEO, H264, 5, 2000, 1, 0, false, 1,
         "[info] Stream buf is full step 1, drop video pkt ["},
    };
    // Small enough that the 2000-byte frames cannot fit even an empty ring, and large enough for
    // all the other rows.
    init(1024);
    for (const Step &st : steps) {
        auto p = make_packet(st.kind, st.data_len, 1, st.frame_type, st.payload);
        int before = stat_of(0).node_cnt;
        // A value no call returns, so a result that was not stored cannot pass as 0 or -1.
        int rc = 99;
        std::string out = capture_stdout([&] { rc = cache(0, *p, st.chn); });
        StreamBufStat s = stat_of(0);
        EXPECT_EQ(st.rc, rc) << st.what;
        // Whether the packet was queued is judged by the node count, because skipped video and
        // queued video return the same code.
        EXPECT_EQ(st.queued, s.node_cnt == before + 1) << st.what;
        EXPECT_EQ(st.wait_idr, s.wait_idr) << st.what;
        if (st.log == nullptr) {
            EXPECT_EQ("", out) << st.what;
        } else {
            EXPECT_NE(std::string::npos, out.find(st.log)) << st.what << ": " << out;
        }
        // Keep the ring from filling up: drain what was queued.
        capture_stdout([] {
            while (StreamNode *n = zarvo_get_cache_stream_pkt(0)) zarvo_free_stream_pkt(n);
        });
    }
    // The other buffer has its own gate.
    EXPECT_EQ(1, stat_of(1).wait_idr);
}

// With 10 as frame_cnt there are 65 nodes; the 66th packet is dropped though
// ring bytes remain.
TEST_F(StreamBufTest, NodePoolExhaustion) {
    // The message holds a %d for the free byte count, which is known only at run time. Video comes
    // last because its drop closes the gate, and a closed gate would have refused audio before the
    // node pool was reached.
    struct Case {
        uint32_t kind;
        uint32_t frame_type;
        int rc;
        const char *log;
    } cases[] = {
        {SUB_USING_AUDIO, 0, -1, "Free_node used empty, drop audio, remain_len[%d], node_cnt[65], total_bytes[4] ["},
        {SUB_USING_IMAGE, 0, -1, "Free_node used empty, drop image, remain_len[%d], node_cnt[65], total_bytes[4] ["},
        {SUB_USING_SECTION, 0, -1,
         "Free_node used empty, drop section, remain_len[%d], node_cnt[65], total_bytes[4] ["},
        {SUB_USING_EVENT, 0, -1,
         "Free_node used empty, drop alarm pkt(4), remain_len[%d], node_cnt[65], total_bytes[4] ["},
        {SUB_USING_EVENT_FILE, 0, -1,
         "Free_node used empty, drop alarm pkt(5), remain_len[%d], node_cnt[65], total_bytes[4] ["},
        {SUB_USING_VIDEO, 1, 0,
         "Free_node used empty, drop pkt, wait new idr, remain_len[%d], node_cnt[65], total_bytes[4] ["},
    };
    init(64 * 1024, 10);
    ASSERT_EQ(65, stat_of(0).node_total);
    // The IDR does two jobs: it opens the gate so that audio and ordinary video get as far as the
    // node check, and its 4 bytes are the total_bytes that the messages report.
    capture_stdout([] { ASSERT_EQ(0, cache_video(0, 5, 4)); });
    // Sections use nodes and no ring bytes, so 64 of them plus the frame empty the pool of 65
    // while the ring stays almost free. A drop from here on can only come from the node pool.
    for (int i = 1; i < 65; ++i) ASSERT_EQ(0, cache_section(0)) << i;
    StreamBufStat full = stat_of(0);
    EXPECT_EQ(0, full.free_cnt);
    EXPECT_GT(full.remain_len, 60000);
    for (const Case &c : cases) {
        // A section needs no packet, so an image stands in and is not used. An event gets 30 bytes
        // because it must hold the 24-byte picture header; the other kinds make do with 6.
        auto p = make_packet(c.kind == SUB_USING_SECTION ? uint32_t{SUB_USING_IMAGE} : c.kind, c.kind == SUB_USING_EVENT ? 30 : 6,
                             1, c.frame_type);
        int rc = 99;
        std::string out =
            capture_stdout([&] { rc = c.kind == SUB_USING_SECTION ? cache_section(0) : cache(0, *p); });
        // Lack of a node returns -1 for every kind but video, which returns 0. That is unlike a
        // full ring, where the next test expects 0 for all kinds.
        EXPECT_EQ(c.rc, rc) << c.kind;
        char line[200];
        // Fills the byte count into the pattern. The full snapshot stays valid for all rows
        // because none of these drops may change the ring.
        std::snprintf(line, sizeof(line), c.log, full.remain_len);
        EXPECT_EQ(1u, count_of(out, line)) << c.kind << ": " << out;
        EXPECT_EQ(65, stat_of(0).node_cnt);
    }
    EXPECT_EQ(1, stat_of(0).wait_idr) << "the video drop closes the gate";
    expect_accounted(0, "pool exhausted");
}

// A full ring drops every kind with its own line; only video closes the gate.
TEST_F(StreamBufTest, FullRingDropRules) {
    struct Case {
        uint32_t kind;
        int step;
        const char *log;
    } cases[] = {
        {SUB_USING_VIDEO, 1, "Stream buf is full step 1, drop video pkt [zarvo_cache_video_stream]["},
        {SUB_USING_VIDEO, 2, "Stream buf is full step 2, drop video pkt [zarvo_cache_video_stream]["},
        {SUB_USING_AUDIO, 1, "Stream buf is full step 1, drop audio pkt [zarvo_cache_audio_stream]["},
        {SUB_USING_AUDIO, 2, "Stream buf is full step 2, drop audio pkt [zarvo_cache_audio_stream]["},
        {SUB_USING_IMAGE, 1, "Stream buf is full step 1, drop image pkt [zarvo_cache_image_stream]["},
        {SUB_USING_IMAGE, 2, "Stream buf is full step 2, drop image pkt [zarvo_cache_image_stream]["},
        {SUB_USING_EVENT, 1, "Stream buf is full step 1, drop alarm pkt(4) [zarvo_cache_alarm_stream]["},
        {SUB_USING_EVENT, 2, "Stream buf is full step 2, drop alarm pkt(4) [zarvo_cache_alarm_stream]["},
        {SUB_USING_EVENT_FILE, 1, "Stream buf is full step 1, drop alarm pkt(5) [zarvo_cache_alarm_stream]["},
        {SUB_USING_EVENT_FILE, 2, "Stream buf is full step 2, drop alarm pkt(5) [zarvo_cache_alarm_stream]["},
    };
    // Size of the opening frame in the ring, taken from the layout so that the step 2 arithmetic
    // holds whatever size the video header has.
    const uint32_t video_need = round4(fixed_of(SUB_USING_VIDEO) + 4);
    for (const Case &c : cases) {
        std::string where = "kind " + std::to_string(c.kind) + " step " + std::to_string(c.step);
        init(256);
        // Step 1 state: one IDR frame at 0, free space up to the end.
        // Step 2 state: that frame freed again behind an image, free space
        // wrapping round the end.
        capture_stdout([&] {
            ASSERT_EQ(0, cache_video(0, 5, 4));
            if (c.step == 2) {
                // The image ends at offset 200 whatever the frame's size, which leaves a tail of
                // 56. Popping the frame then frees its bytes at the front, so the free space is 56
                // plus video_need in two pieces.
                ASSERT_EQ(0, cache_image_need(0, 200 - video_need));
                pop_oldest(0);
            }
        });
        StreamBufStat before = stat_of(0);
        ASSERT_EQ(0, before.wait_idr);
        const int tail = before.buf_len - before.write_off;
        // Step 1 asks for 4 bytes more than all the free space. Step 2 asks for 4 more than the
        // larger of the two pieces, which is still within the total, so only the lack of one
        // continuous piece can cause the drop.
        const uint32_t need = c.step == 1 ? static_cast<uint32_t>(before.remain_len) + 4
                                          : static_cast<uint32_t>(std::max(tail, before.remain_len - tail)) + 4;
        ASSERT_LE(need, 256u + 4) << where;
        // Taking the fixed part off again turns the ring reservation into a data length. Since
        // need is a multiple of 4, rounding gives the same value back. Frame type 1 avoids the log
        // line that an IDR would add.
        auto p = make_packet(c.kind, need - static_cast<uint32_t>(fixed_of(c.kind)), 1, 1);
        int rc = 99;
        std::string out = capture_stdout([&] { rc = cache(0, *p); });
        StreamBufStat after = stat_of(0);
        EXPECT_EQ(0, rc) << where;
        EXPECT_EQ(1u, count_of(out, c.log)) << where << ": " << out;
        EXPECT_EQ(before.node_cnt, after.node_cnt) << where;
        EXPECT_EQ(before.remain_len, after.remain_len) << where;
        // An unchanged write offset shows that a failed placement does not leave the tail skipped.
        EXPECT_EQ(before.write_off, after.write_off) << where;
        // A missing video frame makes the following ones undecodable until the next IDR. The other
        // kinds do not depend on each other, so their drops leave the gate open.
        EXPECT_EQ(c.kind == SUB_USING_VIDEO ? 1 : 0, after.wait_idr) << where;
    }
}

// Frames larger than the whole ring are refused before a byte is read: the
// data buffer here is far shorter than the claimed length.
TEST_F(StreamBufTest, FrameLargerThanTheRing) {
    // 4096 equals the ring size and is too much once the header is added. The lengths near
    // UINT32_MAX would wrap in a 32-bit sum: UINT32_MAX - 8 plus a 24-byte header would come out
    // as 15 and seem to fit.
    struct Case {
        uint32_t kind;
        uint32_t data_len;
    } cases[] = {
        {SUB_USING_VIDEO, 4096},      {SUB_USING_VIDEO, UINT32_MAX - 8}, {SUB_USING_AUDIO, UINT32_MAX},
        {SUB_USING_EVENT_FILE, 5000}, {SUB_USING_EVENT, UINT32_MAX},
    };
    // All zero bytes, so the picture inside the event claims no data and passes the check that it
    // fits in the event. The size check is then the one that decides.
    uint8_t small[64] = {};  // an empty picture record for the event case
    for (const Case &c : cases) {
        init(4096);
        capture_stdout([] { ASSERT_EQ(0, cache_video(0, 5, 4)); });
        // Built with length 0, which gives the video record no slices. The huge length is set
        // afterwards, so no slice entry can be the reason for the refusal.
        auto p = make_packet(c.kind, 0, 1, 5);
        p->video.data_len = p->audio.data_len = p->event.data_len = p->file.data_len = c.data_len;
        p->video.data = p->audio.data = p->file.data = small;
        p->event.data = reinterpret_cast<SnapPicture *>(small);
        int rc = 99;
        std::string out = capture_stdout([&] { rc = cache(0, *p); });
        EXPECT_EQ(0, rc) << c.kind << " " << c.data_len;
        EXPECT_NE(std::string::npos, out.find("Stream buf is full step 1, drop ")) << out;
        EXPECT_EQ(1, stat_of(0).node_cnt);
        // Frame type 5 would open the gate by itself, so a closed gate shows that the drop wins
        // over the IDR.
        EXPECT_EQ(c.kind == SUB_USING_VIDEO ? 1 : 0, stat_of(0).wait_idr);
        expect_accounted(0, "after a huge frame");
    }
}

TEST_F(StreamBufTest, BadSliceTableIsRefused) {
    // Every row is checked against a frame of 100 bytes; the second number of a slice is its
    // offset and the third its length. 50 + 50 ends on the limit and passes, 50 + 51 does not. An
    // empty slice may sit at offset 100 but not at 101. 1 + UINT32_MAX is 0 in 32 bits, so a plain
    // sum would let it through.
    struct Case {
        const char *what;
        uint32_t slice_num;
        std::vector<VideoSlice> slices;
        bool null_data;
        bool ok;
    } cases[] = {
        {"five slices inside", 5, {{0, 0, 20}, {0, 20, 20}, {0, 40, 20}, {0, 60, 20}, {0, 80, 20}}, false, true},
        {"six slices", 6, {{0, 0, 10}, {0, 10, 10}, {0, 20, 10}, {0, 30, 10}, {0, 40, 10}}, false, false},
        {"slice up to the end", 1, {{0, 50, 50}}, false, true},
        {"empty slice at the end", 1, {{0, 100, 0}}, false, true},
        {"slice one byte past the end", 1, {{0, 50, 51}}, false, false},
        {"offset past the end", 1, {{0, 101, 0}}, false, false},
        {"length that wraps", 1, {{0, 1, UINT32_MAX}}, false, false},
        {"second slice outside", 2, {{0, 0, 10}, {0, 90, 20}}, false, false},
        {"entries past slice_num are not read", 1, {{0, 0, 10}, {0, 500, 500}}, false, true},
        {"no data pointer", 1, {{0, 0, 10}}, true, false},
    };
    for (const Case &c : cases) {
        init(4096);
        capture_stdout([] { ASSERT_EQ(0, cache_video(0, 5)); });  // gate open
        // An ordinary frame on the open gate, so a refusal comes from the slice table or the data
        // pointer and not from the gate.
        auto p = make_packet(SUB_USING_VIDEO, 100, 1, 1);
        p->video.slice_num = c.slice_num;
        // The count comes from the list and not from slice_num, so the six-slice row fills five
        // entries and only claims a sixth.
        for (size_t i = 0; i < c.slices.size(); ++i) p->video.slices[i] = c.slices[i];
        if (c.null_data) p->video.data = nullptr;
        int rc = 99;
        std::string out = capture_stdout([&] { rc = cache(0, *p); });
        StreamBufStat s = stat_of(0);
        if (c.ok) {
            EXPECT_EQ(0, rc) << c.what;
            // Two nodes are the opening frame and this one.
            EXPECT_EQ(2, s.node_cnt) << c.what;
            EXPECT_EQ(0, s.bad_frame_cnt) << c.what;
            EXPECT_EQ("", out) << c.what;
            continue;
        }
        EXPECT_EQ(-1, rc) << c.what;
        EXPECT_EQ(1, s.node_cnt) << c.what;
        // The counter belongs to one buffer and starts again at 0 with each init, so it reads 1 in
        // every refused row and 0 for the other buffer.
        EXPECT_EQ(1, zarvo_get_stream_buf_bad_frame_cnt(0)) << c.what;
        EXPECT_EQ(0, zarvo_get_stream_buf_bad_frame_cnt(1)) << c.what;
        EXPECT_EQ(1, s.wait_idr) << c.what << ": the frame chain is broken";
        char line[160];
        // A missing data pointer is reported with this same message, so slice_num is the only part
        // that changes between the rows.
        std::snprintf(line, sizeof(line),
                      "[warning] Bad slice table, drop video pkt, slice_num[%u], data_len[100], using:0 "
                      "[zarvo_cache_video_stream][",
                      c.slice_num);
        EXPECT_EQ(1u, count_of(out, line)) << c.what << ": " << out;
    }
}

TEST_F(StreamBufTest, CachedBytesAndSectionMarks) {
    init(8192);
    EXPECT_EQ(0, zarvo_get_chaced_frames_len(1));
    ASSERT_EQ(0, cache_section(1));
    ASSERT_EQ(0, cache_section(1));
    StreamBufStat s = stat_of(1);
    // Marks count as packets but add no bytes, so a reader that looks only at the cached length
    // cannot see them.
    EXPECT_EQ(2, s.node_cnt);
    EXPECT_EQ(0, s.total_bytes);
    EXPECT_EQ(8192, s.remain_len);
    EXPECT_EQ(0, zarvo_get_chaced_frames_len(1)) << "only section marks";

    capture_stdout([] {
        // The IDR has to come first, otherwise the audio packet below would be refused at the
        // gate.
        ASSERT_EQ(0, cache_video(1, 5, 1000));
        ASSERT_EQ(0, cache(1, *make_packet(SUB_USING_AUDIO, 100)));
        ASSERT_EQ(0, cache_section(1));
        ASSERT_EQ(0, cache(1, *make_packet(SUB_USING_IMAGE, 50)));
    });
    // 1000 + 100 + 50; headers, padding and the three section marks add nothing.
    EXPECT_EQ(1150, zarvo_get_chaced_frames_len(1));
    EXPECT_EQ(0, zarvo_get_chaced_frames_len(0)) << "buffers are separate";

    // Taking subtracts each packet's data_len; a section mark comes out as a
    // bare node.
    struct Take {
        uint32_t kind;
        int left;
        const char *log;
    } takes[] = {
        {SUB_USING_SECTION, 1150, nullptr},
        {SUB_USING_SECTION, 1150, nullptr},
        {SUB_USING_VIDEO, 150, nullptr},
        {SUB_USING_AUDIO, 50, "[info] Audio frame find [zarvo_get_cache_stream_pkt]["},
        {SUB_USING_SECTION, 50, nullptr},
        {SUB_USING_IMAGE, 0, nullptr},
    };
    for (const Take &t : takes) {
        StreamNode *node = nullptr;
        std::string out = capture_stdout([&] { node = zarvo_get_cache_stream_pkt(1); });
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(1u, node->using_);
        EXPECT_EQ(t.kind, node->sub_using);
        if (t.kind == SUB_USING_SECTION) {
            // A mark owns no ring bytes, so a consumer must look at the kind before it reads data.
            EXPECT_EQ(nullptr, node->data);
            EXPECT_EQ(0u, node->len);
        }
        // Read before the node is freed, which ties the drop in length to the take.
        EXPECT_EQ(t.left, zarvo_get_chaced_frames_len(1)) << t.kind;
        if (t.log == nullptr) {
            EXPECT_EQ("", out) << t.kind;
        } else {
            EXPECT_EQ(1u, count_of(out, t.log)) << out;
        }
        EXPECT_EQ(0, zarvo_free_stream_pkt(node));
    }
    EXPECT_EQ(nullptr, zarvo_get_cache_stream_pkt(1));
    expect_accounted(1, "drained");
}

TEST_F(StreamBufTest, FlushWithoutHeldPacket) {
    init(8192);
    capture_stdout([] {
        // The queue is given every kind so that the flush has to name each one. The video frame
        // goes first to open the gate for audio, and is popped again so that it does not appear in
        // the flush.
        ASSERT_EQ(0, cache_video(0, 5, 300));
        ASSERT_EQ(0, cache(0, *make_packet(SUB_USING_AUDIO, 100)));
        ASSERT_EQ(0, cache(0, *make_packet(SUB_USING_IMAGE, 50)));
        ASSERT_EQ(0, cache_section(0));
        ASSERT_EQ(0, cache(0, *make_packet(SUB_USING_EVENT, 24 + 10)));
        ASSERT_EQ(0, cache(0, *make_packet(SUB_USING_EVENT_FILE, 70)));
        ASSERT_EQ(0, cache(0, *make_packet(SUB_USING_AUDIO, 100)));
        pop_oldest(0);  // leaves write_off away from 0
    });
    ASSERT_NE(0, stat_of(0).write_off);
    std::string out = capture_stdout([] { EXPECT_EQ(0, zarvo_free_all_cached_pkt(0)); });
    // Both event kinds share the alarm message, which makes two of them. The last two lines are
    // warnings about accounts that do not add up, and they must not appear while no packet is
    // held.
    struct Line {
        const char *text;
        size_t count;
    } lines[] = {
        {"[info] Audio frame find [zarvo_free_all_cached_pkt][", 2},
        {"[info] Image frame find [zarvo_free_all_cached_pkt][", 1},
        {"[info] Section frame find [zarvo_free_all_cached_pkt][", 1},
        {"[info] Alarm frame find [zarvo_free_all_cached_pkt][", 2},
        {"Why remain_len", 0},
        {"Unbelieveable", 0},
    };
    for (const Line &l : lines) EXPECT_EQ(l.count, count_of(out, l.text)) << l.text << "\n" << out;
    StreamBufStat s = stat_of(0);
    EXPECT_EQ(8192, s.remain_len);
    EXPECT_EQ(0, s.write_off);
    // A flush breaks the frame sequence, so the gate closes again. The audio packet after these
    // checks confirms it by being refused.
    EXPECT_EQ(1, s.wait_idr);
    EXPECT_EQ(0, s.node_cnt);
    EXPECT_EQ(0, s.total_bytes);
    EXPECT_EQ(s.node_total, s.free_cnt);
    capture_stdout([] { EXPECT_EQ(-1, cache(0, *make_packet(SUB_USING_AUDIO, 10))); });
    // An empty buffer flushes quietly.
    EXPECT_EQ("", capture_stdout([] { EXPECT_EQ(0, zarvo_free_all_cached_pkt(1)); }));
}

// A flush from another thread while the consumer holds a packet: the held
// bytes stay reserved, and the ring fills up to them but never over them.
TEST_F(StreamBufTest, FlushKeepsTheHeldPacket) {
    // Each prelude leaves one packet in the queue, which is then taken and held. In the third case
    // that is the 76-byte image at offset 0 whose node also covers the 56-byte tail. In the fourth
    // the held packet lies at 100 to 200, 40 goes into the tail at 200, and 60 no longer fits the
    // 16 bytes left there and goes to the front.
    struct Case {
        const char *name;
        std::vector<int> prelude;  // image need to insert; 0 = pop the oldest
        std::vector<int> queued;   // inserted after the held packet is taken
    } cases[] = {
        {"held at the start", {100}, {60, 40}},
        {"held in the middle", {60, 100, 0}, {40, 40}},
        {"held behind a skipped tail", {100, 100, 0, 76, 0}, {60}},
        {"queued packets wrap past the end", {100, 100, 0}, {40, 60}},
        {"nothing queued behind it", {100, 100, 0}, {}},
    };
    constexpr int kBufLen = 256;
    for (const Case &c : cases) {
        init(kBufLen);
        capture_stdout([&] {
            // Prelude images use seeds from 100 up, the queued ones 7 and the filler 0xEE, so
            // foreign bytes inside the held copy would differ from its own.
            uint32_t seed = 100;
            for (int need : c.prelude) {
                if (need == 0) {
                    pop_oldest(0);
                } else {
                    ASSERT_EQ(0, cache_image_need(0, static_cast<uint32_t>(need), seed++)) << c.name;
                }
            }
        });
        StreamNode *held = zarvo_get_cache_stream_pkt(0);
        ASSERT_NE(nullptr, held) << c.name;
        // The real size of the copy is read from its header. The node length will not do, because
        // in the skipped-tail case it is 132 while only 76 bytes belong to the record at data.
        uint32_t held_data_len;
        std::memcpy(&held_data_len, held->data + offsetof(SnapPicture, data_len), sizeof(held_data_len));
        const uint32_t held_need = round4(sizeof(SnapPicture) + held_data_len);
        // Snapshot taken before anything else is written, for the comparison after the ring has
        // been refilled.
        std::vector<uint8_t> held_copy(held->data, held->data + held_need);
        capture_stdout([&] {
            while (StreamNode *n = zarvo_get_cache_stream_pkt(0)) {
                // Consumer-side leftovers of the prelude would be held too;
                // keep this case to a single held packet.
                ADD_FAILURE() << c.name << ": prelude left more than one packet";
                zarvo_free_stream_pkt(n);
            }
            for (int need : c.queued) ASSERT_EQ(0, cache_image_need(0, static_cast<uint32_t>(need), 7)) << c.name;
        });

        std::string out = capture_stdout([] { EXPECT_EQ(0, zarvo_free_all_cached_pkt(0)); });
        char line[160];
        // The flush cannot get the held bytes back, so it reports a remaining length short by the
        // node's length, for example 256 - 132 = 124, with no queued bytes or packets left.
        std::snprintf(line, sizeof(line),
                      "[warning] Why remain_len[%d] != buf_len[%d], frames_total_bytes[0], cnt[0] "
                      "[zarvo_free_all_cached_pkt][",
                      kBufLen - static_cast<int>(held->len), kBufLen);
        EXPECT_EQ(1u, count_of(out, line)) << c.name << ": " << out;
        StreamBufStat s = stat_of(0);
        EXPECT_EQ(0, s.node_cnt) << c.name;
        EXPECT_EQ(kBufLen - static_cast<int>(held->len), s.remain_len) << c.name;
        expect_accounted(0, c.name);

        // Fill every free byte with small records: none may touch the held copy.
        int accepted = 0;
        // Each record takes 24 + 4 = 28 bytes. A dropped image also returns 0, so the loop ends
        // when the node count stops growing. The pool has 65 nodes, more than 256 / 28, so the
        // ring fills up before the nodes run out.
        capture_stdout([&] {
            while (cache_image_need(0, 28, 0xEE) == 0 && stat_of(0).node_cnt > accepted) ++accepted;
        });
        // The held packet can split the free space in two, and each piece may end in a remainder
        // too short for one more record. The bound allows for two such losses: 156 free bytes hold
        // 5 records by division, and at least 3 are required.
        EXPECT_GE(accepted, (kBufLen - static_cast<int>(held->len)) / 28 - 2) << c.name;
        EXPECT_EQ(0, std::memcmp(held_copy.data(), held->data, held_need)) << c.name << ": held bytes overwritten";
        expect_accounted(0, c.name);

        EXPECT_EQ(0, zarvo_free_stream_pkt(held));
        // The filler records are still queued, so a second flush is needed before the ring can be
        // whole. With nothing held this time, it must come back to its full length and start at 0.
        capture_stdout([] { zarvo_free_all_cached_pkt(0); });
        s = stat_of(0);
        EXPECT_EQ(kBufLen, s.remain_len) << c.name;
        EXPECT_EQ(0, s.write_off) << c.name;
    }
}

TEST_F(StreamBufTest, FreeingOutOfOrderAndTwice) {
    init(256);
    ASSERT_EQ(0, cache_image_need(0, 100, 1));
    ASSERT_EQ(0, cache_image_need(0, 100, 2));
    // Both packets are held at once, a being the older one at the lower offset.
    StreamNode *a = zarvo_get_cache_stream_pkt(0);
    StreamNode *b = zarvo_get_cache_stream_pkt(0);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, zarvo_free_stream_pkt(b));
    StreamBufStat s = stat_of(0);
    // Ring space comes back only in the order it was reserved. 256 - 200 = 56 stays the free
    // count, and b stays in the held count, until a is freed as well.
    EXPECT_EQ(56, s.remain_len) << "b's bytes wait for the older a";
    EXPECT_EQ(2, s.held_cnt);
    expect_accounted(0, "b freed first");
    // A node that has been freed but still waits for an older one is already closed to its holder.
    // Accepting it again would count its bytes twice.
    std::string out = capture_stdout([&] { EXPECT_EQ(-1, zarvo_free_stream_pkt(b)); });
    EXPECT_EQ(1u, count_of(out, "[error] Param input error [zarvo_free_stream_pkt][")) << out;
    EXPECT_EQ(0, zarvo_free_stream_pkt(a));
    s = stat_of(0);
    // Freeing a releases its own 100 bytes and the 100 of b that waited behind it.
    EXPECT_EQ(256, s.remain_len);
    EXPECT_EQ(0, s.held_cnt);
    EXPECT_EQ(s.node_total, s.free_cnt);
    // Here the node is already back in the pool, a different state from the one b was in, and it
    // must be refused too. The unchanged free count afterwards shows that it was not added a
    // second time.
    capture_stdout([&] { EXPECT_EQ(-1, zarvo_free_stream_pkt(a)) << "double free"; });
    EXPECT_EQ(s.node_total, stat_of(0).free_cnt);
}

// Each successful insertion wakes a sender waiting on the send area; the
// waiter reads the cached length under send_lock, so a wake-up made while
// the buffer lock is held would also be a lock-order inversion (TSan).
TEST_F(StreamBufTest, InsertionWakesTheSender) {
    // The library keeps the address of this area after the test has ended, so the area has to live
    // as long as the process. The flag stops a repeated run from initialising it again.
    static zarvo_send_area area;
    static zarvo_fifo *fifo = zarvo_fifo_alloc(ZARVO_FIFO_SLOT_SIZE);
    static bool registered = false;
    if (!registered) {
        ASSERT_NE(nullptr, fifo);
        ASSERT_EQ(0, zarvo_send_area_init(&area, fifo));
        ASSERT_EQ(0, zarvo_set_rtp_send_buf_addr(&area));
        registered = true;
    }
    init(8192);
    struct Case {
        const char *what;
        std::function<int()> insert;
    } cases[] = {
        {"video", [] { return cache_video(1, 5, 10); }},
        {"section", [] { return cache_section(1); }},
        {"image", [] { return cache(1, *make_packet(SUB_USING_IMAGE, 10)); }},
    };
    for (const Case &c : cases) {
        std::atomic<bool> waiting{false};
        // Starts at -1, so a sender that ended without storing its result is not mistaken for one
        // that was woken.
        std::atomic<int> timed_out{-1};
        std::thread sender([&] {
            pthread_mutex_lock(&area.send_lock);
            waiting = true;
            int rc = 0;
            // The node count is needed besides the length because a section mark adds no bytes.
            // The loop checks the state again after each wake-up, so a spurious one only sends it
            // back to sleep.
            while (zarvo_get_chaced_frames_len(1) == 0 && stat_of(1).node_cnt == 0) {
                rc = zarvo_send_area_timedwait(&area, 20000);
                if (rc == 1) break;
            }
            pthread_mutex_unlock(&area.send_lock);
            timed_out = rc;
        });
        while (!waiting) sched_yield();
        // The sender holds send_lock until it sleeps on send_cond.
        pthread_mutex_lock(&area.send_lock);
        // Getting the lock after waiting was set means the sender has released it by going to
        // sleep. The insertion that follows then has to wake it, and cannot pass merely because
        // the sender found the data before it slept.
        pthread_mutex_unlock(&area.send_lock);
        capture_stdout([&] { EXPECT_EQ(0, c.insert()) << c.what; });
        sender.join();
        // 0 means the last wait ended by a wake-up; 1 is the value on which the loop gives up.
        EXPECT_EQ(0, timed_out.load()) << c.what << ": the sender was not woken";
        // The next round needs an empty buffer, or its sender would see the old packet and not
        // wait at all.
        capture_stdout([] { zarvo_free_all_cached_pkt(1); });
    }
}

// Two producers feed both buffers while one consumer drains them (live
// first) and a console thread flushes now and then. Every packet that comes
// out is byte for byte one that went in, and each producer's packets come
// out of each buffer in the order they went in.
TEST_F(StreamBufTest, ProducersAndConsumerInParallel) {
    constexpr int kPerProducer = 3000;
    constexpr int kProducers = 2;
    init(64 * 1024, 30);

    // The producer and sequence number travel in the reserved bytes of every
    // record, which the buffer copies but never reads.
    auto tag_of = [](uint32_t producer, uint32_t seq) { return (producer << 24) | seq; };
    // The seed follows from the tag alone, so the consumer can rebuild every expected byte from
    // the packet without sharing any list with the producers.
    auto seed_of = [](uint32_t tag) { return tag * 2654435761u; };

    std::atomic<int> producers_done{0};
    std::atomic<bool> stop_flusher{false};
    std::atomic<long> taken{0};
    std::atomic<long> failures{0};

    auto producer = [&](uint32_t id) {
        // Numbering starts at 1 because the consumer's last seen value starts at 0 and each new
        // number must be greater.
        for (uint32_t seq = 1; seq <= kPerProducer; ++seq) {
            uint32_t buf = seq % 2;
            uint32_t tag = tag_of(id, seq);
            uint32_t kind;
            // Odd numbers go to buffer 1 and even ones to buffer 0, so both remainder and parity
            // decide the kind. The plain event kind is left out, which lets the consumer treat
            // everything that is not video, audio, image or section as a file packet.
            switch (seq % 5) {
                case 0: kind = SUB_USING_AUDIO; break;
                case 1: kind = buf == 0 ? SUB_USING_EVENT_FILE : SUB_USING_IMAGE; break;
                case 2: kind = SUB_USING_SECTION; break;
                default: kind = SUB_USING_VIDEO; break;
            }
            if (kind == SUB_USING_SECTION) {
                cache_section(buf);
                continue;
            }
            // Between 64 and 3063 bytes, changing with each number so that packets wrap at many
            // different offsets. The consumer repeats this formula, so both places must change
            // together.
            uint32_t len = 64 + (seq * 131) % 3000;
            // An IDR frame now and then in each buffer (odd seq go to cloud).
            const bool idr = seq % 20 == 3 || seq % 20 == 4;
            auto p = make_packet(kind, len, seed_of(tag), idr ? 5 : 1);
            // The tag goes into the first bytes of the record, over the seed fill. An image keeps
            // its header in bytes, so it is stamped there instead.
            std::memcpy(p->video.reserved0, &tag, sizeof(tag));
            std::memcpy(p->audio.reserved0, &tag, sizeof(tag));
            std::memcpy(p->file.reserved0, &tag, sizeof(tag));
            if (kind == SUB_USING_IMAGE) std::memcpy(p->bytes.data(), &tag, sizeof(tag));
            // The result is ignored on purpose: full rings, closed gates and flushes all lose
            // packets here, and the test checks only what does come out.
            cache(buf, *p, 0);
        }
        ++producers_done;
    };

    // Returns false on the first mismatch and, as a side effect, moves the last seen number
    // forward. A second check of the same packet therefore needs a fresh array.
    auto check = [&](const StreamNode *node, uint32_t last_seq[kProducers]) {
        uint32_t tag;
        std::memcpy(&tag, node->data, sizeof(tag));
        uint32_t id = tag >> 24;
        uint32_t seq = tag & 0xFFFFFF;
        // Gaps are allowed because packets may be dropped, but an equal or smaller number means a
        // duplicate or a changed order. The id is tested first, since a damaged tag would
        // otherwise index outside the array.
        if (id >= kProducers || seq <= last_seq[id]) return false;
        last_seq[id] = seq;
        uint32_t len;
        const size_t len_off = node->sub_using == SUB_USING_VIDEO   ? offsetof(VideoFrame, data_len)
                               : node->sub_using == SUB_USING_AUDIO ? offsetof(AudioFrame, data_len)
                               : node->sub_using == SUB_USING_IMAGE ? offsetof(SnapPicture, data_len)
                                                                    : offsetof(EventFileRecord, data_len);
        std::memcpy(&len, node->data + len_off, sizeof(len));
        if (len != 64 + (seq * 131) % 3000) return false;
        const uint8_t *data = node->data + data_off_of(node->sub_using);
        const uint32_t seed = seed_of(tag);
        // The image pattern started at its header, so the first data byte has index
        // sizeof(SnapPicture); the other kinds start at 0.
        const size_t skip = node->sub_using == SUB_USING_IMAGE ? sizeof(SnapPicture) : 0;
        for (size_t i = 0; i < len; ++i) {
            if (data[i] != pattern(seed, i + skip)) return false;
        }
        return true;
    };

    std::string out = capture_stdout([&] {
        std::thread consumer([&] {
            // Order is tracked per buffer and producer. The two buffers drain at different speeds,
            // so one shared number would report false reorderings.
            uint32_t last_seq[ZARVO_STREAM_BUF_CNT][kProducers] = {};
            // Bounds the run if the queues do not drain; the joins below then still return.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
            while (std::chrono::steady_clock::now() < deadline) {
                StreamNode *node = zarvo_get_cache_stream_pkt(0);
                if (node == nullptr) node = zarvo_get_cache_stream_pkt(1);
                if (node == nullptr) {
                    // The producer count is read before the node counts. Once it has reached its
                    // final value nothing more can be inserted, so two empty buffers really are
                    // the end.
                    if (producers_done == kProducers && stat_of(0).node_cnt == 0 && stat_of(1).node_cnt == 0) break;
                    sched_yield();
                    continue;
                }
                ++taken;
                if (node->sub_using != SUB_USING_SECTION) {
                    // Check twice, around a yield, so that a flush or producer
                    // writing over held bytes has a chance to show.
                    if (!check(node, last_seq[node->using_])) ++failures;
                    sched_yield();
                    // Zeroed so that the same sequence number passes the order test again and only
                    // the contents decide the second result.
                    uint32_t again[kProducers] = {};
                    if (!check(node, again)) ++failures;
                }
                zarvo_free_stream_pkt(node);
            }
        });
        std::thread flusher([&] {
            uint32_t n = 0;
            while (!stop_flusher) {
                // Flushes on every 256th turn: multiples of 512 go to buffer 0 and the ones
                // between to buffer 1. This may hit while the consumer holds a packet, which is
                // the case the double check is there for.
                if (++n % 256 == 0) zarvo_free_all_cached_pkt(n % 512 == 0 ? 0 : 1);
                sched_yield();
            }
        });
        std::thread p0(producer, 0);
        std::thread p1(producer, 1);
        p0.join();
        p1.join();
        // The flusher is stopped only after the consumer has finished, so flushes keep racing with
        // the drain to the very end.
        consumer.join();
        stop_flusher = true;
        flusher.join();
    });
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(taken.load(), 0);
    // The last flush discards whatever is left and, with no packet held any more, must bring every
    // byte and node back. A leak at any point of the run would show here as a lasting difference.
    for (uint32_t buf = 0; buf < ZARVO_STREAM_BUF_CNT; ++buf) {
        capture_stdout([&] { zarvo_free_all_cached_pkt(buf); });
        StreamBufStat s = stat_of(buf);
        EXPECT_EQ(s.buf_len, s.remain_len) << buf;
        EXPECT_EQ(s.node_total, s.free_cnt) << buf;
        EXPECT_EQ(0, s.total_bytes) << buf;
        EXPECT_EQ(0, s.held_cnt) << buf;
    }
}

}  // namespace
