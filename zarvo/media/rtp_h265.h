// H.265 payload headers: single NAL unit packets and fragmentation units.
#ifndef ZARVO_MEDIA_RTP_H265_H
#define ZARVO_MEDIA_RTP_H265_H

#include "zarvo/media/rtp.h"

extern const zarvo_rtp_codec zarvo_rtp_h265;

#endif
