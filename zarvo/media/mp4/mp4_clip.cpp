#include "zarvo/media/mp4/mp4_clip.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>

#include "runtime/lock.h"
#include "zarvo/media/mp4/mp4_writer.h"
#include "zarvo_log.h"

namespace {

// The clip directory and the names of the open and the last finished clip
// are read by the sender thread's start-up sweep, which holds the lock for
// its whole scan: a clip file is created and named in one hold, so the sweep
// never sees a clip file it does not know; everything else of the clip
// belongs to the one thread that delivers a video event.
pthread_mutex_t gs_clip_lock = PTHREAD_MUTEX_INITIALIZER;
char gs_clip_dir[ZARVO_MP4_DIR_MAX] = "./";
char gs_clip_file[ZARVO_MP4_PATH_MAX];  // path of the open clip, "" when none
uint64_t gs_clip_time;                   // start time of the open clip
// The clip mp4_close finished last, for send_mp4_file: the directory may
// have changed since it was opened.
char gs_done_file[ZARVO_MP4_PATH_MAX];
uint64_t gs_done_time;

Mp4Context gs_clip;
bool gs_clip_open = false;

bool build_path(const char *dir, uint64_t time_ms, char *out, size_t len) {
    const int n = snprintf(out, len, "%s%llu.mp4", dir, static_cast<unsigned long long>(time_ms));
    return n > 0 && static_cast<size_t>(n) < len;
}

// Creates the clip file at path and names it the open clip.
bool open_clip_file(const char *path, uint64_t time_ms) {
    ipc_lock_guard lock(&gs_clip_lock);
    if (!mp4_fopen(&gs_clip.file, path)) return false;
    snprintf(gs_clip_file, sizeof(gs_clip_file), "%s", path);
    gs_clip_time = time_ms;
    return true;
}

// Closes the open clip's file and releases its sample table; deletes the
// file when remove is set.
void drop_clip(bool remove) {
    mp4_fclose(&gs_clip.file);
    nal_list_free(&gs_clip.samples);
    char path[ZARVO_MP4_PATH_MAX];
    {
        ipc_lock_guard lock(&gs_clip_lock);
        std::memcpy(path, gs_clip_file, sizeof(path));
        if (!remove) {
            std::memcpy(gs_done_file, gs_clip_file, sizeof(gs_done_file));
            gs_done_time = gs_clip_time;
        }
        gs_clip_file[0] = '\0';
    }
    gs_clip_open = false;
    if (remove && unlink(path) != 0) DLOG(DLOG_ERROR, "Remove %s failed [%s][%d]\r\n", path);
}

// "<digits>.mp4" after prefix: the library's own clip names.
bool is_clip_name(const char *name, const char *prefix) {
    const size_t plen = std::strlen(prefix);
    if (std::strncmp(name, prefix, plen) != 0) return false;
    const char *p = name + plen;
    size_t digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9') ++digits;
    return digits >= 1 && digits <= 20 && std::strcmp(p + digits, ".mp4") == 0;
}

}  // namespace

bool zarvo_mp4_clip_path(uint64_t time_ms, char *out, size_t len) {
    ipc_lock_guard lock(&gs_clip_lock);
    return build_path(gs_clip_dir, time_ms, out, len);
}

bool zarvo_mp4_finished_clip_path(uint64_t time_ms, char *out, size_t len) {
    ipc_lock_guard lock(&gs_clip_lock);
    if (gs_done_file[0] != '\0' && gs_done_time == time_ms) {
        const int n = snprintf(out, len, "%s", gs_done_file);
        return n > 0 && static_cast<size_t>(n) < len;
    }
    return build_path(gs_clip_dir, time_ms, out, len);
}

int zarvo_mp4_remove_stale_clips(bool (*keep)(const char *path)) {
    // The directory text is a prefix: "/data/clip_" names files
    // "clip_<time>.mp4" in /data. The open clip and the clip finished last
    // (not queued yet, perhaps) stay; the lock keeps both names current for
    // the whole scan.
    ipc_lock_guard lock(&gs_clip_lock);
    char dir[ZARVO_MP4_DIR_MAX + 1];
    std::memcpy(dir, gs_clip_dir, ZARVO_MP4_DIR_MAX);
    dir[ZARVO_MP4_DIR_MAX] = '\0';
    char *slash = std::strrchr(dir, '/');
    char prefix[ZARVO_MP4_DIR_MAX + 1];
    const char *folder;
    if (slash != nullptr) {
        snprintf(prefix, sizeof(prefix), "%s", slash + 1);
        slash[1] = '\0';
        folder = dir;
    } else {
        snprintf(prefix, sizeof(prefix), "%s", dir);
        folder = ".";
    }
    DIR *d = opendir(folder);
    if (d == nullptr) return 0;
    int removed = 0;
    const bool bare = slash == nullptr;
    // readdir64: 32-bit readdir fails on file systems with 64-bit inode numbers.
    while (struct dirent64 *e = readdir64(d)) {
        if (!is_clip_name(e->d_name, prefix)) continue;
        char path[ZARVO_MP4_PATH_MAX];
        const int n = snprintf(path, sizeof(path), "%s%s", bare ? "" : folder, e->d_name);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof(path)) continue;
        if (std::strcmp(path, gs_clip_file) == 0 || std::strcmp(path, gs_done_file) == 0) continue;
        if (keep != nullptr && keep(path)) continue;
        if (unlinkat(dirfd(d), e->d_name, 0) == 0) {
            DLOG(DLOG_INFO, "Removed stale alarm clip %s [%s][%d]\r\n", path);
            ++removed;
        }
    }
    closedir(d);
    return removed;
}

extern "C" {

ZARVO_API int set_alarm_mp4_file_path(const char *path, uint32_t len) {
    if (path == nullptr || len == 0) return -1;
    if (len > ZARVO_MP4_DIR_MAX) {
        DLOG(DLOG_ERROR, "file path is too long [%s][%d]\r\n");
        return -1;
    }
    // The copy must hold its NUL: the directory is printed into every path.
    if (std::memchr(path, '\0', len) == nullptr) {
        DLOG(DLOG_ERROR, "file path is not terminated [%s][%d]\r\n");
        return -1;
    }
    ipc_lock_guard lock(&gs_clip_lock);
    std::memcpy(gs_clip_dir, path, len);
    return 0;
}

ZARVO_API int mp4_init(uint64_t time_ms) {
    if (gs_clip_open) {
        DLOG(DLOG_INFO, "Discard unfinished alarm clip [%s][%d]\r\n");
        drop_clip(true);
    }
    char path[ZARVO_MP4_PATH_MAX];
    if (!zarvo_mp4_clip_path(time_ms, path, sizeof(path))) return -1;
    mp4_context_reset(&gs_clip);
    if (!open_clip_file(path, time_ms)) {
        printf("Open target file failed\n");
        return -1;
    }
    gs_clip_open = true;
    gs_clip.sample_duration = MP4_SAMPLE_DURATION;
    gs_clip.creation_time = mp4_time_1904(time_ms);
    if (!nal_list_reserve(&gs_clip.samples)) {
        printf("Alloc write buffer failed\n");
        drop_clip(true);
        return -1;
    }
    if (mov_write_header(&gs_clip) != 0) {
        DLOG(DLOG_ERROR, "Write clip header failed, %s [%s][%d]\r\n", path);
        drop_clip(true);
        return -1;
    }
    return 0;
}

ZARVO_API int write_fram_to_mp4_file(const uint8_t *data, uint32_t data_len, int frame_kind) {
    if (!gs_clip_open) return -1;
    return process_one_packet_stream(data, frame_kind, data_len, &gs_clip);
}

ZARVO_API int mp4_close(void) {
    if (!gs_clip_open) return -1;
    const bool written = mov_write_tail(&gs_clip) == 0;
    const bool closed = mp4_fclose(&gs_clip.file);
    if (written && closed) {
        drop_clip(false);
        return 0;
    }
    DLOG(DLOG_ERROR, "Write alarm clip failed, removed [%s][%d]\r\n");
    drop_clip(true);
    return -1;
}

ZARVO_API int mp4_abort(void) {
    if (gs_clip_open) drop_clip(true);
    return 0;
}

}  // extern "C"
