// Message handlers and frame reception of the upgrade protocol, fed with
// frames built here (the full download runs in the integration tests).
// ctest-name-prefix: yes
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_net.h"
#include "upgrade/upgrade_protocol.h"

namespace {

using Bytes = std::vector<u8>;

// Starting at an index lets the frame builders leave the header out: the checksum covers the
// payload alone, so from is 3 for a short frame and 6 for a long one.
u8 xor_of(const Bytes &b, size_t from) {
    u8 x = 0;
    for (size_t i = from; i < b.size(); ++i) x ^= b[i];
    return x;
}

// A short frame has a three-byte header: type, one length byte, XOR of the payload. The length
// byte holds at most 255, so a longer payload would announce its size modulo 256.
Bytes short_frame(u8 type, const Bytes &payload) {
    Bytes f(3 + payload.size());
    f[0] = type;
    f[1] = u8(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    // The payload has to be in place before this, since the XOR is taken from the frame and not
    // from the argument.
    f[2] = xor_of(f, 3);
    return f;
}

// A long frame has a six-byte header: type, a four-byte big-endian payload length, then the XOR of
// the payload. A payload of 3002 bytes (0x0BBA) is announced as 00 00 0B BA and makes a frame of
// 3008 bytes.
Bytes long_frame(u8 type, const Bytes &payload) {
    u32 n = u32(payload.size());
    Bytes f(6 + payload.size());
    const u8 head[5] = {type, u8(n >> 24), u8(n >> 16), u8(n >> 8), u8(n)};
    std::copy(head, head + 5, f.begin());
    std::copy(payload.begin(), payload.end(), f.begin() + 6);
    f[5] = xor_of(f, 6);
    return f;
}

// The payload is a big-endian block number followed by data_len fill bytes. The announced length
// therefore counts two bytes more than the data, and a frame is data_len + 8 bytes long.
Bytes transfer(u16 block, size_t data_len, u8 fill = 0xAB) {
    Bytes p(2 + data_len, fill);
    p[0] = u8(block >> 8);
    p[1] = u8(block);
    return long_frame(9, p);
}

// Six fixed bytes, the image size and the block count, both big-endian, come before the check
// text. The text has no length field of its own: with "352441C2" the payload is 14 bytes, and the
// 8 beyond the fixed part are the text.
Bytes start_response(u32 size, u16 blocks, const std::string &check) {
    Bytes p = {u8(size >> 24), u8(size >> 16), u8(size >> 8), u8(size), u8(blocks >> 8), u8(blocks)};
    p.insert(p.end(), check.begin(), check.end());
    return short_frame(7, p);
}

// The fixed part is 45 bytes: address at 0, port at 20, token at 22, task id at 38 and the length
// of extra at 44, with extra behind it. In the finished frame each offset moves up by the three
// header bytes, so the length of extra sits at index 47.
Bytes issue_command(const u8 task[6], const std::string &extra) {
    Bytes p(45, 0);
    // Nine characters are copied without a terminator; the zeros already in the payload end the
    // string.
    std::memcpy(p.data(), "127.0.0.1", 9);
    p[20] = 0x34;  // port 0x1234, little-endian
    p[21] = 0x12;
    std::memcpy(&p[22], "0123456789abcdef", 16);
    std::memcpy(&p[38], task, 6);
    p[44] = u8(extra.size());
    p.insert(p.end(), extra.begin(), extra.end());
    return short_frame(3, p);
}

class UpgradeProtocolTest : public ::testing::Test {
protected:
    // Each test gets its own directory and a cleared context, because the paths and the context
    // belong to the library and outlive a test. The magic is set last, after the clear; without it
    // the handlers refuse every frame with 2.
    void SetUp() override {
        // This must be a writable array: mkdtemp replaces the X characters in place with the name
        // it chose.
        char tmpl[] = "/tmp/zarvo-upgrade-proto-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::string ver = dir_ + "/fw.bin", ctx = dir_ + "/fw.ctx";
        UPGRADE_SetVerFilePath(ver.c_str(), int(ver.size()));
        UPGRADE_SetVerCtxFilePath(ctx.c_str(), int(ctx.size()));
        upgrade_ctx_clear();
        ctx_ = UPGRADE_GetVerCtx();
        ctx_->magic = UPGRADE_CTX_MAGIC;
    }
    void TearDown() override {
        upgrade_ctx_clear();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Hands over one complete frame and returns the handler's code, 0 for accepted. The size
    // passed is the real one, so a test can make it disagree with the length in the header.
    int feed(const Bytes &f) { return UPGRADE_RecvMsgSync(f.data(), u32(f.size())); }
    std::string dir_;
    // Points at the library's own context, so what a handler changes shows here at once, and what
    // a test writes here is what the next handler sees.
    UPGRADE_FileCtx *ctx_ = nullptr;
};

TEST_F(UpgradeProtocolTest, IssueCommandStoresTheTask) {
    const u8 task[6] = {9, 8, 7, 6, 5, 4};
    Bytes f = issue_command(task, "DEVICE-ID");
    ASSERT_EQ(feed(f), 0);
    EXPECT_STREQ(ctx_->server_ip, "127.0.0.1");
    EXPECT_EQ(ctx_->server_port, 0x1234u);
    EXPECT_EQ(std::memcmp(ctx_->token, "0123456789abcdef", 16), 0);
    EXPECT_EQ(std::memcmp(ctx_->task_id, task, 6), 0);
    // Built from extra_len and not from a terminator, so a wrong stored length fails the
    // comparison too.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ctx_->extra), ctx_->extra_len), "DEVICE-ID");
    EXPECT_EQ(ctx_->block_code, 16);
    EXPECT_EQ(ctx_->check_alg, 1);
    // A fresh context does not resume, even for a task id of zeros.
    const u8 zeros[6] = {0};
    ASSERT_EQ(feed(issue_command(zeros, "")), 0);
    EXPECT_EQ(ctx_->resume, 0);
}

TEST_F(UpgradeProtocolTest, IssueCommandRefusesBadFrames) {
    const u8 task[6] = {1};
    Bytes good = issue_command(task, "abc");
    // The header announces 48 payload bytes and 47 are left. Losing the last byte also breaks the
    // XOR, so the expected 7 shows that the length is checked before the checksum.
    Bytes wrong_len(good.begin(), good.end() - 1);
    Bytes wrong_xor = good;
    wrong_xor[2] ^= 1;
    Bytes extra_past_end = good;  // extra length says more than the frame holds
    // Index 47 is the three header bytes plus offset 44. It now claims four bytes of extra where
    // only "abc" follows.
    extra_past_end[47] = 4;
    // With the checksum made right again, the length of extra is the only thing left to refuse,
    // which gives 7 and not 12.
    extra_past_end[2] = xor_of(extra_past_end, 3);
    // Length and XOR agree with the frame here; 20 bytes are simply fewer than the 45 of the fixed
    // part.
    Bytes too_short = short_frame(3, Bytes(20, 0));
    EXPECT_EQ(feed(wrong_len), 7);
    EXPECT_EQ(feed(wrong_xor), 12);
    EXPECT_EQ(feed(extra_past_end), 7);
    EXPECT_EQ(feed(too_short), 7);
}

TEST_F(UpgradeProtocolTest, StartResponseLengths) {
    EXPECT_EQ(feed(start_response(100, 2, "")), 0);
    EXPECT_EQ(ctx_->check_len, 0);
    Bytes off_by_one = start_response(100, 2, "AB");
    // A zero byte leaves the XOR as it was, so only the length is wrong: 8 announced, 9 present.
    off_by_one.push_back(0);
    EXPECT_EQ(feed(off_by_one), 6);
    // One byte short of the six that hold the image size and the block count.
    Bytes too_short = short_frame(7, Bytes(5, 0));
    EXPECT_EQ(feed(too_short), 6);
    Bytes bad_xor = start_response(100, 2, "AB");
    bad_xor[2] ^= 0xFF;
    EXPECT_EQ(feed(bad_xor), 11);
}

TEST_F(UpgradeProtocolTest, StartResponseStartsOrResumes) {
    // Leftover progress, block 7 and 99 bytes, makes the reset visible: without resume a start
    // response must go back to block 1 with nothing written.
    ctx_->resume = 0;
    ctx_->block_cur = 7;
    ctx_->written = 99;
    ASSERT_EQ(feed(start_response(5000, 3, "352441C2")), 0);
    EXPECT_EQ(ctx_->block_cur, 1);
    EXPECT_EQ(ctx_->written, 0u);
    EXPECT_EQ(ctx_->file_size, 5000u);
    EXPECT_EQ(ctx_->block_total, 3);
    EXPECT_STREQ(reinterpret_cast<char *>(ctx_->check), "352441C2");
    // Resuming: past the last stored block, and past the end when the last
    // block is stored (never asking for a stored block again).
    const struct {
        u16 saved, expect;
    } cases[] = {{1, 2}, {2, 3}, {3, 4}};
    for (const auto &c : cases) {
        // Both fields are set again for each case, so none depends on what the previous start
        // response left behind.
        ctx_->resume = 1;
        ctx_->block_cur = c.saved;
        ASSERT_EQ(feed(start_response(5000, 3, "x")), 0);
        EXPECT_EQ(ctx_->block_cur, c.expect) << c.saved;
    }
}

TEST_F(UpgradeProtocolTest, FileTransferStoresOnlyTheExpectedBlock) {
    ASSERT_EQ(feed(start_response(20000, 3, "")), 0);
    // Block 1 is the one expected after a fresh start. Storing it moves block_cur to 2, and the
    // refusals below are measured against that state.
    EXPECT_EQ(feed(transfer(1, 100)), 0);
    EXPECT_EQ(ctx_->block_cur, 2);
    EXPECT_EQ(ctx_->written, 100u);
    // Each frame breaks one rule while block 2 is expected. The cut frame has a wrong XOR as well
    // and still gives 6, so here too the length is checked first. The last one has three bytes,
    // fewer than the six of a long header.
    const struct {
        const char *what;
        Bytes frame;
        int rc;
    } cases[] = {
        {"another block", transfer(3, 10), 14},
        {"more than 8192 data bytes", transfer(2, UPGRADE_FILE_BUF_LEN + 1), 6},
        {"no block number", long_frame(9, Bytes(1, 0)), 6},
        {"announced length differs", [] { Bytes f = transfer(2, 10); return Bytes(f.begin(), f.end() - 1); }(), 6},
        {"wrong xor", [] { Bytes f = transfer(2, 10); f[5] ^= 1; return f; }(), 11},
        {"header only", Bytes{9, 0, 0}, 6},
    };
    // A refused frame must leave the progress alone. If block_cur or written moved, the next good
    // block would be counted or stored in the wrong place.
    for (const auto &c : cases) {
        EXPECT_EQ(feed(c.frame), c.rc) << c.what;
        EXPECT_EQ(ctx_->block_cur, 2) << c.what;
        EXPECT_EQ(ctx_->written, 100u) << c.what;
    }
    // The limit is inclusive: exactly UPGRADE_FILE_BUF_LEN data bytes are stored, while one more
    // was refused above. It also shows that block 2 is still accepted after all the refusals.
    EXPECT_EQ(feed(transfer(2, UPGRADE_FILE_BUF_LEN)), 0);
    EXPECT_EQ(ctx_->written, 100u + UPGRADE_FILE_BUF_LEN);
}

TEST_F(UpgradeProtocolTest, FileTransferThatCannotBeStoredEndsTheDownload) {
    ASSERT_EQ(feed(start_response(200, 2, "")), 0);
    // The directory in this path does not exist, so the image file cannot be created. Block 1 then
    // stays the expected block, as it was not stored.
    std::string bad = dir_ + "/missing/fw.bin";
    UPGRADE_SetVerFilePath(bad.c_str(), int(bad.size()));
    EXPECT_EQ(feed(transfer(1, 100)), 15);
    EXPECT_EQ(ctx_->block_cur, 1);
}

TEST_F(UpgradeProtocolTest, AbnormalResetAndUnknownTypes) {
    // For type 10 the second payload byte selects the code: 0 gives 18, 1 gives 16 and 2 gives 17,
    // and a payload of one byte is too short (6). Type 5 takes 1 to 3 and refuses an empty
    // payload. Types without a handler give 9.
    const struct {
        Bytes frame;
        int rc;
    } cases[] = {
        {short_frame(10, {0, 2}), 17}, {short_frame(10, {0, 0}), 18}, {short_frame(10, {0, 1}), 16},
        {short_frame(10, {0}), 6},     {short_frame(5, {1}), 0},      {short_frame(5, {2}), 0},
        {short_frame(5, {3}), 0},      {short_frame(5, {}), 7},       {short_frame(8, {0}), 9},
        {short_frame(0x42, {}), 9},
    };
    for (const auto &c : cases) EXPECT_EQ(feed(c.frame), c.rc) << int(c.frame[0]);
    Bytes bad_reset = short_frame(5, {1});
    bad_reset[2] ^= 1;
    EXPECT_EQ(feed(bad_reset), 12);
}

// The frames are well formed, so the 2 can come only from the missing magic. The two calls that
// take no frame must make the same check.
TEST_F(UpgradeProtocolTest, OperationsRefuseAnInvalidContext) {
    ctx_->magic = 0;
    EXPECT_EQ(feed(start_response(1, 1, "")), 2);
    EXPECT_EQ(feed(transfer(1, 1)), 2);
    EXPECT_EQ(UPGRADE_FileGet(), 2);
    EXPECT_EQ(UPGRADE_BeginSync(), 2);
}

// A data server on the far end of a socket pair: reads file requests and
// writes what answer(block, nth request for that block) returns.
class FakeDataServer {
public:
    using Answer = std::function<Bytes(u16 block, int nth)>;
    // sv_[0] becomes the device's data socket and sv_[1] stays with the server. The thread starts
    // last, when both sockets exist, because serve reads from sv_[1] straight away.
    explicit FakeDataServer(Answer answer) : answer_(std::move(answer)) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
        timeval tv = {0, 200 * 1000};  // the device's receive time-out
        setsockopt(sv_[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        UPGRADE_GetUpgradeCtx()->data_sock = sv_[0];
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the sockets are closed, as it may still be reading from one.
    // Resetting data_sock keeps the library from using a descriptor number that has been closed
    // and may be given out again.
    ~FakeDataServer() {
        finish();
        close(sv_[0]);
        close(sv_[1]);
        UPGRADE_GetUpgradeCtx()->data_sock = -1;
    }
    // Ends the server; the block numbers it was asked for, in order.
    std::vector<u16> finish() {
        // A test may call this itself and the destructor calls it again; the second call finds
        // nothing to join and returns the same list.
        if (thread_.joinable()) {
            // Shutting down the device's end makes the server's blocking read return 0, so serve
            // returns. Without it the join would wait forever.
            shutdown(sv_[0], SHUT_RDWR);
            thread_.join();
        }
        // Reading the list without a lock is correct only because the thread that fills it has
        // been joined.
        return requests;
    }

private:
    std::vector<u16> requests;
    // Takes requests of 11 bytes until the other end shuts down or a transfer fails. The block
    // number is in the last two bytes, big-endian.
    void serve() {
        u8 req[11];
        for (;;) {
            size_t got = 0;
            // A stream socket may deliver a request in parts, so reading goes on until all 11
            // bytes are there.
            while (got < sizeof(req)) {
                ssize_t n = read(sv_[1], req + got, sizeof(req) - got);
                if (n <= 0) return;
                got += size_t(n);
            }
            u16 block = u16((req[9] << 8) | req[10]);
            int nth = 0;
            // Counted before this request is added to the list, so the first request for a block
            // has nth 0 and a repeated one has 1.
            for (u16 b : requests) nth += b == block;
            requests.push_back(block);
            Bytes out = answer_(block, nth);
            // An empty answer sends nothing, which the device sees as silence until its receive
            // time-out.
            if (!out.empty() && write(sv_[1], out.data(), out.size()) != ssize_t(out.size())) return;
        }
    }
    Answer answer_;
    int sv_[2] = {-1, -1};
    std::thread thread_;
};

// The bytes depend on both block and position: block 1 starts 31, 32 and block 2 starts 62, 63. A
// swapped, repeated or shifted block therefore changes the image.
Bytes block_data(u16 block, size_t len) {
    Bytes d(len);
    for (size_t i = 0; i < len; ++i) d[i] = u8(block * 31 + i);
    return d;
}

Bytes transfer_of(u16 block, const Bytes &data) {
    Bytes p = {u8(block >> 8), u8(block)};
    p.insert(p.end(), data.begin(), data.end());
    return long_frame(9, p);
}

std::string crc_text(const Bytes &image) {
    // Eight hexadecimal digits and a terminator are the most a 32-bit value needs. Leading zeros
    // are not written, so the text may be shorter.
    char text[9];
    std::snprintf(text, sizeof(text), "%X", crc32(image.data(), u32(image.size())));
    return text;
}

// The answer to block 1 is late: it arrives after the device's receive
// time-out, together with the answer to the device asking again. Each frame
// is taken on its own, the late copies are passed over, and the image is
// whole.
TEST_F(UpgradeProtocolTest, LateAnswerArrivingWithTheNextIsTakenFrameByFrame) {
    const u16 blocks = 3;
    const size_t block_len = 1000;
    Bytes image;
    for (u16 b = 1; b <= blocks; ++b) {
        Bytes d = block_data(b, block_len);
        image.insert(image.end(), d.begin(), d.end());
    }
    ctx_->check_alg = UPGRADE_CHECK_ALG_CRC32;
    ASSERT_EQ(feed(start_response(u32(image.size()), blocks, crc_text(image))), 0);
    int rc;
    {
        // The inner scope ends the server, and joins its thread, before the results are looked at.
        FakeDataServer srv([&](u16 block, int nth) {
            Bytes frame = transfer_of(block, block_data(block, block_len));
            if (block != 1) return frame;
            if (nth == 0) return Bytes();  // late: nothing before the time-out
            Bytes both = frame;            // the late answer and the new one
            both.insert(both.end(), frame.begin(), frame.end());
            return both;
        });
        rc = UPGRADE_FileGet();
    }
    EXPECT_EQ(rc, 0);
    // A second copy of block 1 that was stored as well would make this 4000 and not 3000.
    EXPECT_EQ(ctx_->written, image.size());
    std::string ver = dir_ + "/fw.bin";
    FILE *f = std::fopen(ver.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte of spare room, so a stored file longer than the image reads as longer and fails the
    // comparison.
    Bytes stored(image.size() + 1);
    stored.resize(std::fread(stored.data(), 1, stored.size(), f));
    std::fclose(f);
    EXPECT_EQ(stored, image);
}

// 65535 blocks, the most a start response can announce: after the last one
// (downloaded now, or stored before a restart) the loop goes to the check
// and asks for nothing more.
TEST_F(UpgradeProtocolTest, LastOfTheMostBlocksEndsTheLoop) {
    // The largest 16-bit value. Adding one to it in 16 bits gives 0, which is still below the
    // block total, so a loop comparing such a number would not end here.
    const u16 last = 0xFFFF;
    const Bytes data = block_data(last, 500);
    const struct {
        const char *what;
        bool stored_before;
        std::vector<u16> requests;
    } cases[] = {
        {"downloaded now", false, {last}},
        {"stored before a restart", true, {}},
    };
    for (const auto &c : cases) {
        std::string ver = dir_ + "/fw.bin";
        // The file left by the previous case must go, or its bytes could pass for this case's
        // download.
        std::remove(ver.c_str());
        ctx_->check_alg = UPGRADE_CHECK_ALG_CRC32;
        ctx_->resume = 0;
        if (c.stored_before) {
            FILE *f = std::fopen(ver.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
            std::fclose(f);
            ctx_->resume = 1;
            ctx_->block_cur = last;  // the context saved after the last block
            ctx_->written = u32(data.size());
        }
        ASSERT_EQ(feed(start_response(u32(data.size()), last, crc_text(data))), 0) << c.what;
        if (!c.stored_before) ctx_->block_cur = last;  // as if 65534 were stored (none here)
        int rc;
        std::vector<u16> requests;
        {
            FakeDataServer srv([&](u16 block, int) {
                // Only the last block gets data. Any other request gets the type 10 frame that the
                // handler answers with 18, so a wrong request is not served an image.
                return block == last ? transfer_of(block, data) : short_frame(10, {0, 0});
            });
            rc = UPGRADE_FileGet();
            // The list is fetched while the server still exists, and finish makes it complete. It
            // must hold 65535 alone in the first case and nothing in the second.
            requests = srv.finish();
        }
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(requests, c.requests) << c.what;
    }
}

TEST(UpgradeErrors, ConvertErrId) {
    // The index is the internal code: 7 becomes 9 and 12 becomes 7. Codes without a number of
    // their own become 10, and so does 255, beyond the table.
    const int expect[19] = {0, 1, 10, 10, 6, 10, 10, 9, 10, 10, 8, 10, 7, 3, 10, 10, 4, 5, 10};
    for (int id = 0; id < 19; ++id) EXPECT_EQ(UPGRADE_ConvertErrId(u8(id)), expect[id]) << id;
    EXPECT_EQ(UPGRADE_ConvertErrId(255), 10);
}

// Frames cut into pieces arrive whole; a longer announcement than the buffer
// stops at the buffer's end.
TEST(UpgradeTcpRecv, CompletesFramesWithinTheBuffer) {
    // The expected counts are header plus payload: 6 + 2 + 3000 is 3008 and 3 + 40 is 43. The last
    // frame would be 9008 bytes, so the buffer size of 8208 decides.
    const struct {
        const char *what;
        Bytes frame;
        u32 size;
        u32 expect;
    } cases[] = {
        {"long frame in pieces", transfer(1, 3000), 8208, 3008},
        {"short frame in pieces", short_frame(7, Bytes(40, 1)), 2048, 43},
        {"announced beyond the buffer", transfer(1, 9000), 8208, 8208},
    };
    for (const auto &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::thread writer([&] {
            // A frame of 3008 bytes goes out as four pieces of 700 and one of 208. The pause after
            // each lets the receiver run dry in the middle of the frame.
            for (size_t off = 0; off < c.frame.size(); off += 700) {
                size_t n = std::min<size_t>(700, c.frame.size() - off);
                if (write(sv[1], c.frame.data() + off, n) != ssize_t(n)) break;
                usleep(2000);
            }
            shutdown(sv[1], SHUT_WR);
        });
        // The 64 bytes behind the announced size are a guard area, so writing too far shows up in
        // the check below and does not damage other memory.
        std::vector<u8> buf(c.size + 64, 0xEE);
        u32 count = 0;
        EXPECT_EQ(UPGRADE_TcpRecv(sv[0], buf.data(), c.size, &count), 0) << c.what;
        EXPECT_EQ(count, c.expect) << c.what;
        EXPECT_EQ(buf[c.size], 0xEE) << c.what;  // nothing past the buffer
        EXPECT_EQ(std::memcmp(buf.data(), c.frame.data(), count), 0) << c.what;
        writer.join();
        close(sv[0]);
        close(sv[1]);
    }
}

// Two frames that arrive at once are taken one per call.
TEST(UpgradeTcpRecv, StopsAtTheEndOfTheFrame) {
    // The frames are 308, 5, 8 and 3 bytes long, mixing both header kinds. The last has no
    // payload, so the receive must stop right after the header.
    const Bytes frames[] = {transfer(1, 300), short_frame(10, {0, 2}), transfer(2, 0), short_frame(7, {})};
    Bytes all;
    for (const Bytes &f : frames) all.insert(all.end(), f.begin(), f.end());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], all.data(), all.size()), ssize_t(all.size()));
    for (const Bytes &f : frames) {
        u8 buf[2048];
        u32 count = 0;
        ASSERT_EQ(UPGRADE_TcpRecv(sv[0], buf, sizeof(buf), &count), 0);
        // Fatal, because a wrong count leaves the stream in the middle of a frame and every later
        // comparison would mean nothing.
        ASSERT_EQ(count, f.size()) << int(f[0]);
        EXPECT_EQ(std::memcmp(buf, f.data(), count), 0) << int(f[0]);
    }
    close(sv[0]);
    close(sv[1]);
}

// A peer that sends one byte of a frame well within each receive time-out
// but takes many time-outs for the whole frame: the receive gives up after
// one time-out with what came, instead of waiting for every byte.
TEST(UpgradeTcpRecv, TrickledFrameEndsWithinOneTimeout) {
    const struct {
        const char *what;
        Bytes frame;
    } cases[] = {
        {"long frame", transfer(1, 120)},
        {"short frame", short_frame(7, Bytes(120, 1))},
    };
    for (const auto &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        timeval tv = {1, 0};  // one second for the frame; a byte every 50 ms
        ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)), 0);
        // The first byte is there before the receive starts.
        ASSERT_EQ(send(sv[1], c.frame.data(), 1, MSG_NOSIGNAL), 1);
        // Tells the trickler to stop once the receive has returned; otherwise the join would wait
        // for the rest of the frame.
        std::atomic<bool> done{false};
        std::thread trickler([&] {
            for (size_t i = 1; i < c.frame.size() && !done; ++i) {
                usleep(50 * 1000);
                if (send(sv[1], &c.frame[i], 1, MSG_NOSIGNAL) != 1) break;
            }
        });
        u8 buf[2048];
        u32 count = 0;
        auto start = std::chrono::steady_clock::now();
        int rc = UPGRADE_TcpRecv(sv[0], buf, sizeof(buf), &count);
        auto took = std::chrono::steady_clock::now() - start;
        done = true;
        trickler.join();
        // Some bytes came, far from all of them (the whole frame takes over
        // six seconds to trickle in).
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_GT(count, 0u) << c.what;
        // This proves the early end: at 50 ms a byte, about 21 of the 128 or 123 bytes can arrive
        // within a second. The 30-second bound below is loose, to allow for a slow machine.
        EXPECT_LT(count, c.frame.size()) << c.what;
        EXPECT_LT(took, std::chrono::seconds(30)) << c.what;
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(UpgradeTcpRecv, ClosedPeerGives8) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    u8 buf[16];
    // A value other than 0, so the check shows that the receive itself sets the count when it
    // fails.
    u32 count = 7;
    EXPECT_EQ(UPGRADE_TcpRecv(sv[0], buf, sizeof(buf), &count), 8);
    EXPECT_EQ(count, 0u);
    close(sv[0]);
}

}  // namespace
