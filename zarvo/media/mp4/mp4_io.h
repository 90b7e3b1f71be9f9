// Output file of the MP4 writer. Box fields are staged in a small buffer and
// written in blocks; sample data goes from the caller's memory straight to
// the file with writev, so no frame is ever copied. A failed write is sticky:
// the file reports it at the next sample and when it is closed.
#ifndef ZARVO_MEDIA_MP4_MP4_IO_H
#define ZARVO_MEDIA_MP4_MP4_IO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#define MP4_FILE_STAGE_LEN 4096
// Most pieces one sample write takes.
#define MP4_IOV_MAX 64

struct Mp4File {
    int fd;
    bool failed;           // a write, seek or open failed
    uint32_t used;         // staged bytes not yet written
    uint64_t pos;          // file position of the next byte put
    uint8_t stage[MP4_FILE_STAGE_LEN];
};

// Creates (truncates) path for writing, mode 0644. false when it cannot.
bool mp4_fopen(Mp4File *f, const char *path);
// Writes what is staged and closes the file. false when any write failed.
bool mp4_fclose(Mp4File *f);
// Position of the next byte put.
uint64_t mp4_ftell(const Mp4File *f);
// Writes what is staged and moves to offset (from the start).
void mp4_fseek(Mp4File *f, uint64_t offset);
// Overwrites the 4 bytes at offset (before the current position) with value,
// big-endian, without moving: the size of a box that has been closed.
void mp4_patch_be32(Mp4File *f, uint64_t offset, uint32_t value);

void put_byte(Mp4File *f, uint8_t b);
void put_be16(Mp4File *f, uint16_t v);
void put_be24(Mp4File *f, uint32_t v);
void put_be32(Mp4File *f, uint32_t v);
void put_be64(Mp4File *f, uint64_t v);
// The characters of tag, without its NUL.
void put_tag(Mp4File *f, const char *tag);
void put_buffer(Mp4File *f, const uint8_t *data, size_t len);
// Writes what is staged, then the given pieces (a sample, at most
// MP4_IOV_MAX) in one call. false when the write failed.
bool put_h264_buffer(Mp4File *f, const struct iovec *iov, int iov_cnt);

// Byte-order swaps.
inline uint16_t swab16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t swab32(uint32_t v) { return __builtin_bswap32(v); }

#endif
