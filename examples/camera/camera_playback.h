/* Playback of the camera's recordings: the playback table's
 * playback_request and playback_control slots, served by a thread of its
 * own that opens the playback link, sends the recording (the clip, which the
 * recording list shows as a day of recordings) frame by frame in real time
 * at the asked speed, honours pause, resume and jumps, and closes the link
 * at the end of the recording or when a new playback is asked for. */
#ifndef CAMERA_PLAYBACK_H
#define CAMERA_PLAYBACK_H

#include "options.h"

/* Registers the two playback slots (keeps the table's other slots). Call
 * after the other tables are registered, before zarvo_init. 0 or -1. */
int camera_playback_register(const camera_options *opts);

/* Starts the playback thread; does nothing without a clip. Call after
 * camera_stream_start. 0, or -1 after printing why. */
int camera_playback_start(const camera_options *opts);

#endif
