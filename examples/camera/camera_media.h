/* The example camera's encoder: live and cloud video played from an Annex-B
 * file (H.264 or H.265) in real time, with G.711 A-law audio, fed to the
 * library's media feeders (zarvo_stream.h) from a thread of its own.
 *
 * The library decides what it keeps: live view is streamed while the
 * platform has it switched on, cloud recording while the cloud plans allow
 * it. The clip loops for ever. */
#ifndef CAMERA_MEDIA_H
#define CAMERA_MEDIA_H

#include <stddef.h>
#include <stdint.h>

#include "options.h"
#include "zarvo_media.h"

/* Loads opts->clip (and opts->audio when set) and starts the encoder thread.
 * Does nothing and returns 0 when opts->clip is null. 0, or -1 after
 * printing why the clip cannot be played. Call once, after zarvo_start. */
int camera_stream_start(const camera_options *opts);

/* The clip as recordings (camera_playback.c), once camera_stream_start has
 * loaded it: its frames (0 without a clip), its frame rate, and frame i with
 * time stamp pts in *vf (data pointing into the clip). camera_clip_frame
 * returns 1 when the frame ends its access unit, 0 when more of it follows,
 * -1 for an index out of range. */
size_t camera_clip_frame_count(void);
unsigned camera_clip_fps(void);
int camera_clip_frame(size_t i, uint64_t pts, VideoFrame *vf);

#endif
