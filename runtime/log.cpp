// dlog_print: one timestamped line per call, formatted on the stack, written
// to standard output under one process-wide mutex or handed to the host's
// log callback.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/clock.h"
#include "zarvo_log.h"

namespace {

constexpr size_t LOG_LINE_BUF_LEN = 1024;
constexpr size_t LOG_DIR_LEN = 256;

pthread_mutex_t gs_log_mutex = PTHREAD_MUTEX_INITIALIZER;
char gs_log_dir[LOG_DIR_LEN];
std::atomic<int> gs_log_level{DLOG_INFO};
// The callback and its user pointer change together under gs_log_mutex.
zarvo_log_fn gs_log_fn = nullptr;
void *gs_log_user = nullptr;

const char *level_name(int level) {
    switch (level) {
        case DLOG_ERROR: return "error";
        case DLOG_WARNING: return "warning";
        case DLOG_INFO: return "info";
        case DLOG_DEBUG: return "debug";
        default: return "unknown";
    }
}

}  // namespace

// Text fills at most 1024 - 4 = 1020 characters, so its terminator lands no later than index 1020.
static_assert(DLOG_LINE_MAX == LOG_LINE_BUF_LEN - 4, "a line holds 1020 characters");

extern "C" {

ZARVO_API int log_module_init(const char *dir) {
    if (dir == nullptr) return -1;
    // The scan stops after 256 bytes even when no terminator is found; the longest accepted path
    // has 255 characters.
    size_t len = strnlen(dir, LOG_DIR_LEN);
    if (len >= LOG_DIR_LEN) return -1;  // would not fit the directory buffer
    std::memcpy(gs_log_dir, dir, len + 1);
    if (access(gs_log_dir, F_OK) != 0) {
        // mkdir creates just the last path component, so a missing parent directory also ends in
        // -1.
        if (mkdir(gs_log_dir, 0700) != 0) {
            perror("mkdir error");
            return -1;
        }
    }
    return 0;
}

ZARVO_API void dlog_print(int level, const char *format, ...) {
    // This test comes before the clock is read or the mutex taken, so a suppressed line stays
    // cheap. Levels above DLOG_INFO are dropped whatever the threshold.
    if (level > DLOG_INFO || level > gs_log_level.load(std::memory_order_relaxed)) return;

    ipc_tm now;
    ipc_get_time(&now);
    unsigned long long jiffies = ipc_get_jiffies();

    char line[LOG_LINE_BUF_LEN];
    pthread_mutex_lock(&gs_log_mutex);
    std::memset(line, 0, sizeof(line));
    int prefix = snprintf(line, sizeof(line), "%04d-%02d-%02d %02d:%02d:%02d [%llu][%s] ", now.year, now.mon,
                          now.mday, now.hour, now.min, now.sec, jiffies, level_name(level));
    if (prefix > 0 && static_cast<size_t>(prefix) < DLOG_LINE_MAX && format != nullptr) {
        va_list ap;
        va_start(ap, format);
        // The size counts the terminator: after a 40-character prefix it is 1020 + 1 - 40 = 981,
        // room for 980 characters, and a longer message is cut.
        vsnprintf(line + prefix, DLOG_LINE_MAX + 1 - static_cast<size_t>(prefix), format, ap);
        va_end(ap);
    }
    // The pair is copied under the mutex and called after the unlock, so a callback may call
    // zarvo_set_log_callback without deadlocking. A call already under way can still use the old
    // pair after a replacement, so the old user data must outlive it.
    zarvo_log_fn fn = gs_log_fn;
    void *user = gs_log_user;
    if (fn == nullptr) printf("%s", line);
    pthread_mutex_unlock(&gs_log_mutex);
    if (fn != nullptr) fn(level, line, user);
}

ZARVO_API int zarvo_set_log_level(int level) {
    // A level out of range leaves the threshold unchanged.
    if (level < DLOG_ERROR || level > DLOG_INFO) return -1;
    gs_log_level.store(level, std::memory_order_relaxed);
    return 0;
}

ZARVO_API void zarvo_set_log_callback(zarvo_log_fn fn, void *user) {
    pthread_mutex_lock(&gs_log_mutex);
    gs_log_fn = fn;
    gs_log_user = user;
    pthread_mutex_unlock(&gs_log_mutex);
}

ZARVO_API int dlog_sync(int value) { return value; }

}  // extern "C"
