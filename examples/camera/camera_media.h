/* The example camera's encoder: live and cloud video played from an Annex-B
 * file (H.264 or H.265) in real time, with G.711 A-law audio, fed to the
 * library's media feeders (zarvo_stream.h) from a thread of its own.
 *
 * The library decides what it keeps: live view is streamed while the
 * platform has it switched on, cloud recording while the cloud plans allow
 * it. The clip loops for ever. */
#ifndef CAMERA_MEDIA_H
#define CAMERA_MEDIA_H

#include "options.h"

/* Loads opts->clip (and opts->audio when set) and starts the encoder thread.
 * Does nothing and returns 0 when opts->clip is null. 0, or -1 after
 * printing why the clip cannot be played. Call once, after zarvo_start. */
int camera_stream_start(const camera_options *opts);

#endif
