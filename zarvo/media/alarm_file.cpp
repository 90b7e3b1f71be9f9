// Finished alarm clips wait in a two-entry queue; the sender thread reads
// each one back in pieces of ALARM_FILE_PIECE_LEN bytes, queues them in the
// live stream buffer as alarm-file pieces of fileType 0 and deletes the file.
// A piece that the full buffer drops is not sent again.
#include "zarvo/media/alarm_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cstring>

#include "runtime/clock.h"
#include "runtime/lock.h"
#include "runtime/thread.h"
#include "zarvo/media/event_file.h"
#include "zarvo/media/mp4/mp4_clip.h"
#include "zarvo_log.h"

#define ALARM_FILE_PIECE_LEN 10240
#define ALARM_FILE_QUEUE_LEN 2
#define ALARM_FILE_PIECE_GAP_MS 10

namespace {

struct ClipSlot {
    uint64_t time_ms;
    char path[ZARVO_MP4_PATH_MAX];
};

// Plain pthread objects: statically initialised and never destroyed, so the
// process can exit while the sender thread waits.
pthread_mutex_t gs_queue_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gs_queue_cond = PTHREAD_COND_INITIALIZER;
ClipSlot gs_queue[ALARM_FILE_QUEUE_LEN];
uint32_t gs_write_idx;
uint32_t gs_read_idx;
int gs_file_num;     // clips queued or being sent
int gs_taken;        // of those, taken by the sender thread
bool gs_started;

uint8_t gs_piece[ALARM_FILE_PIECE_LEN];  // sender thread only


bool read_full(int fd, uint8_t *buf, size_t len) {
    while (len > 0) {
        const ssize_t n = read(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void send_clip(const ClipSlot &clip) {
    const int64_t size = get_file_size(clip.path);
    if (size < 0) {
        DLOG(DLOG_ERROR, "Get size of %s failed [%s][%d]\r\n", clip.path);
        return;
    }
    const uint32_t pieces = static_cast<uint32_t>((size + ALARM_FILE_PIECE_LEN - 1) / ALARM_FILE_PIECE_LEN);
    EventFileRecord record;
    std::memset(&record, 0, sizeof(record));
    record.fileType = 0;
    record.time = clip.time_ms;
    record.totalPackets = pieces;
    const int fd = open(clip.path, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0) {
        DLOG(DLOG_ERROR, "read mp4 file err [%s][%d]\r\n");
        return;
    }
    for (uint32_t i = 1; i <= pieces; ++i) {
        std::memset(gs_piece, 0, sizeof(gs_piece));
        const uint32_t len = i < pieces ? ALARM_FILE_PIECE_LEN
                                        : static_cast<uint32_t>(size - int64_t{ALARM_FILE_PIECE_LEN} * (pieces - 1));
        if (!read_full(fd, gs_piece, len)) {
            DLOG(DLOG_ERROR, "read mp4 file err [%s][%d]\r\n");
            break;
        }
        record.currentPacketNo = i;
        record.data_len = len;
        record.data = gs_piece;
        zarvo_send_event_file_to_buf(&record);
        ipc_msleep(ALARM_FILE_PIECE_GAP_MS);
    }
    close(fd);
}

void *send_mp4_file_proc(void *) {
    for (;;) {
        ClipSlot clip;
        {
            // Woken by send_mp4_file.
            ipc_lock_guard lock(&gs_queue_lock);
            while (gs_file_num <= gs_taken) pthread_cond_wait(&gs_queue_cond, &gs_queue_lock);
            clip = gs_queue[gs_read_idx];
            gs_read_idx = (gs_read_idx + 1) % ALARM_FILE_QUEUE_LEN;
            gs_taken += 1;
        }
        send_clip(clip);
        const bool removed = remove_mp4_file_num(clip.path) == 0;
        if (removed) {
            DLOG(DLOG_DEBUG, "Removed %s success [%s][%d]\r\n", clip.path);
        } else {
            DLOG(DLOG_ERROR, "remove mp4 file err [%s][%d]\r\n");
            DLOG(DLOG_ERROR, "Remove %s failed [%s][%d]\r\n", clip.path);
        }
        // The slot is done either way: a clip that cannot be deleted must
        // not hold the queue (it goes with the next start's sweep).
        ipc_lock_guard lock(&gs_queue_lock);
        gs_taken = 0;
        if (!removed && gs_file_num > 0) gs_file_num -= 1;
    }
    return nullptr;
}

// A clip file still queued is not stale.
bool is_queued(const char *path) {
    ipc_lock_guard lock(&gs_queue_lock);
    for (int i = 0; i < gs_file_num; ++i) {
        if (std::strcmp(gs_queue[(gs_read_idx + ALARM_FILE_QUEUE_LEN - gs_taken + i) % ALARM_FILE_QUEUE_LEN].path,
                        path) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_alarm_file_sender_start(void) {
    {
        ipc_lock_guard lock(&gs_queue_lock);
        if (gs_started) return 0;
        gs_started = true;
    }
    // Clips of a process that ended mid-clip would stay on the flash.
    const int stale = zarvo_mp4_remove_stale_clips(is_queued);
    if (stale > 0) DLOG(DLOG_INFO, "Removed %d stale alarm clips [%s][%d]\r\n", stale);
    const int ret = ipc_thread_start(nullptr, "send_mp4_file_proc", IPC_THREAD_STACK_SMALL, IPC_THREAD_DETACHED,
                                     send_mp4_file_proc, nullptr);
    if (ret != 0) {
        ipc_lock_guard lock(&gs_queue_lock);
        gs_started = false;
    }
    return ret;
}

ZARVO_API int send_mp4_file(uint64_t time_ms) {
    ClipSlot clip;
    clip.time_ms = time_ms;
    if (!zarvo_mp4_finished_clip_path(time_ms, clip.path, sizeof(clip.path))) return -1;
    {
        ipc_lock_guard lock(&gs_queue_lock);
        if (gs_file_num >= ALARM_FILE_QUEUE_LEN) {
            DLOG(DLOG_ERROR, "alarm mp4 file queue is full, %s not sent [%s][%d]\r\n", clip.path);
            return -1;
        }
        gs_queue[gs_write_idx] = clip;
        gs_write_idx = (gs_write_idx + 1) % ALARM_FILE_QUEUE_LEN;
        gs_file_num += 1;
    }
    pthread_cond_signal(&gs_queue_cond);
    return 0;
}

ZARVO_API int get_mp4_file_num(void) {
    ipc_lock_guard lock(&gs_queue_lock);
    return gs_file_num;
}

ZARVO_API int remove_mp4_file_num(const char *path) {
    if (path == nullptr) return -1;
    ipc_lock_guard lock(&gs_queue_lock);
    if (unlink(path) != 0) return -1;
    if (gs_file_num > 0) gs_file_num -= 1;
    return 0;
}

ZARVO_API int64_t get_file_size(const char *path) {
    struct stat64 st;  // a 32-bit stat refuses large files and inode numbers
    if (path == nullptr || stat64(path, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // extern "C"
