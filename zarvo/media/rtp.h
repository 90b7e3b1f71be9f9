// RTP packets of video: the fixed header, one walk over a frame's slice table
// that turns each slice into a NAL unit descriptor, and the packetiser shared
// by both codecs (single NAL unit packets up to ZARVO_RTP_MAX_PAYLOAD bytes,
// fragmentation units above). The codec pieces (rtp_h264, rtp_h265) say only
// how the NAL header is read and how a packet's payload headers are built.
//
// Every packet is framed by zarvo_media_upload around a single copy of its
// payload; there is no intermediate RTP buffer. Live and cloud video run on
// the sender thread only, playback on the host's playback thread only; each
// path has its own sequence counter and message buffer.
#ifndef ZARVO_MEDIA_RTP_H
#define ZARVO_MEDIA_RTP_H

#include <stdint.h>

#include "zarvo/handle.h"
#include "zarvo/media/media_package.h"
#include "zarvo_export.h"
#include "zarvo_media.h"

#define ZARVO_RTP_HEADER_LEN 12
// Largest NAL unit sent as one packet, and largest fragment payload.
#define ZARVO_RTP_MAX_PAYLOAD 8192
#define ZARVO_RTP_SSRC 10
#define ZARVO_RTP_VERSION 2
#define ZARVO_RTP_VIDEO_PT 96
// Bytes of payload headers in front of a fragment's payload, at most.
#define ZARVO_RTP_MAX_FU_HEADER 3

// payload_type of VideoFrame.
#define ZARVO_PAYLOAD_H264 96
#define ZARVO_PAYLOAD_H265 265

// One NAL unit of a frame as the packetiser sees it.
struct zarvo_nal {
    uint32_t start_code_len;  // 3 or 4
    uint32_t nal_len;         // without start code, with the NAL header
    uint8_t forbidden;        // H.264 only
    uint8_t nri;              // H.264 only
    uint8_t type;             // H.264: low 5 bits; H.265: bits 1 to 6 of the first byte
    const uint8_t *nal;       // the NAL header byte
    uint32_t payload_type;    // of the frame: 96 or 265
    uint32_t rtp_time;        // 90 kHz time stamp
    uint64_t time_ms;         // ipcam_time of every packet
};

// What differs between H.264 and H.265 packets.
struct zarvo_rtp_codec {
    uint32_t nal_header_len;  // bytes of the NAL header (1 or 2)
    uint32_t fu_header_len;   // payload header bytes in front of each fragment
    // Fills forbidden, nri and type from nal->nal (nal_len >= nal_header_len).
    void (*read_header)(zarvo_nal *nal);
    // Writes the bytes a single NAL unit packet puts in front of the rest of
    // the NAL unit; returns how many leading NAL bytes they replace.
    uint32_t (*single_head)(const zarvo_nal *nal, uint8_t *out);
    // Writes the fu_header_len payload header bytes of one fragment.
    void (*fu_head)(const zarvo_nal *nal, bool start, bool end, uint8_t *out);
};

// The codec of a frame's payload_type, or nullptr.
const zarvo_rtp_codec *zarvo_rtp_codec_of(uint32_t payload_type);

// Writes the 12-byte RTP fixed header (version 2, no padding, extension or
// CSRC, SSRC 10).
void zarvo_rtp_write_header(uint8_t *out, bool marker, uint8_t payload_type, uint16_t seq, uint32_t timestamp);

// Reads slice index of frame, whose data are at data, into *nal. 0; -1 when
// the slice does not start with 00 00 01 or 00 00 00 01 (or is shorter than
// its start code). The slice must lie inside data_len (checked by the caller).
int zarvo_rtp_read_slice(const VideoFrame *frame, const uint8_t *data, uint32_t index, zarvo_nal *nal);

// Sends one NAL unit as RTP packets of package_type over link, numbering
// them from *seq. 0, or the first upload error (which ends the NAL unit).
// NAL units of another payload type send nothing and give 0.
int zarvo_rtp_send_to_buf(const zarvo_nal *nal, uint16_t *seq, uint32_t package_type, zarvo_media_link *link);

// Video frames refused by the packetiser for a slice table outside the
// frame's data, since the library was loaded.
uint32_t zarvo_get_rtp_bad_frame_cnt(void);

extern "C" {

// Live video frame (data in the stream buffer's ring copy) to the gateway.
// 0; -1 for a bad start code (the rest of the frame is not sent) and when a
// write to the link failed. Sender thread only.
ZARVO_API int zarvo_send_live_rtp_data(const VideoFrame *frame);
// Cloud-recording video, as the live sender with package type 4.
ZARVO_API int zarvo_send_cloud_rtp_data(const VideoFrame *frame);
// A playback frame whose data follow its fixed part inline, over the
// playback connection; RTP time stamps are 90 x time. 0 or the first error.
// Playback thread only.
ZARVO_API int zarvo_send_playback_data(const VideoFrame *frame_with_inline_data, uint32_t time,
                                       zarvo_handle *connection);

}  // extern "C"

#endif
