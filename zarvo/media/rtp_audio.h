// G.711 audio as RTP packets, one packet per AudioFrame: a 12-byte header
// (payload type 0 for mu-law, 8 for A-law, marker 0, SSRC 10) and the
// samples, framed around a single copy of the samples. Sender thread only.
#ifndef ZARVO_MEDIA_RTP_AUDIO_H
#define ZARVO_MEDIA_RTP_AUDIO_H

#include <stdint.h>

#include "zarvo_export.h"
#include "zarvo_media.h"

// Largest RTP audio packet, and the samples that fit behind its header.
#define ZARVO_RTP_AUDIO_PKT_LEN 1500
#define ZARVO_RTP_AUDIO_MAX_DATA (ZARVO_RTP_AUDIO_PKT_LEN - 12)

extern "C" {

// package_type 1 (live, live counter) or 3 (cloud, cloud counter); any
// other type sends nothing and gives 0. Otherwise as zarvo_rtp_audio_send.
ZARVO_API int zarvo_send_rtp_audio_data(const AudioFrame *copy, uint32_t package_type);

// Sends one audio frame numbered from *seq. 0 also when the frame is refused
// (no data behind data_len or unknown enc_type: no sequence number used; more than
// ZARVO_RTP_AUDIO_MAX_DATA bytes: the number is used up); -1 when the write
// failed or frame is null.
ZARVO_API int zarvo_rtp_audio_send(const AudioFrame *frame, uint16_t *seq, uint32_t package_type);

}  // extern "C"

#endif
