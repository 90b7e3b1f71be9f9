// The alarm clip: one clip at a time, written from the thread that delivers
// a video event's frames. The exported functions are in zarvo_mp4.h; these
// serve the alarm-file sender.
#ifndef ZARVO_MEDIA_MP4_MP4_CLIP_H
#define ZARVO_MEDIA_MP4_MP4_CLIP_H

#include <stddef.h>
#include <stdint.h>

#include "zarvo_mp4.h"

// Path of the clip of time_ms in the current clip directory. false when it
// does not fit in len bytes.
bool zarvo_mp4_clip_path(uint64_t time_ms, char *out, size_t len);

// Path of the finished clip of time_ms: where mp4_close left it (the clip
// directory may have changed while it was written), otherwise as
// zarvo_mp4_clip_path. false when it does not fit in len bytes.
bool zarvo_mp4_finished_clip_path(uint64_t time_ms, char *out, size_t len);

// Deletes the files of the clip directory that are named like clips
// ("<directory><digits>.mp4"), except the open clip and those keep() asks
// to keep. Each one is logged. Returns the count deleted.
int zarvo_mp4_remove_stale_clips(bool (*keep)(const char *path));

#endif
