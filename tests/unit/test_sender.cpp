// The sender thread against a socket pair: live frames through the media
// pump and control messages through the fifo share one byte stream, which
// must stay a sequence of whole frames (media goes out in whole pieces
// across packets, so the last short piece has to be written before any
// control message, and when the sender goes idle).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "capture.h"
#include "runtime/thread.h"
#include "zarvo/dispatch.h"
#include "zarvo/fifo.h"
#include "zarvo/handle.h"
#include "zarvo/live_status.h"
#include "zarvo/media/media_pump.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"
#include "zarvo/sender.h"
#include "zarvo_stream.h"

namespace {

using zarvo_test::capture_stdout;
using clock_type = std::chrono::steady_clock;

constexpr int kRingLen = 1 << 20;

// An IDR frame of n bytes: one slice, start code then a NAL unit of type 5.
struct Frame {
    explicit Frame(uint32_t n, uint8_t seed) : data(n) {
        for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
        data[0] = 0;
        data[1] = 0;
        data[2] = 0;
        data[3] = 1;
        data[4] = 0x65;
        std::memset(&video, 0, sizeof(video));
        video.payload_type = 96;  // H.264
        video.frame_type = 5;     // IDR
        video.pts = 1700000000000000ULL;
        video.data_len = n;
        video.data = data.data();
        video.slice_num = 1;
        video.slices[0].offset = 0;
        video.slices[0].len = n;
    }
    std::vector<uint8_t> data;
    VideoFrame video;
};

// Splits a byte stream into frames; false when a frame is cut or does not
// unpack. Types are the message types in order.
bool split_frames(const std::vector<uint8_t> &bytes, std::vector<int> *types) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) return false;
        const uint32_t n = static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
                           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        if (bytes.size() - at - 4 < n) return false;
        ZARVOMessage *msg = zarvomessage__unpack(nullptr, n, bytes.data() + at + 4);
        if (msg == nullptr) return false;
        types->push_back(static_cast<int>(msg->message_type));
        zarvomessage__free_unpacked(msg, nullptr);
        at += 4 + n;
    }
    return true;
}

void queue_ping() {
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PING;
    ASSERT_EQ(zarvo_buf_send_data(&msg, 0), 0);
}

// A queued PING on the link: the length field and the packed message.
size_t ping_frame_len() {
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PING;
    return 4 + zarvomessage__get_packed_size(&msg);
}

class Sender : public testing::Test {
protected:
    static void SetUpTestSuite() {
        capture_stdout([] {
            zarvo_stream_buf_module_init(kRingLen, 64);
            zarvo_register_media_pump();
            zarvo_init_handle(zarvo_get_zarvo_handle_addr());
        });
    }

    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        h_ = zarvo_get_zarvo_handle_addr();
        h_->net.fd = sv_[0];
        h_->tls_enabled = 0;
        zarvo_set_rtp_send_buf_addr(&h_->send);
        capture_stdout([] { zarvo_set_live_status(1); });
        arg_.run = 1;
        arg_.handle = h_;
        arg_.send = &h_->send;
        ASSERT_EQ(ipc_thread_start(&thread_, "zarvo_send_buf_proc", IPC_THREAD_STACK_SMALL * 2,
                                   IPC_THREAD_JOINABLE, zarvo_send_buf_proc, &arg_),
                  0);
        session_start();
    }

    void TearDown() override {
        arg_.run = 0;
        capture_stdout([this] {
            zarvo_session_break(h_);
            pthread_join(thread_, nullptr);
        });
        h_->net.fd = -1;
        close(sv_[0]);
        close(sv_[1]);
    }

    void session_start() {
        pthread_mutex_lock(&h_->lock);
        h_->link_broken = 0;
        zarvo_send_area_open(&h_->send);
        pthread_cond_broadcast(&h_->link_up_cond);
        pthread_mutex_unlock(&h_->lock);
    }

    // Reads until at least want bytes have arrived and the link has been
    // quiet for a while, or nothing came for two seconds.
    std::vector<uint8_t> read_stream(size_t want) {
        std::vector<uint8_t> got;
        uint8_t buf[65536];
        auto last = clock_type::now();
        for (;;) {
            const ssize_t n = recv(sv_[1], buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
                last = clock_type::now();
                continue;
            }
            const auto quiet = clock_type::now() - last;
            if ((got.size() >= want && quiet > std::chrono::milliseconds(200)) || quiet > std::chrono::seconds(2)) {
                return got;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int sv_[2] = {-1, -1};
    zarvo_handle *h_ = nullptr;
    zarvo_thread_arg arg_{};
    pthread_t thread_{};
};

size_t frames_len(const std::vector<Frame> &frames) {
    size_t n = 0;
    for (const Frame &f : frames) n += f.data.size();
    return n;
}

TEST_F(Sender, ControlMessagesBetweenMediaFramesStayWhole) {
    // Sizes that leave short pieces behind, some above the fragment size;
    // a backlog of them while control messages keep coming.
    std::vector<Frame> frames;
    const uint32_t kSizes[] = {700, 3001, 12345, 1499, 9000, 40};
    for (int round = 0; round < 8; ++round) {
        for (uint32_t n : kSizes) frames.emplace_back(n, static_cast<uint8_t>(frames.size()));
    }
    capture_stdout([&] {
        for (const Frame &f : frames) zarvo_send_live_data(0, &f.video);
    });
    constexpr int kPings = 100;
    std::thread pinger([] {
        for (int i = 0; i < kPings; ++i) {
            queue_ping();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Payload bytes alone (headers add more): enough to know all has come.
    const std::vector<uint8_t> got = read_stream(frames_len(frames));
    pinger.join();
    std::vector<int> types;
    ASSERT_TRUE(split_frames(got, &types)) << "the stream is not a sequence of whole frames";
    size_t pings = 0, media = 0;
    for (int t : types) {
        pings += t == ZARVOMESSAGE__MESSAGE_TYPE__PING;
        media += t == ZARVOMESSAGE__MESSAGE_TYPE__MediaPackage;
    }
    EXPECT_EQ(pings, static_cast<size_t>(kPings));
    EXPECT_GE(media, frames.size());
}

TEST_F(Sender, IdleSenderWritesTheLastShortPieceAndANewSessionStartsWhole) {
    // One short frame: its only piece waits for more media, then goes out
    // when the sender has nothing else to send.
    Frame first(500, 1);
    capture_stdout([&] { zarvo_send_live_data(0, &first.video); });
    std::vector<uint8_t> got = read_stream(500);
    std::vector<int> types;
    ASSERT_TRUE(split_frames(got, &types));
    ASSERT_EQ(types.size(), 1u);

    capture_stdout([this] { zarvo_session_break(h_); });
    const auto deadline = clock_type::now() + std::chrono::seconds(5);
    while (h_->sender_parked == 0 && clock_type::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(h_->sender_parked, 1u);
    session_start();
    Frame second(800, 2);
    capture_stdout([&] {
        zarvo_set_live_status(1);
        zarvo_send_live_data(0, &second.video);
        queue_ping();
    });
    got = read_stream(800);
    types.clear();
    ASSERT_TRUE(split_frames(got, &types));
    ASSERT_EQ(types.size(), 2u);
}

// What the sender has in hand when the session ends under it, and the most
// it may still write of it: the piece in progress.
struct BrokenMidWrite {
    const char *name;
    // Gives the sender more than one piece to write.
    std::function<void()> queue;
    // True once the sender has taken its work and so is past its park loop.
    std::function<bool(zarvo_handle *)> taken;
    size_t most_bytes;
};

void PrintTo(const BrokenMidWrite &c, std::ostream *os) { *os << c.name; }

constexpr int kPingSlots = 8;

class SenderOnStalledLink : public Sender, public testing::WithParamInterface<BrokenMidWrite> {
protected:
    // The far end stops reading: the socket is filled until a write would
    // block, so the sender's first write waits until the test reads again.
    // Returns the filler's length.
    size_t stall_link() {
        std::vector<uint8_t> junk(4096, 0);
        size_t n = 0;
        for (;;) {
            const ssize_t w = send(sv_[0], junk.data(), junk.size(), MSG_DONTWAIT);
            if (w > 0) {
                n += static_cast<size_t>(w);
                continue;
            }
            EXPECT_TRUE(w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            return n;
        }
    }

    // Reads the far end until the sender has parked, then what is left.
    std::vector<uint8_t> read_until_parked() {
        std::vector<uint8_t> got;
        uint8_t buf[65536];
        const auto deadline = clock_type::now() + std::chrono::seconds(20);
        bool parked = false;
        for (;;) {
            const ssize_t n = recv(sv_[1], buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
                continue;
            }
            if (parked) return got;  // nothing more can come
            parked = h_->sender_parked == 1;
            if (!parked && clock_type::now() > deadline) {
                ADD_FAILURE() << "the sender did not park";
                return got;
            }
            if (!parked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

bool wait_for(const std::function<bool()> &cond) {
    const auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (clock_type::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The session ends (another thread sets link_broken) while the sender waits
// on a stalled link in its first write: once that write is done it writes
// nothing more of the fifo or of the media packet, and parks.
TEST_P(SenderOnStalledLink, WritesNoFurtherPieceOnceTheLinkIsBroken) {
    const BrokenMidWrite &c = GetParam();
    ASSERT_TRUE(wait_for([this] { return h_->sender_parked == 0; }));
    const size_t filler = stall_link();
    capture_stdout([&] { c.queue(); });
    ASSERT_TRUE(wait_for([&] { return c.taken(h_); }));
    capture_stdout([this] { zarvo_session_break(h_); });
    std::vector<uint8_t> got;
    capture_stdout([&] { got = read_until_parked(); });
    ASSERT_GE(got.size(), filler);
    EXPECT_LE(got.size() - filler, c.most_bytes);
}

// The far end never reads again: the write in progress gives up when the
// session ends instead of running out its time-out ("Write select time out!"
// is logged only when the time-out, not the session's end, stops a write;
// the session ends within a millisecond or so of the sender taking its work,
// well inside the 5-second bound).
TEST_P(SenderOnStalledLink, WriteWaitingForRoomGivesUpWhenTheSessionEnds) {
    const BrokenMidWrite &c = GetParam();
    ASSERT_TRUE(wait_for([this] { return h_->sender_parked == 0; }));
    // Non-blocking, as every link the library opens: a full socket is waited
    // for in select, where the session's end is seen.
    ASSERT_EQ(0, fcntl(sv_[0], F_SETFL, fcntl(sv_[0], F_GETFL) | O_NONBLOCK));
    stall_link();
    std::string log = capture_stdout([&] {
        c.queue();
        ASSERT_TRUE(wait_for([&] { return c.taken(h_); }));
        zarvo_session_break(h_);
        ASSERT_TRUE(wait_for([this] { return h_->sender_parked == 1; })) << "the sender did not park";
    });
    EXPECT_EQ(log.find("Write select time out!"), std::string::npos) << log;
    EXPECT_EQ(log.find("Write fail to select!"), std::string::npos) << log;
    // Nor is the write the session's end cut short reported as failed.
    EXPECT_EQ(log.find("zarvo_send_data err"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenderOnStalledLink,
    testing::Values(
        BrokenMidWrite{"FifoSlots",
                       [] {
                           for (int i = 0; i < kPingSlots; ++i) queue_ping();
                       },
                       [](zarvo_handle *h) {
                           pthread_mutex_lock(&h->send.send_lock);
                           const bool took = zarvo_fifo_len(h->send.fifo) < kPingSlots;
                           pthread_mutex_unlock(&h->send.send_lock);
                           return took;
                       },
                       ping_frame_len()},
        BrokenMidWrite{"MediaPieces",
                       [] {
                           static Frame frame(60000, 3);
                           zarvo_send_live_data(0, &frame.video);
                       },
                       [](zarvo_handle *) { return zarvo_get_chaced_frames_len(ZARVO_STREAM_BUF_LIVE) == 0; },
                       ZARVO_SEND_PIECE_LEN}),
    [](const testing::TestParamInfo<BrokenMidWrite> &info) { return std::string(info.param.name); });

}  // namespace
