// The video and audio packetisers, checked on the wire: every frame handed to
// the gateway link is decoded with protobuf-c, and its RTP packet by a small
// depacketiser written from RFC 3550, RFC 6184 (FU-A) and RFC 7798 (FU),
// which rebuilds the NAL units and refuses any packet sequence a receiver
// could not reassemble.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "zarvo/handle.h"
#include "zarvo/media/media_package.h"
#include "zarvo/media/rtp.h"
#include "zarvo/media/rtp_audio.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

namespace {

using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// Selects the codec in VideoFrame::payload_type and happens to equal the payload type expected in
// the RTP header. H.265 frames use 265 here but must still go out as RTP type 96, so this field
// and the one on the wire must not be mixed up.
constexpr uint32_t H264 = 96;
constexpr uint32_t H265 = 265;
// The odd 456 microseconds must be cut off before scaling: kPts / 1000 is 1700000000123 ms, times
// 90 gives 153000000011070, and the low 32 bits, 380025662, are the expected RTP timestamp.
constexpr uint64_t kPts = 1700000000123456ULL;  // microseconds

// One decoded packet: the first two fields come from the protobuf wrapper, the rest from the RTP
// bytes. The payload is a copy, so it outlives the unpacked message.
struct RtpPacket {
    uint32_t package_type = 0;
    uint64_t ipcam_time = 0;
    uint8_t version = 0;
    bool padding = false, extension = false, marker = false;
    uint8_t csrc_count = 0, payload_type = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0, ssrc = 0;
    std::vector<uint8_t> payload;
};

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// One frame of the link: 4-byte length, ZARVOMessage with a MediaPackage
// whose data is one RTP packet.
::testing::AssertionResult decode_frame(const std::vector<uint8_t> &f, RtpPacket *out) {
    // The size test must come first, since be32 reads four bytes. The length prefix does not count
    // itself, so a frame of 104 bytes carries the value 100.
    if (f.size() < 4 || be32(f.data()) != f.size() - 4) return ::testing::AssertionFailure() << "frame length";
    ZARVOMessage *msg = zarvomessage__unpack(nullptr, f.size() - 4, f.data() + 4);
    if (msg == nullptr) return ::testing::AssertionFailure() << "does not unpack";
    const MediaPackage *mp = msg->media_package;
    // The 12-byte minimum is what allows the fixed header to be read below without further checks.
    // Exactly 12 bytes pass with an empty payload, which the depacketiser then refuses.
    bool ok = msg->message_type == ZARVOMESSAGE__MESSAGE_TYPE__MediaPackage && mp != nullptr &&
              msg->dev_ipcam_cmd == nullptr && mp->data_size == mp->data.len && mp->has_ipcam_time &&
              mp->data.len >= 12;
    if (ok) {
        const uint8_t *d = mp->data.data;
        out->package_type = mp->package_type;
        out->ipcam_time = mp->ipcam_time;
        out->version = d[0] >> 6;
        out->padding = (d[0] & 0x20) != 0;
        out->extension = (d[0] & 0x10) != 0;
        out->csrc_count = d[0] & 0x0F;
        out->marker = (d[1] & 0x80) != 0;
        out->payload_type = d[1] & 0x7F;
        // The two bytes are promoted to int before the shift, so the high byte is not lost; 0x12
        // and 0x34 give 0x1234.
        out->seq = static_cast<uint16_t>(d[2] << 8 | d[3]);
        out->timestamp = be32(d + 4);
        out->ssrc = be32(d + 8);
        out->payload.assign(d + 12, d + mp->data.len);
    }
    // Frees the message whether or not the checks passed, which is why a failure is held in ok
    // instead of returned at once. Pointers into the message are invalid from here on.
    zarvomessage__free_unpacked(msg, nullptr);
    if (!ok) return ::testing::AssertionFailure() << "not a MediaPackage carrying an RTP packet";
    return ::testing::AssertionSuccess();
}

// A receiver's reassembly of one path's packets into NAL units.
struct Depacketiser {
    // State runs across packets, so packets of one path must be pushed in sending order. Sequence
    // numbers are not looked at here; expect_video_headers covers them.
    explicit Depacketiser(uint32_t c) : codec(c) {}
    uint32_t codec;
    std::vector<std::vector<uint8_t>> nals;
    std::vector<size_t> fragment_sizes;  // payload bytes of each fragment of the last fragmented unit
    std::vector<uint8_t> partial;
    bool in_fu = false;
    std::string error;

    // Keeps the first error, because later ones are often just consequences of it.
    void fail(const std::string &why) {
        if (error.empty()) error = why;
    }

    void push(const RtpPacket &p) {
        if (p.payload.empty()) return fail("empty payload");
        const uint8_t *d = p.payload.data();
        const size_t n = p.payload.size();
        // H.264 holds the type in the low five bits, H.265 in the six bits above the lowest one.
        // For example 0x65 & 0x1F is 5, and (0x26 >> 1) & 0x3F is 19.
        const unsigned type = codec == H264 ? (d[0] & 0x1F) : ((d[0] >> 1) & 0x3F);
        const bool fu = codec == H264 ? type == 28 : type == 49;
        if (codec == H264 && (d[0] & 0x80) != 0) return fail("forbidden bit set");
        if (codec == H264 && (type == 0 || (type > 23 && type != 28))) return fail("unexpected packet type");
        if (codec == H265 && (type == 48 || type == 50)) return fail("aggregation or PACI not expected");
        if (!fu) {
            // A whole unit between two fragments would split the fragmented one, so a unit must be
            // finished before the next begins.
            if (in_fu) return fail("single packet inside a fragmented unit");
            // The marker is expected at the end of each NAL unit, including units followed by more
            // slices of the same frame. Fragments are held to the same rule through their end bit.
            if (!p.marker) return fail("single NAL unit packet without marker");
            nals.emplace_back(d, d + n);
            return;
        }
        // H.264 fragments start with an indicator byte and the FU header; H.265 ones have a
        // two-byte payload header before it. In both cases the FU header is the last of these
        // bytes.
        const size_t hdr = codec == H264 ? 2 : 3;
        // A packet of nothing but headers adds no data to the unit, so at least one byte must
        // follow.
        if (n <= hdr) return fail("fragment without payload");
        const uint8_t fu_header = d[hdr - 1];
        const bool s = (fu_header & 0x80) != 0, e = (fu_header & 0x40) != 0;
        // A unit that fits into one fragment has to be sent as a single NAL unit packet instead,
        // so both bits together mean a wrong split.
        if (s && e) return fail("fragment with start and end bit");
        if (codec == H264 && (fu_header & 0x20) != 0) return fail("reserved bit set");
        if (s) {
            if (in_fu) return fail("start inside a fragmented unit");
            in_fu = true;
            partial.clear();
            fragment_sizes.clear();
            if (codec == H264) {
                // The original NAL header is not sent with the fragments and is rebuilt from two
                // bytes: the top three bits from the indicator, the type from the FU header.
                // Indicator 0x7C with FU header 0x85 gives 0x60 | 0x05 = 0x65.
                partial.push_back(static_cast<uint8_t>((d[0] & 0xE0) | (fu_header & 0x1F)));
            } else {
                // The mask 0x81 keeps the two bits around the type, and the shift binds tighter
                // than the OR. Payload header 0x62 with FU header 0x93 gives 0x13 << 1 = 0x26,
                // type 19. The second header byte is carried unchanged.
                partial.push_back(static_cast<uint8_t>((d[0] & 0x81) | (fu_header & 0x3F) << 1));
                partial.push_back(d[1]);
            }
        } else if (!in_fu) {
            return fail("fragment without a start");
        }
        if (p.marker != e) return fail("marker differs from the end bit");
        partial.insert(partial.end(), d + hdr, d + n);
        // Recorded without the fragment headers, so the sizes add up to the NAL unit's length less
        // its own header of one or two bytes.
        fragment_sizes.push_back(n - hdr);
        if (e) {
            nals.push_back(partial);
            in_fu = false;
        }
    }
};

// Records every frame handed to the gateway link's writer; can fail the
// write of a given frame.
struct Capture {
    std::vector<std::vector<uint8_t>> frames;
    // Zero-based index of the write to refuse; the default is out of reach, so nothing fails.
    size_t fail_at = SIZE_MAX;
    static int write(void *ctx, const uint8_t *frame, unsigned len) {
        auto *self = static_cast<Capture *>(ctx);
        // A refused frame is not stored, so the count stays at fail_at and further writes fail
        // too, until a test clears frames.
        if (self->frames.size() == self->fail_at) return -1;
        self->frames.emplace_back(frame, frame + len);
        return 0;
    }
};

// Builds a recognisable unit; len must be at least 1 because the first byte is overwritten.
// Neighbouring pattern bytes differ by 7 or 8, so no 00 00 run, and thus no false start code, can
// appear in it.
std::vector<uint8_t> nal_unit(uint32_t codec, size_t len, uint8_t seed) {
    std::vector<uint8_t> v(len);
    // The step of 7 alone repeats after 256 bytes, and 8192 is a multiple of that, so swapped
    // fragments would look alike. The i >> 9 term shifts the pattern by 16 from one 8192-byte
    // block to the next.
    for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    if (codec == H264) {
        v[0] = 0x65;  // NRI 3, IDR slice
    } else {
        v[0] = 19 << 1;  // IDR_W_RADL, layer 0
        // The guard lets a test ask for a one-byte unit, which has half of the two-byte header.
        if (len > 1) v[1] = 0x01;
    }
    return v;
}

// Owns an Annex-B frame built from NAL units and start codes, and its
// VideoFrame with the slice table.
struct Frame {
    std::vector<uint8_t> data;
    VideoFrame video{};
    // start_codes must have an entry, 3 or 4, for each NAL unit.
    Frame(uint32_t codec, const std::vector<std::vector<uint8_t>> &nals, const std::vector<uint32_t> &start_codes,
          uint64_t pts = kPts) {
        video.payload_type = codec;
        video.frame_type = codec == H264 ? 5 : 19;
        video.pts = pts;
        for (size_t i = 0; i < nals.size(); ++i) {
            const uint32_t off = static_cast<uint32_t>(data.size());
            if (start_codes[i] == 4) data.push_back(0);
            data.insert(data.end(), {0, 0, 1});
            data.insert(data.end(), nals[i].begin(), nals[i].end());
            // Offset and length cover the start code too. A 20-byte unit with a four-byte code,
            // placed first, gets offset 0 and length 24, and the next slice starts at 24.
            video.slices[i] = {0, off, static_cast<uint32_t>(data.size() - off)};
        }
        video.slice_num = static_cast<uint32_t>(nals.size());
        video.data_len = static_cast<uint32_t>(data.size());
        // Taken after the last insertion, since a growing vector can move its storage. A copied
        // Frame would still point into the source's buffer, so tests pass the original by
        // reference.
        video.data = data.data();
    }
};

class RtpTest : public testing::Test {
protected:
    // The writer is registered globally with a pointer to this fixture's member, so TearDown has
    // to remove it before the fixture is destroyed.
    void SetUp() override { zarvo_media_set_gateway_writer(&Capture::write, &capture_); }
    void TearDown() override { zarvo_media_set_gateway_writer(nullptr, nullptr); }

    std::vector<RtpPacket> packets() {
        std::vector<RtpPacket> out;
        for (const auto &f : capture_.frames) {
            RtpPacket p;
            // A frame that does not decode still adds a default packet, so the indexes used by the
            // tests stay aligned with the captured frames.
            EXPECT_TRUE(decode_frame(f, &p));
            out.push_back(p);
        }
        return out;
    }

    // The header fields every video packet of a frame shares, and sequence
    // numbers that continue without a gap.
    void expect_video_headers(const std::vector<RtpPacket> &pkts, uint32_t package_type, uint64_t pts) {
        for (size_t i = 0; i < pkts.size(); ++i) {
            const RtpPacket &p = pkts[i];
            SCOPED_TRACE(testing::Message() << "packet " << i);
            EXPECT_EQ(p.version, 2);
            EXPECT_FALSE(p.padding);
            EXPECT_FALSE(p.extension);
            EXPECT_EQ(p.csrc_count, 0);
            EXPECT_EQ(p.payload_type, 96);
            EXPECT_EQ(p.ssrc, 10u);
            EXPECT_EQ(p.timestamp, static_cast<uint32_t>(pts / 1000 * 90));
            EXPECT_EQ(p.ipcam_time, pts / 1000);
            EXPECT_EQ(p.package_type, package_type);
            // The first number is left unchecked because the counters are not reset between tests.
            // The cast makes 65535 be followed by 0.
            if (i > 0) {
                EXPECT_EQ(p.seq, static_cast<uint16_t>(pkts[i - 1].seq + 1));
            }
        }
    }

    Capture capture_;
};

// The fragment sizes sum to nal_len less the NAL header: 20000 bytes of H.264 give 19999 = 8192 +
// 8192 + 3615, while H.265 loses two bytes and ends with 3614.
struct NalCase {
    uint32_t codec;
    size_t nal_len;
    std::vector<size_t> fragments;  // payload bytes per fragment; empty: one single NAL unit packet
};

// Sizes at and just above the packet limit: 8193 (H.264) and 8193, 8194
// (H.265) would leave one fragment with both start and end bit.
const NalCase kNalCases[] = {
    {H264, 2, {}},
    {H264, 100, {}},
    {H264, 8192, {}},
    {H264, 8193, {8191, 1}},
    {H264, 8194, {8192, 1}},
    {H264, 16385, {8192, 8192}},
    {H264, 16386, {8192, 8192, 1}},
    {H264, 20000, {8192, 8192, 3615}},
    {H265, 3, {}},
    {H265, 100, {}},
    {H265, 8192, {}},
    {H265, 8193, {8190, 1}},
    {H265, 8194, {8191, 1}},
    {H265, 8195, {8192, 1}},
    {H265, 20000, {8192, 8192, 3614}},
};

TEST_F(RtpTest, NalUnitsReassembleExactlyWithValidFragments) {
    for (const NalCase &c : kNalCases) {
        for (uint32_t sc : {3u, 4u}) {
            SCOPED_TRACE(testing::Message() << (c.codec == H264 ? "H.264 " : "H.265 ") << c.nal_len
                                            << " bytes, start code " << sc);
            // packets() decodes everything captured so far, so the previous case must be removed
            // first.
            capture_.frames.clear();
            const std::vector<uint8_t> nal = nal_unit(c.codec, c.nal_len, static_cast<uint8_t>(c.nal_len));
            Frame frame(c.codec, {nal}, {sc});
            ASSERT_EQ(zarvo_send_live_rtp_data(&frame.video), 0);

            const std::vector<RtpPacket> pkts = packets();
            expect_video_headers(pkts, ZARVO_PKG_LIVE_VIDEO, kPts);
            Depacketiser dp(c.codec);
            for (const RtpPacket &p : pkts) dp.push(p);
            EXPECT_EQ(dp.error, "");
            // A missing last fragment raises no error in push, which leaves this flag as the sign
            // of it.
            EXPECT_FALSE(dp.in_fu) << "unit left unfinished";
            ASSERT_EQ(dp.nals.size(), 1u);
            EXPECT_EQ(dp.nals[0], nal);
            if (c.fragments.empty()) {
                ASSERT_EQ(pkts.size(), 1u);
                // Equality with the unit's length also shows that the start code was left out.
                EXPECT_EQ(pkts[0].payload.size() + 12, 12 + c.nal_len);
            } else {
                EXPECT_EQ(dp.fragment_sizes, c.fragments);
            }
            // The limit applies to the fragment data; H.265 adds three header bytes on top, H.264
            // two.
            for (const RtpPacket &p : pkts) EXPECT_LE(p.payload.size(), 8192u + 3);
        }
    }
}

TEST_F(RtpTest, SingleH264PacketClearsTheForbiddenBit) {
    std::vector<uint8_t> nal = nal_unit(H264, 50, 1);
    // The unit starts with 0xC1. The packet must start with 0x41, so just the top bit changes and
    // the rest is compared unchanged.
    nal[0] = 0x80 | 0x41;  // forbidden bit, NRI 2, type 1
    Frame frame(H264, {nal}, {4});
    ASSERT_EQ(zarvo_send_live_rtp_data(&frame.video), 0);
    const std::vector<RtpPacket> pkts = packets();
    ASSERT_EQ(pkts.size(), 1u);
    EXPECT_EQ(pkts[0].payload[0], 0x41);
    EXPECT_EQ(0, std::memcmp(pkts[0].payload.data() + 1, nal.data() + 1, nal.size() - 1));
}

TEST_F(RtpTest, FrameSlicesGoOutInOrderOnEachPathsOwnCounter) {
    const std::vector<std::vector<uint8_t>> nals = {nal_unit(H264, 20, 1), nal_unit(H264, 4, 2),
                                                    nal_unit(H264, 9000, 3)};
    Frame frame(H264, nals, {4, 4, 3});
    ASSERT_EQ(zarvo_send_live_rtp_data(&frame.video), 0);
    ASSERT_EQ(zarvo_send_cloud_rtp_data(&frame.video), 0);
    ASSERT_EQ(zarvo_send_live_rtp_data(&frame.video), 0);
    const std::vector<RtpPacket> pkts = packets();
    ASSERT_EQ(pkts.size(), 12u);  // 1 + 1 + 2 per frame

    // The order of the calls gives packets 0 to 3 live, 4 to 7 cloud and 8 to 11 live. Joined
    // together, the two live parts must have consecutive sequence numbers; a counter shared with
    // the cloud path would leave a gap of four.
    std::vector<RtpPacket> live(pkts.begin(), pkts.begin() + 4);
    live.insert(live.end(), pkts.begin() + 8, pkts.end());
    const std::vector<RtpPacket> cloud(pkts.begin() + 4, pkts.begin() + 8);
    expect_video_headers(live, ZARVO_PKG_LIVE_VIDEO, kPts);
    expect_video_headers(cloud, ZARVO_PKG_CLOUD_VIDEO, kPts);
    Depacketiser dp(H264);
    for (const RtpPacket &p : cloud) dp.push(p);
    EXPECT_EQ(dp.error, "");
    // Comparing the whole list checks the order of the slices as well as their bytes.
    EXPECT_EQ(dp.nals, nals);
}

TEST_F(RtpTest, BadStartCodeAbortsTheRestOfTheFrame) {
    Frame frame(H265, {nal_unit(H265, 30, 1), nal_unit(H265, 30, 2), nal_unit(H265, 30, 3)}, {3, 3, 3});
    // The slice's offset points at its start code, so adding 2 reaches the final 01 of the
    // three-byte form.
    frame.data[frame.video.slices[1].offset + 2] = 2;  // 00 00 02
    for (auto send : {zarvo_send_live_rtp_data, zarvo_send_cloud_rtp_data}) {
        capture_.frames.clear();
        int ret = 0;
        const std::string out = capture_stdout([&] { ret = send(&frame.video); });
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(count_of(out, "slice date formt err: start code err"), 1u);
        EXPECT_EQ(capture_.frames.size(), 1u) << "only the slice before the bad one is sent";
    }
}

TEST_F(RtpTest, SliceTableOutsideTheDataDropsTheFrame) {
    // The counter keeps its value between tests, so only the difference is compared.
    const uint32_t before = zarvo_get_rtp_bad_frame_cnt();
    struct Bad {
        const char *what;
        void (*spoil)(VideoFrame &);
    } const kBad[] = {
        {"six slices", [](VideoFrame &v) { v.slice_num = 6; }},
        {"length past the end", [](VideoFrame &v) { v.slices[1].len += 1; }},
        {"offset past the end", [](VideoFrame &v) { v.slices[1].offset = v.data_len + 1; }},
        {"offset and length wrapping past 2^32", [](VideoFrame &v) { v.slices[1].len = UINT32_MAX - v.slices[1].offset + 2; }},
    };
    // With two 44-byte slices the second starts at 44 and data_len is 88. In the wrapping case
    // offset plus length is 2^32 + 1, which a 32-bit sum turns into 1 and would accept. The first
    // slice's entry stays valid throughout, so the empty capture shows that the table is checked
    // before anything is sent.
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.what);
        Frame frame(H264, {nal_unit(H264, 40, 1), nal_unit(H264, 40, 2)}, {4, 4});
        b.spoil(frame.video);
        capture_.frames.clear();
        // Starts at a value that differs from the expected one, so the 0 must come from the call.
        int ret = -5;
        const std::string out = capture_stdout([&] { ret = zarvo_send_live_rtp_data(&frame.video); });
        EXPECT_EQ(ret, 0) << "the link stays up";
        EXPECT_TRUE(capture_.frames.empty());
        EXPECT_EQ(count_of(out, "bad slice table, drop frame"), 1u);
    }
    EXPECT_EQ(zarvo_get_rtp_bad_frame_cnt(), before + 4);
}

TEST_F(RtpTest, NothingIsSentForOtherPayloadTypesOrEmptyUnits) {
    Frame other(H264, {nal_unit(H264, 40, 1)}, {4});
    other.video.payload_type = 26;
    EXPECT_EQ(zarvo_send_live_rtp_data(&other.video), 0);
    // All three frames return 0: having nothing to send is not reported as an error.
    Frame empty(H265, {nal_unit(H265, 1, 1)}, {3});  // half a NAL header
    EXPECT_EQ(zarvo_send_live_rtp_data(&empty.video), 0);
    // Holds one empty unit, made directly because nal_unit cannot build length 0.
    Frame only_start_code(H264, std::vector<std::vector<uint8_t>>(1), {4});
    EXPECT_EQ(zarvo_send_live_rtp_data(&only_start_code.video), 0);
    EXPECT_TRUE(capture_.frames.empty());
}

TEST_F(RtpTest, FailedWriteEndsTheFrameAndIsReported) {
    Frame frame(H264, {nal_unit(H264, 20000, 1), nal_unit(H264, 40, 2)}, {4, 4});
    // The first unit needs three fragments. One is stored and the second write fails, so neither
    // the third nor the 40-byte unit may follow.
    capture_.fail_at = 1;  // second fragment of the first unit
    int ret = 0;
    const std::string out = capture_stdout([&] { ret = zarvo_send_live_rtp_data(&frame.video); });
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(count_of(out, "zarvo_rtp_send_to_buf err!"), 1u);
    EXPECT_EQ(capture_.frames.size(), 1u) << "nothing is written after the failure";

    capture_.frames.clear();
    // fail_at is still 1 and the cleared list counts from 0 again, so the cloud path also fails at
    // its second write.
    EXPECT_EQ(zarvo_send_cloud_rtp_data(&frame.video), -1);
    EXPECT_EQ(capture_.frames.size(), 1u);
}

// Playback frames carry their data inline and go over their own connection
// with time stamps from the push's time argument.
TEST(RtpPlayback, InlineFrameGoesOverThePlaybackConnection) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Static storage starts zeroed, so just the fields needed for a plain connection are set here.
    static zarvo_handle conn;
    conn.net.fd = sv[0];
    conn.tls_enabled = 0;

    const std::vector<uint8_t> nal = nal_unit(H265, 9000, 4);
    Frame src(H265, {nal}, {4});
    // The record is the part of the struct before the data member, followed directly by the frame
    // bytes in that member's place.
    std::vector<uint8_t> record(offsetof(VideoFrame, data) + src.data.size());
    std::memcpy(record.data(), &src.video, offsetof(VideoFrame, data));
    std::memcpy(record.data() + offsetof(VideoFrame, data), src.data.data(), src.data.size());
    // The pointer field is not read: the data start where it stands.
    const auto *frame = reinterpret_cast<const VideoFrame *>(record.data());
    const uint32_t time = 123456;
    ASSERT_EQ(zarvo_send_playback_data(frame, time, &conn), 0);
    // Signals end of file to the other end; without it the read loop would block after the last
    // byte. All of the sending is done before any reading, so the frame must stay small enough for
    // the socket's buffer.
    shutdown(sv[0], SHUT_WR);

    std::vector<uint8_t> wire;
    uint8_t buf[4096];
    for (ssize_t n; (n = read(sv[1], buf, sizeof(buf))) > 0;) wire.insert(wire.end(), buf, buf + n);
    Depacketiser dp(H265);
    size_t off = 0, count = 0;
    while (off + 4 <= wire.size()) {
        // A stream socket keeps no frame boundaries, so the length prefixes are used to cut the
        // bytes apart. Ending exactly at the total size shows that nothing is left over.
        const size_t len = be32(wire.data() + off);
        std::vector<uint8_t> f(wire.begin() + static_cast<long>(off), wire.begin() + static_cast<long>(off + 4 + len));
        RtpPacket p;
        ASSERT_TRUE(decode_frame(f, &p));
        EXPECT_EQ(p.package_type, 2u);
        // 123456 * 90 = 11111040 comes from the time argument, while ipcam_time still comes from
        // the frame's pts.
        EXPECT_EQ(p.timestamp, time * 90);
        EXPECT_EQ(p.ipcam_time, kPts / 1000);
        dp.push(p);
        off += 4 + len;
        ++count;
    }
    EXPECT_EQ(off, wire.size());
    // Of 9000 bytes, 8998 remain after the NAL header, sent as 8192 + 806.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(dp.error, "");
    ASSERT_EQ(dp.nals.size(), 1u);
    EXPECT_EQ(dp.nals[0], nal);
    close(sv[0]);
    close(sv[1]);
    // The static handle outlives the test, so it must not keep the number of a closed descriptor.
    conn.net.fd = -1;
}

struct AudioCase {
    uint32_t enc_type;
    int payload_type;  // -1: refused
};

TEST_F(RtpTest, AudioPayloadTypeFollowsTheEncoding) {
    const AudioCase kCases[] = {{0, 8}, {1, 0}, {2, 8}, {3, -1}, {99, -1}};
    std::vector<uint8_t> samples(160, 0xD5);
    for (const AudioCase &c : kCases) {
        SCOPED_TRACE(c.enc_type);
        capture_.frames.clear();
        AudioFrame a{};
        a.enc_type = c.enc_type;
        a.timestamp = 1700000000123ULL;
        a.data_len = static_cast<uint32_t>(samples.size());
        a.data = samples.data();
        int ret = -5;
        const std::string out = capture_stdout([&] { ret = zarvo_send_rtp_audio_data(&a, ZARVO_PKG_LIVE_AUDIO); });
        // An unsupported encoding also returns 0; it is told apart by the message and the empty
        // capture.
        EXPECT_EQ(ret, 0);
        if (c.payload_type < 0) {
            EXPECT_TRUE(capture_.frames.empty());
            EXPECT_EQ(count_of(out, "enc_type not support!"), 1u);
            continue;
        }
        const std::vector<RtpPacket> pkts = packets();
        ASSERT_EQ(pkts.size(), 1u);
        EXPECT_EQ(pkts[0].payload_type, c.payload_type);
        EXPECT_FALSE(pkts[0].marker);
        EXPECT_EQ(pkts[0].ssrc, 10u);
        EXPECT_EQ(pkts[0].version, 2);
        // Audio time is already in milliseconds, so it is scaled by 90 without the division used
        // for video.
        EXPECT_EQ(pkts[0].timestamp, static_cast<uint32_t>(a.timestamp * 90));
        EXPECT_EQ(pkts[0].ipcam_time, a.timestamp);
        EXPECT_EQ(pkts[0].package_type, 1u);
        EXPECT_EQ(pkts[0].payload, samples);
    }
}

TEST_F(RtpTest, OversizedAudioIsDroppedAndUsesUpASequenceNumber) {
    // Sized for the longest case; data_len alone picks how much is sent. With the 12-byte header,
    // 1488 bytes of audio make a packet of 1500.
    std::vector<uint8_t> samples(1489, 0x55);
    AudioFrame a{};
    a.enc_type = 0;
    a.data = samples.data();
    a.data_len = 1488;
    ASSERT_EQ(zarvo_send_rtp_audio_data(&a, ZARVO_PKG_CLOUD_AUDIO), 0);
    a.data_len = 1489;
    const std::string out = capture_stdout([&] { EXPECT_EQ(zarvo_send_rtp_audio_data(&a, ZARVO_PKG_CLOUD_AUDIO), 0); });
    EXPECT_EQ(count_of(out, "audio data length 1489 is too long!"), 1u);
    a.data_len = 10;
    ASSERT_EQ(zarvo_send_rtp_audio_data(&a, ZARVO_PKG_CLOUD_AUDIO), 0);
    EXPECT_EQ(zarvo_send_rtp_audio_data(&a, 2), 0) << "not an audio package type: nothing sent";

    const std::vector<RtpPacket> pkts = packets();
    ASSERT_EQ(pkts.size(), 2u);
    EXPECT_EQ(pkts[0].payload.size(), 1488u);
    EXPECT_EQ(pkts[0].package_type, 3u);
    // The dropped frame took the number between the two, so a receiver sees a gap. If the first
    // packet has 65535, the next one here has 1.
    EXPECT_EQ(pkts[1].seq, static_cast<uint16_t>(pkts[0].seq + 2));
}

// The fixed header byte by byte, for bits and values that sit in every
// byte of its words.
TEST(RtpHeader, FieldsInNetworkOrder) {
    struct HeaderCase {
        bool marker;
        uint8_t payload_type;
        uint16_t seq;
        uint32_t timestamp;
        uint8_t want[12];
    };
    const HeaderCase kCases[] = {
        {false, 0, 0, 0, {0x80, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 10}},
        {true, 96, 0x1234, 0x89ABCDEF, {0x80, 0xE0, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 0, 10}},
        {false, 8, 0xFFFF, 0xFFFFFFFF, {0x80, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 10}},
        {true, 0xFF, 0x00FF, 0x01000000, {0x80, 0xFF, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 10}},
    };
    for (const HeaderCase &c : kCases) {
        // The payload type is widened because a uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << "seq " << c.seq << " pt " << int{c.payload_type});
        uint8_t out[14];
        // Fills the buffer with a value that shows a write beyond the 12 header bytes.
        std::memset(out, 0xEE, sizeof(out));
        zarvo_rtp_write_header(out, c.marker, c.payload_type, c.seq, c.timestamp);
        EXPECT_EQ(0, std::memcmp(out, c.want, 12));
        EXPECT_EQ(out[12], 0xEE) << "wrote past the header";
    }
}

// Audio and video interleaved on the gateway link, each with its own clock,
// and times that change and repeat: every packet carries its own frame's time.
TEST_F(RtpTest, InterleavedAudioAndVideoCarryTheirOwnTimes) {
    const std::vector<uint8_t> nal = nal_unit(H264, 9000, 4);  // two fragments per frame
    std::vector<uint8_t> samples(160, 0xD5);
    // Times repeat, advance and jump back, to 100 for video and 5 for audio, at different rounds.
    // A time kept from an earlier frame or taken from the other stream would show up as a
    // mismatch.
    const uint64_t video_ms[] = {1700000000000ULL, 1700000000000ULL, 1700000000040ULL, 100};
    const uint64_t audio_ms[] = {1700000000020ULL, 1700000000020ULL, 5, 1700000000060ULL};
    for (size_t i = 0; i < 4; ++i) {
        // The extra 999 microseconds must be dropped, not rounded up to the next millisecond.
        Frame frame(H264, {nal}, {4}, video_ms[i] * 1000 + 999);
        ASSERT_EQ(zarvo_send_live_rtp_data(&frame.video), 0);
        AudioFrame a{};
        a.enc_type = 1;
        a.timestamp = audio_ms[i];
        a.data_len = static_cast<uint32_t>(samples.size());
        a.data = samples.data();
        ASSERT_EQ(zarvo_send_rtp_audio_data(&a, ZARVO_PKG_LIVE_AUDIO), 0);
    }
    const std::vector<RtpPacket> pkts = packets();
    ASSERT_EQ(pkts.size(), 12u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        for (size_t k = 0; k < 2; ++k) {
            // Each round gives three packets, two video fragments and then one audio packet, so
            // round i starts at 3 * i.
            const RtpPacket &v = pkts[3 * i + k];
            EXPECT_EQ(v.package_type, ZARVO_PKG_LIVE_VIDEO);
            EXPECT_EQ(v.ipcam_time, video_ms[i]);
            EXPECT_EQ(v.timestamp, static_cast<uint32_t>(video_ms[i] * 90));
        }
        const RtpPacket &a = pkts[3 * i + 2];
        EXPECT_EQ(a.package_type, ZARVO_PKG_LIVE_AUDIO);
        EXPECT_EQ(a.ipcam_time, audio_ms[i]);
        EXPECT_EQ(a.timestamp, static_cast<uint32_t>(audio_ms[i] * 90));
    }
    // Every frame is exactly what protobuf-c packs for its fields.
    for (size_t i = 0; i < capture_.frames.size(); ++i) {
        const std::vector<uint8_t> &f = capture_.frames[i];
        ZARVOMessage *msg = zarvomessage__unpack(nullptr, f.size() - 4, f.data() + 4);
        ASSERT_NE(msg, nullptr);
        // Decoding accepts more than one encoding of the same fields, so the message is packed
        // again and compared byte for byte, after the four-byte length.
        std::vector<uint8_t> repacked(zarvomessage__get_packed_size(msg));
        zarvomessage__pack(msg, repacked.data());
        zarvomessage__free_unpacked(msg, nullptr);
        EXPECT_TRUE(std::equal(repacked.begin(), repacked.end(), f.begin() + 4) && repacked.size() == f.size() - 4)
            << "frame " << i;
    }
}

TEST_F(RtpTest, FailedAudioWriteIsReported) {
    // Refuses the very first write. The zeroed enc_type is a supported encoding, so the packet
    // does get as far as the writer.
    capture_.fail_at = 0;
    std::vector<uint8_t> samples(10, 1);
    AudioFrame a{};
    a.data = samples.data();
    a.data_len = 10;
    int ret = 0;
    const std::string out = capture_stdout([&] { ret = zarvo_send_rtp_audio_data(&a, ZARVO_PKG_LIVE_AUDIO); });
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(count_of(out, "upload_audio_video_data err"), 1u);
}

}  // namespace
