/* Firmware upgrade: the records the upgrade table's slots exchange, and the
 * host's report of an installation's progress.
 *
 * On the platform's upgrade command the library starts a thread of its own
 * and calls, in order: upgrade.upgrade_prepare(1), then
 * upgrade.get_upgrade_tmpfs_path_info, downloads the image from the upgrade
 * server into the version file (resuming an interrupted download from the
 * context file), checks it against the CRC-32 or MD5 the server announced,
 * reports the download to the platform and calls upgrade.upgrade_start().
 * upgrade_start is called only for an image that passed its check; a failed
 * download removes the version file and calls nothing.
 *
 * SECURITY: CRC-32 and MD5 detect damage, not forgery. Anyone who can answer
 * in the upgrade server's place can send an image with matching check text.
 * Before installing, the host must verify the image's signature with its own
 * key (in upgrade_start) and refuse an image that fails. */
#ifndef ZARVO_UPGRADE_H
#define ZARVO_UPGRADE_H

#include <stdint.h>
#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

/* Paths of the download, filled by upgrade.get_upgrade_tmpfs_path_info. The
 * lengths count the text without its terminator and must be below 64. The
 * version file receives the image; the context file lets a download go on
 * after a restart. Both are created with mode 0700. */
typedef struct upgrade_tmpfs_path_info {
    char ver_path[64];
    uint32_t ver_path_len;
    char ctx_path[64];
    uint32_t ctx_path_len;
} upgrade_tmpfs_path_info;

/* Installation progress, given by the host. */
typedef struct upgrade_state {
    int32_t state;   /* 0 = no error, else the host's error code */
    int32_t stage;
    int32_t percent;
} upgrade_state;

/* Reports installation progress to the platform: state 0 with percent 100
 * reports "installed" (status 11), a non-zero state reports a failure
 * (status 10, comment "upgrade ipc err code <state>"); anything else is only
 * logged. Any thread; blocks for about a second after a report. */
ZARVO_API void zarvo_notice_upgrade_state(const upgrade_state *state);

/* Queues one upgrade report (request 2049) with the given status, sizes and
 * comment (may be null: empty) to the platform, then sleeps one second and
 * calls upgrade.upgrade_ret_notify when present. 0, or -1 when the report
 * could not be built. */
ZARVO_API int zarvo_upgrade_ret(int status, int current_size, int total_size, const char *comment);

ZARVO_EXTERN_C_END

#endif
