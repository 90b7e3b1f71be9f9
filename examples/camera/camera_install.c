/* Firmware installation: write beside, flush, rename, flush the directory.
 * Without the two flushes a power cut shortly after the rename can leave a
 * file of the final name whose data never reached the flash (an empty or
 * truncated image), or the old name pointing at nothing. */
#define _POSIX_C_SOURCE 200809L

#include "camera_install.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Longest installed path, terminator included. */
#define CAMERA_INSTALL_PATH_MAX 256
#define CAMERA_INSTALL_CHUNK 16384

static int write_all(int fd, const char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}

int camera_sync_parent_dir(const char *path) {
    /* Any path the system takes: callers bound their own names, not this. */
    char dir[PATH_MAX];
    const char *slash = strrchr(path, '/');
    if (slash == NULL) {
        strcpy(dir, ".");
    } else {
        size_t n = slash == path ? 1 : (size_t)(slash - path);
        if (n >= sizeof(dir)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = fsync(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

/* Copies src into the open fd; 0, or -1 with errno set. */
static int copy_into(const char *src, int fd, long size, void (*halfway)(void *), void *arg) {
    FILE *in = fopen(src, "rb");
    if (in == NULL) return -1;
    char buf[CAMERA_INSTALL_CHUNK];
    long copied = 0;
    int halfway_told = 0;
    int rc = 0;
    for (;;) {
        size_t n = fread(buf, 1, sizeof(buf), in);
        if (n == 0) break;
        if (write_all(fd, buf, n) != 0) {
            rc = -1;
            break;
        }
        copied += (long)n;
        if (halfway != NULL && !halfway_told && copied * 2 >= size) {
            halfway_told = 1;
            halfway(arg);
        }
    }
    if (rc == 0 && ferror(in)) rc = -1;
    if (rc == 0 && copied != size) {
        errno = EIO; /* the image changed since it was checked */
        rc = -1;
    }
    int saved = errno;
    fclose(in);
    errno = saved;
    return rc;
}

int camera_install_file(const char *src, const char *dst, long size, void (*halfway)(void *),
                        void *arg) {
    char tmp[CAMERA_INSTALL_PATH_MAX];
    int n = snprintf(tmp, sizeof(tmp), "%s.tmp", dst);
    if (n < 0 || (size_t)n >= sizeof(tmp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    /* Whatever an earlier, interrupted installation left there goes first. */
    if (unlink(tmp) != 0 && errno != ENOENT) return -1;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int rc = copy_into(src, fd, size, halfway, arg);
    if (rc == 0) rc = fsync(fd);
    int saved = errno;
    if (close(fd) != 0 && rc == 0) {
        rc = -1;
        saved = errno;
    }
    if (rc == 0 && rename(tmp, dst) != 0) {
        rc = -1;
        saved = errno;
    }
    if (rc != 0) {
        unlink(tmp);
        errno = saved;
        return -1;
    }
    /* The new image is complete under its name; the directory flush makes
     * the name itself durable. */
    return camera_sync_parent_dir(dst);
}
