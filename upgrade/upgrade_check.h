// Checksums of the upgrade protocol: the XOR of every frame's payload, and
// CRC-32 and MD5 for the finished image.
//
// The XOR functions are exported like the rest of the UPGRADE_ module. The
// CRC-32 and MD5 functions have C++ linkage and stay inside the library:
// a process that also loads zlib must keep zlib's own C symbol crc32.
#ifndef ZARVO_UPGRADE_CHECK_H
#define ZARVO_UPGRADE_CHECK_H

#include <mbedtls/md5.h>
#include <stdint.h>

#include "zarvo_export.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;

extern "C" {

// XOR of len bytes at data (0 for len 0).
ZARVO_API u8 UPGRADE_XORsum(const u8 *data, u32 len);
// 1 when the low byte of expected equals the XOR of the bytes, else 0.
ZARVO_API int UPGRADE_XORChecksum(u32 expected, const u8 *data, u32 len);

}  // extern "C"

// CRC-32 (IEEE 802.3 polynomial, reflected; initial value and final XOR
// 0xFFFFFFFF), computed by zlib.
u32 crc32(const u8 *data, u32 len);
// Continues crc over len more bytes, with neither the initial value nor the
// final XOR applied (start from 0xFFFFFFFF, invert the end result).
u32 crc32Cycle(u32 crc, const u8 *data, u32 len);

// MD5 (RFC 1321).
struct MD5_CTX_UPGRADE {
    mbedtls_md5_context md5;
};
void MD5InitUpgrede(MD5_CTX_UPGRADE *ctx);
void MD5UpdateUpgrade(MD5_CTX_UPGRADE *ctx, const u8 *data, u32 len);
// Writes the digest and clears ctx.
void MD5FinalUpgrade(u8 digest[16], MD5_CTX_UPGRADE *ctx);
// The block function over one 64-byte block.
void MD5TransformUpgrade(MD5_CTX_UPGRADE *ctx, const u8 block[64]);
// Turns each group of four bytes into a little-endian 32-bit word in place
// (no change on a little-endian processor).
void byteReverse(u8 *words, u32 count);
// The digest of len bytes as 32 upper-case hexadecimal digits and a
// terminator (out holds 33 bytes); -1 when data or out is null, else 0.
int MD5bytes(const u8 *data, u32 len, char *out);

#endif
