// Checksums of the upgrade module: XOR, CRC-32 and MD5 against known vectors.
// ctest-name-prefix: yes
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "upgrade/upgrade_check.h"

namespace {

const u8 *bytes(const char *s) { return reinterpret_cast<const u8 *>(s); }

TEST(UpgradeXor, SumAndChecksum) {
    const u8 data[] = {0x01, 0x02, 0x04, 0xF0};
    // The second argument is a byte count, and a count of zero gives 0. Over four bytes, 0x01 ^
    // 0x02 ^ 0x04 is 0x07, and 0x07 ^ 0xF0 is 0xF7.
    EXPECT_EQ(UPGRADE_XORsum(data, 0), 0);
    EXPECT_EQ(UPGRADE_XORsum(data, 4), 0xF7);
    // The result is the given sum XOR the computed one, so 0 means a match: 0xF7 ^ 0xF7 would be
    // 0, and 0xF6 ^ 0xF7 is 1.
    EXPECT_EQ(UPGRADE_XORChecksum(0x1F7, data, 4), 1);  // only the low byte counts
    EXPECT_EQ(UPGRADE_XORChecksum(0xF6, data, 4), 0);
}

struct CrcCase {
    const char *text;
    u32 crc;
};

TEST(UpgradeCrc32, KnownVectors) {
    const CrcCase cases[] = {
        {"", 0x00000000u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const CrcCase &c : cases) EXPECT_EQ(crc32(bytes(c.text), u32(std::strlen(c.text))), c.crc) << c.text;
}

TEST(UpgradeCrc32, CycleOverPiecesEqualsWhole) {
    std::vector<u8> data(10007);
    // The shifted term changes the pattern every 128 bytes, so it does not simply repeat with the
    // period of the low byte.
    for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 31 + (i >> 7));
    const u32 whole = crc32(data.data(), u32(data.size()));
    // Pieces of every alignment and length around the eight-byte step.
    for (u32 piece : {1u, 3u, 7u, 8u, 9u, 4096u}) {
        // crc32Cycle leaves the start value and the final inversion to its caller, while crc32
        // does both itself. A caller that drops either one gets a different checksum.
        u32 crc = 0xFFFFFFFFu;
        for (size_t off = 0; off < data.size(); off += piece) {
            // The last piece may be short: with pieces of 4096, two full ones leave 10007 - 8192 =
            // 1815 bytes.
            u32 n = u32(std::min<size_t>(piece, data.size() - off));
            crc = crc32Cycle(crc, data.data() + off, n);
        }
        EXPECT_EQ(crc ^ 0xFFFFFFFFu, whole) << piece;
    }
}

TEST(UpgradeMd5, KnownVectors) {
    const struct {
        const char *text;
        const char *hex;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto &c : cases) {
        // Room for 32 hex digits and the terminating NUL.
        char out[33];
        ASSERT_EQ(MD5bytes(bytes(c.text), u32(std::strlen(c.text)), out), 0);
        EXPECT_STREQ(out, c.hex) << c.text;
    }
    char out[33];
    EXPECT_EQ(MD5bytes(nullptr, 0, out), -1);
    EXPECT_EQ(MD5bytes(bytes("abc"), 3, nullptr), -1);
}

TEST(UpgradeMd5, FinalClearsContextAndTransformMatchesUpdate) {
    u8 block[64];
    for (int i = 0; i < 64; ++i) block[i] = u8(i);
    MD5_CTX_UPGRADE a, b;
    MD5InitUpgrede(&a);
    MD5InitUpgrede(&b);
    MD5UpdateUpgrade(&a, block, 64);
    MD5TransformUpgrade(&b, block);
    // Both consumed one block; finishing both with nothing more agrees
    // only if the length is also accounted, so compare the state words.
    EXPECT_EQ(std::memcmp(a.md5.state, b.md5.state, sizeof(a.md5.state)), 0);
    u8 digest[16];
    MD5FinalUpgrade(digest, &a);
    const MD5_CTX_UPGRADE zero{};
    // The whole context has to be zero after finishing, buffered input included, not just the
    // state words.
    EXPECT_EQ(std::memcmp(&a, &zero, sizeof(a)), 0);
}

TEST(UpgradeMd5, ByteReverseMakesLittleEndianWords) {
    u8 words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The count is in 32-bit words, not bytes: 2 covers all eight bytes.
    byteReverse(words, 2);
    u32 w[2];
    std::memcpy(w, words, sizeof(w));
    EXPECT_EQ(w[0], 0x04030201u);
    EXPECT_EQ(w[1], 0x08070605u);
}

}  // namespace
