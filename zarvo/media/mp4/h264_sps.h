// Picture size from an H.264 sequence parameter set.
#ifndef ZARVO_MEDIA_MP4_H264_SPS_H
#define ZARVO_MEDIA_MP4_H264_SPS_H

#include <stdint.h>

// sps: the NAL unit from its header byte on (no start code). The displayed
// size: 16 * (pic_width_in_mbs_minus1 + 1) by the map-unit height (doubled
// for field coding), less the frame cropping (the coded size when the
// cropping cannot be read). 0 x 0 and false for an SPS of 4 bytes or less,
// or one that ends before the size fields.
bool h264_sps_picture_size(const uint8_t *sps, uint32_t len, uint32_t *width, uint32_t *height);

#endif
