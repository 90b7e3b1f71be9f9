/* The stored registration: what set_platform_state hands the camera, kept in
 * a small text file so that the next run skips registration.
 *
 *     registered=1
 *     platform_type=1
 *     device_token=...
 *     unified_id=...
 *
 * The file is replaced atomically (written beside it, then renamed), so a
 * power cut leaves either the old or the new registration. */
#ifndef CAMERA_STATE_FILE_H
#define CAMERA_STATE_FILE_H

#include "zarvo_host.h"

/* Longest line of the file, terminator included. */
#define CAMERA_STATE_LINE_MAX 128

/* Reads path into *out (zeroed first; the *_len fields count the text and its
 * terminator, or are 0). 0 when read, 1 when the file does not exist (out
 * stays zeroed), -1 when it cannot be read or is malformed (out zeroed). */
int camera_state_load(const char *path, platform_state_info *out);

/* Writes *state to path. Texts are taken up to their *_len - 1 bytes (or the
 * first zero) and must be printable; 0, or -1 (the old file is kept). */
int camera_state_save(const char *path, const platform_state_info *state);

#endif
