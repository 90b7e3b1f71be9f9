// File primitives, with 64-bit offsets on the 32-bit target too.
#include "zarvo/media/mp4/mp4_io.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

// Writes all of buf at the current file offset.
bool write_all(int fd, const uint8_t *buf, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 counts as a failure, or the loop might never end.
        if (n <= 0) return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// After a failure the staged bytes are discarded, so the put functions still find room. failed
// stays set until the next mp4_fopen, and mp4_fclose reports it.
void flush(Mp4File *f) {
    if (f->used == 0) return;
    if (!f->failed && !write_all(f->fd, f->stage, f->used)) f->failed = true;
    f->used = 0;
}

}  // namespace

bool mp4_fopen(Mp4File *f, const char *path) {
    f->used = 0;
    f->pos = 0;
    f->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_LARGEFILE, 0644);
    f->failed = f->fd < 0;
    return !f->failed;
}

// False on a file already closed, so a second call does no harm but must not be taken for the
// outcome of the first. fd is reset even when close fails, as the descriptor must not be closed
// twice.
bool mp4_fclose(Mp4File *f) {
    if (f->fd < 0) return false;
    flush(f);
    if (close(f->fd) != 0) f->failed = true;
    f->fd = -1;
    return !f->failed;
}

// Counts the staged bytes too, so it may be ahead of the descriptor's own offset.
uint64_t mp4_ftell(const Mp4File *f) { return f->pos; }

void mp4_fseek(Mp4File *f, uint64_t offset) {
    // The staged bytes belong at the old offset and must go out before the move.
    flush(f);
    if (lseek64(f->fd, static_cast<off64_t>(offset), SEEK_SET) < 0) f->failed = true;
    f->pos = offset;
}

void mp4_patch_be32(Mp4File *f, uint64_t offset, uint32_t value) {
    const uint8_t be[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    // The stage covers the last used bytes before pos: with pos 1000 and used 200 it holds 800 to
    // 999, so a patch at 900 goes to stage + 100.
    const uint64_t staged_from = f->pos - f->used;
    if (offset >= staged_from && offset + 4 <= f->pos) {
        std::memcpy(f->stage + (offset - staged_from), be, 4);
        return;
    }
    // Before the staged bytes: already in the file.
    flush(f);
    // The flush has also written out a field that straddles the stage's start. pwrite64 leaves the
    // file offset alone, so later writes still continue at pos.
    if (pwrite64(f->fd, be, 4, static_cast<off64_t>(offset)) != 4) f->failed = true;
}

void put_buffer(Mp4File *f, const uint8_t *data, size_t len) {
    while (len > 0) {
        // A full stage is flushed only when more bytes arrive, so used may equal
        // MP4_FILE_STAGE_LEN between calls.
        if (f->used == MP4_FILE_STAGE_LEN) flush(f);
        size_t n = MP4_FILE_STAGE_LEN - f->used;
        if (n > len) n = len;
        std::memcpy(f->stage + f->used, data, n);
        f->used += static_cast<uint32_t>(n);
        f->pos += n;
        data += n;
        len -= n;
    }
}

void put_byte(Mp4File *f, uint8_t b) {
    if (f->used == MP4_FILE_STAGE_LEN) flush(f);
    f->stage[f->used++] = b;
    f->pos += 1;
}

void put_be16(Mp4File *f, uint16_t v) {
    const uint8_t be[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    put_buffer(f, be, sizeof(be));
}

void put_be24(Mp4File *f, uint32_t v) {
    const uint8_t be[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    put_buffer(f, be, sizeof(be));
}

void put_be32(Mp4File *f, uint32_t v) {
    const uint8_t be[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    put_buffer(f, be, sizeof(be));
}

void put_be64(Mp4File *f, uint64_t v) {
    put_be32(f, static_cast<uint32_t>(v >> 32));
    put_be32(f, static_cast<uint32_t>(v));
}

// The terminating NUL is not written.
void put_tag(Mp4File *f, const char *tag) { put_buffer(f, reinterpret_cast<const uint8_t *>(tag), std::strlen(tag)); }

bool put_h264_buffer(Mp4File *f, const struct iovec *iov, int iov_cnt) {
    // The pieces bypass the stage, so whatever was staged before them must reach the file first to
    // keep the order.
    flush(f);
    if (f->failed) return false;
    size_t total = 0;
    for (int i = 0; i < iov_cnt; ++i) total += iov[i].iov_len;
    // writev may write less than asked (a signal, a nearly full disk): go on
    // from where it stopped, on a local copy of the pieces.
    struct iovec rest[MP4_IOV_MAX];
    if (iov_cnt > MP4_IOV_MAX) {
        f->failed = true;
        return false;
    }
    std::memcpy(rest, iov, sizeof(rest[0]) * static_cast<size_t>(iov_cnt));
    struct iovec *cur = rest;
    int left = iov_cnt;
    size_t written = 0;
    while (written < total) {
        const ssize_t n = writev(f->fd, cur, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            f->failed = true;
            return false;
        }
        written += static_cast<size_t>(n);
        size_t skip = static_cast<size_t>(n);
        // Steps over the pieces written in full, then trims the one cut short. For pieces of 4 and
        // 100 bytes and n = 50, the first is passed and the second goes on at byte 46 with 54
        // left.
        while (left > 0 && skip >= cur->iov_len) {
            skip -= cur->iov_len;
            ++cur;
            --left;
        }
        if (left > 0) {
            cur->iov_base = static_cast<uint8_t *>(cur->iov_base) + skip;
            cur->iov_len -= skip;
        }
    }
    // Reached only when all bytes are written; on a failure pos keeps its old value and failed is
    // set.
    f->pos += total;
    return true;
}
