/* Checks of the firmware installation: the new image reaches its installed
 * name only whole and flushed to disk (the temporary file is flushed before
 * the rename, the directory after it), and a failed installation leaves the
 * installed image as it was. fsync and rename are wrapped (-Wl,--wrap) to
 * record the order in which the installer makes its writes durable.
 * Usage: test_install DIR (a writable directory). */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camera_install.h"
#include "test_check.h"

/* ---- the durable steps, as the installer makes them ---------------------- */

enum step { STEP_FSYNC_TMP, STEP_RENAME, STEP_FSYNC_DIR, STEP_FSYNC_OTHER };

#define MAX_STEPS 16
static enum step gs_steps[MAX_STEPS];
static int gs_step_cnt;
static char gs_tmp[520];       /* the temporary name the installer must use */
static char gs_dir[512];
static int gs_fail_file_fsync; /* fsync of a regular file fails with EIO */

int __real_fsync(int fd);
int __real_rename(const char *from, const char *to);

static void add_step(enum step s) {
    if (gs_step_cnt < MAX_STEPS) gs_steps[gs_step_cnt++] = s;
}

static int same_file(const struct stat *a, const char *path) {
    struct stat b;
    return stat(path, &b) == 0 && a->st_dev == b.st_dev && a->st_ino == b.st_ino;
}

int __wrap_fsync(int fd) {
    struct stat st;
    int known = fstat(fd, &st) == 0;
    if (known && S_ISREG(st.st_mode) && same_file(&st, gs_tmp)) {
        add_step(STEP_FSYNC_TMP);
    } else if (known && S_ISDIR(st.st_mode) && same_file(&st, gs_dir)) {
        add_step(STEP_FSYNC_DIR);
    } else {
        add_step(STEP_FSYNC_OTHER);
    }
    if (gs_fail_file_fsync && known && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

int __wrap_rename(const char *from, const char *to) {
    add_step(STEP_RENAME);
    return __real_rename(from, to);
}

/* ---- fixture -------------------------------------------------------------- */

static void write_bytes(const char *path, const unsigned char *data, size_t len) {
    FILE *f = fopen(path, "wb");
    if (f == NULL || fwrite(data, 1, len, f) != len) {
        perror(path);
        ++gs_failures;
    }
    if (f != NULL) fclose(f);
}

/* Whether path holds exactly len bytes equal to data. */
static int holds(const char *path, const unsigned char *data, size_t len) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) return 0;
    unsigned char *buf = malloc(len + 1);
    size_t n = buf != NULL ? fread(buf, 1, len + 1, f) : 0;
    int same = buf != NULL && n == len && memcmp(buf, data, len) == 0;
    free(buf);
    fclose(f);
    return same;
}

static int exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

static void count_halfway(void *arg) { ++*(int *)arg; }

/* Three chunks and a bit: the copy loop turns more than once. */
#define IMAGE_LEN 50000u
static unsigned char gs_new[IMAGE_LEN];
static const unsigned char k_old[] = "the image installed before";

/* ---- cases ---------------------------------------------------------------- */

struct install_case {
    const char *name;
    int old_installed;   /* an image is installed before */
    int stale_tmp;       /* an interrupted installation left its temporary file */
    int src_missing;
    long size_delta;     /* size given minus the source's real size */
    int fail_file_fsync;
    int rc;              /* 0, or the errno of the failure */
};

static void run_case(const char *dir, const struct install_case *c) {
    char src[512], dst[512];
    snprintf(src, sizeof(src), "%s/firmware.bin", dir);
    snprintf(dst, sizeof(dst), "%s/installed.bin", dir);
    snprintf(gs_tmp, sizeof(gs_tmp), "%s.tmp", dst);
    snprintf(gs_dir, sizeof(gs_dir), "%s", dir);
    gs_case = c->name;
    remove(src);
    remove(dst);
    remove(gs_tmp);
    if (!c->src_missing) write_bytes(src, gs_new, sizeof(gs_new));
    if (c->old_installed) write_bytes(dst, k_old, sizeof(k_old));
    if (c->stale_tmp) write_bytes(gs_tmp, k_old, 5);

    gs_step_cnt = 0;
    gs_fail_file_fsync = c->fail_file_fsync;
    int halfway = 0;
    errno = 0;
    int rc = camera_install_file(src, dst, (long)sizeof(gs_new) + c->size_delta, count_halfway,
                                 &halfway);
    int err = errno;
    gs_fail_file_fsync = 0;

    CHECK(!exists(gs_tmp));
    if (c->rc == 0) {
        CHECK(rc == 0);
        CHECK(holds(dst, gs_new, sizeof(gs_new)));
        CHECK(halfway == 1);
        /* Data on disk before the name moves, the name on disk after. */
        CHECK(gs_step_cnt == 3);
        CHECK(gs_steps[0] == STEP_FSYNC_TMP);
        CHECK(gs_steps[1] == STEP_RENAME);
        CHECK(gs_steps[2] == STEP_FSYNC_DIR);
    } else {
        CHECK(rc == -1);
        CHECK(err == c->rc);
        if (c->old_installed) {
            CHECK(holds(dst, k_old, sizeof(k_old)));
        } else {
            CHECK(!exists(dst));
        }
        for (int i = 0; i < gs_step_cnt; ++i) CHECK(gs_steps[i] != STEP_RENAME);
    }
}

static void test_install_cases(const char *dir) {
    static const struct install_case cases[] = {
        {"first installation", 0, 0, 0, 0, 0, 0},
        {"replacing an installed image", 1, 0, 0, 0, 0, 0},
        {"a temporary file left by an interrupted installation", 1, 1, 0, 0, 0, 0},
        {"an image shorter than checked", 1, 0, 0, 1, 0, EIO},
        {"an image longer than checked", 1, 0, 0, -1, 0, EIO},
        {"no image", 1, 0, 1, 0, 0, ENOENT},
        {"the flush of the new image fails", 1, 0, 0, 0, 1, EIO},
        {"the flush fails, nothing installed before", 0, 0, 0, 0, 1, EIO},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) run_case(dir, &cases[i]);
}

/* A link at the temporary name is replaced, never written through. */
static void test_link_at_temporary_name(const char *dir) {
    char src[512], dst[512], other[512];
    snprintf(src, sizeof(src), "%s/firmware.bin", dir);
    snprintf(dst, sizeof(dst), "%s/installed.bin", dir);
    snprintf(other, sizeof(other), "%s/elsewhere.bin", dir);
    snprintf(gs_tmp, sizeof(gs_tmp), "%s.tmp", dst);
    snprintf(gs_dir, sizeof(gs_dir), "%s", dir);
    gs_case = "a link at the temporary name";
    remove(gs_tmp);
    write_bytes(src, gs_new, sizeof(gs_new));
    write_bytes(other, k_old, sizeof(k_old));
    CHECK(symlink(other, gs_tmp) == 0);
    CHECK(camera_install_file(src, dst, (long)sizeof(gs_new), NULL, NULL) == 0);
    CHECK(holds(dst, gs_new, sizeof(gs_new)));
    CHECK(holds(other, k_old, sizeof(k_old)));
    CHECK(!exists(gs_tmp));
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    mkdir(argv[1], 0700);
    for (size_t i = 0; i < sizeof(gs_new); ++i) gs_new[i] = (unsigned char)(i * 131u + 7u);
    test_install_cases(argv[1]);
    test_link_at_temporary_name(argv[1]);
    return checks_result("installation");
}
