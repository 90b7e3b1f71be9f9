// XOR, CRC-32 (slicing by eight bytes) and MD5 (mbedTLS underneath).
#include "upgrade/upgrade_check.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr u32 kCrcPoly = 0xEDB88320u;

// tables[0] is the classic byte table; tables[k][b] is the CRC of byte b
// followed by k zero bytes, which lets the loop fold eight bytes per step.
constexpr std::array<std::array<u32, 256>, 8> make_crc_tables() {
    std::array<std::array<u32, 256>, 8> t{};
    for (u32 b = 0; b < 256; ++b) {
        u32 c = b;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ kCrcPoly : c >> 1;
        t[0][b] = c;
    }
    for (u32 b = 0; b < 256; ++b) {
        for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
    }
    return t;
}

constexpr auto gs_crc_tables = make_crc_tables();

inline u32 load_le32(const u8 *p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

}  // namespace

const std::array<u32, 256> &crc32tab = gs_crc_tables[0];

extern "C" ZARVO_API u8 UPGRADE_XORsum(const u8 *data, u32 len) {
    u8 x = 0;
    if (data == nullptr) return 0;
    for (u32 i = 0; i < len; ++i) x ^= data[i];
    return x;
}

extern "C" ZARVO_API int UPGRADE_XORChecksum(u32 expected, const u8 *data, u32 len) {
    return (expected & 0xFFu) == UPGRADE_XORsum(data, len) ? 1 : 0;
}

u32 crc32Cycle(u32 crc, const u8 *data, u32 len) {
    if (data == nullptr) return crc;
    const auto &t = gs_crc_tables;
    while (len >= 8) {
        u32 lo = load_le32(data) ^ crc;
        u32 hi = load_le32(data + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        data += 8;
        len -= 8;
    }
    while (len-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFFu];
    return crc;
}

u32 crc32(const u8 *data, u32 len) { return crc32Cycle(0xFFFFFFFFu, data, len) ^ 0xFFFFFFFFu; }

void MD5InitUpgrede(MD5_CTX_UPGRADE *ctx) {
    mbedtls_md5_init(&ctx->md5);
    mbedtls_md5_starts_ret(&ctx->md5);
}

void MD5UpdateUpgrade(MD5_CTX_UPGRADE *ctx, const u8 *data, u32 len) {
    mbedtls_md5_update_ret(&ctx->md5, data, len);
}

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
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02X", digest[i]);
    return 0;
}
