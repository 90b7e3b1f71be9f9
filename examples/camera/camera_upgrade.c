/* The upgrade table: where the library downloads a firmware image, and what
 * the camera does with an image that passed the library's integrity check.
 *
 * The download goes to <upgrade-dir>/firmware.bin, its resume context to
 * <upgrade-dir>/firmware.ctx. upgrade_start hands the image to an installer
 * thread of the camera's own, which verifies it, "installs" it by copying it
 * to <upgrade-dir>/installed.bin (camera_install.c: through a temporary file
 * that is flushed and renamed, so a power cut never leaves part of an image
 * under that name) and reports progress through zarvo_notice_upgrade_state,
 * as a real installer reports flashing. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "camera.h"
#include "camera_install.h"
#include "zarvo_host.h"
#include "zarvo_upgrade.h"

#define CAMERA_UPGRADE_PATH_MAX 64
/* Installer stages reported to the library. */
enum { STAGE_VERIFY = 1, STAGE_WRITE = 2, STAGE_DONE = 3 };
/* Installer error codes (reported as the state). */
enum { INSTALL_ERR_VERIFY = 1, INSTALL_ERR_WRITE = 2 };

static const camera_options *gs_opts;
static char gs_ver_path[CAMERA_UPGRADE_PATH_MAX];
static char gs_installed_path[CAMERA_UPGRADE_PATH_MAX];

static void notice(int state, int stage, int percent) {
    upgrade_state s;
    s.state = state;
    s.stage = stage;
    s.percent = percent;
    zarvo_notice_upgrade_state(&s);
}

/* The library has checked the image's CRC-32 or MD5: that proves the
 * download is intact, not who made the image. A real camera verifies the
 * image's signature here with its vendor's public key (for example an
 * Ed25519 or ECDSA signature appended to the image) and refuses the image
 * when it fails. This example has no key, so it only refuses an empty file. */
static int verify_image_signature(const char *path, long *size) {
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size <= 0) return -1;
    *size = (long)st.st_size;
    return 0;
}

static void told_halfway(void *arg) {
    (void)arg;
    notice(0, STAGE_WRITE, 50);
}

static void *installer(void *arg) {
    (void)arg;
    long size = 0;
    if (verify_image_signature(gs_ver_path, &size) != 0) {
        camera_print("firmware image refused: it fails verification");
        notice(INSTALL_ERR_VERIFY, STAGE_VERIFY, 0);
        return NULL;
    }
    if (camera_install_file(gs_ver_path, gs_installed_path, size, told_halfway, NULL) != 0) {
        camera_print("firmware installation failed: %s", strerror(errno));
        notice(INSTALL_ERR_WRITE, STAGE_WRITE, 0);
        return NULL;
    }
    camera_print("firmware installed: %ld bytes in %s", size, gs_installed_path);
    notice(0, STAGE_DONE, 100);
    return NULL;
}

static int upgrade_prepare(int phase) {
    if (mkdir(gs_opts->upgrade_dir, 0700) != 0 && errno != EEXIST) {
        camera_print("firmware upgrade refused: cannot create %s", gs_opts->upgrade_dir);
        return -1;
    }
    camera_print("firmware upgrade announced (phase %d), downloading into %s", phase,
                 gs_opts->upgrade_dir);
    return 0;
}

static int fill_path(char *out, uint32_t *len, const char *name) {
    int n = snprintf(out, CAMERA_UPGRADE_PATH_MAX, "%s/%s", gs_opts->upgrade_dir, name);
    if (n < 0 || n >= CAMERA_UPGRADE_PATH_MAX) return -1;
    *len = (uint32_t)n;
    return 0;
}

static int get_upgrade_tmpfs_path_info(struct upgrade_tmpfs_path_info *paths) {
    uint32_t ignored;
    if (fill_path(paths->ver_path, &paths->ver_path_len, "firmware.bin") != 0 ||
        fill_path(paths->ctx_path, &paths->ctx_path_len, "firmware.ctx") != 0 ||
        fill_path(gs_installed_path, &ignored, "installed.bin") != 0) {
        camera_print("upgrade directory name too long");
        return -1;
    }
    memcpy(gs_ver_path, paths->ver_path, sizeof(gs_ver_path));
    return 0;
}

/* Called on the library's upgrade thread once the image passed its check;
 * the installation runs on a thread of the camera's own. */
static int upgrade_start(void) {
    camera_print("firmware downloaded and checked: %s", gs_ver_path);
    pthread_attr_t attr;
    pthread_t tid;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&tid, &attr, installer, NULL);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        camera_print("cannot start the installer: %s", strerror(rc));
        return -1;
    }
    return 0;
}

static void upgrade_ret_notify(void) { camera_print("upgrade result reported to the platform"); }

static const zarvo_upgrade_ops gs_upgrade_ops = {upgrade_prepare, get_upgrade_tmpfs_path_info,
                                                 upgrade_start, upgrade_ret_notify};

int camera_upgrade_register(const camera_options *opts) {
    gs_opts = opts;
    if (zarvo_upgrade_ops_register(&gs_upgrade_ops) != 0) {
        camera_print("registering the upgrade table failed");
        return -1;
    }
    return 0;
}
