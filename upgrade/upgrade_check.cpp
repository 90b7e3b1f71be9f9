// XOR, CRC-32 (zlib underneath) and MD5 (mbedTLS underneath).
#include "upgrade/upgrade_check.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace {

// Built from shifts, so the value is the same on any byte order.
inline u32 load_le32(const u8 *p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

}  // namespace

extern "C" ZARVO_API u8 UPGRADE_XORsum(const u8 *data, u32 len) {
    u8 x = 0;
    if (data == nullptr) return 0;
    for (u32 i = 0; i < len; ++i) x ^= data[i];
    return x;
}

// Only the low byte of expected counts: 0x1FF is compared as 0xFF. Null data has the XOR 0, so it
// matches when that byte is 0.
extern "C" ZARVO_API int UPGRADE_XORChecksum(u32 expected, const u8 *data, u32 len) {
    return (expected & 0xFFu) == UPGRADE_XORsum(data, len) ? 1 : 0;
}

u32 crc32Cycle(u32 crc, const u8 *data, u32 len) {
    // Given a null buffer, zlib returns its initial value and the running one would be lost.
    if (data == nullptr || len == 0) return crc;
    // zlib inverts on entry and exit; the running value here is the inner one.
    return u32(~::crc32(uLong(~crc & 0xFFFFFFFFu), data, uInt(len)));
}

// For no data the two inversions cancel and the result is 0.
u32 crc32(const u8 *data, u32 len) { return crc32Cycle(0xFFFFFFFFu, data, len) ^ 0xFFFFFFFFu; }

void MD5InitUpgrede(MD5_CTX_UPGRADE *ctx) {
    mbedtls_md5_init(&ctx->md5);
    mbedtls_md5_starts_ret(&ctx->md5);
}

void MD5UpdateUpgrade(MD5_CTX_UPGRADE *ctx, const u8 *data, u32 len) {
    mbedtls_md5_update_ret(&ctx->md5, data, len);
}

// The context is cleared, so it needs MD5InitUpgrede before it is used again.
void MD5FinalUpgrade(u8 digest[16], MD5_CTX_UPGRADE *ctx) {
    mbedtls_md5_finish_ret(&ctx->md5, digest);
    mbedtls_md5_free(&ctx->md5);
    std::memset(ctx, 0, sizeof(*ctx));
}

void MD5TransformUpgrade(MD5_CTX_UPGRADE *ctx, const u8 block[64]) {
    mbedtls_internal_md5_process(&ctx->md5, block);
}

void byteReverse(u8 *words, u32 count) {
    for (u32 i = 0; i < count; ++i, words += 4) {
        u32 w = load_le32(words);
        std::memcpy(words, &w, sizeof(w));
    }
}

int MD5bytes(const u8 *data, u32 len, char *out) {
    if (data == nullptr || out == nullptr) return -1;
    MD5_CTX_UPGRADE ctx;
    u8 digest[16];
    MD5InitUpgrede(&ctx);
    MD5UpdateUpgrade(&ctx, data, len);
    MD5FinalUpgrade(digest, &ctx);
    // Each call writes two digits and a terminator, which the next call overwrites; the last one
    // lands at out[32].
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02X", digest[i]);
    return 0;
}
