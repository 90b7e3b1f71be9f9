// Framing of media for the gateway: a 4-byte big-endian length, then a
// ZARVOMessage of type MediaPackage whose only sub-message carries one RTP
// packet, a picture, or nothing (a section mark).
//
// The frame is written straight into a message buffer (on the gateway link
// without a writer: into the piece being gathered for the link): length,
// envelope and MediaPackage field headers, then the data as a short head
// (RTP and fragment headers) and a body (the payload, read from the stream
// buffer's ring copy) copied once, then ipcam_time. The bytes are exactly those that
// protobuf-c packs for the same message (fields in number order, ipcam_time
// always present).
//
// A link is one destination with its own message buffer, used by one thread
// only: the gateway link by the sender thread, a playback link by the host's
// playback thread. Nothing here allocates.
#ifndef ZARVO_MEDIA_MEDIA_PACKAGE_H
#define ZARVO_MEDIA_MEDIA_PACKAGE_H

#include <stddef.h>
#include <stdint.h>

#include "zarvo/handle.h"

// Bound of one framed media message (length field included).
#define RTP_PLAYBACK_PD_BUF_LEN 10240

// package_type of MediaPackage.
enum : uint32_t {
    ZARVO_PKG_SECTION = 0,
    ZARVO_PKG_LIVE_AUDIO = 1,
    ZARVO_PKG_LIVE_VIDEO = 2,  // also playback video
    ZARVO_PKG_CLOUD_AUDIO = 3,
    ZARVO_PKG_CLOUD_VIDEO = 4,
    ZARVO_PKG_CLOUD_PICTURE = 5,
};

// Replaces the link's write (tests and benchmarks): gets the whole frame and
// returns 0 when it was written.
typedef int (*zarvo_media_writer)(void *ctx, const uint8_t *frame, unsigned len);

// Bytes of the encoded ipcam_time field at most: its tag and a 10-byte varint.
#define ZARVO_MEDIA_TIME_FIELD_LEN 11

// The encoded ipcam_time field of a link's last message. The packets of one
// frame share their time, so the field is encoded again only when it changes.
struct zarvo_media_time_field {
    uint64_t time_ms;
    uint8_t len;  // 0: nothing encoded yet
    uint8_t bytes[ZARVO_MEDIA_TIME_FIELD_LEN];
};

struct zarvo_media_link {
    uint8_t *buf;               // RTP_PLAYBACK_PD_BUF_LEN bytes
    zarvo_handle *handle;       // nullptr: the gateway handle
    zarvo_media_writer writer;  // nullptr: zarvo_send_data on the handle
    void *writer_ctx;
    zarvo_media_time_field time;
};

// Frame length (4-byte length included) of a MediaPackage with data_len
// bytes of data.
uint64_t zarvo_media_package_frame_len(uint32_t package_type, uint32_t data_len, uint64_t time_ms);

// Writes the framed message whose data is head followed by body into buf.
// Returns the frame length, or 0 (nothing written) when it exceeds cap.
size_t zarvo_media_package_write(uint8_t *buf, size_t cap, uint32_t package_type, uint64_t time_ms,
                                 const uint8_t *head, uint32_t head_len, const uint8_t *body, uint32_t body_len);

// Frames head + body in the link's buffer and writes it. 0 when written and
// also when the message is above RTP_PLAYBACK_PD_BUF_LEN (dropped with a
// debug line); -1 without a handle or when the write failed.
int zarvo_media_upload(zarvo_media_link *link, uint32_t package_type, uint64_t time_ms, const uint8_t *head,
                       uint32_t head_len, const uint8_t *body, uint32_t body_len);

// Whether link has somewhere to write: a writer or a handle.
bool zarvo_media_link_ready(const zarvo_media_link *link);

// Writes a framed message of len bytes (anywhere, not only the link's
// buffer) through the link's writer or on its handle. 0, or non-zero when
// there is no handle or the write failed (not logged). On the gateway link
// without a writer the bytes go out in whole ZARVO_SEND_PIECE_LEN pieces; the
// last ones wait for the next message or for zarvo_media_flush.
int zarvo_media_link_write(zarvo_media_link *link, const uint8_t *frame, unsigned len);

// The sender thread's link to the gateway.
zarvo_media_link *zarvo_media_gateway_link(void);

// Writes the gateway link's waiting bytes (sender thread, before anything
// else is written on the link and before it waits). 0, or -1 when the write
// failed (the bytes are dropped either way).
int zarvo_media_flush(void);

// Drops the gateway link's waiting bytes unwritten (the session they belong
// to has ended).
void zarvo_media_drop_pending(void);

// Sets (or with nullptr removes) the writer of the gateway link. Only while
// the sender thread is not sending media.
void zarvo_media_set_gateway_writer(zarvo_media_writer writer, void *ctx);

// One MediaPackage of len bytes of data to the gateway (sender thread only).
// Results as zarvo_media_upload.
int upload_audio_video_data(const uint8_t *data, uint32_t len, uint32_t package_type, uint64_t time_ms);
// The same over a playback connection with the playback path's own buffer
// (playback thread only).
int upload_audio_video_data_playback(const uint8_t *data, uint32_t len, uint32_t package_type, uint64_t time_ms,
                                     zarvo_handle *connection);

// The playback path's link, bound to connection for the next uploads.
zarvo_media_link *zarvo_media_playback_link(zarvo_handle *connection);

#endif
