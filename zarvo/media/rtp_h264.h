// H.264 payload headers: single NAL unit packets and FU-A fragments.
#ifndef ZARVO_MEDIA_RTP_H264_H
#define ZARVO_MEDIA_RTP_H264_H

#include "zarvo/media/rtp.h"

extern const zarvo_rtp_codec zarvo_rtp_h264;

#endif
