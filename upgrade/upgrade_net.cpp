// TCP primitives of the upgrade protocol.
#include "upgrade/upgrade_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/clock.h"
#include "upgrade/upgrade_file.h"

namespace {

UPGRADE_UpgradeCtx gUpgradeCtx = {-1, -1, {{0}, 0}, {UPGRADE_WORK_SERVER_IP, UPGRADE_WORK_SERVER_PORT}};
std::atomic<u32> gs_recv_timeout_ms{UPGRADE_RECV_TIMEOUT_MS};
std::atomic<u32> gs_send_timeout_ms{UPGRADE_SEND_TIMEOUT_MS};

constexpr u8 kLongFrameType = 9;
constexpr u32 kShortHeaderLen = 3;
constexpr u32 kLongHeaderLen = 6;

void set_timeout(int sock, int option, u32 ms) {
    timeval tv;
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    setsockopt(sock, SOL_SOCKET, option, &tv, sizeof(tv));
}

// The socket's own receive time-out, or the module's for a socket without
// one.
u32 recv_timeout_ms(int sock) {
    timeval tv;
    socklen_t len = sizeof(tv);
    if (getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) == 0 && (tv.tv_sec > 0 || tv.tv_usec > 0)) {
        const uint64_t ms = uint64_t(tv.tv_sec) * 1000 + uint64_t((tv.tv_usec + 999) / 1000);
        return ms < UINT32_MAX ? u32(ms) : UINT32_MAX;
    }
    return gs_recv_timeout_ms;
}

// Waits until sock has data or deadline passes; true when it has data (or an
// error or a close, which the following recv reports).
bool wait_readable(int sock, uint64_t deadline) {
    for (;;) {
        const uint64_t now = ipc_get_jiffies();
        if (now >= deadline) return false;
        const uint64_t left = deadline - now;
        pollfd p = {sock, POLLIN, 0};
        int n = poll(&p, 1, int(left > 60000 ? 60000 : left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // recv reports the error
    }
}

// The frame's total length once its header is in, or 0 while it is not.
u32 frame_total(const u8 *buf, u32 have) {
    if (have == 0) return 0;
    if (buf[0] == kLongFrameType) {
        if (have < 5) return 0;
        u32 len = (u32(buf[1]) << 24) | (u32(buf[2]) << 16) | (u32(buf[3]) << 8) | u32(buf[4]);
        // Saturate: an announcement near 4 GiB must not wrap around.
        return len > 0xFFFFFFFFu - kLongHeaderLen ? 0xFFFFFFFFu : len + kLongHeaderLen;
    }
    if (have < 2) return 0;
    return u32(buf[1]) + kShortHeaderLen;
}

}  // namespace

extern "C" {

ZARVO_API UPGRADE_UpgradeCtx *UPGRADE_GetUpgradeCtx(void) { return &gUpgradeCtx; }

ZARVO_API void UPGRADE_SetSocketTimeouts(u32 recv_ms, u32 send_ms) {
    if (recv_ms != 0) gs_recv_timeout_ms = recv_ms;
    if (send_ms != 0) gs_send_timeout_ms = send_ms;
}

ZARVO_API int UPGRADE_TcpOpen(int *sock, const UPGRADE_ServerInfo *srv) {
    if (sock == nullptr || srv == nullptr) return UPGRADE_ERR_CONNECT;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return UPGRADE_ERR_CONNECT;
    set_timeout(s, SO_RCVTIMEO, gs_recv_timeout_ms);
    set_timeout(s, SO_SNDTIMEO, gs_send_timeout_ms);  // bounds connect() too
    char ip[sizeof(srv->ip) + 1];
    std::memcpy(ip, srv->ip, sizeof(srv->ip));
    ip[sizeof(srv->ip)] = '\0';
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(srv->port);
    addr.sin_addr.s_addr = inet_addr(ip);
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(s);
        return UPGRADE_ERR_CONNECT;
    }
    std::printf("get sock %d\r\n", s);
    *sock = s;
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_TcpSend(int sock, const u8 *data, u32 len) {
    if (data == nullptr || sock < 0) return UPGRADE_ERR_CONTEXT;
    // MSG_NOSIGNAL: a server that closed gives an error, not SIGPIPE.
    ssize_t n = send(sock, data, len, MSG_NOSIGNAL);
    return n == ssize_t(len) ? UPGRADE_OK : UPGRADE_ERR_SEND;
}

ZARVO_API int UPGRADE_TcpRecv(int sock, u8 *buf, u32 size, u32 *count) {
    if (buf == nullptr || count == nullptr || size == 0) return UPGRADE_ERR_CONTEXT;
    *count = 0;
    u32 have = 0;
    // One receive time-out for the whole frame: a server that trickles a
    // byte now and then must not hold the thread on one frame for ever.
    const uint64_t deadline = ipc_get_jiffies() + recv_timeout_ms(sock);
    for (;;) {
        // Never past the frame's end: a frame that follows (the late answer
        // to a block asked for again) stays in the socket for the next call.
        u32 want = frame_total(buf, have);
        if (want == 0) want = have != 0 && buf[0] == kLongFrameType ? kLongHeaderLen : kShortHeaderLen;
        if (want > size) want = size;
        ssize_t n = -1;
        if (wait_readable(sock, deadline)) {
            n = recv(sock, buf + have, want - have, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        }
        if (n <= 0) {
            // Nothing at all, or the first bytes of a frame and then silence
            // or a close: what arrived is handed on to the length check.
            if (have == 0) return UPGRADE_ERR_RECV;
            break;
        }
        have += u32(n);
        u32 total = frame_total(buf, have);
        if ((total != 0 && have >= total) || have == size) break;
    }
    *count = have;
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_TcpClose(int *sock) {
    if (sock == nullptr) return UPGRADE_ERR_CONTEXT;
    if (*sock >= 0) close(*sock);
    *sock = -1;
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_ConnectToServer(int *sock, const UPGRADE_ServerInfo *srv) {
    int rc = UPGRADE_ERR_CONNECT;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < UPGRADE_CONNECT_ATTEMPTS; ++i) {
        rc = UPGRADE_TcpOpen(sock, srv);
        if (rc == UPGRADE_OK) break;
        UPGRADE_Sleep(1);
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(UPGRADE_CONNECT_BUDGET_MS)) break;
    }
    return rc;
}

ZARVO_API int UPGRADE_ConnectDataServer(void) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    if (ctx->magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    std::memcpy(gUpgradeCtx.data_server.ip, ctx->server_ip, sizeof(gUpgradeCtx.data_server.ip));
    gUpgradeCtx.data_server.ip[sizeof(gUpgradeCtx.data_server.ip) - 1] = '\0';
    gUpgradeCtx.data_server.port = u16(ctx->server_port);
    return UPGRADE_ConnectToServer(&gUpgradeCtx.data_sock, &gUpgradeCtx.data_server);
}

ZARVO_API int UPGRADE_ConnectWorkServer(void) {
    return UPGRADE_ConnectToServer(&gUpgradeCtx.work_sock, &gUpgradeCtx.work_server);
}

ZARVO_API void UPGRADE_Sleep(u32 us) { usleep(us); }
ZARVO_API void *UPGRADE_Malloc(u32 size) { return std::malloc(size); }
ZARVO_API void UPGRADE_Free(void *p) { std::free(p); }
ZARVO_API void *UPGRADE_Memset(void *p, int c, u32 n) { return std::memset(p, c, n); }
ZARVO_API void *UPGRADE_Memcpy(void *dst, const void *src, u32 n) { return std::memcpy(dst, src, n); }
ZARVO_API int UPGRADE_Memcmp(const void *a, const void *b, u32 n) { return std::memcmp(a, b, n); }
ZARVO_API int UPGRADE_Access(const char *path, int mode) { return access(path, mode); }
ZARVO_API int UPGRADE_Remove(const char *path) { return remove(path); }

}  // extern "C"
