// The upgrade thread: host preparation, the download and the hand-over.
#include "upgrade/upgrade_driver.h"

#include <atomic>
#include <cstring>

#include "runtime/thread.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_protocol.h"
#include "zarvo/host_ops.h"
#include "zarvo_log.h"
#include "zarvo_upgrade.h"

namespace {

// Runs one upgrade at a time on a detached thread. A caller takes the slot with
// zarvo_upgrade_claim and calls zarvo_upgrade_launch, which stores the device id and report
// function in globals and starts the thread. Its body has download() prepare the host, set the
// file paths and run the protocol, then publishes the image sizes, reports the download and calls
// the host's upgrade_start. The slot is freed when the body returns, or by the launch when no
// thread could start.
std::atomic<bool> gs_upgrade_running{false};
// Sizes of the last downloaded image, for the installation reports that the
// host sends from its own threads.
std::atomic<u32> gs_image_written{0};
std::atomic<u32> gs_image_size{0};

// What zarvo_upgrade_launch hands the thread; set before the thread starts
// and only read by it.
char gs_device_id[ZARVO_UPGRADE_DEVICE_ID_MAX + 2];
zarvo_upgrade_report_fn gs_report = nullptr;

constexpr u32 kIssueCmdFixedLen = UPGRADE_ISSUE_CMD_FIXED_LEN;

void put_be16(u8 *p, int32_t v) {
    // High byte first, keeping only the low 16 bits: 0x1234 is stored as 12 34.
    p[0] = u8(uint32_t(v) >> 8);
    p[1] = u8(v);
}

void *upgrade_thread(void *arg) {
    zarvo_upgrade_proc(static_cast<zarvo_handle *>(arg));
    // Cleared last: once the slot is free, a new launch may rewrite gs_device_id and gs_report.
    gs_upgrade_running = false;
    return nullptr;
}

// The download; true when the image passed its check.
bool download(zarvo_handle *h) {
    const zarvo_upgrade_ops ops_copy = zarvo_host_ops_copy(h->upgrade_ops), *ops = &ops_copy;
    if (ops->upgrade_prepare == nullptr) return false;
    if (ops->upgrade_prepare(1) != 0) {
        DLOG(DLOG_ERROR, "Upgrade prepard failed [%s][%d]\r\n");
        return false;
    }
    if (ops->get_upgrade_tmpfs_path_info == nullptr) return false;
    upgrade_tmpfs_path_info paths;
    std::memset(&paths, 0, sizeof(paths));
    // Lengths beyond the fields would read past them.
    if (ops->get_upgrade_tmpfs_path_info(&paths) != 0 || paths.ver_path_len >= sizeof(paths.ver_path) ||
        paths.ctx_path_len >= sizeof(paths.ctx_path)) {
        DLOG(DLOG_ERROR, "get_upgrade_tmpfs_path_info err [%s][%d]\r\n");
        return false;
    }
    DLOG(DLOG_INFO, "Update: download file form platform now. [%s][%d]\r\n");
    UPGRADE_SetVerFilePath(paths.ver_path, int(paths.ver_path_len));
    UPGRADE_SetVerCtxFilePath(paths.ctx_path, int(paths.ctx_path_len));

    u8 frame[kIssueCmdFixedLen + ZARVO_UPGRADE_DEVICE_ID_MAX];
    // An empty stored id is passed as null, which the builder answers with 0, so no command is
    // issued without a device id.
    u32 len = zarvo_upgrade_build_command(&h->upgrade, gs_device_id[0] != '\0' ? gs_device_id : nullptr, frame);
    if (len == 0) {
        DLOG(DLOG_ERROR, "device id does not fit the upgrade command [%s][%d]\r\n");
        return false;
    }
    if (UPGRADE_IssueCommand(frame, len) != 0) {
        DLOG(DLOG_ERROR, "remote update failed [%s][%d]\r\n");
        return false;
    }
    int rc = UPGRADE_BeginSync();
    if (rc != 0) {
        DLOG(DLOG_ERROR, "remote update failed [%s][%d]\r\n");
        return false;
    }
    return true;
}

}  // namespace

// The exchange returns the previous value, so of two callers racing for a free slot only one gets
// true.
bool zarvo_upgrade_claim(void) { return !gs_upgrade_running.exchange(true); }
void zarvo_upgrade_release(void) { gs_upgrade_running = false; }
bool zarvo_upgrade_running(void) { return gs_upgrade_running; }

int zarvo_upgrade_launch(zarvo_handle *h, const char *device_id, zarvo_upgrade_report_fn report) {
    // One byte more than fits the frame, so that a longer id is seen as such.
    std::memset(gs_device_id, 0, sizeof(gs_device_id));
    if (device_id != nullptr) std::strncpy(gs_device_id, device_id, sizeof(gs_device_id) - 1);
    gs_report = report;
    int err = ipc_thread_start(nullptr, "zarvo_upgrade", IPC_THREAD_STACK_LARGE, IPC_THREAD_DETACHED,
                               upgrade_thread, h);
    // No thread exists to free the slot on this path; the caller must not release it again.
    if (err != 0) zarvo_upgrade_release();
    return err;
}

void zarvo_upgrade_image_sizes(u32 *written, u32 *total) {
    if (written != nullptr) *written = gs_image_written;
    if (total != nullptr) *total = gs_image_size;
}

u32 zarvo_upgrade_build_command(const zarvo_upgrade_para *p, const char *device_id, u8 *out) {
    size_t n = device_id != nullptr ? std::strlen(device_id) : 0;
    if (device_id == nullptr || n > ZARVO_UPGRADE_DEVICE_ID_MAX) return 0;
    std::memset(out, 0, kIssueCmdFixedLen);
    out[0] = UPGRADE_MSG_ISSUE_COMMAND;
    // Counts what follows the three-byte header: 45 fixed bytes plus the id. The longest id, 210
    // bytes, gives 255, the most one byte holds.
    out[1] = u8(45 + n);
    // Copying at most 19 characters leaves out[22] at the zero from the memset, so the address
    // stays terminated. The token may fill its 16 bytes with no terminator.
    if (p->update_server_ip != nullptr) std::strncpy(reinterpret_cast<char *>(out + 3), p->update_server_ip, 19);
    out[23] = u8(p->update_server_port);
    out[24] = u8(uint32_t(p->update_server_port) >> 8);
    if (p->token != nullptr) std::strncpy(reinterpret_cast<char *>(out + 25), p->token, 16);
    put_be16(out + 41, p->terminal_id);
    put_be16(out + 43, p->package_id);
    put_be16(out + 45, p->version_id);
    out[47] = u8(n);
    std::memcpy(out + kIssueCmdFixedLen, device_id, n);
    // Computed last because it covers everything from byte 3 on, the id included; a later change
    // to those bytes would invalidate it.
    out[2] = UPGRADE_XORsum(out + 3, u32(45 + n));
    return u32(kIssueCmdFixedLen + n);
}

extern "C" {

ZARVO_API int zarvo_upgrade_proc(zarvo_handle *h) {
    // A failed download also ends with 0, leaving the published sizes as they were and sending no
    // report.
    if (!download(h)) return 0;
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    gs_image_written = ctx->written;
    gs_image_size = ctx->file_size;
    if (gs_report != nullptr) gs_report(ZARVO_UPGRADE_STATUS_DOWNLOADED, int(ctx->written), int(ctx->file_size), "");
    DLOG(DLOG_INFO, "Update: update partion now. [%s][%d]\r\n");
    const zarvo_upgrade_ops ops = zarvo_host_ops_copy(h->upgrade_ops);
    if (ops.upgrade_start != nullptr && ops.upgrade_start() != 0) {
        DLOG(DLOG_ERROR, "upgrade_start failed [%s][%d]\r\n");
    }
    return 0;
}

}  // extern "C"
