/* Media records the host fills and hands to the library by pointer. Their
 * byte layout is shared with the host: offsets are fixed on the 32-bit
 * target (asserted in the library's armhf build). */
#ifndef ZARVO_MEDIA_H
#define ZARVO_MEDIA_H

#include <stdint.h>
#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

#define ZARVO_MAX_SLICES 5

/* One NAL unit of a video frame: offset of its start code within data and
 * its length including the start code. */
typedef struct VideoSlice {
    uint32_t reserved;
    uint32_t offset;
    uint32_t len;
} VideoSlice;

/* An encoded video frame (100 bytes on the 32-bit target). */
typedef struct VideoFrame {
    uint8_t reserved0[8];
    uint64_t pts;          /* capture time, microseconds since 1970 (UTC) */
    uint32_t payload_type; /* 96 = H.264, 265 = H.265 */
    uint32_t reserved1;
    uint32_t frame_type;   /* NAL type of the frame: 5/7 or 19/32 for key frames, 1 otherwise */
    uint32_t slice_num;    /* valid entries in slices, 0 to 5 */
    VideoSlice slices[ZARVO_MAX_SLICES];
    uint32_t data_len;
    uint8_t *data;         /* Annex-B bytes, start codes included */
} VideoFrame;

/* An encoded audio frame (44 bytes on the 32-bit target). */
typedef struct AudioFrame {
    uint8_t reserved0[8];
    uint32_t enc_type;     /* 0 or 2 = G.711 A-law, 1 = G.711 mu-law */
    uint8_t reserved1[12];
    uint64_t timestamp;    /* capture time in milliseconds */
    uint32_t data_len;     /* at most 1488 bytes are sent */
    uint32_t reserved2;
    uint8_t *data;
} AudioFrame;

/* A JPEG picture with its bytes inline after the 24-byte header. */
typedef struct SnapPicture {
    uint8_t reserved0[8];
    uint64_t pts;          /* capture time, microseconds since 1970 (UTC) */
    uint32_t code_type;    /* 26 = JPEG */
    uint32_t data_len;
    uint8_t data[];
} SnapPicture;

/* One piece of an alarm file (40 bytes on the 32-bit target). */
typedef struct EventFileRecord {
    uint8_t reserved0[8];
    int32_t fileType;         /* 1 = JPEG picture, 0 = MP4 clip */
    uint32_t reserved1;
    uint64_t time;            /* event time in milliseconds */
    uint32_t totalPackets;    /* pieces of the file */
    uint32_t currentPacketNo; /* this piece, from 1 */
    uint32_t data_len;        /* length of this piece */
    uint8_t *data;
} EventFileRecord;

ZARVO_EXTERN_C_END

#endif
