/* The camera's picture, on-screen display, detection, SD-card and recording
 * settings, kept in memory so that the platform's queries and settings
 * commands read back what they set. */
#ifndef CAMERA_SETTINGS_H
#define CAMERA_SETTINGS_H

#include "options.h"

/* Fills the OSD, picture, detection-area and detection-time slots of the mpp
 * table, get_sd_info of dev_mgmt, stor_query_video of playback and both
 * alarm slots into the tables registered so far, and registers them again.
 * Call after camera_media_register and camera_device_register. 0, or -1
 * after printing why. */
int camera_settings_register(const camera_options *opts);

#endif
