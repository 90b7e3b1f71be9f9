// Messages and the download sequence of the upgrade protocol.
#include "upgrade/upgrade_protocol.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_net.h"

namespace {

// Staging buffer of one block's data on its way to the version file.
u8 gFileBuf[UPGRADE_FILE_BUF_LEN];

// Offsets of the first payload byte. The long form spends four bytes on its length, so its XOR
// sits at offset 5 and its payload starts at 6.
constexpr u32 kShortHeaderLen = 3;
constexpr u32 kLongHeaderLen = 6;
constexpr char kFixedText[] = "0123456789";

// Returns a buffer through UPGRADE_Free, the counterpart of the UPGRADE_Malloc it came from, on
// every way out of the owning scope.
struct UpgradeFree {
    void operator()(u8 *p) const { UPGRADE_Free(p); }
};
using RecvBuf = std::unique_ptr<u8, UpgradeFree>;

u32 get_be32(const u8 *p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]); }
u16 get_be16(const u8 *p) { return u16((p[0] << 8) | p[1]); }

// Checks a short frame's length and XOR: 0, or len_err / xor_err.
int check_short(const u8 *frame, u32 len, int len_err, int xor_err) {
    // The size test comes first, so the header bytes exist before frame[1] is read. The announced
    // length must match exactly: a payload length of 8 passes only with len 11. Callers rule out a
    // null frame beforehand.
    if (len < kShortHeaderLen || u32(frame[1]) + kShortHeaderLen != len) return len_err;
    if (!UPGRADE_XORChecksum(frame[2], frame + kShortHeaderLen, frame[1])) return xor_err;
    return UPGRADE_OK;
}

// Fills the short-frame header in front of payload_len bytes at frame + 3.
void seal_short(u8 *frame, u8 type, u8 payload_len) {
    // The payload must already be in place, since the XOR is taken over it here. Type and length
    // are not part of the sum.
    frame[0] = type;
    frame[1] = payload_len;
    frame[2] = UPGRADE_XORsum(frame + kShortHeaderLen, payload_len);
}

int data_sock() { return UPGRADE_GetUpgradeCtx()->data_sock; }

}  // namespace

extern "C" {

ZARVO_API int UPGRADE_IssueCommand(const u8 *frame, u32 len) {
    // The reload comes before any check of the frame, so even a rejected command leaves the
    // reloaded context behind. It must also precede the task id comparison below, which needs the
    // saved id.
    g_upgradeCallback.ctx_file_to_mem();
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    ctx->block_code = UPGRADE_BLOCK_CODE;
    ctx->check_alg = UPGRADE_CHECK_ALG_CRC32;
    if (frame == nullptr) return UPGRADE_ERR_CONTEXT;
    int rc = check_short(frame, len, UPGRADE_ERR_CMD_LENGTH, UPGRADE_ERR_CMD_XOR);
    if (rc != UPGRADE_OK) return rc;
    // The fixed part is the 3-byte header plus 45 payload bytes, the last of which, frame[47],
    // counts the extra bytes. With 4 of them the frame needs at least 52 bytes.
    if (len < UPGRADE_ISSUE_CMD_FIXED_LEN || UPGRADE_ISSUE_CMD_FIXED_LEN + u32(frame[47]) > len) {
        return UPGRADE_ERR_CMD_LENGTH;
    }
    std::memcpy(ctx->server_ip, frame + 3, 20);
    ctx->server_ip[sizeof(ctx->server_ip) - 1] = '\0';
    // The port comes low byte first, unlike the big-endian numbers elsewhere in the protocol:
    // bytes 45, 78 give 45 + 78 * 256 = 20013.
    ctx->server_port = u32(frame[23]) | (u32(frame[24]) << 8);
    std::memcpy(ctx->token, frame + 25, sizeof(ctx->token));
    // A fresh context never resumes, even for a task id of zeros.
    bool same_task = std::memcmp(ctx->task_id, frame + 41, sizeof(ctx->task_id)) == 0;
    ctx->resume = (upgrade_ctx_loaded() && same_task) ? 1 : 0;
    // Overwrites the saved id, so it has to follow the comparison that decides resume.
    std::memcpy(ctx->task_id, frame + 41, sizeof(ctx->task_id));
    u8 m = frame[47];
    // Drops the extra bytes of the earlier context. Pointer and length are cleared together before
    // the allocation, so a failed one leaves no stale pointer or count.
    UPGRADE_Free(ctx->extra);
    ctx->extra = nullptr;
    ctx->extra_len = 0;
    if (m != 0) {
        ctx->extra = static_cast<u8 *>(UPGRADE_Malloc(m));
        if (ctx->extra == nullptr) return UPGRADE_ERR_NOMEM;
        std::memcpy(ctx->extra, frame + UPGRADE_ISSUE_CMD_FIXED_LEN, m);
    }
    ctx->extra_len = m;
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_SelfRequest(void) {
    u32 type_len = 0;
    u32 ver_len = 0;
    const char *type = UPGRADE_GetDeviceType(&type_len);
    const char *ver = UPGRADE_GetVersion(&ver_len);
    // Sized for two texts of 10 characters: 3 header bytes, 1 length byte and 20 text bytes make
    // 24. The payload is then 21.
    u8 frame[kShortHeaderLen + 1 + 2 * (sizeof(kFixedText) - 1)];
    u32 payload = 1 + type_len + ver_len;
    frame[3] = u8(type_len);
    std::memcpy(frame + 4, type, type_len);
    std::memcpy(frame + 4 + type_len, ver, ver_len);
    seal_short(frame, UPGRADE_MSG_SELF_REQUEST, u8(payload));
    return UPGRADE_TcpSend(UPGRADE_GetUpgradeCtx()->work_sock, frame, kShortHeaderLen + payload);
}

ZARVO_API int UPGRADE_StartRequest(void) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    if (ctx->magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    u8 m = ctx->extra != nullptr ? ctx->extra_len : 0;
    // The short form has one length byte. With 27 fixed payload bytes, at most 228 extra bytes
    // fit; 229 would make 256.
    if (27u + m > 255u) return UPGRADE_ERR_CMD_LENGTH;  // cannot be framed
    u8 frame[30 + 255];
    std::memcpy(frame + 3, ctx->token, 16);
    frame[19] = u8(ctx->block_code >> 8);
    frame[20] = u8(ctx->block_code);
    std::memcpy(frame + 21, ctx->task_id, 6);
    frame[27] = ctx->check_alg;
    frame[28] = 0;
    frame[29] = m;
    if (m != 0) std::memcpy(frame + 30, ctx->extra, m);
    seal_short(frame, UPGRADE_MSG_START_REQUEST, u8(27 + m));
    return UPGRADE_TcpSend(data_sock(), frame, 30u + m);
}

ZARVO_API int UPGRADE_FileRequest(void) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    if (ctx->magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    u8 frame[11];
    std::memcpy(frame + 3, ctx->task_id, 6);
    // The block number goes out high byte first, as FileTransfer reads it back: block 300 is sent
    // as 1, 44.
    frame[9] = u8(ctx->block_cur >> 8);
    frame[10] = u8(ctx->block_cur);
    seal_short(frame, UPGRADE_MSG_FILE_REQUEST, 8);
    return UPGRADE_TcpSend(data_sock(), frame, sizeof(frame));
}

ZARVO_API int UPGRADE_RecvMsgSync(const u8 *frame, u32 len) {
    if (frame == nullptr || len == 0) return UPGRADE_ERR_CONTEXT;
    switch (frame[0]) {
    case UPGRADE_MSG_ISSUE_COMMAND: return UPGRADE_IssueCommand(frame, len);
    case UPGRADE_MSG_RESET_COMMAND: return UPGRADE_ResetCommand(frame, len);
    case UPGRADE_MSG_START_RESPONSE: return UPGRADE_StartResponse(frame, len);
    case UPGRADE_MSG_FILE_TRANSFER: return UPGRADE_FileTransfer(frame, len);
    case UPGRADE_MSG_ABNORMAL: return UPGRADE_MsgAbnormal(frame, len);
    default: return UPGRADE_ERR_MSG_TYPE;
    }
}

ZARVO_API int UPGRADE_StartResponse(const u8 *frame, u32 len) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    if (frame == nullptr || ctx->magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    int rc = check_short(frame, len, UPGRADE_ERR_LENGTH, UPGRADE_ERR_XOR);
    if (rc != UPGRADE_OK) return rc;
    // The payload starts with 4 bytes of file size and 2 of block count; whatever follows is the
    // check text, which may be empty.
    if (frame[1] < 6) return UPGRADE_ERR_LENGTH;
    u8 check_len = u8(frame[1] - 6);
    // One byte more than the text, for the terminator that the printf below relies on. The old
    // check is freed only once this allocation has succeeded, so running out of memory leaves the
    // context as it was.
    u8 *check = static_cast<u8 *>(UPGRADE_Malloc(u32(check_len) + 1));
    if (check == nullptr) return UPGRADE_ERR_NOMEM;
    std::memcpy(check, frame + 9, check_len);
    check[check_len] = '\0';
    UPGRADE_Free(ctx->check);
    ctx->check = check;
    ctx->check_len = check_len;
    ctx->file_size = get_be32(frame + 3);
    ctx->block_total = get_be16(frame + 7);
    // A fresh download starts at block 1 and removes the old version file, so that no earlier data
    // stays in front of the new blocks.
    if (ctx->resume == 0) {
        ctx->block_cur = 1;
        ctx->reserved_72 = 0;
        ctx->written = 0;
        rc = g_upgradeCallback.remove_ver_file();
        if (rc != UPGRADE_OK) return rc;
    } else if (ctx->block_cur <= ctx->block_total) {
        // Past the last stored block; one past the end when all are stored,
        // so that a stored block is never written twice.
        ctx->block_cur++;
    }
    std::printf("file_check: %s\n", reinterpret_cast<const char *>(ctx->check));
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_FileTransfer(const u8 *frame, u32 len) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    if (frame == nullptr || ctx->magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    if (len < kLongHeaderLen + 2) return UPGRADE_ERR_LENGTH;
    u32 payload = get_be32(frame + 1);
    // The announced payload must account for every received byte after the header, so a frame cut
    // short by a time-out is refused before its XOR is computed.
    if (payload < 2 || payload != len - kLongHeaderLen) return UPGRADE_ERR_LENGTH;
    if (!UPGRADE_XORChecksum(frame[5], frame + kLongHeaderLen, payload)) return UPGRADE_ERR_XOR;
    if (get_be16(frame + 6) != ctx->block_cur) return UPGRADE_ERR_BLOCK;
    u32 data_len = payload - 2;
    // Keeps the copy inside the staging buffer. The largest accepted frame is 6 + 2 + 8192 = 8200
    // bytes, which fits the 8208-byte receive buffer of FileGet.
    if (data_len > sizeof(gFileBuf)) return UPGRADE_ERR_LENGTH;
    std::memcpy(gFileBuf, frame + 8, data_len);
    int rc = g_upgradeCallback.save_ver_to_file(gFileBuf, data_len);
    std::memset(gFileBuf, 0, data_len);
    // A block that did not reach the file ends the download: the blocks
    // after it would land at the wrong offset.
    if (rc != UPGRADE_OK) return rc;
    // The context is saved before block_cur moves on, so the file names the last block stored.
    // After a restart past block 5 it holds 5, and StartResponse steps to 6. Saving after the
    // increment would skip a block on resume.
    g_upgradeCallback.ctx_mem_to_file();
    ctx->block_cur++;
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_ResetCommand(const u8 *frame, u32 len) {
    if (frame == nullptr) return UPGRADE_ERR_CONTEXT;
    int rc = check_short(frame, len, UPGRADE_ERR_CMD_LENGTH, UPGRADE_ERR_CMD_XOR);
    if (rc != UPGRADE_OK) return rc;
    if (frame[1] < 1) return UPGRADE_ERR_CMD_LENGTH;
    // Values other than 1 and 2 are accepted without calling a hook.
    if (frame[3] == 1) UPGRADE_SoftReset();
    if (frame[3] == 2) UPGRADE_HardReset();
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_MsgAbnormal(const u8 *frame, u32 len) {
    if (frame == nullptr) return UPGRADE_ERR_CONTEXT;
    int rc = check_short(frame, len, UPGRADE_ERR_LENGTH, UPGRADE_ERR_XOR);
    if (rc != UPGRADE_OK) return rc;
    if (frame[1] < 2) return UPGRADE_ERR_LENGTH;
    // The code is the second payload byte, hence the minimum payload of 2 above.
    if (frame[4] == 2) return UPGRADE_ERR_ABNORMAL_2;
    if (frame[4] == 0) return UPGRADE_ERR_ABNORMAL_0;
    return UPGRADE_ERR_ABNORMAL;
}

ZARVO_API int UPGRADE_FileGet(void) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    if (ctx->magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    RecvBuf buf(static_cast<u8 *>(UPGRADE_Malloc(UPGRADE_FILE_RECV_BUF_LEN)));
    if (!buf) return UPGRADE_ERR_NOMEM;
    int attempts = 0;
    // Blocks count from 1; block_cur 0 is the u16 past block 65535.
    while (ctx->block_cur != 0 && ctx->block_cur <= ctx->block_total) {
        int rc = UPGRADE_FileRequest();
        if (rc != UPGRADE_OK) return rc;
        std::memset(buf.get(), 0, UPGRADE_FILE_RECV_BUF_LEN);
        u32 count = 0;
        rc = UPGRADE_TcpRecv(data_sock(), buf.get(), UPGRADE_FILE_RECV_BUF_LEN, &count);
        if (rc == UPGRADE_OK) rc = UPGRADE_RecvMsgSync(buf.get(), count);
        // Only a failed receive or a transfer of another block is retried; both leave block_cur
        // unchanged, so the next request names the same block. With a limit of 3, the third
        // failure in a row is returned. Other errors, a wrong XOR included, end the loop at once.
        if (rc == UPGRADE_ERR_RECV || rc == UPGRADE_ERR_BLOCK) {
            // Ask for the same block again, a bounded number of times.
            if (++attempts >= UPGRADE_BLOCK_ATTEMPTS) return rc;
            continue;
        }
        if (rc != UPGRADE_OK) return rc;
        attempts = 0;
        UPGRADE_ReportProgress(u8(rc));
    }
    // Also reached without any request when a resumed download already had all its blocks: the
    // stored image is still checked.
    return UPGRADE_AlgCheck();
}

ZARVO_API int UPGRADE_BeginSync(void) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    if (ctx->magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    UPGRADE_UpgradeCtx *conn = UPGRADE_GetUpgradeCtx();
    int rc = UPGRADE_ConnectDataServer();
    if (rc != UPGRADE_OK) return rc;
    rc = UPGRADE_StartRequest();
    if (rc == UPGRADE_OK) {
        RecvBuf buf(static_cast<u8 *>(UPGRADE_Malloc(UPGRADE_START_RECV_BUF_LEN)));
        u32 count = 0;
        rc = buf ? UPGRADE_TcpRecv(conn->data_sock, buf.get(), UPGRADE_START_RECV_BUF_LEN, &count)
                 : UPGRADE_ERR_NOMEM;
        if (rc == UPGRADE_OK) rc = UPGRADE_RecvMsgSync(buf.get(), count);
        // Only a start response opens the block loop.
        if (rc == UPGRADE_OK && buf.get()[0] != UPGRADE_MSG_START_RESPONSE) rc = UPGRADE_ERR_MSG_TYPE;
    }
    // A failure up to here closes the connection and skips the file removal below, which belongs
    // to the block loop.
    if (rc != UPGRADE_OK) {
        UPGRADE_TcpClose(&conn->data_sock);
        return rc;
    }
    rc = UPGRADE_FileGet();
    // Runs after success and failure alike, so a later command can resume only a download that was
    // cut off before FileGet returned. On failure the version file goes too, as no context is left
    // to continue it.
    g_upgradeCallback.remove_ctx_file();
    if (rc != UPGRADE_OK) g_upgradeCallback.remove_ver_file();
    UPGRADE_TcpClose(&conn->data_sock);
    return rc;
}

ZARVO_API int UPGRADE_CheckIfContinue(void) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    // Close-on-exec ("e"), like every file of the download.
    FILE *f = fopen64(upgrade_ctx_file_name(), "rbe");
    if (f != nullptr) {
        u8 image[UPGRADE_CTX_IMAGE_LEN];
        size_t n = std::fread(image, 1, sizeof(image), f);
        std::fclose(f);
        // A short file is not decoded; it counts as no saved context and is removed below, like
        // one with another magic or task id.
        if (n == sizeof(image)) {
            UPGRADE_FileCtx saved;
            upgrade_ctx_decode(image, &saved);
            if (saved.magic == UPGRADE_CTX_MAGIC &&
                std::memcmp(saved.task_id, ctx->task_id, sizeof(saved.task_id)) == 0) {
                return UPGRADE_ERR_CONTEXT;
            }
        }
    }
    g_upgradeCallback.remove_ctx_file();
    return UPGRADE_OK;
}

// The mapping must be applied just once, since its results are also valid inputs: 10 becomes 8,
// while 8 has no case and becomes 10.
ZARVO_API int UPGRADE_ConvertErrId(u8 id) {
    switch (id) {
    case 0: return 0;
    case 1: return 1;
    case 13: return 3;
    case 16: return 4;
    case 17: return 5;
    case 4: return 6;
    case 12: return 7;
    case 10: return 8;
    case 7: return 9;
    default: return 10;
    }
}

ZARVO_API int UPGRADE_ReportProgress(u8) { return 0; }
ZARVO_API int UPGRADE_SoftReset(void) { return 0; }
ZARVO_API int UPGRADE_HardReset(void) { return 0; }

ZARVO_API const char *UPGRADE_GetDeviceType(u32 *len) {
    if (len != nullptr) *len = sizeof(kFixedText) - 1;
    return kFixedText;
}

ZARVO_API const char *UPGRADE_GetVersion(u32 *len) {
    if (len != nullptr) *len = sizeof(kFixedText) - 1;
    return kFixedText;
}

}  // extern "C"
