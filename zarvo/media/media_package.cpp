// MediaPackage frames written directly, without building protobuf-c
// structures: the envelope is always the same two fields (message_type 3,
// media_package), so only the varint lengths change with the data size.
#include "zarvo/media/media_package.h"

#include <cstring>

#include "zarvo_log.h"

namespace {

// Wire tags: field number << 3 | wire type (0 varint, 2 length-delimited).
constexpr uint8_t TAG_MESSAGE_TYPE = 1 << 3 | 0;
constexpr uint8_t TAG_MEDIA_PACKAGE = 4 << 3 | 2;
constexpr uint8_t TAG_PACKAGE_TYPE = 1 << 3 | 0;
constexpr uint8_t TAG_DATA_SIZE = 2 << 3 | 0;
constexpr uint8_t TAG_DATA = 3 << 3 | 2;
constexpr uint8_t TAG_IPCAM_TIME = 4 << 3 | 0;
constexpr uint8_t MESSAGE_TYPE_MEDIA_PACKAGE = 3;
constexpr uint32_t FRAME_LEN_FIELD = 4;

// Bytes of v as a varint: 7 bits per byte.
inline uint32_t varint_len(uint64_t v) {
    return 1 + static_cast<uint32_t>(63 - __builtin_clzll(v | 1)) / 7;
}

uint8_t *put_varint(uint8_t *p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    return p;
}

uint8_t *put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    return p + 4;
}

// Sizes of one framed message, computed once per message.
struct Layout {
    uint64_t media_package_len;  // encoded MediaPackage
    uint64_t frame_len;          // length field + envelope
};

Layout layout_of(uint32_t package_type, uint32_t data_len, uint64_t time_ms) {
    const uint64_t mp = 1 + varint_len(package_type) + 1 + 2 * varint_len(data_len) + 1 +
                        static_cast<uint64_t>(data_len) + 1 + varint_len(time_ms);
    return {mp, FRAME_LEN_FIELD + 2 + 1 + varint_len(mp) + mp};
}

// Bytes before the data: length field, envelope and MediaPackage field
// headers: at most 4 + 2 + 1 + 10 + 3 * (1 + 5) bytes.
constexpr size_t MAX_LEAD_LEN = 40;
// ipcam_time: its tag and a varint of at most 10 bytes.
constexpr size_t MAX_TRAIL_LEN = 11;

size_t write_lead(uint8_t *buf, const Layout &l, uint32_t package_type, uint32_t data_len) {
    uint8_t *p = put_be32(buf, static_cast<uint32_t>(l.frame_len - FRAME_LEN_FIELD));
    *p++ = TAG_MESSAGE_TYPE;
    *p++ = MESSAGE_TYPE_MEDIA_PACKAGE;
    *p++ = TAG_MEDIA_PACKAGE;
    p = put_varint(p, l.media_package_len);
    *p++ = TAG_PACKAGE_TYPE;
    p = put_varint(p, package_type);
    *p++ = TAG_DATA_SIZE;
    p = put_varint(p, data_len);
    *p++ = TAG_DATA;
    p = put_varint(p, data_len);
    return static_cast<size_t>(p - buf);
}

size_t write_trail(uint8_t *buf, uint64_t time_ms) {
    buf[0] = TAG_IPCAM_TIME;
    return static_cast<size_t>(put_varint(buf + 1, time_ms) - buf);
}

// Writes a message whose size has been checked against the buffer.
void write_frame(uint8_t *buf, const Layout &l, uint32_t package_type, uint64_t time_ms, const uint8_t *head,
                 uint32_t head_len, const uint8_t *body, uint32_t body_len) {
    uint8_t *p = buf + write_lead(buf, l, package_type, head_len + body_len);
    if (head_len > 0) std::memcpy(p, head, head_len);
    p += head_len;
    if (body_len > 0) std::memcpy(p, body, body_len);
    p += body_len;
    write_trail(p, time_ms);
}

uint8_t gs_media_msg_buf[RTP_PLAYBACK_PD_BUF_LEN];
uint8_t gs_playback_msg_buf[RTP_PLAYBACK_PD_BUF_LEN];

zarvo_media_link gs_gateway_link{gs_media_msg_buf, nullptr, nullptr, nullptr};
zarvo_media_link gs_playback_link{gs_playback_msg_buf, nullptr, nullptr, nullptr};

// Messages on the gateway link are written in whole pieces: their bytes are
// gathered here, straight from where they are (the stream buffer's ring copy
// for media), and a piece goes out when it is full. The bytes that do not
// fill the last piece wait for the next message, or for zarvo_media_flush
// (the sender calls it before it writes anything else and before it
// sleeps). A frame's messages then need as many writes (TLS records) as
// their bytes fill pieces, and each byte is copied once on the way.
// Sender thread only.
uint8_t gs_gateway_piece[ZARVO_SEND_PIECE_LEN];
unsigned gs_gateway_piece_len;

// Appends len bytes to the gateway's pieces, writing each piece that fills;
// whole pieces of a long run go out from where they are. No piece goes out
// once the session has ended (link_broken).
int append_in_pieces(zarvo_handle *h, const uint8_t *p, size_t len) {
    while (len > 0) {
        if (gs_gateway_piece_len == 0 && len >= ZARVO_SEND_PIECE_LEN) {
            const size_t whole = len - len % ZARVO_SEND_PIECE_LEN;
            if (zarvo_send_session_data(h, p, static_cast<unsigned>(whole)) != 0) return -1;
            p += whole;
            len -= whole;
            continue;
        }
        const size_t room = ZARVO_SEND_PIECE_LEN - gs_gateway_piece_len;
        const size_t take = len < room ? len : room;
        std::memcpy(gs_gateway_piece + gs_gateway_piece_len, p, take);
        gs_gateway_piece_len += static_cast<unsigned>(take);
        p += take;
        len -= take;
        if (gs_gateway_piece_len == ZARVO_SEND_PIECE_LEN) {
            gs_gateway_piece_len = 0;
            if (zarvo_send_session_data(h, gs_gateway_piece, ZARVO_SEND_PIECE_LEN) != 0) return -1;
        }
    }
    return 0;
}

// The handle a link writes on: its own, or the gateway session's.
zarvo_handle *handle_of(const zarvo_media_link *link) {
    return link->handle != nullptr ? link->handle : zarvo_get_zarvo_handle_addr();
}

// A failed write ends the session: what was gathered for it is dropped.
int gateway_write(zarvo_handle *h, const uint8_t *p, size_t len) {
    if (append_in_pieces(h, p, len) == 0) return 0;
    gs_gateway_piece_len = 0;
    return -1;
}

int gateway_upload(zarvo_handle *h, const Layout &l, uint32_t package_type, uint64_t time_ms, const uint8_t *head,
                   uint32_t head_len, const uint8_t *body, uint32_t body_len) {
    uint8_t lead[MAX_LEAD_LEN];
    uint8_t trail[MAX_TRAIL_LEN];
    const size_t lead_len = write_lead(lead, l, package_type, head_len + body_len);
    const size_t trail_len = write_trail(trail, time_ms);
    if (gateway_write(h, lead, lead_len) != 0 || gateway_write(h, head, head_len) != 0 ||
        gateway_write(h, body, body_len) != 0 || gateway_write(h, trail, trail_len) != 0) {
        return -1;
    }
    return 0;
}

}  // namespace

uint64_t zarvo_media_package_frame_len(uint32_t package_type, uint32_t data_len, uint64_t time_ms) {
    return layout_of(package_type, data_len, time_ms).frame_len;
}

size_t zarvo_media_package_write(uint8_t *buf, size_t cap, uint32_t package_type, uint64_t time_ms,
                                 const uint8_t *head, uint32_t head_len, const uint8_t *body, uint32_t body_len) {
    if (head_len > UINT32_MAX - body_len) return 0;
    const Layout l = layout_of(package_type, head_len + body_len, time_ms);
    if (l.frame_len > cap) return 0;
    write_frame(buf, l, package_type, time_ms, head, head_len, body, body_len);
    return static_cast<size_t>(l.frame_len);
}

int zarvo_media_upload(zarvo_media_link *link, uint32_t package_type, uint64_t time_ms, const uint8_t *head,
                       uint32_t head_len, const uint8_t *body, uint32_t body_len) {
    const bool fits = head_len <= RTP_PLAYBACK_PD_BUF_LEN && body_len <= RTP_PLAYBACK_PD_BUF_LEN;
    const Layout l = layout_of(package_type, fits ? head_len + body_len : 0, time_ms);
    if (!fits || l.frame_len > RTP_PLAYBACK_PD_BUF_LEN) {
        DLOG(DLOG_DEBUG, "buf_len bigger than RTP_PLAYBACK_PD_BUF_LEN %d [%s][%d]\r\n", RTP_PLAYBACK_PD_BUF_LEN);
        return 0;
    }
    if (!zarvo_media_link_ready(link)) return -1;
    int ret;
    if (link == &gs_gateway_link && link->writer == nullptr) {
        ret = gateway_upload(handle_of(link), l, package_type, time_ms, head, head_len, body, body_len);
    } else {
        write_frame(link->buf, l, package_type, time_ms, head, head_len, body, body_len);
        ret = zarvo_media_link_write(link, link->buf, static_cast<unsigned>(l.frame_len));
    }
    if (ret != 0) {
        DLOG(DLOG_ERROR, "zarvo_send_data err [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

int zarvo_media_flush(void) {
    if (gs_gateway_piece_len == 0) return 0;
    const unsigned len = gs_gateway_piece_len;
    gs_gateway_piece_len = 0;
    if (zarvo_send_session_data(handle_of(&gs_gateway_link), gs_gateway_piece, len) != 0) {
        DLOG(DLOG_ERROR, "zarvo_send_data err [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

bool zarvo_media_link_ready(const zarvo_media_link *link) {
    return link->writer != nullptr || handle_of(link) != nullptr;
}

int zarvo_media_link_write(zarvo_media_link *link, const uint8_t *frame, unsigned len) {
    if (link->writer != nullptr) return link->writer(link->writer_ctx, frame, len);
    zarvo_handle *handle = handle_of(link);
    if (handle == nullptr) return -1;
    if (link == &gs_gateway_link) return gateway_write(handle, frame, len);
    return zarvo_send_data(handle, frame, len);
}

void zarvo_media_drop_pending(void) { gs_gateway_piece_len = 0; }

zarvo_media_link *zarvo_media_gateway_link(void) { return &gs_gateway_link; }

void zarvo_media_set_gateway_writer(zarvo_media_writer writer, void *ctx) {
    gs_gateway_link.writer = writer;
    gs_gateway_link.writer_ctx = ctx;
}

zarvo_media_link *zarvo_media_playback_link(zarvo_handle *connection) {
    gs_playback_link.handle = connection;
    return &gs_playback_link;
}

int upload_audio_video_data(const uint8_t *data, uint32_t len, uint32_t package_type, uint64_t time_ms) {
    return zarvo_media_upload(&gs_gateway_link, package_type, time_ms, data, len, nullptr, 0);
}

int upload_audio_video_data_playback(const uint8_t *data, uint32_t len, uint32_t package_type, uint64_t time_ms,
                                     zarvo_handle *connection) {
    if (connection == nullptr) return -1;
    return zarvo_media_upload(zarvo_media_playback_link(connection), package_type, time_ms, data, len, nullptr, 0);
}
