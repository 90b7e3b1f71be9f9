// Client side of the upgrade-server protocol: one TCP connection to the data
// server, a start request and response, then one request and one data
// message per block into the version file, and the integrity check at the
// end. A download interrupted by a restart goes on from the context file
// when the same task is commanded again.
//
// Frames: short form (types 0, 3, 5, 6, 7, 8, 10) type u8, len u8, xor u8,
// payload; long form (type 9) type u8, len u32 big-endian, xor u8, payload.
// xor is the XOR of the payload bytes.
//
// All state is static and unlocked: one download at a time, on one thread.
// Functions return the error numbers of upgrade_file.h.
#ifndef ZARVO_UPGRADE_PROTOCOL_H
#define ZARVO_UPGRADE_PROTOCOL_H

#include "upgrade/upgrade_check.h"
#include "zarvo_export.h"

#define UPGRADE_MSG_SELF_REQUEST 0
#define UPGRADE_MSG_ISSUE_COMMAND 3
#define UPGRADE_MSG_RESET_COMMAND 5
#define UPGRADE_MSG_START_REQUEST 6
#define UPGRADE_MSG_START_RESPONSE 7
#define UPGRADE_MSG_FILE_REQUEST 8
#define UPGRADE_MSG_FILE_TRANSFER 9
#define UPGRADE_MSG_ABNORMAL 10

// Block code sent in the start request.
#define UPGRADE_BLOCK_CODE 16
// Largest block data a file transfer may carry (the staging buffer).
#define UPGRADE_FILE_BUF_LEN 8192
// Receive buffers of the start response and of the block loop.
#define UPGRADE_START_RECV_BUF_LEN 2048
#define UPGRADE_FILE_RECV_BUF_LEN 8208
// Offsets and size of an issue command (its extra bytes follow).
#define UPGRADE_ISSUE_CMD_FIXED_LEN 48
// Times one block is asked for in a row after a failed receive or a
// transfer of another block, before the download ends with that error.
#define UPGRADE_BLOCK_ATTEMPTS 3

extern "C" {

// Takes an issue command frame: reloads the saved context, then stores the
// data server, token, task id and extra bytes. resume is 1 only when the
// context came from the context file with the same task id. 7 for a wrong
// length (or extra bytes beyond the frame), 12 for a wrong XOR, 3 when the
// extra copy fails, 2 for a null frame.
ZARVO_API int UPGRADE_IssueCommand(const u8 *frame, u32 len);
// The whole download: connect, start request and response, the blocks, the
// check. The context file is removed at the end whatever the result, the
// version file too when the download failed. 0 only when the image in the
// version file passed its check.
ZARVO_API int UPGRADE_BeginSync(void);

ZARVO_API int UPGRADE_SelfRequest(void);
ZARVO_API int UPGRADE_StartRequest(void);
ZARVO_API int UPGRADE_FileRequest(void);
// Dispatches a received frame by type (3, 5, 7, 9, 10); 9 for other types.
ZARVO_API int UPGRADE_RecvMsgSync(const u8 *frame, u32 len);
ZARVO_API int UPGRADE_StartResponse(const u8 *frame, u32 len);
// Stores block block_cur: 14 for another block (nothing changes), 6 for a
// wrong length or more than UPGRADE_FILE_BUF_LEN data bytes, 11 for a wrong
// XOR, 15 when the version file cannot take the data.
ZARVO_API int UPGRADE_FileTransfer(const u8 *frame, u32 len);
ZARVO_API int UPGRADE_ResetCommand(const u8 *frame, u32 len);
// 17 for abnormality code 2, 18 for code 0, 16 for any other code.
ZARVO_API int UPGRADE_MsgAbnormal(const u8 *frame, u32 len);
// The block loop and the final check.
ZARVO_API int UPGRADE_FileGet(void);
// 2 when the context file holds a context of the current task id; otherwise
// removes the context file and gives 0.
ZARVO_API int UPGRADE_CheckIfContinue(void);
// Error number to the code of an outside report.
ZARVO_API int UPGRADE_ConvertErrId(u8 id);
// Hooks: progress after every block, resets. They do nothing and give 0.
ZARVO_API int UPGRADE_ReportProgress(u8 result);
ZARVO_API int UPGRADE_SoftReset(void);
ZARVO_API int UPGRADE_HardReset(void);
// Device type and version sent in the self request (10 characters each).
ZARVO_API const char *UPGRADE_GetDeviceType(u32 *len);
ZARVO_API const char *UPGRADE_GetVersion(u32 *len);

}  // extern "C"

#endif
