/* MP4 clips: the alarm-clip recorder that video events use, the queue that
 * uploads finished clips, a small multi-instance MP4 writer for the host's
 * own recordings, and a reader for raw H.264 stream files.
 *
 * Clips hold one H.264 track; frames are Annex-B byte streams whose NAL units
 * start with 00 00 00 01. */
#ifndef ZARVO_MP4_H
#define ZARVO_MP4_H

#include <stdint.h>

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

/* Longest clip directory text, terminating NUL included, and longest clip
 * path ("<directory><start time in ms>.mp4"). */
#define ZARVO_MP4_DIR_MAX 64
#define ZARVO_MP4_PATH_MAX 128

/* frame_kind of write_fram_to_mp4_file. The units in front of a key frame's
 * first picture slice (SPS, PPS, SEI, delimiters, any number of them) are
 * not written into the sample; the first SPS and PPS go into the track
 * header. */
#define ZARVO_MP4_KEY_FRAME 1
#define ZARVO_MP4_OTHER_FRAME 4

/* ---- Alarm clips (one at a time, from one thread) ---- */

/* Sets the directory clip files are written to (initially "./"; the text is
 * prefixed to the file name as it is, so end it with '/'). len counts the
 * bytes of path including its terminating NUL. 0; -1 for a null path, a len
 * of 0 or above ZARVO_MP4_DIR_MAX, or no NUL within len (the previous
 * directory stays). */
ZARVO_API int set_alarm_mp4_file_path(const char *path, uint32_t len);

/* Opens a new clip file "<directory><time_ms>.mp4" and writes its header.
 * A clip still open is discarded first (as mp4_abort). 0, or -1. */
ZARVO_API int mp4_init(uint64_t time_ms);

/* Adds one frame to the open clip. frame_kind ZARVO_MP4_KEY_FRAME or
 * ZARVO_MP4_OTHER_FRAME. 0 when written, also for a key frame without a
 * picture slice behind its leading units (skipped); -1 for no open clip,
 * another kind, a frame without NAL units or with more than 32 units to
 * write, a clip already holding 65536 frames (the frame is refused, the clip
 * goes on) or a failed write. Frames of any size are written straight from
 * data, without a copy. */
ZARVO_API int write_fram_to_mp4_file(const uint8_t *data, uint32_t data_len, int frame_kind);

/* Finishes and closes the open clip. 0; -1 when no clip is open or the file
 * could not be completed (it is then removed). */
ZARVO_API int mp4_close(void);

/* Discards the open clip: closes its file, releases its buffers and deletes
 * the file. For a clip that will not be finished, e.g. one replaced by a new
 * event. 0 (also when no clip is open). */
ZARVO_API int mp4_abort(void);

/* Queues the finished clip of time_ms for upload. 0; -1 when two clips are
 * already waiting. */
ZARVO_API int send_mp4_file(uint64_t time_ms);

/* Clips queued or being uploaded, 0 to 2. */
ZARVO_API int get_mp4_file_num(void);

/* Deletes a sent clip file and decreases the queued count. 0, or -1 when the
 * file could not be deleted (the count stays). */
ZARVO_API int remove_mp4_file_num(const char *path);

/* Size of a file in bytes, or -1. */
ZARVO_API int64_t get_file_size(const char *path);

/* ---- MP4 writer instances for the host (32 at most) ----
 * Each instance is used by one thread at a time; GetInstance and
 * ReleaseInstance must not race with each other. */

/* A free instance, 0 to 31, or -1. */
ZARVO_API int GetInstance(void);
/* Frees an allocated instance that is not writing. 0 or -1. */
ZARVO_API int ReleaseInstance(int index);
/* Frame rate of the next samples (default 25); samples written before keep
 * theirs. 0; -1 for fps 0 or above 30000, a free instance, or a file that
 * already holds samples of 16 frame rates. */
ZARVO_API int SetVideoFrameRate(int index, uint32_t fps);
/* Creates the file at path and writes its header. 0 or -1. */
ZARVO_API int StartWrite(int index, const char *path);
/* Adds the IDR (type 5) and non-IDR (type 1) slices of an Annex-B buffer as
 * samples; the first SPS and PPS are kept for the track header, other units
 * are not written. 0 or -1. */
ZARVO_API int InsertVideoBuffer(int index, const uint8_t *data, uint32_t len);
/* Accepted and ignored; 0. */
ZARVO_API int InsertAudioBuffer(int index, const uint8_t *data, uint32_t len);
/* Accepted and ignored; 0. */
ZARVO_API int StartRead(int index, const char *path);
/* Finishes and closes the file; the instance stays allocated. 0 or -1. */
ZARVO_API int Stop(int index);

/* ---- Raw H.264 stream file reader (one at a time) ---- */

/* Reads up to 4 MiB of the file and positions on its first 4-byte start
 * code. 0, or -1. */
ZARVO_API int open_h264(const char *path);
/* The next NAL unit with its start code, newly allocated (free() it), and
 * its length in *out_len; NULL at the end of the data. */
ZARVO_API uint8_t *read_nal_from_h264(uint32_t *out_len);
/* Ends reading and releases the data read. */
ZARVO_API void close_h264(void);

ZARVO_EXTERN_C_END

#endif
