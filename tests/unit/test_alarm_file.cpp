// The alarm-clip queue and its sender thread: finished clip files read back
// into alarm-file pieces in the live stream buffer, then deleted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "h264_stream.h"
#include "zarvo/media/alarm_file.h"
#include "zarvo/media/stream_buf.h"

namespace {

// Base clip time; tests add small offsets, and the sum is also the clip's file name.
constexpr uint64_t kT0 = 1546272000000ULL;

// A copy that outlives its stream node. Only the record fields before its data member are filled;
// the payload is in the vector.
struct Piece {
    EventFileRecord record;
    std::vector<uint8_t> data;
};

// The stream buffer and sender thread are shared by the whole suite, while each test gets its own
// clip directory. TearDown therefore has to leave the queue and the buffer empty for the next
// test.
class AlarmFileTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(zarvo_stream_buf_module_init(1 << 20, 200), 0);
        ASSERT_EQ(zarvo_alarm_file_sender_start(), 0);
        ASSERT_EQ(zarvo_alarm_file_sender_start(), 0);  // once only
    }
    static void TearDownTestSuite() { zarvo_stream_buf_module_exit(); }

    void SetUp() override {
        char tmpl[] = "/tmp/zarvo_alarm_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        // The length passed counts the terminating NUL. The path ends in a slash because file
        // names are appended to it directly.
        ASSERT_EQ(set_alarm_mp4_file_path(dir_.c_str(), static_cast<uint32_t>(dir_.size() + 1)), 0);
    }
    void TearDown() override {
        // Idle comes before the drain, or pieces sent late would turn up in the next test; the
        // directory goes last, once the sender no longer reads from it.
        wait_idle();
        drain();
        const char here[] = "./";
        set_alarm_mp4_file_path(here, sizeof(here));
        std::filesystem::remove_all(dir_);
    }

    std::string clip_path(uint64_t t) const { return dir_ + std::to_string(t) + ".mp4"; }

    std::vector<uint8_t> make_clip(uint64_t t, size_t size) const {
        std::vector<uint8_t> content(size);
        // The i * 7 part repeats every 256 bytes, so alone it would make all 10240-byte pieces
        // equal. The i >> 10 part shifts each piece by 10 from the one before, which makes swapped
        // neighbours show, and t sets clips apart.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 7 + (i >> 10) + t);
        FILE *f = std::fopen(clip_path(t).c_str(), "wb");
        if (size > 0) std::fwrite(content.data(), 1, size, f);
        std::fclose(f);
        return content;
    }

    // Polls until the sender has nothing left (deadline 20 s).
    static bool wait_idle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Callers rely on the count reaching zero only after the clip's pieces are queued and its
        // file is deleted.
        while (get_mp4_file_num() != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The alarm-file pieces queued in the live buffer, in order.
    static std::vector<Piece> drain() {
        std::vector<Piece> out;
        while (StreamNode *node = zarvo_get_cache_stream_pkt(ZARVO_STREAM_BUF_LIVE)) {
            // Nodes of other kinds are dropped, but they are freed like the rest.
            if (node->sub_using == SUB_USING_EVENT_FILE) {
                Piece p;
                // The payload begins where the data member would be, so the copy stops at that
                // offset and data_len tells how many bytes follow.
                std::memcpy(&p.record, node->data, offsetof(EventFileRecord, data));
                const uint8_t *data = node->data + offsetof(EventFileRecord, data);
                p.data.assign(data, data + p.record.data_len);
                out.push_back(std::move(p));
            }
            zarvo_free_stream_pkt(node);
        }
        return out;
    }

    std::string dir_;
};

TEST_F(AlarmFileTest, ClipIsSentInPiecesAndDeleted) {
    // Sizes on both sides of the 10240-byte piece limit. An empty clip gives no piece, yet its
    // file must still be deleted.
    const size_t sizes[] = {0, 1, 10239, 10240, 10241, 20480, 25000};
    for (size_t size : sizes) {
        const uint64_t t = kT0 + size;
        const std::vector<uint8_t> content = make_clip(t, size);
        ASSERT_EQ(send_mp4_file(t), 0) << size;
        ASSERT_TRUE(wait_idle()) << size;
        EXPECT_FALSE(std::filesystem::exists(clip_path(t))) << size;
        const std::vector<Piece> pieces = drain();
        // Rounds up: 10240 bytes give 1 piece, 10241 give 2, and 0 give none.
        const uint32_t n = static_cast<uint32_t>((size + 10239) / 10240);
        ASSERT_EQ(pieces.size(), n) << size;
        std::vector<uint8_t> joined;
        for (uint32_t i = 0; i < n; ++i) {
            const EventFileRecord &r = pieces[i].record;
            EXPECT_EQ(r.fileType, 0) << size;
            EXPECT_EQ(r.time, t) << size;
            EXPECT_EQ(r.totalPackets, n) << size;
            EXPECT_EQ(r.currentPacketNo, i + 1) << size;
            // The last piece takes the remainder: 25000 bytes split into 10240, 10240 and 4520.
            EXPECT_EQ(r.data_len, i + 1 < n ? 10240u : size - 10240u * (n - 1)) << size;
            joined.insert(joined.end(), pieces[i].data.begin(), pieces[i].data.end());
        }
        EXPECT_EQ(joined, content) << size;
    }
}

// Two clips may wait; a third is refused while they do, and both are sent.
TEST_F(AlarmFileTest, QueueHoldsTwoClips) {
    const size_t size = 60 * 10240;  // 60 pieces: at least 0.6 s of sending
    make_clip(kT0, size);
    make_clip(kT0 + 1, size);
    make_clip(kT0 + 2, size);
    ASSERT_EQ(send_mp4_file(kT0), 0);
    ASSERT_EQ(send_mp4_file(kT0 + 1), 0);
    // A clip keeps its slot while it is being sent, so the count is 2 even if the sender has
    // already begun the first.
    EXPECT_EQ(get_mp4_file_num(), 2);
    int third = 0;
    const std::string out = zarvo_test::capture_stdout([&] { third = send_mp4_file(kT0 + 2); });
    EXPECT_EQ(third, -1);
    EXPECT_EQ(zarvo_test::count_of(out, "alarm mp4 file queue is full"), 1u) << out;
    // The pieces outrun the buffer's room; the test keeps it drained.
    std::vector<Piece> pieces;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Draining has to go on during the wait here; wait_idle followed by a single drain would leave
    // the buffer to fill up.
    while (get_mp4_file_num() != 0 && std::chrono::steady_clock::now() < deadline) {
        for (auto &p : drain()) pieces.push_back(std::move(p));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Picks up pieces queued between the last drain in the loop and the count reaching zero.
    for (auto &p : drain()) pieces.push_back(std::move(p));
    ASSERT_EQ(pieces.size(), 120u);
    // First and last piece show that the clips go out in the order they were queued.
    EXPECT_EQ(pieces.front().record.time, kT0);
    EXPECT_EQ(pieces.back().record.time, kT0 + 1);
    EXPECT_FALSE(std::filesystem::exists(clip_path(kT0)));
    EXPECT_FALSE(std::filesystem::exists(clip_path(kT0 + 1)));
    // A refused clip stays on disk, as only the sender deletes files.
    EXPECT_TRUE(std::filesystem::exists(clip_path(kT0 + 2)));
}

// A clip that is gone (or cannot be deleted) does not hold the queue.
TEST_F(AlarmFileTest, MissingClipFreesItsSlot) {
    // No file exists for this time, yet queuing succeeds: the loss only shows when the sender gets
    // to it.
    ASSERT_EQ(send_mp4_file(kT0 + 9), 0);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(drain().empty());
    make_clip(kT0 + 10, 100);
    ASSERT_EQ(send_mp4_file(kT0 + 10), 0);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(drain().size(), 1u);
}

// The clip directory changes while a clip is written: the finished clip is
// sent from where it was written, and deleted there.
TEST_F(AlarmFileTest, ClipDirectoryChangedMidClip) {
    ASSERT_EQ(mp4_init(kT0), 0);
    char tmpl[] = "/tmp/zarvo_alarm_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string other = std::string(tmpl) + "/";
    ASSERT_EQ(set_alarm_mp4_file_path(other.c_str(), static_cast<uint32_t>(other.size() + 1)), 0);
    ASSERT_EQ(mp4_close(), 0);
    // Finding the file under the old directory proves where it was written. The size must be read
    // before sending, which deletes the clip.
    const uintmax_t size = std::filesystem::file_size(clip_path(kT0));
    ASSERT_EQ(send_mp4_file(kT0), 0);
    ASSERT_TRUE(wait_idle());
    const std::vector<Piece> pieces = drain();
    // No frames were added, so the closed clip is small enough for one piece.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].record.data_len, size);
    EXPECT_FALSE(std::filesystem::exists(clip_path(kT0)));
    // TearDown removes only dir_, so the second directory is removed here.
    std::filesystem::remove_all(other);
}

TEST(AlarmFileSize, OfFiles) {
    EXPECT_EQ(get_file_size("/nonexistent/file"), -1);
    EXPECT_EQ(get_file_size(nullptr), -1);
    EXPECT_EQ(get_file_size((std::string(ZARVO_SOURCE_DIR) + "/tests/data/tone-8k.alaw").c_str()), 24000);
    EXPECT_EQ(remove_mp4_file_num("/nonexistent/file"), -1);
}

}  // namespace
