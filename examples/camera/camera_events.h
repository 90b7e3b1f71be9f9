/* The example camera's motion detector, played by a trigger: SIGUSR1, or
 * --event-at N (seconds after start). A trigger raises a motion event at the
 * next key frame of the encoder: with an H.264 clip a video event whose
 * clip holds the next 10 seconds of the streaming clip, with a
 * snapshot; otherwise a picture event with a snapshot. Clips are written in
 * --clip-dir and removed by the library once they are sent. */
#ifndef CAMERA_EVENTS_H
#define CAMERA_EVENTS_H

#include "options.h"
#include "zarvo_media.h"

/* Sets the clip directory (before zarvo_start). 0, or -1 for a directory
 * text too long for the library. */
int camera_events_setup(const camera_options *opts);

/* Asks for a motion event; a trigger while one is being recorded is
 * ignored. Any thread (not a signal handler). */
void camera_events_trigger(void);

/* Every video frame the encoder feeds, after the feeders (encoder thread). */
void camera_events_frame(const VideoFrame *frame, int h265);

#endif
