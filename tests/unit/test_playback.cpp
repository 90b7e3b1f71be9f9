// The playback link against a plain gateway on loopback: its login, what it
// carries, what it leaves alone on the main session, and a stop that races
// with pushes on another thread (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "inline_frame.h"
#include "login_answer.h"
#include "zarvo/frame.h"
#include "zarvo/handle.h"
#include "zarvo/media/media_package.h"
#include "zarvo/media/playback.h"
#include "zarvo/media/rtp.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kPts = 1700000000000000ULL;

struct Packet {
    uint32_t package_type;
    uint16_t seq;
    uint32_t timestamp;
    uint64_t ipcam_time;
};

// A listening socket on a free loopback port; -1 on failure.
int listen_on_loopback(int backlog, uint16_t *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

// Accepts links one after the other; answers each login (result 0) and
// records the login's channel id and every media packet. With hang_up, a
// link is closed right after its login is answered.
class Gateway {
public:
    Gateway() {
        lfd_ = listen_on_loopback(4, &port);
        EXPECT_GE(lfd_, 0);
        thread_ = std::thread([this] { run(); });
    }
    ~Gateway() {
        stop_ = true;
        thread_.join();
        close(lfd_);
    }
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Points the main platform parameters at this gateway (plain TCP).
    void point_para_here() const {
        openapi_para *p = zarvo_get_openapi_para_addr();
        std::snprintf(p->server_addr, sizeof(p->server_addr), "127.0.0.1");
        p->server_port = port;
        p->platform_type = 0;
    }

    template <typename Pred>
    bool wait(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                if (pred()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    uint16_t port = 0;
    std::atomic<bool> hang_up{false};
    // Under mutex_ (read them through wait or after the link closed).
    std::vector<uint32_t> login_channels;
    std::vector<Packet> packets;
    int links_closed_by_device = 0;
    std::mutex mutex_;

private:
    void run() {
        while (!stop_) {
            pollfd p{lfd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            int fd = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) serve(fd);
        }
    }

    void serve(int fd) {
        Bytes in;
        uint8_t buf[16384];
        bool open = true;
        while (open && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                std::lock_guard<std::mutex> l(mutex_);
                ++links_closed_by_device;
                break;
            }
            in.insert(in.end(), buf, buf + n);
            while (open && in.size() >= ZARVO_FRAME_HEADER_LEN) {
                uint32_t len = 0;
                zarvo_frame_get_len(in.data(), &len);
                if (in.size() < ZARVO_FRAME_HEADER_LEN + len) break;
                open = take(fd, in.data() + ZARVO_FRAME_HEADER_LEN, len);
                in.erase(in.begin(), in.begin() + ZARVO_FRAME_HEADER_LEN + len);
            }
        }
        close(fd);
    }

    // Handles one message; false when the link is to be closed.
    bool take(int fd, const uint8_t *body, uint32_t len) {
        ZARVOMessage *m = zarvomessage__unpack(nullptr, len, body);
        if (m == nullptr) return true;
        bool keep = true;
        if (m->dev_login_req != nullptr) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                login_channels.push_back(m->dev_login_req->channel_id);
            }
            const Bytes answer = zarvo_test::accepted_login_frame(5);
            EXPECT_EQ(send(fd, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size()));
            keep = !hang_up;
        } else if (m->media_package != nullptr) {
            const MediaPackage *mp = m->media_package;
            const uint8_t *d = mp->data.data;
            std::lock_guard<std::mutex> l(mutex_);
            packets.push_back({mp->package_type, static_cast<uint16_t>(d[2] << 8 | d[3]),
                               static_cast<uint32_t>(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7], mp->ipcam_time});
        }
        zarvomessage__free_unpacked(m, nullptr);
        return keep;
    }

    int lfd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A one-slice H.264 frame of nal_len bytes whose data follow the fixed part.
Bytes inline_frame(uint32_t nal_len) {
    Bytes data(4 + nal_len, 0x5A);
    data[0] = data[1] = data[2] = 0;
    data[3] = 1;
    data[4] = 0x65;
    VideoFrame f{};
    f.pts = kPts;
    f.payload_type = ZARVO_PAYLOAD_H264;
    f.frame_type = 5;
    f.slice_num = 1;
    f.slices[0] = {0, 0, 4 + nal_len};
    f.data_len = 4 + nal_len;
    return zarvo_test::inline_record(f, data.data(), data.size());
}

VideoFrame *as_frame(Bytes &rec) { return reinterpret_cast<VideoFrame *>(rec.data()); }

// What the host may call before it ever set the link up: a stop (it closes
// nothing and returns 0) and a push (refused). ctest runs every test in a
// process of its own, so no set-up has prepared the record here; the stop
// runs on a thread so that a hang shows as a failure, not as the time-out.
TEST(PlaybackNeverSetUp, StopReturnsAndPushIsRefused) {
    auto stop_ret = std::make_shared<std::atomic<int>>(1);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread([stop_ret, stopped] {
        *stop_ret = zarvo_playback_stop();
        *stopped = true;
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!*stopped && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(*stopped) << "zarvo_playback_stop did not return";
    EXPECT_EQ(stop_ret->load(), 0);
    EXPECT_EQ(zarvo_playback_is_open(), 0);
    Bytes rec = inline_frame(100);
    EXPECT_EQ(zarvo_playback_push_stream(as_frame(rec), 0), -1);
}

class PlaybackLink : public ::testing::Test {
protected:
    void TearDown() override { zarvo_playback_stop(); }
    Gateway gw;
};

TEST_F(PlaybackLink, LogsInOnChannelOneAndLeavesTheMainSessionAlone) {
    gw.point_para_here();
    zarvo_handle *main = zarvo_get_zarvo_handle_addr();
    main->stream.channel_id = 0;
    main->login.ping_pong_span = 30;
    const uint32_t broken = main->link_broken;

    ASSERT_EQ(zarvo_playback_setup(), 0);
    EXPECT_EQ(zarvo_playback_is_open(), 1);
    ASSERT_TRUE(gw.wait([&] { return gw.login_channels.size() == 1; }));
    EXPECT_EQ(gw.login_channels[0], 1u);
    // The playback login's answer (ping period 5) stays on the playback link.
    EXPECT_EQ(main->stream.channel_id, 0u);
    EXPECT_EQ(main->login.ping_pong_span.load(), 30u);
    EXPECT_EQ(main->link_broken.load(), broken);

    Bytes small = inline_frame(100);
    Bytes big = inline_frame(20000);  // three fragments
    ASSERT_EQ(zarvo_playback_push_stream(as_frame(small), 1000), 0);
    ASSERT_EQ(zarvo_playback_push_stream(as_frame(big), 1040), 0);
    ASSERT_TRUE(gw.wait([&] { return gw.packets.size() == 4; }));
    for (size_t i = 0; i < gw.packets.size(); ++i) {
        const Packet &p = gw.packets[i];
        EXPECT_EQ(p.package_type, 2u);
        EXPECT_EQ(p.seq, static_cast<uint16_t>(gw.packets[0].seq + i));
        EXPECT_EQ(p.timestamp, (i == 0 ? 1000u : 1040u) * 90);
        EXPECT_EQ(p.ipcam_time, kPts / 1000);
    }

    EXPECT_EQ(zarvo_playback_stop(), 0);
    EXPECT_EQ(zarvo_playback_is_open(), 0);
    EXPECT_TRUE(gw.wait([&] { return gw.links_closed_by_device == 1; }));
    EXPECT_EQ(zarvo_playback_push_stream(as_frame(small), 1080), -1);
    EXPECT_EQ(main->link_broken.load(), broken);
}

TEST_F(PlaybackLink, PlaybackNeverShiftsTheLiveSequenceNumbers) {
    // The live path writes into a capture; its sequence numbers must run on
    // by one per packet whatever the playback link sends in between.
    static std::vector<uint16_t> live_seqs;
    live_seqs.clear();
    zarvo_media_set_gateway_writer(
        [](void *, const uint8_t *frame, unsigned len) {
            // The RTP header sits at the end of the MediaPackage's headers:
            // find it by its version byte after the data tag.
            for (unsigned i = 4; i + 4 < len; ++i) {
                if (frame[i] == 0x80 && (frame[i + 1] & 0x7F) == 96) {
                    live_seqs.push_back(static_cast<uint16_t>(frame[i + 2] << 8 | frame[i + 3]));
                    break;
                }
            }
            return 0;
        },
        nullptr);
    Bytes rec = inline_frame(100);
    VideoFrame live = *as_frame(rec);
    live.data = rec.data() + offsetof(VideoFrame, data);

    gw.point_para_here();
    ASSERT_EQ(zarvo_playback_setup(), 0);
    ASSERT_EQ(zarvo_send_live_rtp_data(&live), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(zarvo_playback_push_stream(as_frame(rec), 40 * i), 0);
    ASSERT_EQ(zarvo_send_live_rtp_data(&live), 0);
    zarvo_media_set_gateway_writer(nullptr, nullptr);
    ASSERT_EQ(live_seqs.size(), 2u);
    EXPECT_EQ(live_seqs[1], static_cast<uint16_t>(live_seqs[0] + 1));
    ASSERT_TRUE(gw.wait([&] { return gw.packets.size() == 10; }));
    for (size_t i = 1; i < gw.packets.size(); ++i)
        EXPECT_EQ(gw.packets[i].seq, static_cast<uint16_t>(gw.packets[i - 1].seq + 1));
}

TEST_F(PlaybackLink, AGatewayThatHangsUpFailsThePushNotTheMainSession) {
    gw.point_para_here();
    gw.hang_up = true;
    zarvo_handle *main = zarvo_get_zarvo_handle_addr();
    const uint32_t broken = main->link_broken;
    ASSERT_EQ(zarvo_playback_setup(), 0);
    Bytes rec = inline_frame(5000);
    // The first writes may still land in the socket buffers; a closed peer
    // fails the push within a few.
    int ret = 0;
    for (int i = 0; i < 200 && ret == 0; ++i) {
        ret = zarvo_playback_push_stream(as_frame(rec), 40 * i);
        if (ret == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(ret, 0);
    EXPECT_EQ(main->link_broken.load(), broken);
    EXPECT_EQ(zarvo_playback_stop(), 0);
}

// Pushes run on one thread while another stops and sets the link up again:
// every push either goes out or fails, none touches a closed link's state.
TEST_F(PlaybackLink, StopWhilePushingOnAnotherThread) {
    gw.point_para_here();
    std::atomic<bool> done{false};
    std::atomic<int> sent{0}, failed{0};
    ASSERT_EQ(zarvo_playback_setup(), 0);
    std::thread pusher([&] {
        Bytes rec = inline_frame(12000);
        for (uint32_t t = 0; !done; t += 40) {
            (zarvo_playback_push_stream(as_frame(rec), t) == 0 ? sent : failed)++;
        }
    });
    for (int round = 0; round < 5; ++round) {
        const int before = sent.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sent.load() < before + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(zarvo_playback_stop(), 0);
        EXPECT_EQ(zarvo_playback_is_open(), 0);
        ASSERT_EQ(zarvo_playback_setup(), 0);
    }
    done = true;
    pusher.join();
    EXPECT_EQ(zarvo_playback_stop(), 0);
    EXPECT_GE(sent.load(), 15);
    EXPECT_TRUE(gw.wait([&] { return gw.login_channels.size() == 6; }));
}

// A stop while the set-up still waits for its connection (the gateway drops
// further connection requests) ends the wait: set-up fails and stop returns
// without waiting out the 10-second connect bound.
TEST_F(PlaybackLink, StopEndsASetUpStillConnecting) {
    uint16_t port = 0;
    int lfd = listen_on_loopback(0, &port);
    ASSERT_GE(lfd, 0);
    // The one connection the queue holds; later requests are dropped.
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);

    openapi_para *p = zarvo_get_openapi_para_addr();
    std::snprintf(p->server_addr, sizeof(p->server_addr), "127.0.0.1");
    p->server_port = port;
    p->platform_type = 0;

    std::atomic<int> setup_ret{1};
    std::thread setup([&] { setup_ret = zarvo_playback_setup(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(zarvo_playback_stop(), 0);
    const auto waited = std::chrono::steady_clock::now() - t0;
    setup.join();
    EXPECT_EQ(setup_ret.load(), -1);
    EXPECT_EQ(zarvo_playback_is_open(), 0);
    // The flag is looked at every second at least; 10 s would be the bound.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 5000);
    close(filler);
    close(lfd);
}

}  // namespace
