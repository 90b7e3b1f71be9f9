// Live video from the host to the gateway: frames with their slice tables
// go into the live stream buffer, the media pump takes them out and the RTP
// packetiser writes them on a captured gateway link. Input: frames, each a
// codec byte, a key-frame flag, a channel, a slice count, and per slice a
// start code and a NAL unit; a table mode byte may replace the table with
// raw offsets and lengths. Oracle: a checking model of the buffer (slice
// table inside the data, the key-frame gate, the channel) says which frames
// are sent; a depacketiser written from RFC 6184 and RFC 7798 rebuilds every
// NAL unit of a sent frame from its packets, in order, up to the first slice
// without a start code (a start code without a whole NAL header carries
// none); sequence numbers run on without a gap, every packet
// of a frame carries its time stamp, and the last packet of each NAL unit
// the marker.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zarvo/frame.h"
#include "zarvo/media/media_package.h"
#include "zarvo/media/media_pump.h"
#include "zarvo/media/rtp.h"
#include "zarvo/media/stream_buf.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRingLen = 1 << 20;
constexpr uint32_t H264 = 96, H265 = 265;

std::vector<Bytes> gs_written;

int capture(void *, const uint8_t *frame, unsigned len) {
    gs_written.emplace_back(frame, frame + len);
    return 0;
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Packet {
    bool marker;
    uint16_t seq;
    uint32_t timestamp;
    Bytes payload;
};

Packet decode(const Bytes &f) {
    FUZZ_CHECK(f.size() >= 4 && be32(f.data()) == f.size() - 4);
    ZARVOMessage *m = zarvo_frame_unpack(f.data() + 4, f.size() - 4);
    FUZZ_CHECK(m != nullptr && zarvo_frame_message_type(m) == ZARVOMESSAGE__MESSAGE_TYPE__MediaPackage);
    const MediaPackage *mp = m->media_package;
    FUZZ_CHECK(mp != nullptr && mp->package_type == ZARVO_PKG_LIVE_VIDEO && mp->data.len >= 12);
    const uint8_t *d = mp->data.data;
    FUZZ_CHECK(d[0] == 0x80 && (d[1] & 0x7F) == 96 && be32(d + 8) == 10);
    Packet p{(d[1] & 0x80) != 0, static_cast<uint16_t>(d[2] << 8 | d[3]), be32(d + 4), Bytes(d + 12, d + mp->data.len)};
    zarvomessage__free_unpacked(m, nullptr);
    return p;
}

// Rebuilds NAL units from single NAL unit packets and fragmentation units.
std::vector<Bytes> depacketise(uint32_t codec, const std::vector<Packet> &packets) {
    std::vector<Bytes> nals;
    Bytes partial;
    bool in_fu = false;
    for (const Packet &p : packets) {
        FUZZ_CHECK(!p.payload.empty());
        const uint8_t *d = p.payload.data();
        const size_t n = p.payload.size();
        const unsigned type = codec == H264 ? (d[0] & 0x1F) : ((d[0] >> 1) & 0x3F);
        const bool fu = codec == H264 ? type == 28 : type == 49;
        if (!fu) {
            FUZZ_CHECK(!in_fu && p.marker);
            nals.emplace_back(d, d + n);
            continue;
        }
        const size_t hdr = codec == H264 ? 2 : 3;
        FUZZ_CHECK(n > hdr);
        const uint8_t fu_header = d[hdr - 1];
        const bool s = (fu_header & 0x80) != 0, e = (fu_header & 0x40) != 0;
        FUZZ_CHECK(!(s && e));
        if (s) {
            FUZZ_CHECK(!in_fu);
            in_fu = true;
            partial.clear();
            if (codec == H264) {
                partial.push_back(static_cast<uint8_t>((d[0] & 0xE0) | (fu_header & 0x1F)));
            } else {
                partial.push_back(static_cast<uint8_t>((d[0] & 0x81) | (fu_header & 0x3F) << 1));
                partial.push_back(d[1]);
            }
        } else {
            FUZZ_CHECK(in_fu);
        }
        FUZZ_CHECK(p.marker == e);
        partial.insert(partial.end(), d + hdr, d + n);
        if (e) {
            nals.push_back(partial);
            in_fu = false;
        }
    }
    FUZZ_CHECK(!in_fu);
    return nals;
}

// NAL units a receiver must get from a frame: each slice's bytes after its
// start code, up to the first slice without one.
std::vector<Bytes> expected_nals(const VideoFrame &f) {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < f.slice_num; ++i) {
        const uint8_t *p = f.data + f.slices[i].offset;
        const uint32_t len = f.slices[i].len;
        uint32_t sc = 0;
        if (len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) sc = 3;
        else if (len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) sc = 4;
        if (sc == 0) break;
        // A start code with less than a NAL header behind it is skipped.
        if (len - sc < (f.payload_type == H265 ? 2u : 1u)) continue;
        out.emplace_back(p + sc, p + len);
    }
    return out;
}

bool table_inside(const VideoFrame &f) {
    if (f.slice_num > ZARVO_MAX_SLICES) return false;
    for (uint32_t i = 0; i < f.slice_num; ++i)
        if (f.slices[i].offset > f.data_len || f.slices[i].len > f.data_len - f.slices[i].offset) return false;
    return true;
}

// The buffer's key-frame gate, as the model sees it.
bool gs_gate_open = false;
int gs_chn = 0;
bool gs_have_seq = false;
uint16_t gs_next_seq = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    FUZZ_CHECK(zarvo_stream_buf_module_init(kRingLen, 100) == 0);
    zarvo_media_set_gateway_writer(capture, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zarvo_fuzz::Reader in(data, size);
    while (in.left() > 0) {
        const uint8_t codec_byte = in.u8();
        const uint32_t codec = codec_byte % 4 == 0 ? H264 : codec_byte % 4 == 1 ? H265 : codec_byte % 4 == 2 ? H264 : in.u32();
        const bool key = in.flag();
        const int chn = in.u8() % 2;
        const uint32_t slices = in.u8() % 8;
        VideoFrame f{};
        f.payload_type = codec;
        f.frame_type = key ? (codec == H265 ? 19 : 5) : 1;
        f.pts = 1700000000123456ULL + in.u32();
        Bytes bytes;
        for (uint32_t i = 0; i < slices && i < ZARVO_MAX_SLICES; ++i) {
            const uint8_t sc = in.u8();
            const uint32_t off = static_cast<uint32_t>(bytes.size());
            if (sc % 4 == 0) bytes.insert(bytes.end(), {0, 0, 0, 1});
            else if (sc % 4 != 3) bytes.insert(bytes.end(), {0, 0, 1});
            else bytes.push_back(sc);  // no start code
            const uint32_t nal_len = in.u16() % 10000;  // above 8192 bytes: fragments
            // An encoder's NAL header: forbidden bit clear, and no type the
            // RTP payload formats use for their own packets (H.264 24 to 31,
            // H.265 48 to 63).
            const uint8_t raw = in.u8();
            const uint8_t head = codec == H265 ? static_cast<uint8_t>((raw % 48) << 1)
                                               : static_cast<uint8_t>((raw & 0x60) | (1 + raw % 23));
            for (uint32_t k = 0; k < nal_len; ++k) bytes.push_back(static_cast<uint8_t>(k == 0 ? head : k * 31 + i));
            f.slices[i] = {0, off, static_cast<uint32_t>(bytes.size() - off)};
        }
        f.slice_num = slices;
        if (in.u8() == 0xAB) {  // a raw table
            for (uint32_t i = 0; i < ZARVO_MAX_SLICES; ++i) f.slices[i] = {0, in.u32() % 40000, in.u32() % 40000};
        }
        f.data_len = static_cast<uint32_t>(bytes.size());
        f.data = bytes.empty() ? nullptr : bytes.data();
        if (f.data == nullptr) {
            bytes.push_back(0);
            f.data = bytes.data();
        }

        // The model's verdict.
        const bool inside = table_inside(f);
        bool sent = false;
        if (!inside) {
            gs_gate_open = false;
        } else if (gs_gate_open && chn == gs_chn) {
            sent = true;
        } else if (key && (codec == H264 || codec == H265)) {  // an IDR frame of a known codec
            sent = true;
            gs_gate_open = true;
            gs_chn = chn;
        }

        StreamPktDesc desc{SUB_USING_VIDEO, &f};
        const int ret = zarvo_cache_stream(ZARVO_STREAM_BUF_LIVE, chn, &desc);
        FUZZ_CHECK(ret == (inside ? 0 : -1));
        gs_written.clear();
        zarvo_send_stream();
        FUZZ_CHECK(zarvo_get_cache_stream_pkt(ZARVO_STREAM_BUF_LIVE) == nullptr);  // one frame in, one out

        if (!sent || (codec != H264 && codec != H265)) {
            FUZZ_CHECK(gs_written.empty());
            continue;
        }
        std::vector<Packet> packets;
        for (const Bytes &w : gs_written) packets.push_back(decode(w));
        for (const Packet &p : packets) {
            if (gs_have_seq) FUZZ_CHECK(p.seq == gs_next_seq);
            gs_have_seq = true;
            gs_next_seq = static_cast<uint16_t>(p.seq + 1);
            FUZZ_CHECK(p.timestamp == static_cast<uint32_t>(f.pts / 1000 * 90));
        }
        const std::vector<Bytes> got = depacketise(codec, packets), want = expected_nals(f);
        if (got != want) {
            std::fprintf(stderr, "codec %u slices %u: got %zu NAL units, want %zu\n", codec, f.slice_num, got.size(), want.size());
            for (size_t i = 0; i < got.size() || i < want.size(); ++i)
                std::fprintf(stderr, "  %zu: got %zu want %zu\n", i, i < got.size() ? got[i].size() : 0, i < want.size() ? want[i].size() : 0);
        }
        FUZZ_CHECK(got == want);
    }
    return 0;
}
