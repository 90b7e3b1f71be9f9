// Sockets of the upgrade protocol and the thin system wrappers the module
// goes through.
//
// Every socket carries a receive and a send time-out (connect included), so
// a server that stops sending ends a wait with an error instead of holding
// the upgrade thread.
#ifndef ZARVO_UPGRADE_NET_H
#define ZARVO_UPGRADE_NET_H

#include <stddef.h>

#include "upgrade/upgrade_check.h"

// Connect attempts of UPGRADE_ConnectToServer, and the time after which no
// further attempt starts (each attempt is bounded by the send time-out, so
// an address that never answers does not hold the thread for 99 of them).
#define UPGRADE_CONNECT_ATTEMPTS 99
#define UPGRADE_CONNECT_BUDGET_MS 60000
// Default socket time-outs, milliseconds.
#define UPGRADE_RECV_TIMEOUT_MS 15000
#define UPGRADE_SEND_TIMEOUT_MS 15000
// Built-in work server.
#define UPGRADE_WORK_SERVER_IP "127.0.0.1"
#define UPGRADE_WORK_SERVER_PORT 20013

// One server: IPv4 address text and port (host order).
struct UPGRADE_ServerInfo {
    char ip[20];
    u16 port;
};

// The connection record (gUpgradeCtx); sockets are -1 when closed.
struct UPGRADE_UpgradeCtx {
    int data_sock;
    int work_sock;
    UPGRADE_ServerInfo data_server;
    UPGRADE_ServerInfo work_server;
};

extern "C" {

ZARVO_API UPGRADE_UpgradeCtx *UPGRADE_GetUpgradeCtx(void);

// Socket time-outs for connections opened from now on (0 keeps the current
// value). Defaults UPGRADE_RECV_TIMEOUT_MS and UPGRADE_SEND_TIMEOUT_MS.
ZARVO_API void UPGRADE_SetSocketTimeouts(u32 recv_ms, u32 send_ms);

// Connects an IPv4 stream socket to srv; 0 and *sock set, or 4.
ZARVO_API int UPGRADE_TcpOpen(int *sock, const UPGRADE_ServerInfo *srv);
// One send of the whole frame: 2 for null arguments, 5 when not all of it
// was taken.
ZARVO_API int UPGRADE_TcpSend(int sock, const u8 *data, u32 len);
// Receives one frame of at most size bytes into buf; *count is the number
// of bytes received. Short and long frames are completed from their
// announced length, up to size bytes at most (a longer announcement ends
// at the buffer's end), or until the peer closes; no byte past the frame's
// end is taken from the socket. The whole frame must arrive within one
// receive time-out (the socket's own, or the module's for a socket without
// one), however it is cut; what came by then is handed on. 8 when nothing
// could be read (error, time-out or closed), 2 for null arguments, else 0.
ZARVO_API int UPGRADE_TcpRecv(int sock, u8 *buf, u32 size, u32 *count);
ZARVO_API int UPGRADE_TcpClose(int *sock);
// Up to UPGRADE_CONNECT_ATTEMPTS attempts, pausing one microsecond after
// each failure, none started after UPGRADE_CONNECT_BUDGET_MS; the last
// result.
ZARVO_API int UPGRADE_ConnectToServer(int *sock, const UPGRADE_ServerInfo *srv);
// The data server of the upgrade context, and the built-in work server.
ZARVO_API int UPGRADE_ConnectDataServer(void);
ZARVO_API int UPGRADE_ConnectWorkServer(void);

ZARVO_API void UPGRADE_Sleep(u32 us);
ZARVO_API void *UPGRADE_Malloc(u32 size);
ZARVO_API void UPGRADE_Free(void *p);
ZARVO_API void *UPGRADE_Memset(void *p, int c, u32 n);
ZARVO_API void *UPGRADE_Memcpy(void *dst, const void *src, u32 n);
ZARVO_API int UPGRADE_Memcmp(const void *a, const void *b, u32 n);
ZARVO_API int UPGRADE_Access(const char *path, int mode);
ZARVO_API int UPGRADE_Remove(const char *path);

}  // extern "C"

#endif
