// Version file, context file and the integrity checks over the image.
//
// The files are opened, sized and written with 64-bit offsets (O_LARGEFILE,
// off64_t and the *64 calls) so that an image past 2 GiB works on the 32-bit
// target too, without changing off_t for the rest of the library. Every
// descriptor is close-on-exec: a host that starts an installer while a
// download runs must not hand it the files.
#include "upgrade/upgrade_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Stores a downloaded image on disk, saves the progress record beside it and verifies the finished
// image. The single context gFileCtx drives it all: its written count is the offset of the next
// save, its file_size bounds the checks, and its check text is what they compare with. The paths
// have to be set first; UPGRADE_VerCtxFileToMem then starts a fresh context or restores a saved
// one, saves and context writes follow as data arrives, and UPGRADE_AlgCheck accepts the image or
// deletes both files.
UPGRADE_FileCtx gFileCtx;
char g_ver_file_name[UPGRADE_PATH_LEN];
char g_file_ctx_file_name[UPGRADE_PATH_LEN];
bool gs_ctx_loaded = false;

static_assert(sizeof(off64_t) == 8, "64-bit file offsets");

constexpr mode_t kFileMode = 0700;
constexpr int kOpenFlags = O_CLOEXEC | O_LARGEFILE;
// Room for the context path and its ".tmp" suffix.
constexpr size_t kTmpPathLen = UPGRADE_PATH_LEN + 4;

// A descriptor closed on every path.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    // Two copies would close the same number twice, and the second close could hit a descriptor
    // opened in between.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// These buffers come from malloc and calloc, and some are released into gFileCtx, where
// upgrade_ctx_clear frees them with free; new and delete must not be mixed in.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<u8, FreeDeleter>;

// Byte by byte, so the file layout depends on neither the host's byte order nor alignment: the
// magic 0xDEADBEEF is stored as EF BE AD DE.
void put_le16(u8 *p, u16 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
void put_le32(u8 *p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}
u16 get_le16(const u8 *p) { return u16(p[0] | (p[1] << 8)); }
u32 get_le32(const u8 *p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

int set_path(char *store, const char *path, int len) {
    // Both -1 and 0 store an empty path. At most 99 of the 100 bytes are copied, so the cleared
    // store always keeps a terminator.
    if (path == nullptr || len < -1 || len > UPGRADE_PATH_LEN - 1) return UPGRADE_ERR_FILE;
    std::memset(store, 0, UPGRADE_PATH_LEN);
    if (len > 0) std::memcpy(store, path, size_t(len));
    return UPGRADE_OK;
}

bool write_all(int fd, const u8 *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        // A write that makes no progress counts as a failure, otherwise the loop could spin for
        // ever.
        if (n <= 0) return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

// Reads up to len bytes; the count read (short only at the end of the file).
ssize_t read_full(int fd, u8 *data, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, data + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

int remove_file(const char *path) {
    if (access(path, F_OK) != 0) return UPGRADE_OK;
    return remove(path) == 0 ? UPGRADE_OK : UPGRADE_ERR_FILE;
}

// Feeds the first file_size bytes of the version file to step(buf, n).
// 0, 13 when the file holds fewer bytes, 3 or 15.
template <typename Step>
int read_image(Step step) {
    Fd f(open(g_ver_file_name, O_RDONLY | kOpenFlags));
    if (f.fd < 0) return UPGRADE_ERR_FILE;
    HeapBytes buf(static_cast<u8 *>(std::malloc(UPGRADE_CHECK_BUF_LEN)));
    if (!buf) return UPGRADE_ERR_NOMEM;
    u32 left = gFileCtx.file_size;
    // A file_size of 70000 is read as 32768, 32768 and 4464 bytes. Anything stored past file_size
    // is ignored, and a size of 0 succeeds without calling step.
    while (left > 0) {
        size_t want = left < UPGRADE_CHECK_BUF_LEN ? left : UPGRADE_CHECK_BUF_LEN;
        ssize_t n = read_full(f.fd, buf.get(), want);
        if (n < 0) return UPGRADE_ERR_FILE;
        if (size_t(n) < want) return UPGRADE_ERR_CHECK;  // the image is short
        step(buf.get(), u32(n));
        left -= u32(n);
    }
    return UPGRADE_OK;
}

}  // namespace

// Filled by position, so the order must follow the fields of UPGRADE_Callback. The last entry is
// null and must not be called.
const UPGRADE_Callback g_upgradeCallback = {
    UPGRADE_VerCtxMemToFile, UPGRADE_VerCtxFileToMem, UPGRADE_SaveVerToFile, UPGRADE_RemoveVerFile,
    UPGRADE_RemoveCtxFile,   UPGRADE_Crc32ForFile,    UPGRADE_MD5ForFile,    nullptr,
};

bool upgrade_ctx_loaded(void) { return gs_ctx_loaded; }
const char *upgrade_ver_file_name(void) { return g_ver_file_name; }
const char *upgrade_ctx_file_name(void) { return g_file_ctx_file_name; }

void upgrade_ctx_clear(void) {
    // Freed before the memset wipes the pointers. Afterwards they are null, so clearing twice is
    // harmless.
    std::free(gFileCtx.extra);
    std::free(gFileCtx.check);
    std::memset(&gFileCtx, 0, sizeof(gFileCtx));
    gs_ctx_loaded = false;
}

void upgrade_ctx_encode(const UPGRADE_FileCtx *c, u8 *out) {
    // Zeroes the pointer slots at 60 and 68 and the gaps after the length bytes, which no line
    // below writes.
    std::memset(out, 0, UPGRADE_CTX_IMAGE_LEN);
    put_le32(out + 0, c->magic);
    std::memcpy(out + 4, c->server_ip, sizeof(c->server_ip));
    put_le32(out + 24, c->server_port);
    put_le16(out + 28, c->block_code);
    put_le16(out + 30, c->block_total);
    put_le16(out + 32, c->block_cur);
    out[34] = c->check_alg;
    std::memcpy(out + 35, c->token, sizeof(c->token));
    out[51] = c->reserved_51;
    std::memcpy(out + 52, c->task_id, sizeof(c->task_id));
    out[58] = c->resume;
    out[59] = c->extra_len;
    out[64] = c->check_len;
    out[72] = c->reserved_72;
    put_le32(out + 76, c->file_size);
    put_le32(out + 80, c->written);
    std::memcpy(out + 84, c->reserved_84, sizeof(c->reserved_84));
}

void upgrade_ctx_decode(const u8 *in, UPGRADE_FileCtx *c) {
    std::memset(c, 0, sizeof(*c));
    c->magic = get_le32(in + 0);
    std::memcpy(c->server_ip, in + 4, sizeof(c->server_ip));
    // The bytes come from a file, so the terminator is forced rather than assumed.
    c->server_ip[sizeof(c->server_ip) - 1] = '\0';
    c->server_port = get_le32(in + 24);
    c->block_code = get_le16(in + 28);
    c->block_total = get_le16(in + 30);
    c->block_cur = get_le16(in + 32);
    c->check_alg = in[34];
    std::memcpy(c->token, in + 35, sizeof(c->token));
    c->reserved_51 = in[51];
    std::memcpy(c->task_id, in + 52, sizeof(c->task_id));
    c->resume = in[58];
    c->extra_len = in[59];
    c->check_len = in[64];
    c->reserved_72 = in[72];
    c->file_size = get_le32(in + 76);
    c->written = get_le32(in + 80);
    std::memcpy(c->reserved_84, in + 84, sizeof(c->reserved_84));
}

extern "C" {

ZARVO_API UPGRADE_FileCtx *UPGRADE_GetVerCtx(void) { return &gFileCtx; }

ZARVO_API int UPGRADE_SetVerFilePath(const char *path, int len) { return set_path(g_ver_file_name, path, len); }

ZARVO_API int UPGRADE_SetVerCtxFilePath(const char *path, int len) {
    return set_path(g_file_ctx_file_name, path, len);
}

ZARVO_API int UPGRADE_SaveVerToFile(const u8 *data, u32 len) {
    if (data == nullptr && len != 0) return UPGRADE_ERR_FILE;
    // Opened without O_TRUNC: each call reopens the file, and the blocks stored earlier must
    // survive.
    Fd f(open(g_ver_file_name, O_RDWR | O_CREAT | kOpenFlags, kFileMode));
    if (f.fd < 0) return UPGRADE_ERR_FILE;
    const off64_t at = off64_t(gFileCtx.written);
    for (u32 done = 0; done < len;) {
        ssize_t n = pwrite64(f.fd, data + done, len - done, at + off64_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return UPGRADE_ERR_FILE;
        done += u32(n);
    }
    // Advanced only once all bytes are stored. If a save at offset 4096 fails halfway, written
    // stays 4096 and a retry overwrites the partial data.
    gFileCtx.written += len;
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_VerCtxMemToFile(void) {
    char tmp[kTmpPathLen];
    // The longest path, 99 characters, plus the suffix and terminator fills the 104 bytes exactly.
    std::snprintf(tmp, sizeof(tmp), "%s.tmp", g_file_ctx_file_name);
    size_t extra = gFileCtx.extra != nullptr ? gFileCtx.extra_len : 0;
    size_t check = gFileCtx.check != nullptr ? gFileCtx.check_len : 0;
    // The whole file in one write: image, extra, check (each length is a u8).
    u8 image[UPGRADE_CTX_IMAGE_LEN + 2 * 255];
    upgrade_ctx_encode(&gFileCtx, image);
    if (extra != 0) std::memcpy(image + UPGRADE_CTX_IMAGE_LEN, gFileCtx.extra, extra);
    if (check != 0) std::memcpy(image + UPGRADE_CTX_IMAGE_LEN + extra, gFileCtx.check, check);
    {
        Fd f(open(tmp, O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, kFileMode));
        if (f.fd < 0) return UPGRADE_ERR_FILE;
        // Synced before the rename, so that the final name is not given to a file whose data has
        // yet to reach the disk.
        bool ok = write_all(f.fd, image, UPGRADE_CTX_IMAGE_LEN + extra + check) && fsync(f.fd) == 0;
        if (!ok) {
            unlink(tmp);
            return UPGRADE_ERR_FILE;
        }
    }
    if (rename(tmp, g_file_ctx_file_name) != 0) {
        unlink(tmp);
        return UPGRADE_ERR_FILE;
    }
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_VerCtxFileToMem(void) {
    upgrade_ctx_clear();
    // Set before the first return, so the error exits below also leave a fresh context that passes
    // the magic tests.
    gFileCtx.magic = UPGRADE_CTX_MAGIC;
    struct stat64 ver;
    if (stat64(g_ver_file_name, &ver) != 0) return UPGRADE_OK;

    Fd f(open(g_file_ctx_file_name, O_RDONLY | kOpenFlags));
    if (f.fd < 0) return UPGRADE_ERR_FILE;
    u8 image[UPGRADE_CTX_IMAGE_LEN];
    if (read_full(f.fd, image, sizeof(image)) != ssize_t(sizeof(image))) return UPGRADE_ERR_FILE;
    UPGRADE_FileCtx loaded;
    upgrade_ctx_decode(image, &loaded);
    // Resume only from a context this library wrote, whose counts agree with
    // each other and with the bytes the version file really holds.
    bool sane = loaded.magic == UPGRADE_CTX_MAGIC && loaded.block_cur <= loaded.block_total &&
                loaded.written <= loaded.file_size && off64_t(loaded.written) <= ver.st_size;
    // With 5000 bytes claimed but 4096 in the version file, resuming would leave a hole, so the
    // context is refused. A longer version file is accepted, and saving goes on at written.
    if (!sane) return UPGRADE_ERR_FILE;

    HeapBytes extra;
    HeapBytes check;
    if (loaded.extra_len != 0) {
        extra.reset(static_cast<u8 *>(std::malloc(loaded.extra_len)));
        if (!extra) return UPGRADE_ERR_NOMEM;
        if (read_full(f.fd, extra.get(), loaded.extra_len) != loaded.extra_len) return UPGRADE_ERR_FILE;
    }
    if (loaded.check_len != 0) {
        // The extra zeroed byte terminates the check text, which is saved without a terminator.
        check.reset(static_cast<u8 *>(std::calloc(size_t(loaded.check_len) + 1, 1)));
        if (!check) return UPGRADE_ERR_NOMEM;
        if (read_full(f.fd, check.get(), loaded.check_len) != loaded.check_len) return UPGRADE_ERR_FILE;
    }
    // Committed only after every read succeeded; until then the locals own the buffers and free
    // them on an early return. The pointers overwritten here are null since the clear above.
    gFileCtx = loaded;
    gFileCtx.extra = extra.release();
    gFileCtx.check = check.release();
    gs_ctx_loaded = true;
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_RemoveVerFile(void) { return remove_file(g_ver_file_name); }

ZARVO_API int UPGRADE_RemoveCtxFile(void) {
    char tmp[kTmpPathLen];
    std::snprintf(tmp, sizeof(tmp), "%s.tmp", g_file_ctx_file_name);
    // A save cut off before its rename can leave this file behind. Its removal is best effort; the
    // result speaks for the context file alone.
    remove_file(tmp);
    return remove_file(g_file_ctx_file_name);
}

ZARVO_API int UPGRADE_Crc32ForFile(void) {
    if (gFileCtx.magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    u32 crc = 0xFFFFFFFFu;
    int rc = read_image([&crc](const u8 *p, u32 n) { crc = crc32Cycle(crc, p, n); });
    if (rc != UPGRADE_OK) return rc;
    char text[9];
    std::snprintf(text, sizeof(text), "%X", crc ^ 0xFFFFFFFFu);
    // The first eight characters of the check text, compared without regard
    // to case; the computed text has no leading zeros.
    size_t n = gFileCtx.check_len < 8 ? gFileCtx.check_len : 8;
    if (gFileCtx.check == nullptr || n != std::strlen(text)) return UPGRADE_ERR_CHECK;
    for (size_t i = 0; i < n; ++i) {
        // Changes the context's own text, so a later context save writes the upper-case form.
        gFileCtx.check[i] = u8(std::toupper(gFileCtx.check[i]));
        if (char(gFileCtx.check[i]) != text[i]) return UPGRADE_ERR_CHECK;
    }
    return UPGRADE_OK;
}

ZARVO_API int UPGRADE_MD5ForFile(void) {
    if (gFileCtx.magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    MD5_CTX_UPGRADE md5;
    MD5InitUpgrede(&md5);
    int rc = read_image([&md5](const u8 *p, u32 n) { MD5UpdateUpgrade(&md5, p, n); });
    u8 digest[16];
    // Runs even after a failed read; that digest is dropped by the next test.
    MD5FinalUpgrade(digest, &md5);
    if (rc != UPGRADE_OK) return rc;
    char text[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in text[32].
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    // The whole digest text, lower case, and nothing but it.
    if (gFileCtx.check == nullptr || gFileCtx.check_len != 32) return UPGRADE_ERR_CHECK;
    return std::memcmp(gFileCtx.check, text, 32) == 0 ? UPGRADE_OK : UPGRADE_ERR_CHECK;
}

ZARVO_API int UPGRADE_AlgCheck(void) {
    if (gFileCtx.magic != UPGRADE_CTX_MAGIC) return UPGRADE_ERR_CONTEXT;
    int rc;
    if (gFileCtx.check_alg == UPGRADE_CHECK_ALG_CRC32) {
        rc = g_upgradeCallback.crc32_for_file();
    } else if (gFileCtx.check_alg == UPGRADE_CHECK_ALG_MD5) {
        rc = g_upgradeCallback.md5_for_file();
    } else {
        return UPGRADE_ERR_CONTEXT;
    }
    // Only a proven mismatch deletes the download. A failed open, read or allocation keeps both
    // files, so the check can be run again.
    if (rc == UPGRADE_ERR_CHECK) {
        // With the context gone first, a stop between the two removals leaves a version file that
        // UPGRADE_VerCtxFileToMem will not resume.
        g_upgradeCallback.remove_ctx_file();
        g_upgradeCallback.remove_ver_file();
        return UPGRADE_ERR_CHECK;
    }
    if (rc != UPGRADE_OK) return rc;
    // Hand over exactly the image, even if an older, longer file was reused.
    if (truncate64(g_ver_file_name, off64_t(gFileCtx.file_size)) != 0) return UPGRADE_ERR_FILE;
    return UPGRADE_OK;
}

}  // extern "C"
