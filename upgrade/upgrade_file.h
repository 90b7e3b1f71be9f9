// The two files of a download and the context that ties them together.
//
// The version file receives the image (byte i at offset i). The context file
// holds the 2164-byte image of the upgrade context followed by its extra and
// check bytes, so that a download interrupted by a restart can go on where
// it stopped. The file layout is fixed (little-endian, the offsets below)
// whatever the build's pointer size; on the 32-bit target the in-memory
// record has the same layout.
//
// Used from the upgrade thread only: the context and the path stores take no
// lock.
#ifndef ZARVO_UPGRADE_FILE_H
#define ZARVO_UPGRADE_FILE_H

#include <stddef.h>

#include "upgrade/upgrade_check.h"

// Error numbers of the upgrade module.
#define UPGRADE_OK 0
#define UPGRADE_ERR_CONTEXT 2        // invalid context or null argument
#define UPGRADE_ERR_NOMEM 3
#define UPGRADE_ERR_CONNECT 4
#define UPGRADE_ERR_SEND 5
#define UPGRADE_ERR_LENGTH 6         // start response, file transfer, abnormal
#define UPGRADE_ERR_CMD_LENGTH 7     // issue or reset command
#define UPGRADE_ERR_RECV 8
#define UPGRADE_ERR_MSG_TYPE 9
#define UPGRADE_ERR_XOR 11           // start response, file transfer, abnormal
#define UPGRADE_ERR_CMD_XOR 12       // issue or reset command
#define UPGRADE_ERR_CHECK 13
#define UPGRADE_ERR_BLOCK 14
#define UPGRADE_ERR_FILE 15
#define UPGRADE_ERR_ABNORMAL 16
#define UPGRADE_ERR_ABNORMAL_2 17
#define UPGRADE_ERR_ABNORMAL_0 18

#define UPGRADE_CTX_MAGIC 0xDEADBEEFu
// Size of the context image at the head of the context file.
#define UPGRADE_CTX_IMAGE_LEN 2164
// Size of each path store, terminator included.
#define UPGRADE_PATH_LEN 100
// Bytes read per step by the integrity checks.
#define UPGRADE_CHECK_BUF_LEN 32768

#define UPGRADE_CHECK_ALG_CRC32 1
#define UPGRADE_CHECK_ALG_MD5 2

// The upgrade context (gFileCtx). Offsets are those of the file image.
struct UPGRADE_FileCtx {
    u32 magic;            // 0: UPGRADE_CTX_MAGIC when valid
    char server_ip[20];   // 4: data-server IPv4 text, NUL-terminated
    u32 server_port;      // 24
    u16 block_code;       // 28: always 16
    u16 block_total;      // 30
    u16 block_cur;        // 32: next block to ask for, from 1
    u8 check_alg;         // 34: UPGRADE_CHECK_ALG_*
    u8 token[16];         // 35
    u8 reserved_51;       // 51
    u8 task_id[6];        // 52
    u8 resume;            // 58: 1 when the task id equals the one held before
    u8 extra_len;         // 59
    u8 *extra;            // 60: heap copy of the command's extra bytes
    u8 check_len;         // 64
    u8 *check;            // 68: heap copy of the check text (NUL-terminated)
    u8 reserved_72;       // 72: cleared when a new download starts
    u32 file_size;        // 76
    u32 written;          // 80: bytes stored in the version file
    u8 reserved_84[UPGRADE_CTX_IMAGE_LEN - 84];
};

#if defined(__arm__)
static_assert(offsetof(UPGRADE_FileCtx, server_ip) == 4, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, server_port) == 24, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, block_code) == 28, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, block_total) == 30, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, block_cur) == 32, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, check_alg) == 34, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, token) == 35, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, task_id) == 52, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, resume) == 58, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, extra_len) == 59, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, extra) == 60, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, check_len) == 64, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, check) == 68, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, reserved_72) == 72, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, file_size) == 76, "context layout");
static_assert(offsetof(UPGRADE_FileCtx, written) == 80, "context layout");
static_assert(sizeof(UPGRADE_FileCtx) == UPGRADE_CTX_IMAGE_LEN, "context size");
#endif

// The file and check operations the protocol reaches (g_upgradeCallback).
struct UPGRADE_Callback {
    int (*ctx_mem_to_file)(void);
    int (*ctx_file_to_mem)(void);
    int (*save_ver_to_file)(const u8 *data, u32 len);
    int (*remove_ver_file)(void);
    int (*remove_ctx_file)(void);
    int (*crc32_for_file)(void);
    int (*md5_for_file)(void);
    int (*unused)(void);
};
extern const UPGRADE_Callback g_upgradeCallback;

extern "C" {

// The upgrade context (static record).
ZARVO_API UPGRADE_FileCtx *UPGRADE_GetVerCtx(void);

// Path setters: len is the text length without terminator, -1 to 99; the
// store is cleared and the text copied and terminated. 15 when len is out of
// range or path is null (the old path stays), else 0.
ZARVO_API int UPGRADE_SetVerFilePath(const char *path, int len);
ZARVO_API int UPGRADE_SetVerCtxFilePath(const char *path, int len);

// Writes len bytes at the context's written offset of the version file
// (created with mode 0700) and advances written. 15 on any failure, written
// unchanged.
ZARVO_API int UPGRADE_SaveVerToFile(const u8 *data, u32 len);
// Replaces the context file with the context image, extra and check: written
// to "<path>.tmp", synced and renamed over the file, so a crash leaves the
// old or the new context. 15 on failure.
ZARVO_API int UPGRADE_VerCtxMemToFile(void);
// Clears the context and sets its magic; then, when the version file exists,
// reloads the saved context. A context file that is short, torn, has a wrong
// magic, inconsistent counts, or claims more bytes than the version file
// holds leaves the fresh context and gives 15. 3 when a copy cannot be
// allocated. 0 otherwise.
ZARVO_API int UPGRADE_VerCtxFileToMem(void);
// A file that does not exist counts as removed; 15 when removal fails.
ZARVO_API int UPGRADE_RemoveVerFile(void);
ZARVO_API int UPGRADE_RemoveCtxFile(void);
// Integrity checks over the first file_size bytes of the version file
// against the context's check text: 0 match, 13 mismatch (a version file
// shorter than file_size is a mismatch), 2, 3 or 15 when the check cannot
// run.
ZARVO_API int UPGRADE_Crc32ForFile(void);
ZARVO_API int UPGRADE_MD5ForFile(void);
// Runs the check of check_alg (2 for another value). A mismatch removes the
// context file and then the version file and gives 13. On a match the
// version file is cut to file_size bytes.
ZARVO_API int UPGRADE_AlgCheck(void);

}  // extern "C"

// True when the current context came from the context file (set by
// UPGRADE_VerCtxFileToMem); a fresh context never resumes.
bool upgrade_ctx_loaded(void);
// Frees extra and check and clears the whole context (magic included).
void upgrade_ctx_clear(void);
// The current path stores.
const char *upgrade_ver_file_name(void);
const char *upgrade_ctx_file_name(void);

// Encodes the context image into out (UPGRADE_CTX_IMAGE_LEN bytes) and back;
// the pointer fields are written as zero and read as null.
void upgrade_ctx_encode(const UPGRADE_FileCtx *ctx, u8 *out);
void upgrade_ctx_decode(const u8 *in, UPGRADE_FileCtx *ctx);

#endif
