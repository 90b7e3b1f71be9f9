/*
 * Unit tests for the fixed-size fifo that sits between threads queuing protobuf messages and the
 * one sender that writes them to the link, plus a small linked queue. The main path queues a
 * message with zarvo_buf_send_data, which cuts its frame into slots, takes the slots back with
 * zarvo_send_area_take, joins them into a stream and compares that stream or its short tokens with
 * what was sent. The Fifo tests share one registered send area, opened before each test and closed
 * after it. Loss counters run for the whole process, so tests compare differences, and send_lock
 * guards direct fifo access.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "zarvo/fifo.h"
#include "zarvo/frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Messages from zarvo_frame_unpack own their nested parts, so they are released with the generated
// free function and not with delete. The null second argument selects protobuf-c's default
// allocator.
struct MessageDeleter {
    void operator()(ZARVOMessage *m) const { zarvomessage__free_unpacked(m, nullptr); }
};
using Unpacked = std::unique_ptr<ZARVOMessage, MessageDeleter>;

// msg points at the ping member of this same object, so the object must stay alive and in place
// for as long as msg is used.
struct PingMsg {
    Ping ping = PING__INIT;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    explicit PingMsg(uint32_t id) {
        ping.id = id;
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PING;
        msg.ping = &ping;
    }
};

// A MediaPackage whose encoded envelope is exactly `packed` bytes; its
// package_type (below 128) tells frames apart.
struct MediaMsg {
    // pkg.data points into this vector and does not own the bytes, so each resize has to be
    // followed by a fresh pointer, as set_len does.
    Bytes data;
    MediaPackage pkg = MEDIA_PACKAGE__INIT;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    // Searches for the data length because the envelope's own size varies with the length fields
    // in it. For packed = 100 it tries n from 84 to 100 and stops at the first n that encodes to
    // exactly 100 bytes. If a length field grows by a byte at the wrong point, no n may fit, and
    // the test is marked as failed.
    MediaMsg(uint32_t type, size_t packed) {
        pkg.package_type = type;
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__MediaPackage;
        msg.media_package = &pkg;
        // The envelope adds at most 16 bytes to the data.
        for (size_t n = packed > 16 ? packed - 16 : 0; n <= packed; ++n) {
            set_len(n);
            if (zarvomessage__get_packed_size(&msg) == packed) {
                // The pattern depends on both position and type, so token_of can recompute it on
                // arrival and notice bytes that were shifted or mixed in from another package. The
                // cast keeps the low 8 bits: i = 40 with type 3 gives 283, stored as 27.
                for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + type);
                return;
            }
        }
        ADD_FAILURE() << "no media package of packed size " << packed;
    }
    // A copy's msg and pkg would still point into the source object, so copying is ruled out.
    MediaMsg(const MediaMsg &) = delete;
    MediaMsg &operator=(const MediaMsg &) = delete;

private:
    void set_len(size_t n) {
        data.resize(n);
        pkg.data_size = static_cast<uint32_t>(n);
        pkg.data.len = n;
        pkg.data.data = data.data();
    }
};

// Frame of one message, as the link carries it.
Bytes frame_of(const ZARVOMessage &msg) {
    size_t len = 0;
    uint8_t *buf = zarvo_frame_pack_alloc(&msg, &len);
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

// "P<id>" for a ping, "M<type>" for an intact media package, "?" otherwise.
std::string token_of(const ZARVOMessage &m) {
    if (m.message_type == ZARVOMESSAGE__MESSAGE_TYPE__PING && m.ping != nullptr)
        return "P" + std::to_string(m.ping->id);
    if (m.message_type == ZARVOMESSAGE__MESSAGE_TYPE__MediaPackage && m.media_package != nullptr) {
        const MediaPackage &p = *m.media_package;
        // Both length fields must agree before the bytes are compared. The loop stops at the first
        // mismatch, and a damaged package then falls through to "?".
        bool intact = p.data_size == p.data.len;
        for (size_t i = 0; intact && i < p.data.len; ++i)
            intact = p.data.data[i] == static_cast<uint8_t>(i * 7 + p.package_type);
        if (intact) return "M" + std::to_string(p.package_type);
    }
    return "?";
}

// Everything the sender would write: the slots in order, as one stream.
struct Drained {
    std::vector<unsigned> lens;
    Bytes stream;
};

// Empties the area until take returns something other than 1. The buffer has the size of a full
// slot, so a slot is never refused for lack of room. lens keeps the slot boundaries that stream no
// longer shows.
Drained drain(zarvo_send_area *area) {
    Drained d;
    uint8_t buf[ZARVO_FIFO_SLOT_SIZE];
    unsigned len = 0;
    while (zarvo_send_area_take(area, buf, sizeof(buf), nullptr, &len) == 1) {
        d.lens.push_back(len);
        d.stream.insert(d.stream.end(), buf, buf + len);
    }
    return d;
}

// Splits a stream into frames; it must be whole, valid frames only. Sent
// frames may be longer than the receive limit, so the length is read here.
std::vector<std::string> tokens_of(const Bytes &stream) {
    // A cut header or body yields "<torn>" and ends the walk, since the start of the next frame is
    // then unknown. A frame of the right length that fails to unpack yields "<undecodable>" and
    // the walk goes on. Either token makes a comparison with the expected list fail.
    std::vector<std::string> out;
    size_t off = 0;
    while (off < stream.size()) {
        if (stream.size() - off < ZARVO_FRAME_HEADER_LEN) {
            out.push_back("<torn>");
            break;
        }
        const uint8_t *h = &stream[off];
        // The header is a 4-byte big-endian body length that leaves out the header itself: 00 00
        // 08 34 means 2100 bytes of body, so the next frame starts 2104 bytes further on. Each
        // byte is widened before the shift to keep the arithmetic unsigned.
        uint32_t n = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
        // Subtracting from the bytes left, instead of adding n to the offset, avoids overflow for
        // a huge n. The check above guarantees that the header fits, so the subtraction cannot
        // wrap.
        if (stream.size() - off - ZARVO_FRAME_HEADER_LEN < n) {
            out.push_back("<torn>");
            break;
        }
        Unpacked m(zarvo_frame_unpack(&stream[off + ZARVO_FRAME_HEADER_LEN], n));
        out.push_back(m ? token_of(*m) : "<undecodable>");
        off += ZARVO_FRAME_HEADER_LEN + n;
    }
    return out;
}

// Both ends are included: pings(1, 64) gives 64 tokens.
std::vector<std::string> pings(uint32_t first, uint32_t last) {
    std::vector<std::string> out;
    for (uint32_t i = first; i <= last; ++i) out.push_back("P" + std::to_string(i));
    return out;
}

struct Lost {
    unsigned count = 0;
    unsigned bytes = 0;
};

// Reads running totals that earlier tests may already have raised. Take one reading before and one
// after the action and subtract them; a single reading proves nothing.
Lost lost_now() {
    Lost l;
    EXPECT_EQ(0, zarvo_get_fifo_lost_data_cnt(&l.count, &l.bytes));
    return l;
}

// Runs before any test registers a send area (and in a process of its own
// under ctest).
TEST(SendAreaUnregistered, MessagesAreDroppedQuietly) {
    PingMsg ping(1);
    // With no area registered, sending still reports success and the notice has nobody to wake.
    // Only the attempt to register a null area returns an error and logs a line.
    EXPECT_EQ(0, zarvo_buf_send_data(&ping.msg, 0));
    zarvo_notice_data_send();
    std::string out = zarvo_test::capture_stdout([] { EXPECT_EQ(-1, zarvo_set_rtp_send_buf_addr(nullptr)); });
    EXPECT_EQ(zarvo_test::count_of(out, "send buf is null [zarvo_set_rtp_send_buf_addr]["), 1u) << out;
}

TEST(FifoRecord, AllocationAndRawSlotIndices) {
    std::string out = zarvo_test::capture_stdout([] { EXPECT_EQ(zarvo_fifo_alloc(0), nullptr); });
    EXPECT_NE(out.find("invalid fifo slot size 0"), std::string::npos) << out;

    zarvo_fifo *fifo = zarvo_fifo_alloc(ZARVO_FIFO_SLOT_SIZE);
    ASSERT_NE(fifo, nullptr);
    EXPECT_EQ(fifo->slots, 64u);
    EXPECT_EQ(fifo->slot_size, 1024u);
    for (const uint8_t *slot : fifo->slot)
        for (unsigned i = 0; i < fifo->slot_size; ++i) ASSERT_EQ(slot[i], 0);
    EXPECT_EQ(zarvo_fifo_get_out(fifo), -1);

    Lost before = lost_now();
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(zarvo_fifo_get_in(fifo), i);
        // get_in only reserves a slot and returns its index; the caller stores the length. The
        // value 5 set here is what the loss counter adds when slot 0 is overwritten below.
        fifo->len[i] = 5;
    }
    EXPECT_EQ(zarvo_fifo_len(fifo), 64u);
    // Full: the next slot is the oldest one, overwritten and counted.
    EXPECT_EQ(zarvo_fifo_get_in(fifo), 0);
    Lost after = lost_now();
    EXPECT_EQ(after.count - before.count, 1u);
    EXPECT_EQ(after.bytes - before.bytes, 5u);
    // Slot 0 now holds the newest entry, so the oldest is slot 1. Taking it leaves 63 of the 64
    // slots in use.
    EXPECT_EQ(zarvo_fifo_get_out(fifo), 1);
    EXPECT_EQ(zarvo_fifo_len(fifo), 63u);

    zarvo_fifo_reset(fifo);
    EXPECT_EQ(zarvo_fifo_len(fifo), 0u);
    EXPECT_EQ(zarvo_fifo_get_out(fifo), -1);
    // Reset also puts the write position back to the start, so the next index is 0 again and does
    // not continue from where the ring stood.
    EXPECT_EQ(zarvo_fifo_get_in(fifo), 0);
    zarvo_fifo_free(fifo);

    zarvo_send_area area;
    EXPECT_EQ(-2, zarvo_send_area_init(&area, nullptr));
    EXPECT_EQ(-2, zarvo_send_area_init(nullptr, nullptr));
}

// One send area for the whole process, as the session has: once registered
// it is never released, so a later test never meets a dangling area.
class Fifo : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The statics outlive the suite, so a repeated run in the same process keeps the first
        // fifo and area instead of initialising a registered area again.
        if (fifo_ != nullptr) return;
        fifo_ = zarvo_fifo_alloc(ZARVO_FIFO_SLOT_SIZE);
        ASSERT_NE(fifo_, nullptr);
        ASSERT_EQ(0, zarvo_send_area_init(&area_, fifo_));
        EXPECT_EQ(area_.queue_closed, 1u);
    }
    // A fresh area starts closed and TearDown closes it again, so each test has to open it before
    // a send can store anything. The loss baseline is read last, so that only the test's own
    // losses count.
    void SetUp() override {
        ASSERT_NE(fifo_, nullptr);
        ASSERT_EQ(0, zarvo_set_rtp_send_buf_addr(&area_));
        zarvo_send_area_open(&area_);
        before_ = lost_now();
    }
    void TearDown() override { zarvo_send_area_close(&area_); }

    // Takes send_lock itself, so call it without holding the lock. With other threads running, the
    // result may be out of date as soon as it returns.
    unsigned used() {
        pthread_mutex_lock(&area_.send_lock);
        unsigned n = zarvo_fifo_len(fifo_);
        pthread_mutex_unlock(&area_.send_lock);
        return n;
    }

    Lost lost_since_setup() const {
        Lost now = lost_now();
        return {now.count - before_.count, now.bytes - before_.bytes};
    }

    static zarvo_fifo *fifo_;
    static zarvo_send_area area_;
    Lost before_;
};

zarvo_fifo *Fifo::fifo_ = nullptr;
zarvo_send_area Fifo::area_;

TEST_F(Fifo, FrameTakesAsManySlotsAsItNeeds) {
    struct Case {
        size_t packed;
        std::vector<unsigned> lens;
    };
    // Each frame is the packed size plus a 4-byte header. 1020 makes 1024 bytes and just fills one
    // slot, while 1021 makes 1025 and spills a single byte into a second. 2100 makes 2104, which
    // is 1024 + 1024 + 56.
    const Case cases[] = {
        {100, {104}},
        {1020, {1024}},
        {1021, {1024, 1}},
        {2044, {1024, 1024}},
        {2045, {1024, 1024, 1}},
        {2100, {1024, 1024, 56}},
    };
    for (const Case &c : cases) {
        MediaMsg m(3, c.packed);
        std::string out = zarvo_test::capture_stdout([&] { EXPECT_EQ(0, zarvo_buf_send_data(&m.msg, 0)); });
        EXPECT_EQ(used(), c.lens.size()) << c.packed;
        // Only a frame larger than a slot goes through a temporary buffer.
        std::string line = "zarvo_buf_send_data malloc buf, len " + std::to_string(c.packed + 4) +
                           " ! [zarvo_buf_send_data][";
        EXPECT_EQ(zarvo_test::count_of(out, line), c.lens.size() > 1 ? 1u : 0u) << out;
        Drained d = drain(&area_);
        EXPECT_EQ(d.lens, c.lens) << c.packed;
        EXPECT_EQ(d.stream, frame_of(m.msg)) << c.packed;
    }
    EXPECT_EQ(lost_since_setup().count, 0u);
}

TEST_F(Fifo, FullFifoDropsTheOldestMessage) {
    // 65 one-slot pings go into 64 slots, so P0 is overwritten. Its frame is 10 bytes long, which
    // is the byte loss expected below.
    for (uint32_t id = 0; id < 65; ++id) {
        PingMsg p(id);
        ASSERT_EQ(0, zarvo_buf_send_data(&p.msg, 0));
    }
    EXPECT_EQ(used(), 64u);
    Lost lost = lost_since_setup();
    EXPECT_EQ(lost.count, 1u);
    EXPECT_EQ(lost.bytes, 10u);
    EXPECT_EQ(tokens_of(drain(&area_).stream), pings(1, 64));
}

TEST_F(Fifo, ClosedQueueDropsAndResetEmpties) {
    PingMsg p0(0);
    ASSERT_EQ(0, zarvo_buf_send_data(&p0.msg, 0));
    zarvo_send_area_close(&area_);
    EXPECT_EQ(area_.queue_closed, 1u);
    EXPECT_EQ(used(), 0u);  // closing also resets
    MediaMsg big(1, 3000);
    // A closed queue still returns 0 and does not count the message as lost, for a one-slot frame
    // and a multi-slot one alike. Callers cannot tell from the result that nothing was queued.
    EXPECT_EQ(0, zarvo_buf_send_data(&p0.msg, 0));
    EXPECT_EQ(0, zarvo_buf_send_data(&big.msg, 0));
    EXPECT_EQ(used(), 0u);
    EXPECT_EQ(lost_since_setup().count, 0u);

    zarvo_send_area_open(&area_);
    for (uint32_t id = 0; id < 5; ++id) {
        PingMsg p(id);
        ASSERT_EQ(0, zarvo_buf_send_data(&p.msg, 0));
    }
    pthread_mutex_lock(&area_.send_lock);
    zarvo_fifo_reset(fifo_);
    pthread_mutex_unlock(&area_.send_lock);
    uint8_t buf[ZARVO_FIFO_SLOT_SIZE];
    unsigned len = 0;
    EXPECT_EQ(0, zarvo_send_area_take(&area_, buf, sizeof(buf), nullptr, &len));
    PingMsg p9(9);
    ASSERT_EQ(0, zarvo_buf_send_data(&p9.msg, 0));
    EXPECT_EQ(tokens_of(drain(&area_).stream), pings(9, 9));
}

// Overwriting never lets part of a frame through: a frame spanning several
// slots is dropped whole, and the sender sees only whole, valid frames.
TEST_F(Fifo, OverwriteDropsWholeFrames) {
    struct Msg {
        char kind;  // 'P' ping id, 'M' media package type with `packed` bytes
        uint32_t id;
        size_t packed;
    };
    auto P = [](uint32_t first, uint32_t last) {
        std::vector<Msg> v;
        for (uint32_t i = first; i <= last; ++i) v.push_back({'P', i, 0});
        return v;
    };
    auto cat = [](std::vector<std::vector<Msg>> parts) {
        std::vector<Msg> v;
        for (auto &p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    auto cat_tokens = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> v;
        for (auto &p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    const Msg m3{'M', 1, 2100};   // 3 slots, frame of 2104 bytes
    const Msg m2{'M', 2, 1500};   // 2 slots, 1504 bytes
    const Msg m64{'M', 4, 65532}; // the whole fifo
    struct Case {
        const char *name;
        std::vector<Msg> sent;
        std::vector<std::string> out;
        Lost lost;
    };
    // Losses are counted in slots, not messages. In the first case the 3-slot frame and P0 to P60
    // fill all 64 slots. P61 then evicts the whole frame, which makes room for P62 and P63 too,
    // and P64 evicts P0. That is 3 + 1 = 4 slots and 2104 + 10 bytes. In the fourth case a frame
    // needing 2 slots still costs 3, because the oldest frame goes as a whole.
    const Case cases[] = {
        {"three-slot frame first, then 63 pings and more", cat({{m3}, P(0, 64)}), pings(1, 64), {4, 2104 + 10}},
        {"three-slot frame between pings", cat({P(0, 1), {m3}, P(2, 65)}), pings(2, 65), {5, 10 + 10 + 2104}},
        {"incoming three-slot frame drops three pings", cat({P(0, 63), {m3}}),
         cat_tokens({pings(3, 63), {"M1"}}), {3, 30}},
        {"incoming two-slot frame drops a whole three-slot frame", cat({{m3}, P(0, 60), {m2}}),
         cat_tokens({pings(0, 60), {"M2"}}), {3, 2104}},
        {"a frame of the fifo's size replaces everything", cat({P(0, 9), {m64}}), {"M4"}, {10, 100}},
    };
    for (const Case &c : cases) {
        // Closing and reopening empties the fifo between cases, so each one starts with 64 free
        // slots. The loss baseline is read after that.
        zarvo_send_area_close(&area_);
        zarvo_send_area_open(&area_);
        Lost start = lost_now();
        std::string out = zarvo_test::capture_stdout([&] {
            for (const Msg &m : c.sent) {
                if (m.kind == 'P') {
                    PingMsg p(m.id);
                    ASSERT_EQ(0, zarvo_buf_send_data(&p.msg, 0));
                } else {
                    MediaMsg media(m.id, m.packed);
                    ASSERT_EQ(0, zarvo_buf_send_data(&media.msg, 0));
                }
            }
        });
        Lost end = lost_now();
        EXPECT_EQ(end.count - start.count, c.lost.count) << c.name;
        EXPECT_EQ(end.bytes - start.bytes, c.lost.bytes) << c.name;
        EXPECT_EQ(tokens_of(drain(&area_).stream), c.out) << c.name;
    }
}

TEST_F(Fifo, FrameLargerThanTheFifoIsRefused) {
    PingMsg p0(0);
    ASSERT_EQ(0, zarvo_buf_send_data(&p0.msg, 0));
    // The limit is 64 slots of 1024 bytes, 65536 in total. The refusal comes before the temporary
    // buffer is allocated and before old messages are evicted, so P0 is still queued afterwards
    // and no loss is counted.
    MediaMsg huge(1, 65533);  // 65537-byte frame, 65 slots
    int ret = 0;
    std::string out = zarvo_test::capture_stdout([&] { ret = zarvo_buf_send_data(&huge.msg, 0); });
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(zarvo_test::count_of(out, "frame len 65537 bigger than fifo 65536 [zarvo_buf_send_data]["), 1u) << out;
    EXPECT_EQ(zarvo_test::count_of(out, "malloc buf"), 0u) << out;
    EXPECT_EQ(lost_since_setup().count, 0u);
    EXPECT_EQ(tokens_of(drain(&area_).stream), pings(0, 0));
}

// The sender may take a frame slot by slot; once the first slot is out, the
// rest must follow, so a full fifo then drops the new message instead.
TEST_F(Fifo, PartlyTakenFrameIsNeverCut) {
    MediaMsg m3(1, 2100);
    zarvo_test::capture_stdout([&] { EXPECT_EQ(0, zarvo_buf_send_data(&m3.msg, 0)); });
    uint8_t buf[ZARVO_FIFO_SLOT_SIZE];
    unsigned len = 0;
    // Starts at a value that is no valid slot index, so reading 0 proves that take wrote it. Slot
    // 0 is expected because the area was emptied before this test.
    unsigned index = 99;
    ASSERT_EQ(1, zarvo_send_area_take(&area_, buf, sizeof(buf), &index, &len));
    EXPECT_EQ(index, 0u);
    Bytes stream(buf, buf + len);

    // Two slots of the media frame remain, and 62 pings bring the fifo to exactly 64. The oldest
    // entry is now the rest of a frame already begun, which must not be evicted.
    for (uint32_t id = 0; id < 62; ++id) {
        PingMsg p(id);
        ASSERT_EQ(0, zarvo_buf_send_data(&p.msg, 0));
    }
    EXPECT_EQ(used(), 64u);
    PingMsg late(62);
    MediaMsg m2(2, 1500);
    // Both sends return 0 although the new messages are the ones dropped. The counters show it: 1
    // slot of 10 bytes for the ping, and 2 slots of 1504 bytes for the package.
    EXPECT_EQ(0, zarvo_buf_send_data(&late.msg, 0));
    zarvo_test::capture_stdout([&] { EXPECT_EQ(0, zarvo_buf_send_data(&m2.msg, 0)); });
    Lost lost = lost_since_setup();
    EXPECT_EQ(lost.count, 1u + 2u);
    EXPECT_EQ(lost.bytes, 10u + 1504u);

    Drained rest = drain(&area_);
    stream.insert(stream.end(), rest.stream.begin(), rest.stream.end());
    std::vector<std::string> expected{"M1"};
    for (const std::string &t : pings(0, 61)) expected.push_back(t);
    EXPECT_EQ(tokens_of(stream), expected);
}

TEST_F(Fifo, TakeNeedsRoomForTheWholeSlot) {
    PingMsg p0(0);
    ASSERT_EQ(0, zarvo_buf_send_data(&p0.msg, 0));
    uint8_t buf[ZARVO_FIFO_SLOT_SIZE];
    unsigned len = 0;
    // The slot holds 10 bytes, so room for 9 is refused and the slot stays queued, not cut short.
    // Room for exactly 10 is enough, as the later call shows. Null arguments give the same -2,
    // while an empty fifo gives 0.
    EXPECT_EQ(-2, zarvo_send_area_take(&area_, buf, 9, nullptr, &len));
    EXPECT_EQ(used(), 1u);
    EXPECT_EQ(-2, zarvo_send_area_take(&area_, nullptr, sizeof(buf), nullptr, &len));
    EXPECT_EQ(-2, zarvo_send_area_take(&area_, buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(-2, zarvo_send_area_take(nullptr, buf, sizeof(buf), nullptr, &len));
    EXPECT_EQ(1, zarvo_send_area_take(&area_, buf, 10, nullptr, &len));
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(0, zarvo_send_area_take(&area_, buf, sizeof(buf), nullptr, &len));
}

TEST_F(Fifo, PrintShowsThePackedMessage) {
    DevAppCmd cmd = DEV_APP_CMD__INIT;
    cmd.type = 1;  // a 0 would end the text early
    cmd.src_device_id = const_cast<char *>("dev");
    cmd.msg = const_cast<char *>("{\"hello\":1}");
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd;
    msg.dev_app_cmd = &cmd;
    // Both frames fit in one slot, so no buffer line is logged and the unprinted send leaves
    // stdout empty. The print flag affects only the output: both messages are queued.
    std::string quiet = zarvo_test::capture_stdout([&] { EXPECT_EQ(0, zarvo_buf_send_data(&msg, 0)); });
    std::string shown = zarvo_test::capture_stdout([&] { EXPECT_EQ(0, zarvo_buf_send_data(&msg, 1)); });
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(shown.rfind("send pbuf ", 0), 0u) << shown;
    EXPECT_NE(shown.find("{\"hello\":1}"), std::string::npos) << shown;
    EXPECT_EQ(used(), 2u);
}

TEST_F(Fifo, NoticeWakesAWaitingSender) {
    std::atomic<bool> waiting{false};
    bool go = false;  // guarded by send_lock
    int wait_result = -1;
    std::thread sender([&] {
        pthread_mutex_lock(&area_.send_lock);
        // Set while send_lock is held. The main thread can get the lock after seeing this flag
        // only once the wait has released it, so the notice cannot come before the sender is
        // waiting. The loop on go also covers wakeups that had another cause.
        waiting = true;
        wait_result = 0;
        while (!go && wait_result == 0) wait_result = zarvo_send_area_timedwait(&area_, 20000);
        pthread_mutex_unlock(&area_.send_lock);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waiting && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    pthread_mutex_lock(&area_.send_lock);  // the sender is inside the wait now
    go = true;
    pthread_mutex_unlock(&area_.send_lock);
    zarvo_notice_data_send();
    sender.join();
    EXPECT_EQ(wait_result, 0);  // woken, not timed out

    pthread_mutex_lock(&area_.send_lock);
    // Nobody sends a notice now, so the wait runs out and returns 1. As in the thread above,
    // send_lock is held around the call.
    EXPECT_EQ(1, zarvo_send_area_timedwait(&area_, 10));
    pthread_mutex_unlock(&area_.send_lock);
}

// Several threads queue messages of one to three slots while one sender
// drains slot by slot; with the fifo never overflowing every frame arrives
// whole, once and in each producer's order.
TEST_F(Fifo, ProducersAndOneSenderKeepFramesWhole) {
    constexpr int kProducers = 4;
    constexpr uint32_t kPerProducer = 150;
    constexpr unsigned kMaxSlotsPerMessage = 3;
    // With the envelope and header added, these lengths take 1, 2 and 3 slots. Each producer
    // cycles through them by sequence number, so the receiver can work out the expected length
    // from the id alone.
    const size_t kDataLen[] = {40, 1500, 2600};
    auto payload = [](int producer, uint32_t seq, size_t i) {
        return static_cast<uint8_t>(producer * 31 + seq + i);
    };
    std::atomic<int> failures{0};

    std::string log = zarvo_test::capture_stdout([&] {
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (uint32_t seq = 0; seq < kPerProducer; ++seq) {
                    // Leave room for every producer's largest message.
                    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    // The limit is 64 - 4 * 3 = 52 used slots. After the last check that passes,
                    // each of the 4 producers can add at most one message of 3 slots, which
                    // reaches 64 at worst. Raising the message size or the producer count without
                    // this margin would cause evictions and break the loss check at the end.
                    while (used() > ZARVO_FIFO_SLOTS - kProducers * kMaxSlotsPerMessage) {
                        if (std::chrono::steady_clock::now() > deadline) {
                            ++failures;
                            return;
                        }
                        std::this_thread::yield();
                    }
                    Bytes data(kDataLen[seq % 3]);
                    for (size_t i = 0; i < data.size(); ++i) data[i] = payload(p, seq, i);
                    std::string text = "p" + std::to_string(p);
                    DevAppCmd cmd = DEV_APP_CMD__INIT;
                    cmd.type = static_cast<uint32_t>(p);
                    cmd.src_device_id = const_cast<char *>(text.c_str());
                    cmd.has_id = 1;
                    cmd.id = seq;
                    cmd.has_data = 1;
                    cmd.data.len = data.size();
                    cmd.data.data = data.data();
                    ZARVOMessage msg = ZARVOMESSAGE__INIT;
                    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd;
                    msg.dev_app_cmd = &cmd;
                    if (zarvo_buf_send_data(&msg, 0) != 0) ++failures;
                }
            });
        }

        std::vector<uint32_t> next_seq(kProducers, 0);
        uint32_t frames = 0;
        Bytes stream;
        uint8_t buf[ZARVO_FIFO_SLOT_SIZE];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (frames < kProducers * kPerProducer && std::chrono::steady_clock::now() < deadline) {
            unsigned len = 0;
            if (zarvo_send_area_take(&area_, buf, sizeof(buf), nullptr, &len) != 1) {
                pthread_mutex_lock(&area_.send_lock);
                // The fifo is checked again under the lock, because a producer may have queued a
                // frame since the failed take. Waiting without this check could sleep through a
                // notice already given; the timeout limits each wait in any case.
                if (zarvo_fifo_len(fifo_) == 0) zarvo_send_area_timedwait(&area_, 50);
                pthread_mutex_unlock(&area_.send_lock);
                continue;
            }
            stream.insert(stream.end(), buf, buf + len);
            uint32_t n = 0;
            // One slot may hold only part of a frame, so slots are collected until the header and
            // n body bytes are present. A 2100-byte body, for example, is complete only after its
            // third slot. The body is unpacked before erase moves the remaining bytes to the
            // front.
            while (stream.size() >= ZARVO_FRAME_HEADER_LEN && zarvo_frame_get_len(stream.data(), &n) == 0 &&
                   stream.size() >= ZARVO_FRAME_HEADER_LEN + n) {
                Unpacked m(zarvo_frame_unpack(stream.data() + ZARVO_FRAME_HEADER_LEN, n));
                stream.erase(stream.begin(), stream.begin() + ZARVO_FRAME_HEADER_LEN + n);
                ++frames;
                const DevAppCmd *c = m ? m->dev_app_cmd : nullptr;
                // The type is checked against the producer count before it is used as an index. A
                // lost, repeated or reordered frame fails the sequence check, and next_seq then
                // stays put, so later frames from that producer count as failures too.
                if (c == nullptr || c->type >= kProducers || c->id != next_seq[c->type] ||
                    c->data.len != kDataLen[c->id % 3]) {
                    ++failures;
                    continue;
                }
                for (size_t i = 0; i < c->data.len; ++i)
                    if (c->data.data[i] != payload(static_cast<int>(c->type), c->id, i)) {
                        ++failures;
                        break;
                    }
                ++next_seq[c->type];
            }
        }
        // Producers give up after their own deadline, so the join ends even if the receiving loop
        // stopped early. The totals are checked only after all of them have finished.
        for (std::thread &t : producers) t.join();
        EXPECT_EQ(frames, kProducers * kPerProducer);
        EXPECT_TRUE(stream.empty());
        for (uint32_t s : next_seq) EXPECT_EQ(s, kPerProducer);
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(lost_since_setup().count, 0u);
    EXPECT_EQ(used(), 0u);
    EXPECT_EQ(zarvo_test::count_of(log, "[error]"), 0u);
}

TEST(LinkedQueue, KeepsValuesInOrder) {
    list_queue_send_buf_t *q = nullptr;
    ASSERT_EQ(0, zarvo_creat_queue_send(&q));
    ASSERT_NE(q, nullptr);
    // Creating the queue is not enough: until zarvo_init_queue_send has run, adding a value is
    // refused with -2. Removing from an initialised but empty queue gives -2 as well.
    EXPECT_EQ(-2, zarvo_en_queue_send(q, 1));  // no sentinel yet
    ASSERT_EQ(0, zarvo_init_queue_send(q));
    EXPECT_EQ(0, zarvo_len_queue_send(q));
    EXPECT_EQ(-2, zarvo_de_queue_send(q));
    for (int v : {7, 8, 9}) ASSERT_EQ(0, zarvo_en_queue_send(q, v));
    EXPECT_EQ(3, zarvo_len_queue_send(q));
    std::string out = zarvo_test::capture_stdout([&] { EXPECT_EQ(0, zarvo_dis_queue_send(q)); });
    size_t head = out.find("此时的链队列输出: [zarvo_dis_queue_send][");
    size_t v7 = out.find("7 [zarvo_dis_queue_send][");
    size_t v9 = out.find("9 [zarvo_dis_queue_send][");
    EXPECT_NE(head, std::string::npos) << out;
    EXPECT_LT(head, v7) << out;
    EXPECT_LT(v7, v9) << out;
    // find returns npos, the largest size_t, when the text is absent, so the two order checks
    // alone would accept a missing 9. With this check added, all three positions are known to be
    // real.
    EXPECT_NE(v9, std::string::npos) << out;

    // Removing the last value leaves the queue usable.
    EXPECT_EQ(0, zarvo_de_queue_send(q));
    EXPECT_EQ(0, zarvo_de_queue_send(q));
    EXPECT_EQ(0, zarvo_de_queue_send(q));
    EXPECT_EQ(-2, zarvo_de_queue_send(q));
    EXPECT_EQ(0, zarvo_en_queue_send(q, 5));
    EXPECT_EQ(1, zarvo_len_queue_send(q));
    EXPECT_EQ(0, zarvo_destroy_queue_send(q));

    out = zarvo_test::capture_stdout([] {
        EXPECT_EQ(-2, zarvo_destroy_queue_send(nullptr));
        // Printing a null queue logs the same line as for an empty one, yet returns -2.
        EXPECT_EQ(-2, zarvo_dis_queue_send(nullptr));
        EXPECT_EQ(-2, zarvo_len_queue_send(nullptr));
        EXPECT_EQ(-2, zarvo_creat_queue_send(nullptr));
    });
    EXPECT_EQ(zarvo_test::count_of(out, "list_queue_send_buf is NULL! [zarvo_destroy_queue_send]["), 1u) << out;
    EXPECT_EQ(zarvo_test::count_of(out, "此时的链队列为空 [zarvo_dis_queue_send]["), 1u) << out;
}

}  // namespace
