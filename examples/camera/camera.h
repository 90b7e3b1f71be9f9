/* The example camera host: what each part registers with the library, and
 * the camera's own output.
 *
 * Every slot below runs on one of the library's threads (supervisor, command
 * dispatch, upgrade, work queue), several of them at once, so each part keeps
 * its state under a mutex of its own. */
#ifndef CAMERA_H
#define CAMERA_H

#include <stdint.h>

#include "options.h"

/* printf-style line on standard output with the "[camera]" prefix, the UTC
 * time and the seconds since start, so that it stands apart from the
 * library's log. One
 * call prints one line; safe from any thread. */
void camera_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Seconds since the camera started, monotonic. */
double camera_uptime(void);

/* network, platform_conf and basic_info tables (platform.c). Loads the stored
 * registration from opts->state_file first. 0, or -1 after printing why. */
int camera_platform_register(const camera_options *opts);

/* What the library told the platform part so far. */
typedef struct camera_platform_counts {
    unsigned state_reports;    /* set_platform_state calls */
    unsigned registrations;    /* of them with registered = 1 */
    unsigned recover_calls;    /* network_recover calls */
    int registered;            /* the stored registration is valid */
    int used_stored;           /* the first start-up found a stored registration */
} camera_platform_counts;

void camera_platform_counts_get(camera_platform_counts *out);

/* mpp table: encoder, picture and detection settings, snapshots (media.c). */
int camera_media_register(const camera_options *opts);

/* dev_mgmt, playback, alarm, debug_log and set_time tables (device.c). */
int camera_device_register(const camera_options *opts);

/* upgrade table: download paths, verification and installation of a
 * firmware image (camera_upgrade.c). */
int camera_upgrade_register(const camera_options *opts);

#endif
