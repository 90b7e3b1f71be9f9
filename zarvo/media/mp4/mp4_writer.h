// The MP4 writer: one H.264 track written sample by sample into an mdat box,
// the index (moov) written at the end from the in-memory sample table.
#ifndef ZARVO_MEDIA_MP4_MP4_WRITER_H
#define ZARVO_MEDIA_MP4_MP4_WRITER_H

#include "zarvo_mp4.h"

#endif
