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

// Lengths in a framed message are below 2^14 (the bound is
// RTP_PLAYBACK_PD_BUF_LEN), so their varints are one or two bytes; the
// general loop is for the time and for frames written with a larger cap.
constexpr uint64_t VARINT_1 = 1u << 7;
constexpr uint64_t VARINT_2 = 1u << 14;

// Bytes of v as a varint: 7 bits per byte.
inline uint32_t varint_len(uint64_t v) {
    if (v < VARINT_1) return 1;
    if (v < VARINT_2) return 2;
    return 1 + static_cast<uint32_t>(63 - __builtin_clzll(v)) / 7;
}

uint8_t *put_varint_long(uint8_t *p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    return p;
}

inline uint8_t *put_varint(uint8_t *p, uint64_t v) {
    if (v < VARINT_1) {
        p[0] = static_cast<uint8_t>(v);
        return p + 1;
    }
    if (v < VARINT_2) {
        p[0] = static_cast<uint8_t>(v | 0x80);
        p[1] = static_cast<uint8_t>(v >> 7);
        return p + 2;
    }
    return put_varint_long(p, v);
}

inline uint8_t *put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    return p + 4;
}

// Copies n <= 16 bytes with at most two overlapping loads and stores of one
// width: the heads and time fields are a dozen bytes, where a call of
// memcpy costs more than the copy.
constexpr uint32_t SHORT_COPY_MAX = 16;

template <typename Word>
inline void copy_ends(uint8_t *d, const uint8_t *s, size_t n) {
    Word a, b;
    std::memcpy(&a, s, sizeof(Word));
    std::memcpy(&b, s + n - sizeof(Word), sizeof(Word));
    std::memcpy(d, &a, sizeof(Word));
    std::memcpy(d + n - sizeof(Word), &b, sizeof(Word));
}

inline uint8_t *copy_short(uint8_t *d, const uint8_t *s, size_t n) {
    if (n >= 8) {
        copy_ends<uint64_t>(d, s, n);
    } else if (n >= 4) {
        copy_ends<uint32_t>(d, s, n);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
    return d + n;
}

// Any length: short ones inline, the rest with memcpy.
inline uint8_t *copy_bytes(uint8_t *d, const uint8_t *s, size_t n) {
    if (n <= SHORT_COPY_MAX) return copy_short(d, s, n);
    std::memcpy(d, s, n);
    return d + n;
}

using TimeField = zarvo_media_time_field;

void encode_time_field(TimeField *t, uint64_t time_ms) {
    t->bytes[0] = TAG_IPCAM_TIME;
    t->len = static_cast<uint8_t>(put_varint(t->bytes + 1, time_ms) - t->bytes);
    t->time_ms = time_ms;
}

// The link's time field for time_ms, encoded again only when the time
// changed since its last message.
inline const TimeField &time_field_of(zarvo_media_link *link, uint64_t time_ms) {
    if (link->time.time_ms != time_ms || link->time.len == 0) encode_time_field(&link->time, time_ms);
    return link->time;
}

// Sizes of one framed message, computed once per message.
struct Layout {
    uint64_t media_package_len;  // encoded MediaPackage
    uint64_t frame_len;          // length field + envelope
};

Layout layout_of(uint32_t package_type, uint32_t data_len, uint32_t time_field_len) {
    const uint64_t mp = 1 + varint_len(package_type) + 1 + 2 * varint_len(data_len) + 1 +
                        static_cast<uint64_t>(data_len) + time_field_len;
    return {mp, FRAME_LEN_FIELD + 2 + 1 + varint_len(mp) + mp};
}

// Bytes before the data: length field, envelope and MediaPackage field
// headers: at most 4 + 2 + 1 + 10 + 3 * (1 + 5) bytes.
constexpr size_t MAX_LEAD_LEN = 40;

uint8_t *write_lead(uint8_t *p, const Layout &l, uint32_t package_type, uint32_t data_len) {
    p = put_be32(p, static_cast<uint32_t>(l.frame_len - FRAME_LEN_FIELD));
    p[0] = TAG_MESSAGE_TYPE;
    p[1] = MESSAGE_TYPE_MEDIA_PACKAGE;
    p[2] = TAG_MEDIA_PACKAGE;
    p = put_varint(p + 3, l.media_package_len);
    *p++ = TAG_PACKAGE_TYPE;
    p = put_varint(p, package_type);
    *p++ = TAG_DATA_SIZE;
    p = put_varint(p, data_len);
    *p++ = TAG_DATA;
    return put_varint(p, data_len);
}

// Writes a message whose size has been checked against the buffer.
void write_frame(uint8_t *buf, const Layout &l, uint32_t package_type, const TimeField &time, const uint8_t *head,
                 uint32_t head_len, const uint8_t *body, uint32_t body_len) {
    uint8_t *p = write_lead(buf, l, package_type, head_len + body_len);
    p = copy_bytes(p, head, head_len);
    if (body_len > 0) std::memcpy(p, body, body_len);
    copy_short(p + body_len, time.bytes, time.len);
}

uint8_t gs_media_msg_buf[RTP_PLAYBACK_PD_BUF_LEN];
uint8_t gs_playback_msg_buf[RTP_PLAYBACK_PD_BUF_LEN];

zarvo_media_link gs_gateway_link{gs_media_msg_buf, nullptr, nullptr, nullptr, {}};
zarvo_media_link gs_playback_link{gs_playback_msg_buf, nullptr, nullptr, nullptr, {}};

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

// Appends at most SHORT_COPY_MAX bytes: copied inline while they leave room
// in the piece, otherwise gathered like the rest.
inline int append_short(zarvo_handle *h, const uint8_t *p, size_t len) {
    if (len >= ZARVO_SEND_PIECE_LEN - gs_gateway_piece_len) return append_in_pieces(h, p, len);
    copy_short(gs_gateway_piece + gs_gateway_piece_len, p, len);
    gs_gateway_piece_len += static_cast<unsigned>(len);
    return 0;
}

int append_message(zarvo_handle *h, const Layout &l, uint32_t package_type, const TimeField &time,
                   const uint8_t *head, uint32_t head_len, const uint8_t *body, uint32_t body_len) {
    // The lead is encoded in place while the piece has room for the longest
    // one (it then cannot fill the piece).
    if (ZARVO_SEND_PIECE_LEN - gs_gateway_piece_len > MAX_LEAD_LEN) {
        const uint8_t *end = write_lead(gs_gateway_piece + gs_gateway_piece_len, l, package_type, head_len + body_len);
        gs_gateway_piece_len = static_cast<unsigned>(end - gs_gateway_piece);
    } else {
        uint8_t lead[MAX_LEAD_LEN];
        const uint8_t *end = write_lead(lead, l, package_type, head_len + body_len);
        if (append_in_pieces(h, lead, static_cast<size_t>(end - lead)) != 0) return -1;
    }
    const int head_ret =
        head_len <= SHORT_COPY_MAX ? append_short(h, head, head_len) : append_in_pieces(h, head, head_len);
    if (head_ret != 0 || append_in_pieces(h, body, body_len) != 0) return -1;
    return append_short(h, time.bytes, time.len);
}

int gateway_upload(zarvo_handle *h, const Layout &l, uint32_t package_type, const TimeField &time,
                   const uint8_t *head, uint32_t head_len, const uint8_t *body, uint32_t body_len) {
    if (append_message(h, l, package_type, time, head, head_len, body, body_len) == 0) return 0;
    gs_gateway_piece_len = 0;
    return -1;
}

}  // namespace

uint64_t zarvo_media_package_frame_len(uint32_t package_type, uint32_t data_len, uint64_t time_ms) {
    return layout_of(package_type, data_len, 1 + varint_len(time_ms)).frame_len;
}

size_t zarvo_media_package_write(uint8_t *buf, size_t cap, uint32_t package_type, uint64_t time_ms,
                                 const uint8_t *head, uint32_t head_len, const uint8_t *body, uint32_t body_len) {
    if (head_len > UINT32_MAX - body_len) return 0;
    TimeField time;
    encode_time_field(&time, time_ms);
    const Layout l = layout_of(package_type, head_len + body_len, time.len);
    if (l.frame_len > cap) return 0;
    write_frame(buf, l, package_type, time, head, head_len, body, body_len);
    return static_cast<size_t>(l.frame_len);
}

int zarvo_media_upload(zarvo_media_link *link, uint32_t package_type, uint64_t time_ms, const uint8_t *head,
                       uint32_t head_len, const uint8_t *body, uint32_t body_len) {
    const bool fits = head_len <= RTP_PLAYBACK_PD_BUF_LEN && body_len <= RTP_PLAYBACK_PD_BUF_LEN;
    const TimeField &time = time_field_of(link, time_ms);
    const Layout l = layout_of(package_type, fits ? head_len + body_len : 0, time.len);
    if (!fits || l.frame_len > RTP_PLAYBACK_PD_BUF_LEN) {
        DLOG(DLOG_DEBUG, "buf_len bigger than RTP_PLAYBACK_PD_BUF_LEN %d [%s][%d]\r\n", RTP_PLAYBACK_PD_BUF_LEN);
        return 0;
    }
    int ret;
    bool session_ended = false;
    if (link->writer != nullptr) {
        write_frame(link->buf, l, package_type, time, head, head_len, body, body_len);
        ret = link->writer(link->writer_ctx, link->buf, static_cast<unsigned>(l.frame_len));
    } else {
        zarvo_handle *h = handle_of(link);
        if (h == nullptr) return -1;
        if (link == &gs_gateway_link) {
            ret = gateway_upload(h, l, package_type, time, head, head_len, body, body_len);
        } else {
            write_frame(link->buf, l, package_type, time, head, head_len, body, body_len);
            ret = zarvo_send_data(h, link->buf, static_cast<unsigned>(l.frame_len));
        }
        session_ended = ret != 0 && h->link_broken != 0;
    }
    if (ret != 0) {
        // A write cut short because the session had already ended is no
        // write failure.
        if (!session_ended) DLOG(DLOG_ERROR, "zarvo_send_data err [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

int zarvo_media_flush(void) {
    if (gs_gateway_piece_len == 0) return 0;
    const unsigned len = gs_gateway_piece_len;
    gs_gateway_piece_len = 0;
    zarvo_handle *h = handle_of(&gs_gateway_link);
    if (zarvo_send_session_data(h, gs_gateway_piece, len) != 0) {
        if (h->link_broken == 0) DLOG(DLOG_ERROR, "zarvo_send_data err [%s][%d]\r\n");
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
