// The directly written MediaPackage frame against protobuf-c's own packing
// of the same message, and the upload's size bound, handle and write paths.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "capture.h"
#include "zarvo/handle.h"
#include "zarvo/media/media_package.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

namespace {

using zarvo_test::capture_stdout;
using zarvo_test::count_of;

std::vector<uint8_t> pattern_bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 7));
    return v;
}

// What protobuf-c sends for the same message: length, then the packed
// envelope.
std::vector<uint8_t> reference_frame(uint32_t package_type, uint64_t time_ms, const std::vector<uint8_t> &data) {
    MediaPackage mp = MEDIA_PACKAGE__INIT;
    mp.package_type = package_type;
    mp.data_size = static_cast<uint32_t>(data.size());
    mp.data.len = data.size();
    mp.data.data = const_cast<uint8_t *>(data.data());
    mp.has_ipcam_time = 1;
    mp.ipcam_time = time_ms;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__MediaPackage;
    msg.media_package = &mp;
    const size_t n = zarvomessage__get_packed_size(&msg);
    std::vector<uint8_t> out(4 + n);
    out[0] = static_cast<uint8_t>(n >> 24);
    out[1] = static_cast<uint8_t>(n >> 16);
    out[2] = static_cast<uint8_t>(n >> 8);
    out[3] = static_cast<uint8_t>(n);
    zarvomessage__pack(&msg, out.data() + 4);
    return out;
}

struct EncodingCase {
    uint32_t data_len;
    uint32_t head_len;  // leading bytes passed as head, the rest as body
    uint32_t package_type;
    uint64_t time_ms;
};

// Data sizes around every varint width change of the lengths, the RTP packet
// sizes the packetiser makes (single NAL up to 8204, fragments 8206/8207),
// audio, an empty section mark and a picture near the bound.
const EncodingCase kEncodingCases[] = {
    {0, 0, 0, 0},
    {1, 1, 1, 1},
    {12, 12, 1, 127},
    {112, 12, 1, 128},
    {115, 12, 2, 16383},
    {116, 12, 2, 16384},
    {127, 12, 2, 1700000000123ULL},
    {128, 12, 2, 1700000000123ULL},
    {129, 14, 4, 1700000000123ULL},
    {1500, 12, 3, 1700000000123ULL},
    {8192, 12, 2, 1700000000123ULL},
    {8204, 13, 2, 1700000000123ULL},
    {8205, 14, 4, 1700000000123ULL},
    {8206, 14, 2, 1700000000123ULL},
    {8207, 15, 4, 1700000000123ULL},
    {10200, 0, 5, UINT64_MAX},
    {300, 12, 300, 0},
    {2000, 2000, 4, 99},
};

TEST(MediaPackageEncoding, MatchesProtobufC) {
    for (const EncodingCase &c : kEncodingCases) {
        SCOPED_TRACE(testing::Message() << "data_len " << c.data_len << " type " << c.package_type);
        const std::vector<uint8_t> data = pattern_bytes(c.data_len, static_cast<uint8_t>(c.data_len));
        const std::vector<uint8_t> want = reference_frame(c.package_type, c.time_ms, data);

        std::vector<uint8_t> got(RTP_PLAYBACK_PD_BUF_LEN + 64, 0xEE);
        const size_t n = zarvo_media_package_write(got.data(), got.size(), c.package_type, c.time_ms, data.data(),
                                                   c.head_len, data.data() + c.head_len, c.data_len - c.head_len);
        ASSERT_EQ(n, want.size());
        EXPECT_EQ(zarvo_media_package_frame_len(c.package_type, c.data_len, c.time_ms), want.size());
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), n));
        EXPECT_EQ(got[n], 0xEE) << "wrote past the frame";
    }
}

TEST(MediaPackageEncoding, RefusesAFrameAboveTheCapacity) {
    const std::vector<uint8_t> data = pattern_bytes(100, 1);
    const size_t need = zarvo_media_package_frame_len(2, 100, 5);
    std::vector<uint8_t> buf(need, 0xEE);
    EXPECT_EQ(zarvo_media_package_write(buf.data(), need - 1, 2, 5, data.data(), 100, nullptr, 0), 0u);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(zarvo_media_package_write(buf.data(), need, 2, 5, data.data(), 100, nullptr, 0), need);
}

// Records every frame handed to the gateway link's writer.
struct Capture {
    std::vector<std::vector<uint8_t>> frames;
    int fail = 0;
    static int write(void *ctx, const uint8_t *frame, unsigned len) {
        auto *self = static_cast<Capture *>(ctx);
        self->frames.emplace_back(frame, frame + len);
        return self->fail;
    }
};

class MediaUpload : public testing::Test {
protected:
    void SetUp() override { zarvo_media_set_gateway_writer(&Capture::write, &capture_); }
    void TearDown() override { zarvo_media_set_gateway_writer(nullptr, nullptr); }
    Capture capture_;
};

TEST_F(MediaUpload, SectionMarkIsAnEmptyPackageOfTypeZero) {
    ASSERT_EQ(upload_audio_video_data(nullptr, 0, ZARVO_PKG_SECTION, 0), 0);
    ASSERT_EQ(capture_.frames.size(), 1u);
    const std::vector<uint8_t> &f = capture_.frames[0];
    ZARVOMessage *msg = zarvomessage__unpack(nullptr, f.size() - 4, f.data() + 4);
    ASSERT_NE(msg, nullptr);
    ASSERT_NE(msg->media_package, nullptr);
    EXPECT_EQ(msg->message_type, ZARVOMESSAGE__MESSAGE_TYPE__MediaPackage);
    EXPECT_EQ(msg->media_package->package_type, 0u);
    EXPECT_EQ(msg->media_package->data_size, 0u);
    EXPECT_EQ(msg->media_package->data.len, 0u);
    EXPECT_TRUE(msg->media_package->has_ipcam_time);
    EXPECT_EQ(msg->media_package->ipcam_time, 0u);
    zarvomessage__free_unpacked(msg, nullptr);
}

TEST_F(MediaUpload, MessageAboveTheBoundIsDroppedAndNotAnError) {
    const std::vector<uint8_t> data = pattern_bytes(RTP_PLAYBACK_PD_BUF_LEN, 3);
    uint32_t fits = RTP_PLAYBACK_PD_BUF_LEN;
    while (zarvo_media_package_frame_len(5, fits, 1) > RTP_PLAYBACK_PD_BUF_LEN) --fits;
    EXPECT_EQ(upload_audio_video_data(data.data(), fits + 1, 5, 1), 0);
    EXPECT_TRUE(capture_.frames.empty());
    EXPECT_EQ(upload_audio_video_data(data.data(), fits, 5, 1), 0);
    ASSERT_EQ(capture_.frames.size(), 1u);
    EXPECT_EQ(capture_.frames[0].size(), static_cast<size_t>(RTP_PLAYBACK_PD_BUF_LEN));
}

TEST_F(MediaUpload, FailedWriteIsLoggedAndReported) {
    capture_.fail = -1;
    int ret = 0;
    const std::string out = capture_stdout([&] { ret = upload_audio_video_data(nullptr, 0, 0, 0); });
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(count_of(out, "zarvo_send_data err"), 1u);
}

// Without a writer the frame goes through zarvo_send_data on the handle.
TEST(MediaUploadLink, WritesTheFrameToTheConnection) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    static zarvo_handle conn;
    conn.net.fd = sv[0];
    conn.tls_enabled = 0;

    const std::vector<uint8_t> data = pattern_bytes(3001, 9);
    ASSERT_EQ(upload_audio_video_data_playback(data.data(), 3001, 2, 77, &conn), 0);
    const std::vector<uint8_t> want = reference_frame(2, 77, data);
    std::vector<uint8_t> got(want.size());
    size_t done = 0;
    while (done < got.size()) {
        ssize_t n = read(sv[1], got.data() + done, got.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, want);

    // A closed peer makes the write fail.
    close(sv[1]);
    int ret = 0;
    capture_stdout([&] { ret = upload_audio_video_data_playback(data.data(), 10, 2, 77, &conn); });
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(upload_audio_video_data_playback(data.data(), 10, 2, 77, nullptr), -1);
    close(sv[0]);
    conn.net.fd = -1;
}

// The gateway handle on one end of a SOCK_SEQPACKET pair (each write one
// record, so the test sees the size of every write), without TLS.
class GatewayLink : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv_), 0);
        int size = 1 << 20;
        setsockopt(sv_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        setsockopt(sv_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        gw_ = zarvo_get_zarvo_handle_addr();
        gw_->net.fd = sv_[0];
        gw_->tls_enabled = 0;
    }
    void TearDown() override {
        zarvo_media_drop_pending();
        gw_->net.fd = -1;
        close(sv_[0]);
        close(sv_[1]);
    }
    // Everything waiting at the other end: the bytes, and the size of each
    // write.
    void read_writes() {
        uint8_t buf[16384];
        for (;;) {
            const ssize_t n = recv(sv_[1], buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0) return;
            writes_.push_back(static_cast<size_t>(n));
            got_.insert(got_.end(), buf, buf + n);
        }
    }
    int sv_[2] = {-1, -1};
    zarvo_handle *gw_ = nullptr;
    std::vector<uint8_t> got_;
    std::vector<size_t> writes_;
};

// The sender thread's uploads go to the gateway handle.
TEST_F(GatewayLink, UploadsUseTheGatewayHandle) {
    const std::vector<uint8_t> data = pattern_bytes(40, 2);
    ASSERT_EQ(upload_audio_video_data(data.data(), 40, 1, 9), 0);
    ASSERT_EQ(zarvo_media_flush(), 0);  // a message shorter than a piece waits for the flush
    read_writes();
    EXPECT_EQ(got_, reference_frame(1, 9, data));
}

// A pass's messages go out in whole pieces: three messages of about 1000
// bytes are two writes of ZARVO_SEND_PIECE_LEN, and the rest at the flush,
// in order.
TEST_F(GatewayLink, MessagesAreWrittenInWholePieces) {
    std::vector<uint8_t> want;
    for (int k = 0; k < 3; ++k) {
        const std::vector<uint8_t> data = pattern_bytes(1000, static_cast<uint8_t>(k + 1));
        ASSERT_EQ(upload_audio_video_data(data.data(), 1000, 2, 7), 0);
        const std::vector<uint8_t> frame = reference_frame(2, 7, data);
        want.insert(want.end(), frame.begin(), frame.end());
    }
    ASSERT_EQ(zarvo_media_flush(), 0);
    EXPECT_EQ(zarvo_media_flush(), 0);  // nothing left: no write
    read_writes();
    EXPECT_EQ(got_, want);
    ASSERT_EQ(writes_.size(), 3u);
    EXPECT_EQ(writes_[0], static_cast<size_t>(ZARVO_SEND_PIECE_LEN));
    EXPECT_EQ(writes_[1], static_cast<size_t>(ZARVO_SEND_PIECE_LEN));
    EXPECT_EQ(writes_[2], want.size() - 2 * ZARVO_SEND_PIECE_LEN);
}

// Every frame shape, its head and body gathered from where they are, goes
// out as one byte stream in whole pieces: the bytes are exactly protobuf-c's
// frames one after another, every write but the flush's is a whole piece.
TEST_F(GatewayLink, GatheredFramesMatchProtobufCInWholePieces) {
    std::vector<uint8_t> want;
    for (const EncodingCase &c : kEncodingCases) {
        const std::vector<uint8_t> data = pattern_bytes(c.data_len, static_cast<uint8_t>(c.data_len));
        ASSERT_EQ(zarvo_media_upload(zarvo_media_gateway_link(), c.package_type, c.time_ms, data.data(), c.head_len,
                                     data.data() + c.head_len, c.data_len - c.head_len),
                  0);
        const std::vector<uint8_t> frame = reference_frame(c.package_type, c.time_ms, data);
        want.insert(want.end(), frame.begin(), frame.end());
        read_writes();
    }
    ASSERT_EQ(zarvo_media_flush(), 0);
    read_writes();
    EXPECT_EQ(got_, want);
    ASSERT_FALSE(writes_.empty());
    for (size_t i = 0; i + 1 < writes_.size(); ++i) {
        EXPECT_EQ(writes_[i], static_cast<size_t>(ZARVO_SEND_PIECE_LEN)) << "write " << i;
    }
    EXPECT_EQ(writes_.size(), (want.size() + ZARVO_SEND_PIECE_LEN - 1) / ZARVO_SEND_PIECE_LEN);
}

// A run of messages on one link whose time changes between them, repeats,
// and takes every varint width (1 to 10 bytes) in both directions, with
// heads of every short length and a long one, audio and video types, and
// sizes that put every part of a message across a piece boundary.
struct LinkMessage {
    uint32_t package_type;
    uint64_t time_ms;
    uint32_t head_len;
    uint32_t data_len;
};

std::vector<LinkMessage> link_run() {
    const uint64_t times[] = {0,           0,           1,           127,         128,          128,
                              16383,       16384,       (1ULL << 21) - 1, 1ULL << 21, 1ULL << 28, 1ULL << 35,
                              1ULL << 42,  1ULL << 49,  1ULL << 56,  1ULL << 63,  UINT64_MAX,   UINT64_MAX,
                              5,           1700000000123ULL, 1700000000123ULL, 1700000000124ULL, 0, 300};
    const uint32_t types[] = {ZARVO_PKG_LIVE_VIDEO, ZARVO_PKG_LIVE_AUDIO, ZARVO_PKG_CLOUD_VIDEO,
                              ZARVO_PKG_CLOUD_AUDIO};
    std::vector<LinkMessage> run;
    const size_t n_times = sizeof(times) / sizeof(times[0]);
    for (uint32_t k = 0; k < 3 * n_times; ++k) {
        const uint32_t head_len = k % 19 == 18 ? 40 : k % 18;  // 0..17, and a long head
        const uint32_t data_len = head_len + (k * 37) % 211 + (k % 11 == 0 ? 1600 : 0);
        run.push_back({types[k % 4], times[k % n_times], head_len, data_len});
    }
    return run;
}

TEST_F(MediaUpload, TimeAndHeadChangesBetweenMessagesMatchProtobufC) {
    for (const LinkMessage &m : link_run()) {
        SCOPED_TRACE(testing::Message() << "time " << m.time_ms << " head " << m.head_len << " data " << m.data_len);
        const std::vector<uint8_t> data = pattern_bytes(m.data_len, static_cast<uint8_t>(m.time_ms));
        capture_.frames.clear();
        ASSERT_EQ(zarvo_media_upload(zarvo_media_gateway_link(), m.package_type, m.time_ms, data.data(), m.head_len,
                                     data.data() + m.head_len, m.data_len - m.head_len),
                  0);
        ASSERT_EQ(capture_.frames.size(), 1u);
        EXPECT_EQ(capture_.frames[0], reference_frame(m.package_type, m.time_ms, data));
    }
}

// Each link keeps its own time: uploads alternating between the gateway
// and the playback link, each with its own times, carry them unmixed.
TEST_F(MediaUpload, GatewayAndPlaybackLinksKeepTheirOwnTimes) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    static zarvo_handle conn;
    conn.net.fd = sv[0];
    conn.tls_enabled = 0;
    const std::vector<uint8_t> data = pattern_bytes(30, 6);
    const uint64_t gateway_times[] = {10, 10, 200000, 200000, 0};
    const uint64_t playback_times[] = {200000, 10, 10, 1ULL << 40, 1ULL << 40};
    std::vector<uint8_t> want_playback;
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(upload_audio_video_data(data.data(), 30, ZARVO_PKG_LIVE_VIDEO, gateway_times[i]), 0);
        ASSERT_EQ(upload_audio_video_data_playback(data.data(), 30, ZARVO_PKG_LIVE_VIDEO, playback_times[i], &conn), 0);
        const std::vector<uint8_t> f = reference_frame(ZARVO_PKG_LIVE_VIDEO, playback_times[i], data);
        want_playback.insert(want_playback.end(), f.begin(), f.end());
    }
    ASSERT_EQ(capture_.frames.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(capture_.frames[i], reference_frame(ZARVO_PKG_LIVE_VIDEO, gateway_times[i], data)) << i;
    }
    // Everything the playback connection got, up to its end.
    shutdown(sv[0], SHUT_WR);
    std::vector<uint8_t> got;
    uint8_t buf[4096];
    for (ssize_t n; (n = read(sv[1], buf, sizeof(buf))) > 0;) got.insert(got.end(), buf, buf + n);
    EXPECT_EQ(got, want_playback);
    close(sv[0]);
    close(sv[1]);
    conn.net.fd = -1;
}

// The same run gathered in pieces: every field lands on both sides of a
// piece boundary somewhere in it.
TEST_F(GatewayLink, TimeAndHeadChangesGatheredInPiecesMatchProtobufC) {
    std::vector<uint8_t> want;
    for (const LinkMessage &m : link_run()) {
        const std::vector<uint8_t> data = pattern_bytes(m.data_len, static_cast<uint8_t>(m.time_ms));
        ASSERT_EQ(zarvo_media_upload(zarvo_media_gateway_link(), m.package_type, m.time_ms, data.data(), m.head_len,
                                     data.data() + m.head_len, m.data_len - m.head_len),
                  0);
        const std::vector<uint8_t> frame = reference_frame(m.package_type, m.time_ms, data);
        want.insert(want.end(), frame.begin(), frame.end());
        read_writes();
    }
    ASSERT_EQ(zarvo_media_flush(), 0);
    read_writes();
    ASSERT_EQ(got_.size(), want.size());
    EXPECT_TRUE(got_ == want);
    for (size_t i = 0; i + 1 < writes_.size(); ++i) {
        EXPECT_EQ(writes_[i], static_cast<size_t>(ZARVO_SEND_PIECE_LEN)) << "write " << i;
    }
}

// A message that starts with 0 to 60 bytes of room left in the piece: its
// lead, head and time field each cross the boundary or end on it for some
// room.
TEST_F(GatewayLink, MessageAfterEveryRoomLeftInThePiece) {
    std::vector<uint8_t> want;
    for (uint32_t room = 0; room <= 60; ++room) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        uint32_t filler_len = 1;
        while (zarvo_media_package_frame_len(ZARVO_PKG_LIVE_VIDEO, filler_len, 7) < ZARVO_SEND_PIECE_LEN - room) {
            ++filler_len;
        }
        ASSERT_EQ(zarvo_media_package_frame_len(ZARVO_PKG_LIVE_VIDEO, filler_len, 7), ZARVO_SEND_PIECE_LEN - room);
        const std::vector<uint8_t> filler = pattern_bytes(filler_len, 1);
        const std::vector<uint8_t> data = pattern_bytes(14 + room, static_cast<uint8_t>(room));
        const uint64_t time_ms = room % 2 == 0 ? 7 : 1700000000000ULL + room;
        ASSERT_EQ(zarvo_media_upload(zarvo_media_gateway_link(), ZARVO_PKG_LIVE_VIDEO, 7, filler.data(), 12,
                                     filler.data() + 12, filler_len - 12),
                  0);
        ASSERT_EQ(zarvo_media_upload(zarvo_media_gateway_link(), ZARVO_PKG_LIVE_AUDIO, time_ms, data.data(), 14,
                                     data.data() + 14, room),
                  0);
        ASSERT_EQ(zarvo_media_flush(), 0);
        for (const std::vector<uint8_t> &f : {reference_frame(ZARVO_PKG_LIVE_VIDEO, 7, filler),
                                              reference_frame(ZARVO_PKG_LIVE_AUDIO, time_ms, data)}) {
            want.insert(want.end(), f.begin(), f.end());
        }
        read_writes();
    }
    ASSERT_EQ(got_.size(), want.size());
    EXPECT_TRUE(got_ == want);
}

// Bytes held back for the session that ended are dropped: the next session's
// stream starts with a whole frame.
TEST_F(GatewayLink, DroppedPendingBytesNeverStartTheNextStream) {
    const std::vector<uint8_t> old_data = pattern_bytes(300, 4);
    ASSERT_EQ(upload_audio_video_data(old_data.data(), 300, 2, 1), 0);
    zarvo_media_drop_pending();
    EXPECT_EQ(zarvo_media_flush(), 0);
    const std::vector<uint8_t> data = pattern_bytes(200, 5);
    ASSERT_EQ(upload_audio_video_data(data.data(), 200, 2, 2), 0);
    ASSERT_EQ(zarvo_media_flush(), 0);
    read_writes();
    EXPECT_EQ(got_, reference_frame(2, 2, data));
}

}  // namespace
