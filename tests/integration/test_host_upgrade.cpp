// Test host for the upgrade protocol: builds an issue command for a data
// server, runs the download with UPGRADE_BeginSync and reports the result as
// one JSON line in the file named by --results:
//   {"op":"download","issue_rc":0,"rc":0,"resume":0,"written":N,"file_size":N,
//    "block_cur":N,"block_total":N}
// Options:
//   --ver PATH --ctx PATH       version and context file paths
//   --port N [--ip TEXT]        the data server (default 127.0.0.1)
//   --task HEX                  task id, 12 hexadecimal digits
//   --token TEXT --extra TEXT   token (16 bytes at most) and extra bytes
//   --alg N                     check algorithm asked for (default 1)
//   --recv-ms N --send-ms N     socket time-outs
//   --kill-after-block N        SIGKILL this process once block N is stored
//
// The progress hook UPGRADE_ReportProgress is replaced by this program's own
// (the executable exports it, so the library's call lands here): that is how
// a kill lands exactly between storing a block and what follows it.
// ctest-export-symbols
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_net.h"
#include "upgrade/upgrade_protocol.h"

namespace {

long gs_kill_after_block = -1;

std::vector<u8> issue_command(const std::string &ip, unsigned port, const std::string &token,
                              const u8 task[6], const std::string &extra) {
    std::vector<u8> f(48 + extra.size(), 0);
    f[0] = 3;
    f[1] = u8(45 + extra.size());
    std::memcpy(&f[3], ip.data(), ip.size() < 19 ? ip.size() : 19);
    f[23] = u8(port);
    f[24] = u8(port >> 8);
    std::memcpy(&f[25], token.data(), token.size() < 16 ? token.size() : 16);
    std::memcpy(&f[41], task, 6);
    f[47] = u8(extra.size());
    std::memcpy(&f[48], extra.data(), extra.size());
    u8 x = 0;
    for (size_t i = 3; i < f.size(); ++i) x ^= f[i];
    f[2] = x;
    return f;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int UPGRADE_ReportProgress(u8) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    // block_cur has moved past the block just stored.
    if (gs_kill_after_block > 0 && long(ctx->block_cur) - 1 == gs_kill_after_block) raise(SIGKILL);
    return 0;
}

int main(int argc, char **argv) {
    std::string results, ver, ctx_path, ip = "127.0.0.1", token = "tok-0123456789ab", extra = "dev-1";
    unsigned port = 0, alg = 1, recv_ms = 0, send_ms = 0;
    u8 task[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--results") results = v;
        else if (k == "--ver") ver = v;
        else if (k == "--ctx") ctx_path = v;
        else if (k == "--port") port = unsigned(std::atoi(v.c_str()));
        else if (k == "--ip") ip = v;
        else if (k == "--token") token = v;
        else if (k == "--extra") extra = v;
        else if (k == "--alg") alg = unsigned(std::atoi(v.c_str()));
        else if (k == "--recv-ms") recv_ms = unsigned(std::atoi(v.c_str()));
        else if (k == "--send-ms") send_ms = unsigned(std::atoi(v.c_str()));
        else if (k == "--kill-after-block") gs_kill_after_block = std::atol(v.c_str());
        else if (k == "--task" && v.size() == 12) {
            for (int b = 0; b < 6; ++b) task[b] = u8(std::strtoul(v.substr(2 * b, 2).c_str(), nullptr, 16));
        } else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    UPGRADE_SetSocketTimeouts(recv_ms, send_ms);
    UPGRADE_SetVerFilePath(ver.c_str(), int(ver.size()));
    UPGRADE_SetVerCtxFilePath(ctx_path.c_str(), int(ctx_path.size()));
    std::vector<u8> frame = issue_command(ip, port, token, task, extra);
    int issue_rc = UPGRADE_IssueCommand(frame.data(), u32(frame.size()));
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    ctx->check_alg = u8(alg);
    int resume = ctx->resume;
    int rc = issue_rc == 0 ? UPGRADE_BeginSync() : -1;
    FILE *out = std::fopen(results.c_str(), "a");
    if (out == nullptr) return 1;
    std::fprintf(out,
                 "{\"op\":\"download\",\"issue_rc\":%d,\"rc\":%d,\"resume\":%d,\"written\":%u,"
                 "\"file_size\":%u,\"block_cur\":%u,\"block_total\":%u}\n",
                 issue_rc, rc, resume, ctx->written, ctx->file_size, ctx->block_cur, ctx->block_total);
    std::fclose(out);
    return 0;
}
