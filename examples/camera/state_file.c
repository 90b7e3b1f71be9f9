#define _POSIX_C_SOURCE 200809L

#include "state_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "camera_install.h"
#include "options.h"

/* The text of a fixed field: at most len - 1 bytes, up to the first zero. */
static size_t field_text_len(const char *field, size_t width, uint32_t len) {
    if (len == 0) return 0;
    size_t n = len - 1 < width ? len - 1 : width;
    const char *zero = memchr(field, '\0', n);
    return zero != NULL ? (size_t)(zero - field) : n;
}

static int printable(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < 0x21 || s[i] > 0x7e) return 0;
    }
    return 1;
}

/* Copies value into a fixed text field; its length counts the terminator. */
static int set_text(char *field, size_t width, uint32_t *len, const char *value) {
    size_t n = strlen(value);
    if (n >= width || !printable(value, n)) return -1;
    memset(field, 0, width);
    memcpy(field, value, n);
    *len = n == 0 ? 0 : (uint32_t)(n + 1);
    return 0;
}

static int parse_u32(const char *text, uint32_t *out) {
    char *end = NULL;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > 0xfffffffful) return -1;
    *out = (uint32_t)v;
    return 0;
}

static int apply_line(char *line, platform_state_info *out) {
    char *eq = strchr(line, '=');
    if (eq == NULL) return -1;
    *eq = '\0';
    const char *key = line;
    const char *value = eq + 1;
    if (strcmp(key, "registered") == 0) return parse_u32(value, &out->registered);
    if (strcmp(key, "platform_type") == 0) return parse_u32(value, &out->platform_type);
    if (strcmp(key, "device_token") == 0)
        return set_text(out->device_token, sizeof(out->device_token), &out->device_token_len, value);
    if (strcmp(key, "unified_id") == 0)
        return set_text(out->unified_id, sizeof(out->unified_id), &out->unified_id_len, value);
    return 0; /* keys of later versions are skipped */
}

int camera_state_load(const char *path, platform_state_info *out) {
    memset(out, 0, sizeof(*out));
    FILE *f = fopen(path, "r");
    if (f == NULL) return errno == ENOENT ? 1 : -1;
    char line[CAMERA_STATE_LINE_MAX];
    int rc = 0;
    while (rc == 0 && fgets(line, sizeof(line), f) != NULL) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') {
            line[--n] = '\0';
        } else if (!feof(f)) {
            rc = -1; /* a line longer than any the camera writes */
            break;
        }
        if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
        if (n == 0 || line[0] == '#') continue;
        rc = apply_line(line, out);
    }
    if (ferror(f)) rc = -1;
    fclose(f);
    if (rc != 0) memset(out, 0, sizeof(*out));
    return rc;
}

int camera_state_save(const char *path, const platform_state_info *state) {
    size_t token_len = field_text_len(state->device_token, sizeof(state->device_token),
                                      state->device_token_len);
    size_t unified_len = field_text_len(state->unified_id, sizeof(state->unified_id),
                                        state->unified_id_len);
    /* What cannot be read back with a terminator is not written. */
    if (token_len >= sizeof(state->device_token) || unified_len >= sizeof(state->unified_id) ||
        !printable(state->device_token, token_len) || !printable(state->unified_id, unified_len))
        return -1;

    char tmp[CAMERA_PATH_MAX + 8];
    int n = snprintf(tmp, sizeof(tmp), "%s.tmp", path);
    if (n < 0 || (size_t)n >= sizeof(tmp)) return -1;
    /* The token is a credential: the file is readable by its owner only. A
     * file or link left at the temporary name is replaced, never reused or
     * followed, so it passes on neither its mode nor the token. */
    if (unlink(tmp) != 0 && errno != ENOENT) return -1;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    FILE *f = fdopen(fd, "w");
    if (f == NULL) {
        close(fd);
        remove(tmp);
        return -1;
    }
    int ok = fprintf(f,
                     "# Registration of the example camera, written by the camera.\n"
                     "registered=%u\nplatform_type=%u\ndevice_token=%.*s\nunified_id=%.*s\n",
                     (unsigned)state->registered, (unsigned)state->platform_type, (int)token_len,
                     state->device_token, (int)unified_len, state->unified_id) > 0;
    ok = fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) {
        remove(tmp);
        return -1;
    }
    /* The rename itself reaches the flash only with its directory: without
     * this a power cut can bring back the old registration (or none), and
     * the camera registers again as a new device. */
    return camera_sync_parent_dir(path);
}
