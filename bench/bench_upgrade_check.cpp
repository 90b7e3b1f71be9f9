// Integrity check of a 64 MiB image: the library's MD5 and CRC-32 checks of
// the version file, each as a ratio to a baseline measured in the same run
// on the same file: md5sum(1) for MD5, zlib's crc32 (read in the same
// 32 KiB steps) for CRC-32. Ratio = baseline time / our time (1.0: as fast).
// The best of several rounds counts, as page-cache reads dominate the noise.
//   bench_upgrade_check [dir]     (default /dev/shm, else /tmp)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "upgrade/upgrade_file.h"

namespace {

constexpr u32 kImageSize = 64u * 1024u * 1024u;
constexpr int kRounds = 5;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F>
double best_of(F f) {
    double best = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        double t0 = now_s();
        f();
        best = std::min(best, now_s() - t0);
    }
    return best;
}

std::string run_md5sum(const std::string &path) {
    std::string cmd = "md5sum '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char out[128] = {0};
    if (p == nullptr) return "";
    if (std::fgets(out, sizeof(out), p) == nullptr) out[0] = '\0';
    pclose(p);
    return std::string(out, strnlen(out, 32));
}

u32 zlib_crc_of_file(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    std::vector<unsigned char> buf(UPGRADE_CHECK_BUF_LEN);
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) crc = crc32(crc, buf.data(), uInt(n));
    std::fclose(f);
    return u32(crc);
}

void set_check(const std::string &text) {
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    std::free(ctx->check);
    ctx->check = static_cast<u8 *>(std::calloc(text.size() + 1, 1));
    std::memcpy(ctx->check, text.data(), text.size());
    ctx->check_len = u8(text.size());
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    std::string path = dir + "/zarvo-bench-image-" + std::to_string(getpid()) + ".bin";
    {
        std::vector<u8> block(1 << 20);
        u32 x = 2463534242u;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 1;
        for (u32 done = 0; done < kImageSize; done += u32(block.size())) {
            for (u8 &b : block) b = u8((x ^= x << 13, x ^= x >> 17, x ^= x << 5));
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
    }
    UPGRADE_SetVerFilePath(path.c_str(), int(path.size()));
    UPGRADE_FileCtx *ctx = UPGRADE_GetVerCtx();
    ctx->magic = UPGRADE_CTX_MAGIC;
    ctx->file_size = kImageSize;
    ctx->written = kImageSize;

    std::string md5 = run_md5sum(path);
    u32 crc = zlib_crc_of_file(path);
    char crc_text[16];
    std::snprintf(crc_text, sizeof(crc_text), "%X", crc);

    int rc_md5 = 0, rc_crc = 0;
    set_check(md5);
    double t_md5 = best_of([&] { rc_md5 |= UPGRADE_MD5ForFile(); });
    double t_md5sum = best_of([&] { run_md5sum(path); });
    set_check(crc_text);
    double t_crc = best_of([&] { rc_crc |= UPGRADE_Crc32ForFile(); });
    double t_zlib = best_of([&] { zlib_crc_of_file(path); });
    unlink(path.c_str());

    const double mib = kImageSize / (1024.0 * 1024.0);
    std::printf("upgrade MD5 check of a 64 MiB image: %.1f ms (%.0f MiB/s), md5sum %.1f ms: ratio %.2f%s\n",
                t_md5 * 1e3, mib / t_md5, t_md5sum * 1e3, t_md5sum / t_md5, rc_md5 ? " (CHECK FAILED)" : "");
    std::printf("upgrade CRC-32 check of a 64 MiB image: %.1f ms (%.0f MiB/s), zlib crc32 %.1f ms: ratio %.2f%s\n",
                t_crc * 1e3, mib / t_crc, t_zlib * 1e3, t_zlib / t_crc, rc_crc ? " (CHECK FAILED)" : "");
    return (rc_md5 | rc_crc) != 0 ? 1 : 0;
}
