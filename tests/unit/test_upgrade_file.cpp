// Version file, context file and the integrity checks over the image.
// ctest-name-prefix: yes
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_protocol.h"

namespace {

// A file that cannot be opened also yields an empty string. Use exists() where a missing file and
// an empty one must be told apart.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &data) {
    // Old contents are replaced, and the temporary stream closes at the end of the statement, so
    // the data is in the file when the caller goes on.
    std::ofstream(path, std::ios::binary) << data;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class UpgradeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name back into its argument, which therefore has to be a
        // writable array.
        char tmpl[] = "/tmp/zarvo-upgrade-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ver_ = dir_ + "/fw.bin";
        ctx_ = dir_ + "/fw.ctx";
        ASSERT_EQ(UPGRADE_SetVerFilePath(ver_.c_str(), int(ver_.size())), 0);
        ASSERT_EQ(UPGRADE_SetVerCtxFilePath(ctx_.c_str(), int(ctx_.size())), 0);
        // The context is one object shared by the whole process, so what an earlier test left is
        // dropped first. The magic is set afterwards because UPGRADE_AlgCheck refuses a context
        // without it.
        upgrade_ctx_clear();
        ctx()->magic = UPGRADE_CTX_MAGIC;
    }
    void TearDown() override {
        upgrade_ctx_clear();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static UPGRADE_FileCtx *ctx() { return UPGRADE_GetVerCtx(); }
    // An image in the version file and a context that describes it.
    void set_image(const std::string &data, u8 alg, const std::string &check) {
        write_file(ver_, data);
        // written equals file_size, so the context describes a finished download.
        ctx()->file_size = u32(data.size());
        ctx()->written = u32(data.size());
        ctx()->check_alg = alg;
        set_check(check);
    }
    static void set_check(const std::string &check) {
        // The context holds check as malloc memory, so the old text is freed before the pointer is
        // replaced. A literal or stack buffer must not be stored here.
        std::free(ctx()->check);
        // The extra zero byte lets the check be read as a C string. It is not counted in
        // check_len, which is a u8 and so limits the text to 255 bytes.
        ctx()->check = static_cast<u8 *>(std::calloc(check.size() + 1, 1));
        std::memcpy(ctx()->check, check.data(), check.size());
        ctx()->check_len = u8(check.size());
    }
    std::string dir_, ver_, ctx_;
};

TEST_F(UpgradeFileTest, PathSettersBoundTheLength) {
    std::string long_path(120, 'p');
    // 99 is the longest length accepted and 100 is refused with 15. A refused call leaves the
    // earlier path in place.
    EXPECT_EQ(UPGRADE_SetVerFilePath(long_path.c_str(), 99), 0);
    EXPECT_EQ(upgrade_ver_file_name(), std::string(99, 'p'));
    EXPECT_EQ(UPGRADE_SetVerFilePath("other", 100), 15);
    EXPECT_EQ(upgrade_ver_file_name(), std::string(99, 'p'));  // kept
    EXPECT_EQ(UPGRADE_SetVerFilePath("x", -2), 15);
    EXPECT_EQ(UPGRADE_SetVerFilePath(nullptr, 3), 15);
    // A length of -1 is accepted and clears the path, while -2 is refused above.
    EXPECT_EQ(UPGRADE_SetVerCtxFilePath("abc", -1), 0);
    EXPECT_STREQ(upgrade_ctx_file_name(), "");
    // Only len bytes are taken, whatever follows them.
    EXPECT_EQ(UPGRADE_SetVerCtxFilePath("abcdef", 3), 0);
    EXPECT_STREQ(upgrade_ctx_file_name(), "abc");
}

TEST_F(UpgradeFileTest, ContextImageHasTheFixedLayout) {
    UPGRADE_FileCtx c{};
    c.magic = UPGRADE_CTX_MAGIC;
    std::strcpy(c.server_ip, "10.1.2.3");
    c.server_port = 0x01020304;
    c.block_code = 16;
    c.block_total = 0x0A0B;
    c.block_cur = 0x0C0D;
    c.check_alg = 2;
    std::memset(c.token, 0x77, sizeof(c.token));
    std::memcpy(c.task_id, "\x11\x22\x33\x44\x55\x66", 6);
    c.resume = 1;
    c.extra_len = 5;
    c.extra = reinterpret_cast<u8 *>(&c);  // pointers never reach the image
    c.check_len = 8;
    c.check = reinterpret_cast<u8 *>(&c);
    c.reserved_72 = 0x5A;
    c.file_size = 0xA1B2C3D4;
    c.written = 0x00102030;
    u8 image[UPGRADE_CTX_IMAGE_LEN];
    upgrade_ctx_encode(&c, image);
    const struct {
        // Offsets count from the start of the image and numbers are stored low byte first. At 34
        // stands check_alg, followed by the 16 token bytes at 35 to 50, so the pair at 50 shows
        // the last token byte and the zero after it.
        size_t offset;
        std::vector<u8> bytes;
    } expect[] = {
        {0, {0xEF, 0xBE, 0xAD, 0xDE}}, {4, {'1', '0', '.', '1', '.', '2', '.', '3', 0}},
        {24, {4, 3, 2, 1}},           {28, {16, 0}},
        {30, {0x0B, 0x0A}},           {32, {0x0D, 0x0C}},
        {34, {2, 0x77}},              {50, {0x77, 0}},
        {52, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 1, 5}},
        {60, {0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0x5A}},
        {76, {0xD4, 0xC3, 0xB2, 0xA1, 0x30, 0x20, 0x10, 0}},
        {UPGRADE_CTX_IMAGE_LEN - 1, {0}},
    };
    for (const auto &e : expect) {
        EXPECT_EQ(std::vector<u8>(image + e.offset, image + e.offset + e.bytes.size()), e.bytes) << e.offset;
    }
    // Deliberately not initialised: decoding must set both pointers to null itself, or whoever
    // owns the result would later use garbage addresses.
    UPGRADE_FileCtx back;
    upgrade_ctx_decode(image, &back);
    EXPECT_EQ(back.extra, nullptr);
    EXPECT_EQ(back.check, nullptr);
    EXPECT_EQ(back.written, c.written);
    EXPECT_EQ(back.block_cur, c.block_cur);
    EXPECT_STREQ(back.server_ip, "10.1.2.3");
}

TEST_F(UpgradeFileTest, ContextRoundTripThroughTheFile) {
    // A context is accepted only if the version file holds at least the bytes it counts as
    // written, so the file gets the same 300 bytes.
    write_file(ver_, std::string(300, 'v'));
    ctx()->block_total = 9;
    ctx()->block_cur = 3;
    ctx()->file_size = 1000;
    ctx()->written = 300;
    std::memcpy(ctx()->task_id, "TASK01", 6);
    ctx()->extra = static_cast<u8 *>(std::malloc(4));
    std::memcpy(ctx()->extra, "dev1", 4);
    ctx()->extra_len = 4;
    set_check("352441C2");
    ASSERT_EQ(UPGRADE_VerCtxMemToFile(), 0);
    // The fixed image is followed by extra and then check, without separators or a terminator;
    // their lengths are in the image.
    EXPECT_EQ(read_file(ctx_).size(), size_t(UPGRADE_CTX_IMAGE_LEN + 4 + 8));
    // The save goes through a temporary file next to the context, and a successful save must not
    // leave it behind.
    EXPECT_FALSE(exists(ctx_ + ".tmp"));
    EXPECT_EQ(read_file(ctx_).substr(UPGRADE_CTX_IMAGE_LEN), "dev1352441C2");

    ASSERT_EQ(UPGRADE_VerCtxFileToMem(), 0);
    // The values below would match even if nothing had been read, since memory already held them.
    // This flag is what shows that the file was taken.
    EXPECT_TRUE(upgrade_ctx_loaded());
    EXPECT_EQ(ctx()->magic, UPGRADE_CTX_MAGIC);
    EXPECT_EQ(ctx()->block_cur, 3);
    EXPECT_EQ(ctx()->written, 300u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ctx()->extra), 4), "dev1");
    EXPECT_STREQ(reinterpret_cast<char *>(ctx()->check), "352441C2");
}

// Each damage leaves a fresh context: nothing to resume from.
TEST_F(UpgradeFileTest, DamagedContextLoadsFresh) {
    const struct {
        const char *what;
        // A plain function pointer: the lambdas capture nothing and get both paths as arguments.
        void (*damage)(const std::string &ver, const std::string &ctx);
        // A missing version file is a normal fresh start and returns 0; the damaged or missing
        // context files return 15. The context left in memory is equally fresh in both situations.
        int rc;
    } cases[] = {
        {"no version file", [](const std::string &v, const std::string &) { unlink(v.c_str()); }, 0},
        {"no context file", [](const std::string &, const std::string &c) { unlink(c.c_str()); }, 15},
        {"short image", [](const std::string &, const std::string &c) { truncate(c.c_str(), 2163); }, 15},
        {"short check", [](const std::string &, const std::string &c) { truncate(c.c_str(), 2164 + 3); }, 15},
        {"version file below written",
         [](const std::string &v, const std::string &) { truncate(v.c_str(), 299); }, 15},
        {"wrong magic",
         [](const std::string &, const std::string &c) {
             // Opening with r+b keeps the rest of the file, so only the first byte changes, which
             // is the low byte of the magic.
             FILE *f = std::fopen(c.c_str(), "r+b");
             std::fputc(0, f);
             std::fclose(f);
         },
         15},
    };
    for (const auto &c : cases) {
        // Each case starts from a valid saved pair of files, so its own damage is the only reason
        // for the result. The check is four bytes long, and the short check case leaves three of
        // them.
        upgrade_ctx_clear();
        ctx()->magic = UPGRADE_CTX_MAGIC;
        write_file(ver_, std::string(300, 'v'));
        ctx()->block_total = 9;
        ctx()->block_cur = 3;
        ctx()->file_size = 1000;
        ctx()->written = 300;
        set_check("abcd");
        ASSERT_EQ(UPGRADE_VerCtxMemToFile(), 0);
        c.damage(ver_, ctx_);
        EXPECT_EQ(UPGRADE_VerCtxFileToMem(), c.rc) << c.what;
        EXPECT_FALSE(upgrade_ctx_loaded()) << c.what;
        // A fresh context still carries the magic, so a new download can start with it directly.
        EXPECT_EQ(ctx()->magic, UPGRADE_CTX_MAGIC) << c.what;
        EXPECT_EQ(ctx()->written, 0u) << c.what;
        EXPECT_EQ(ctx()->check, nullptr) << c.what;
    }
}

TEST_F(UpgradeFileTest, SaveAppendsAtWrittenAndFailureKeepsIt) {
    // Each block goes to the offset in written, which then grows by the block length: 0, 3, 6.
    ASSERT_EQ(UPGRADE_SaveVerToFile(reinterpret_cast<const u8 *>("abc"), 3), 0);
    ASSERT_EQ(UPGRADE_SaveVerToFile(reinterpret_cast<const u8 *>("def"), 3), 0);
    EXPECT_EQ(read_file(ver_), "abcdef");
    EXPECT_EQ(ctx()->written, 6u);
    struct stat st;
    ASSERT_EQ(stat(ver_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The parent directory does not exist, so the file cannot be opened. written stays at 6, and
    // the same block could be stored again at the same place.
    std::string bad = dir_ + "/missing/fw.bin";
    UPGRADE_SetVerFilePath(bad.c_str(), int(bad.size()));
    EXPECT_EQ(UPGRADE_SaveVerToFile(reinterpret_cast<const u8 *>("ghi"), 3), 15);
    EXPECT_EQ(ctx()->written, 6u);
}

// A four-byte text whose CRC-32 has a leading zero digit.
std::string text_with_short_crc() {
    // About one value in sixteen has a zero top digit, so the search ends quickly. The bytes of
    // the counter are the text and may include NUL, hence the explicit length of 4.
    for (u32 i = 0;; ++i) {
        std::string s(reinterpret_cast<const char *>(&i), 4);
        if (crc32(reinterpret_cast<const u8 *>(s.data()), 4) < 0x10000000u) return s;
    }
}

TEST_F(UpgradeFileTest, CrcCheckComparesWithinTheCheckText) {
    const std::string short_crc = text_with_short_crc();
    char hex7[16], hex8[16];
    u32 c = crc32(reinterpret_cast<const u8 *>(short_crc.data()), 4);
    // %X drops leading zeros and %08X keeps them, so the two texts differ just when the CRC is
    // below 0x10000000.
    std::snprintf(hex7, sizeof(hex7), "%X", c);
    std::snprintf(hex8, sizeof(hex8), "%08X", c);
    const struct {
        std::string data, check;
        int rc;
    } cases[] = {
        {"abc", "352441C2", 0},   {"abc", "352441c2", 0},        {"abc", "352441C2tail", 0},
        {"abc", "352441C", 13},   {"abc", "", 13},               {"abd", "352441C2", 13},
        {short_crc, hex7, 0},     {short_crc, hex8, 13},
    };
    // The check must begin with the computed digits in either case, and further text is ignored.
    // The digits are made without padding, so a CRC of 0x0ABCDEF1 would match "ABCDEF1" but not
    // "0ABCDEF1".
    for (const auto &t : cases) {
        set_image(t.data, UPGRADE_CHECK_ALG_CRC32, t.check);
        EXPECT_EQ(UPGRADE_Crc32ForFile(), t.rc) << t.check;
    }
}

TEST_F(UpgradeFileTest, Md5CheckTakesTheWholeLowerCaseDigestOnly) {
    // Unlike the CRC text, the MD5 text must match in case and in length: upper case, 31 digits or
    // one digit too many all give 13.
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    const struct {
        std::string check;
        int rc;
    } cases[] = {
        {md5, 0},
        {"900150983CD24FB0D6963F7D28E17F72", 13},
        {md5.substr(0, 31), 13},
        {"", 13},
        {md5 + "0", 13},
    };
    for (const auto &t : cases) {
        set_image("abc", UPGRADE_CHECK_ALG_MD5, t.check);
        EXPECT_EQ(UPGRADE_MD5ForFile(), t.rc) << t.check;
    }
}

TEST_F(UpgradeFileTest, ShortImageFailsTheCheck) {
    set_image("abc", UPGRADE_CHECK_ALG_CRC32, "352441C2");
    // The CRC of the three bytes present is still right, so the result can come only from the
    // missing fourth byte.
    ctx()->file_size = 4;  // one byte more than the file holds
    EXPECT_EQ(UPGRADE_Crc32ForFile(), 13);
}

TEST_F(UpgradeFileTest, AlgCheckRemovesBothFilesOnMismatch) {
    set_image("abc", UPGRADE_CHECK_ALG_MD5, "00000000000000000000000000000000");
    write_file(ctx_, "context");
    // The result is the 13 of the failed check, not a result of the removals that follow it.
    EXPECT_EQ(UPGRADE_AlgCheck(), 13);
    EXPECT_FALSE(exists(ver_));
    EXPECT_FALSE(exists(ctx_));
}

TEST_F(UpgradeFileTest, AlgCheckHandsOverExactlyTheImage) {
    set_image("abc", UPGRADE_CHECK_ALG_CRC32, "352441C2");
    // Rewritten after set_image, so file_size stays 3 while the file has 13 bytes. The CRC is
    // taken over the first three, and the file is then cut to them.
    write_file(ver_, "abcSTALE-TAIL");
    EXPECT_EQ(UPGRADE_AlgCheck(), 0);
    EXPECT_EQ(read_file(ver_), "abc");
}

TEST_F(UpgradeFileTest, AlgCheckRefusesWithoutValidContext) {
    // 3 is neither of the two known algorithms. Both refusals return 2, and unlike a mismatch they
    // leave the version file in place.
    set_image("abc", 3, "352441C2");
    EXPECT_EQ(UPGRADE_AlgCheck(), 2);
    ctx()->check_alg = UPGRADE_CHECK_ALG_CRC32;
    ctx()->magic = 0;
    EXPECT_EQ(UPGRADE_AlgCheck(), 2);
    EXPECT_TRUE(exists(ver_));
}

TEST_F(UpgradeFileTest, RemovingMissingFilesSucceeds) {
    EXPECT_EQ(UPGRADE_RemoveVerFile(), 0);
    EXPECT_EQ(UPGRADE_RemoveCtxFile(), 0);
    // Removing the context file also removes its temporary file, even when the context file itself
    // is absent.
    write_file(ctx_ + ".tmp", "left by a crash");
    EXPECT_EQ(UPGRADE_RemoveCtxFile(), 0);
    EXPECT_FALSE(exists(ctx_ + ".tmp"));
}

// An image past 2 GiB: its blocks land at their offsets and a context that
// counts past 2 GiB reloads, also where off_t has 32 bits.
TEST_F(UpgradeFileTest, OffsetsPastTwoGiB) {
    // 0x80000010 does not fit a signed 32-bit offset and would turn negative there.
    const u32 at = 0x80000000u + 16;
    {
        int fd = open(ver_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_LARGEFILE, 0600);
        ASSERT_GE(fd, 0);
        struct stat64 st;
        // st_blocks counts units of 512 bytes, so the limit is 1 MiB of real storage. A file
        // system that fills the hole would need 2 GiB, and the test is skipped there.
        bool sparse = ftruncate64(fd, off64_t(at)) == 0 && fstat64(fd, &st) == 0 && st.st_blocks < 2048;
        close(fd);
        if (!sparse) GTEST_SKIP() << "no sparse 2 GiB file in /tmp";
    }
    // Setting the count directly puts the next block past the hole without storing 2 GiB first.
    ctx()->written = at;
    ASSERT_EQ(UPGRADE_SaveVerToFile(reinterpret_cast<const u8 *>("abc"), 3), 0);
    EXPECT_EQ(ctx()->written, at + 3);
    {
        int fd = open(ver_.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        ASSERT_GE(fd, 0);
        char back[4] = {0};
        EXPECT_EQ(pread64(fd, back, 3, off64_t(at)), 3);
        close(fd);
        EXPECT_STREQ(back, "abc");
    }
    ctx()->file_size = at + 1000;
    ctx()->block_total = 9;
    ctx()->block_cur = 3;
    ASSERT_EQ(UPGRADE_VerCtxMemToFile(), 0);
    ASSERT_EQ(UPGRADE_VerCtxFileToMem(), 0);
    EXPECT_TRUE(upgrade_ctx_loaded());
    EXPECT_EQ(ctx()->written, at + 3);
    EXPECT_EQ(ctx()->file_size, at + 1000);
}

// Descriptors of this process on one file, and how many of them an exec
// would hand on.
struct FdScan {
    int open = 0;
    int inherited = 0;
};

// From /proc, by path, other than skip: another thread's descriptor is
// looked at without touching it.
FdScan scan_proc(const std::string &path, int skip) {
    FdScan r;
    // Descriptors numbered 1024 and above are not seen by this scan or by the one in the signal
    // handler.
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd == skip) continue;
        char link[4096];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof(link));
        // readlink adds no terminator, so the string takes its length from the result. An unused
        // number gives -1 and is passed over.
        if (n <= 0 || std::string(link, size_t(n)) != path) continue;
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        std::string key;
        unsigned long flags = 0;
        // Reads word by word up to the flags label; the value after it is octal. If the label is
        // not found, the stream has failed and the entry is skipped.
        while (info >> key && key != "flags:") {
        }
        if (!(info >> std::oct >> flags)) continue;  // closed meanwhile
        ++r.open;
        if ((flags & O_CLOEXEC) == 0) ++r.inherited;
    }
    return r;
}

// From a signal handler on the thread that holds the descriptor: fstat and
// fcntl only. The file is set before the write that raises the signal.
dev_t gs_probe_dev;
ino_t gs_probe_ino;
std::atomic<int> gs_probe_open{0}, gs_probe_inherited{0};
void on_file_size_limit(int) {
    // The handler interrupts a write, and fstat sets errno for each unused number. The interrupted
    // code must find its own errno again.
    int saved = errno;
    FdScan r;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st;
        // Device and inode together identify the file, so no path has to be looked up inside the
        // handler.
        if (fstat(fd, &st) != 0 || st.st_dev != gs_probe_dev || st.st_ino != gs_probe_ino) continue;
        ++r.open;
        if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++r.inherited;
    }
    gs_probe_open = r.open;
    gs_probe_inherited = r.inherited;
    errno = saved;
}

// A host that forks and execs an installer while the download runs hands on
// none of the download's files. The library's descriptor is looked at while
// it is open: a reader blocked on a FIFO from this thread, a writer from its
// own thread when the file-size limit stops it (SIGXFSZ).
TEST_F(UpgradeFileTest, EveryFileIsCloseOnExec) {
    const std::string tmp = ctx_ + ".tmp";
    const struct {
        const char *what;
        bool reads;  // else writes
        std::string path;
        std::function<void()> call;
    } cases[] = {
        {"image check", true, ver_, [] { UPGRADE_Crc32ForFile(); }},
        {"context load", true, ctx_, [] { UPGRADE_VerCtxFileToMem(); }},
        {"resume check", true, ctx_, [] { UPGRADE_CheckIfContinue(); }},
        {"block store", false, ver_, [] { UPGRADE_SaveVerToFile(reinterpret_cast<const u8 *>("abc"), 3); }},
        {"context save", false, tmp, [] { UPGRADE_VerCtxMemToFile(); }},
    };
    for (const auto &c : cases) {
        upgrade_ctx_clear();
        ctx()->magic = UPGRADE_CTX_MAGIC;
        ctx()->file_size = 3;
        ctx()->check_alg = UPGRADE_CHECK_ALG_CRC32;
        // The files of the previous case are removed, since mkfifo fails if its path already
        // exists.
        for (const std::string &p : {ver_, ctx_, tmp}) unlink(p.c_str());
        if (c.path != ver_) write_file(ver_, "abc");
        FdScan seen;
        if (c.reads) {
            ASSERT_EQ(mkfifo(c.path.c_str(), 0600), 0) << c.what;
            // The links under /proc show resolved paths, so a symbolic link anywhere in the path
            // would otherwise prevent the match.
            char *real = realpath(c.path.c_str(), nullptr);
            ASSERT_NE(real, nullptr);
            const std::string fifo = real;
            std::free(real);
            // Held open for writing, so the library's open returns and its
            // read waits for data.
            int keep = open(c.path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(keep, 0) << c.what;
            // No ASSERT may stand between here and the join: returning early would destroy a
            // joinable thread and end the process.
            std::thread reader(c.call);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // The test's own descriptor has the same path and is therefore skipped. If the
            // reader's is not found in time, open stays 0 and the check at the end fails.
            while ((seen = scan_proc(fifo, keep)).open == 0 && std::chrono::steady_clock::now() < deadline) {
                usleep(1000);
            }
            close(keep);  // end of file for the reader
            // Joining before the close would hang, because the reader waits for data for as long
            // as a writer is open.
            reader.join();
        } else {
            // The file exists beforehand so that its inode is known to the handler. This relies on
            // the library opening that file rather than replacing it; otherwise the handler would
            // find nothing.
            write_file(c.path, "");
            struct stat st;
            ASSERT_EQ(stat(c.path.c_str(), &st), 0);
            gs_probe_dev = st.st_dev;
            gs_probe_ino = st.st_ino;
            gs_probe_open = gs_probe_inherited = 0;
            struct sigaction sa = {}, old_sa;
            sa.sa_handler = on_file_size_limit;
            // The handler is installed before the limit is lowered, since the default action of
            // SIGXFSZ ends the process.
            ASSERT_EQ(sigaction(SIGXFSZ, &sa, &old_sa), 0);
            rlimit old_lim;
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_lim), 0);
            rlimit lim = old_lim;
            // With a limit of one byte, the first write stores one byte and the attempt to write
            // the rest raises the signal while the descriptor is still open. Only the soft limit
            // changes, so it can be raised again.
            lim.rlim_cur = 1;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
            c.call();
            // The limit applies to every file the process writes, so it is lifted directly after
            // the call, and before the handler goes, so that no late signal meets the default
            // action.
            setrlimit(RLIMIT_FSIZE, &old_lim);
            sigaction(SIGXFSZ, &old_sa, nullptr);
            seen.open = gs_probe_open;
            seen.inherited = gs_probe_inherited;
        }
        // Exactly one: 0 would mean that the descriptor was not caught while open, and the
        // inheritance check below would then prove nothing.
        EXPECT_EQ(seen.open, 1) << c.what;
        EXPECT_EQ(seen.inherited, 0) << c.what;
    }
}

}  // namespace
