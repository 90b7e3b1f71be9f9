// The upgrade thread: prepares the host, downloads and checks the image with
// the upgrade protocol, reports the download and hands the image to the
// host. The platform's command (zarvo_upgrade) and the reports
// (zarvo_upgrade_ret) live with the other commands, in
// zarvo/commands/upgrade_cmd.*, and reach the thread through the functions
// below; the thread reaches the report through the function it is given.
#ifndef ZARVO_UPGRADE_DRIVER_H
#define ZARVO_UPGRADE_DRIVER_H

#include <stdint.h>

#include "upgrade/upgrade_check.h"
#include "zarvo/handle.h"
#include "zarvo_export.h"

// Report statuses.
#define ZARVO_UPGRADE_STATUS_DOWNLOADED 1
#define ZARVO_UPGRADE_STATUS_FAILED 10
#define ZARVO_UPGRADE_STATUS_INSTALLED 11
// Longest device id the issue command's one-byte length can carry.
#define ZARVO_UPGRADE_DEVICE_ID_MAX 210

// Sends one upgrade report (zarvo_upgrade_ret).
typedef int (*zarvo_upgrade_report_fn)(int status, int current_size, int total_size, const char *comment);

extern "C" {

// The upgrade thread's body, for the parameters in handle->upgrade and what
// zarvo_upgrade_launch gave it; 0.
ZARVO_API int zarvo_upgrade_proc(zarvo_handle *handle);

}  // extern "C"

// One upgrade at a time: true when the caller took the upgrade slot (no
// upgrade thread runs and no other caller holds it). The holder releases it
// with zarvo_upgrade_release, or hands it to the thread of
// zarvo_upgrade_launch, which releases it when it ends.
bool zarvo_upgrade_claim(void);
void zarvo_upgrade_release(void);
// True while the slot is held.
bool zarvo_upgrade_running(void);

// Starts the upgrade thread (the caller holds the slot) for the parameters
// in h->upgrade, with the device id for the command frame (copied) and the
// report function. 0, or the thread-start error (the slot is released).
int zarvo_upgrade_launch(zarvo_handle *h, const char *device_id, zarvo_upgrade_report_fn report);

// Sizes of the last image that passed its check (0 before one did).
void zarvo_upgrade_image_sizes(u32 *written, u32 *total);

// Builds the issue command frame for the protocol from the parameters and
// the device id into out (at least 48 + ZARVO_UPGRADE_DEVICE_ID_MAX bytes).
// The frame length, or 0 when the device id is missing or longer than
// ZARVO_UPGRADE_DEVICE_ID_MAX bytes.
u32 zarvo_upgrade_build_command(const zarvo_upgrade_para *para, const char *device_id, u8 *out);

#endif
