// The feeders' live and cloud state machines, the event window, and the media
// pump that takes their packets from the stream buffers to the gateway link
// (a capturing writer stands in for the link).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "runtime/timer.h"
#include "runtime/workqueue.h"
#include "zarvo/live_status.h"
#include "zarvo/media/feeders.h"
#include "zarvo/media/media_package.h"
#include "zarvo/media/media_pump.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

namespace {

using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// The size of each of the two buffers. Tests compare remain_len with it to show that every byte
// has been given back.
constexpr int kRingLen = 256 * 1024;
constexpr int kFrameCnt = 10;  // 65 nodes per buffer
constexpr uint64_t kT0 = 1700000000000000ULL;  // microseconds, after the clock floor
constexpr uint64_t kMinute = 60000000ULL;
// Types 5 and 7 both act as key frames for the live feeder: in the steps below it is a type 7
// frame at which the switch-off takes effect.
constexpr uint32_t IDR = 5, SPS = 7, P = 1;

// One H.264 frame with a single NAL unit behind a 4-byte start code.
struct Frame {
    // video.data points into this vector. Moving a Frame keeps the heap block and so the pointer,
    // but a copy would still point at the bytes of its source.
    std::vector<uint8_t> data;
    VideoFrame video{};
    // The buffer starts zeroed, so setting byte 3 to 1 completes the start code 00 00 00 01. The
    // default NAL length of 64 gives 68 bytes in all.
    Frame(uint32_t frame_type, uint64_t pts, size_t nal_len = 64, uint8_t seed = 1) : data(4 + nal_len) {
        data[3] = 1;
        for (size_t i = 0; i < nal_len; ++i) data[4 + i] = static_cast<uint8_t>(seed + i * 3 + (i >> 8));
        // Overwrites the first pattern byte with an H.264 NAL header, whose low five bits are the
        // unit type: 0x41 is type 1, a non-IDR slice, and 0x65 is type 5, an IDR slice. Frames of
        // type SPS get 0x65 too, so only frame_type sets them apart.
        data[4] = static_cast<uint8_t>(frame_type == P ? 0x41 : 0x65);
        video.pts = pts;
        video.payload_type = 96;
        video.frame_type = frame_type;
        video.slice_num = 1;
        // A single slice that covers the whole buffer, start code included.
        video.slices[0] = {0, 0, static_cast<uint32_t>(data.size())};
        video.data_len = static_cast<uint32_t>(data.size());
        video.data = data.data();
    }
};

struct Audio {
    std::vector<uint8_t> samples = std::vector<uint8_t>(160, 0xD5);
    AudioFrame frame{};
    Audio() {
        // Audio times are in milliseconds, while the video pts is in microseconds.
        frame.timestamp = kT0 / 1000;
        frame.data_len = static_cast<uint32_t>(samples.size());
        frame.data = samples.data();
    }
};

// A decoded frame of the link.
struct Sent {
    uint32_t package_type;
    std::vector<uint8_t> data;
};

struct Capture {
    std::vector<Sent> sent;
    // Returned by each write after the message has been recorded, so a write that fails still
    // counts in sent.
    int fail = 0;
    std::function<void()> on_first;  // runs inside the first write
    // Skips the 4-byte length prefix and accepts media packages only; anything else is answered
    // with -1.
    static int write(void *ctx, const uint8_t *frame, unsigned len) {
        auto *self = static_cast<Capture *>(ctx);
        ZARVOMessage *msg = zarvomessage__unpack(nullptr, len - 4, frame + 4);
        EXPECT_NE(msg, nullptr);
        if (msg == nullptr || msg->media_package == nullptr) return -1;
        const MediaPackage *mp = msg->media_package;
        self->sent.push_back({mp->package_type, std::vector<uint8_t>(mp->data.data, mp->data.data + mp->data.len)});
        zarvomessage__free_unpacked(msg, nullptr);
        // The size is 1 just after the first message is stored, so the hook runs once, while the
        // pump is still inside its send and holds the packet.
        if (self->sent.size() == 1 && self->on_first) self->on_first();
        return self->fail;
    }
};

// Buffer 0 is live and buffer 1 is cloud. The trailing underscore is there because using is a
// keyword.
StreamBufStat stat_of(uint32_t using_) {
    StreamBufStat s{};
    EXPECT_EQ(zarvo_get_stream_buf_stat(using_, &s), 0);
    return s;
}

// Takes and frees every queued packet of a buffer; their kinds in order.
std::vector<uint32_t> drain(uint32_t using_) {
    std::vector<uint32_t> kinds;
    while (StreamNode *n = zarvo_get_cache_stream_pkt(using_)) {
        // The kind has to be read before the node is freed in the next line.
        kinds.push_back(n->sub_using);
        zarvo_free_stream_pkt(n);
    }
    return kinds;
}

class Feeders : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(zarvo_stream_buf_module_init(kRingLen, kFrameCnt), 0); }

    void SetUp() override {
        // The feeder state, the live status and the buffers outlive a single test, so all three
        // are put back to a known start here.
        capture_stdout([] {
            zarvo_reset_feeder_state();
            zarvo_set_live_status(0);
            for (uint32_t u = 0; u < ZARVO_STREAM_BUF_CNT; ++u) {
                drain(u);
                zarvo_free_all_cached_pkt(u);
            }
        });
        // The context points to this fixture's capture_, so TearDown has to take the writer out
        // again before the object is destroyed.
        zarvo_media_set_gateway_writer(&Capture::write, &capture_);
    }
    void TearDown() override { zarvo_media_set_gateway_writer(nullptr, nullptr); }

    Capture capture_;
};

// ---- live feeder -------------------------------------------------------

struct LiveStep {
    int status;  // live status set before the frame
    int chn;
    uint32_t frame_type;
    // Expected for the video frame and equally for the audio frame sent right after it.
    bool queued;
};

TEST_F(Feeders, LiveStatusAndChannelAreSampledAtKeyFrames) {
    // The status is set before each frame but read only at key frames. Step 1 switches on with a P
    // frame and queues nothing; step 2 brings the key frame and starts. Step 8 switches off and
    // its P frame still goes out, until the key frame of step 9 ends it.
    const LiveStep kSteps[] = {
        {0, 0, IDR, false},
        {1, 0, P, false},  // switched on, but no key frame yet
        {1, 0, IDR, true},
        {1, 0, P, true},
        {1, 1, P, false},  // another channel closes the audio gate
        {1, 0, P, true},
        {1, 1, IDR, true},  // the key frame moves live view to channel 1
        {1, 0, P, false},
        {0, 1, P, true},  // switched off, effective at the next key frame
        {0, 1, SPS, false},
        {0, 1, P, false},
    };
    Audio audio;
    int step = 0;
    for (const LiveStep &s : kSteps) {
        SCOPED_TRACE(testing::Message() << "step " << step++);
        capture_stdout([&] { zarvo_set_live_status(s.status); });
        Frame f(s.frame_type, kT0);
        // Starts at a value the test does not expect, so the check below depends on what the call
        // returns.
        int ret = -5;
        const std::string out = capture_stdout([&] { ret = zarvo_send_live_data(s.chn, &f.video); });
        EXPECT_EQ(ret, 0);
        // Emptying the buffer here means that the second drain of the step counts the audio packet
        // alone.
        EXPECT_EQ(drain(0).size(), s.queued ? 1u : 0u);
        zarvo_feeder_state st{};
        zarvo_get_feeder_state(&st);
        EXPECT_EQ(st.live_audio_gate, s.queued ? 1 : 0);

        // Audio follows the gate.
        capture_stdout([&] { ret = zarvo_send_live_audio_data(&audio.frame); });
        // A closed gate is not an error: audio is skipped and the call still returns 0.
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(drain(0).size(), s.queued ? 1u : 0u);
    }
}

TEST_F(Feeders, NullFramesAreRefused) {
    capture_stdout([] {
        EXPECT_EQ(zarvo_send_live_data(0, nullptr), -1);
        EXPECT_EQ(zarvo_send_cloud_data(0, nullptr), -1);
    });
}

TEST_F(Feeders, FrameLargerThanTheRingIsDroppedAndClosesTheGate) {
    capture_stdout([] { zarvo_set_live_status(1); });
    // A key frame first, so that live view is running and the drop below cannot be mistaken for a
    // feeder that never started.
    Frame idr(IDR, kT0);
    capture_stdout([&] { zarvo_send_live_data(0, &idr.video); });
    drain(0);
    // With its start code this frame is four bytes longer than the whole ring, so it cannot fit
    // even in an empty buffer.
    Frame huge(P, kT0, kRingLen);
    // The drop is not passed on as a failure: the call returns 0, and only the printed line and
    // wait_idr tell of it.
    std::string out = capture_stdout([&] { EXPECT_EQ(zarvo_send_live_data(0, &huge.video), 0); });
    EXPECT_EQ(count_of(out, "Stream buf is full step 1, drop video pkt"), 1u);
    EXPECT_EQ(stat_of(0).wait_idr, 1);
    Frame next(P, kT0);
    Audio audio;
    out = capture_stdout([&] {
        EXPECT_EQ(zarvo_send_live_data(0, &next.video), 0);
        // Audio is refused with -1 here, unlike in the steps above, where a closed gate gives 0.
        EXPECT_EQ(zarvo_send_live_audio_data(&audio.frame), -1);
    });
    EXPECT_TRUE(drain(0).empty());
    EXPECT_EQ(stat_of(0).remain_len, kRingLen);
}

// ---- cloud feeder ------------------------------------------------------

constexpr uint32_t V = SUB_USING_VIDEO, S = SUB_USING_SECTION;

// The settings in a step are applied before its frame, and the feeder's state carries over from
// one step to the next.
struct CloudStep {
    const char *what;
    int cloud_switch, video_time, mode;
    uint64_t pts;
    uint32_t frame_type;
    int chn;
    std::vector<uint32_t> queued;  // kinds queued by this frame, in order
};

// Does not reset anything, so a test can call it several times and go on from the state the last
// call left. Draining after each frame keeps the buffer from filling and ties each packet to its
// step.
void run_cloud_steps(const std::vector<CloudStep> &steps) {
    for (const CloudStep &s : steps) {
        SCOPED_TRACE(s.what);
        zarvo_set_cloud_status(s.cloud_switch, s.video_time, s.mode);
        Frame f(s.frame_type, s.pts);
        int ret = -5;
        capture_stdout([&] { ret = zarvo_send_cloud_data(s.chn, &f.video); });
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(drain(1), s.queued);
    }
}

TEST_F(Feeders, CloudRecordingStartsAndStopsAtKeyFrames) {
    constexpr uint64_t F = 1546272000000000ULL;  // earliest time recorded
    // One microsecond before F nothing is recorded; at F the recording starts. Switching on or off
    // and changing the channel wait for a key frame. The key frame that ends a recording is not
    // queued itself, only the section mark is.
    run_cloud_steps({
        {"clock not set", 1, 10, 0, F - 1, IDR, 0, {}},
        {"first settable time", 1, 10, 0, F, IDR, 0, {V}},
        {"recording", 1, 10, 0, F + 1, P, 0, {V}},
        {"switch off waits for a key frame", 0, 10, 0, F + 2, P, 0, {V}},
        {"key frame ends the recording with a mark", 0, 10, 0, F + 3, IDR, 0, {S}},
        {"stopped", 0, 10, 0, F + 4, P, 0, {}},
        {"switch on waits for a key frame", 1, 10, 0, F + 5, P, 0, {}},
        {"restart", 1, 10, 0, F + 6, IDR, 0, {V}},
        {"other channel", 1, 10, 0, F + 7, P, 1, {}},
        {"a key frame of it takes over", 1, 10, 0, F + 8, IDR, 1, {V}},
        {"first channel now ignored", 1, 10, 0, F + 9, P, 0, {}},
        {"unknown mode keeps recording", 0, 10, 2, F + 10, IDR, 1, {V}},
        {"mode 0 again stops", 0, 10, 0, F + 11, IDR, 1, {S}},
    });
}

TEST_F(Feeders, LongRecordingsAreCutIntoSections) {
    // A section is cut only when more than its length has passed. At kT0 + 60000000 the frame
    // still belongs to it; one microsecond later the mark goes first and the frame opens a new
    // section. Cuts happen at P frames too, and also when time runs backwards. The last steps show
    // a default of ten minutes: exactly ten pass, one microsecond more cuts.
    run_cloud_steps({
        {"start", 1, 1, 0, kT0, IDR, 0, {V}},
        {"half a minute", 1, 1, 0, kT0 + kMinute / 2, P, 0, {V}},
        {"exactly one minute", 1, 1, 0, kT0 + kMinute, P, 0, {V}},
        {"past a minute: mark, new section", 1, 1, 0, kT0 + kMinute + 1, P, 0, {S, V}},
        {"within the new section", 1, 1, 0, kT0 + 2 * kMinute, P, 0, {V}},
        {"past it", 1, 1, 0, kT0 + 2 * kMinute + 2, P, 0, {S, V}},
        {"clock jumps back", 1, 1, 0, kT0, P, 0, {S, V}},
        {"longer section length", 1, 10, 0, kT0 + 9 * kMinute, P, 0, {V}},
        {"zero length means the default", 1, 0, 0, kT0 + 9 * kMinute + 1, P, 0, {V}},
        {"negative too", 1, -1, 0, kT0 + 10 * kMinute, P, 0, {V}},
        {"past the default", 1, 0, 0, kT0 + 10 * kMinute + 1, P, 0, {S, V}},
    });
}

TEST_F(Feeders, EventModeRecordsWhileTheWindowIsOpen) {
    zarvo_set_cloud_status(0, 10, 1);
    EXPECT_EQ(zarvo_cloud_detect_event_notice(1), 0);
    zarvo_feeder_state st{};
    zarvo_get_feeder_state(&st);
    EXPECT_EQ(st.event_state, 0) << "a notice while the switch is off opens nothing";
    run_cloud_steps({{"switch off", 0, 10, 1, kT0, IDR, 0, {}}});

    zarvo_set_cloud_status(1, 10, 1);
    // Any other event number comes back unchanged and opens no window, while a handled notice of 1
    // returns 0.
    for (int event : {0, 2, -1}) EXPECT_EQ(zarvo_cloud_detect_event_notice(event), event);
    run_cloud_steps({{"no event yet", 1, 10, 1, kT0 + 1, IDR, 0, {}}});
    EXPECT_EQ(zarvo_cloud_detect_event_notice(1), 0);
    run_cloud_steps({
        {"P frame waits", 1, 10, 1, kT0 + 2, P, 0, {}},
        {"window open", 1, 10, 1, kT0 + 3, IDR, 0, {V}},
    });
    // Closes the window by calling the stop function directly, so the test need not wait for the
    // ten seconds to run out.
    capture_stdout([] { EXPECT_EQ(zarvo_cloud_stop_storage_fun(nullptr), 0); });
    // Closing the window acts like a switch-off: the recording runs on to the next key frame,
    // which yields the mark.
    run_cloud_steps({
        {"window closed, P frame still recorded", 1, 10, 1, kT0 + 4, P, 0, {V}},
        {"key frame ends it", 1, 10, 1, kT0 + 5, IDR, 0, {S}},
    });
}

TEST_F(Feeders, FailedSectionMarkIsReportedAndRetriedAtTheNextKeyFrame) {
    // A recording must be running, since only then is a section mark due when the switch goes off.
    run_cloud_steps({{"start", 1, 10, 0, kT0, IDR, 0, {V}}});
    // Every node taken by section marks queued directly.
    capture_stdout([] {
        // A mark has no frame behind it, so the descriptor's data pointer is null. The loop ends
        // at the first call that finds no free node.
        const StreamPktDesc mark{SUB_USING_SECTION, nullptr};
        while (zarvo_cache_stream(1, 0, &mark) == 0) {
        }
    });
    zarvo_set_cloud_status(0, 10, 0);
    Frame f(IDR, kT0 + 1);
    int ret = 0;
    std::string out = capture_stdout([&] { ret = zarvo_send_cloud_data(0, &f.video); });
    // The key frame should end the recording, but no node is left for its mark, so the failure
    // reaches the caller.
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(count_of(out, "zarvo_cache_stream err!"), 1u);
    drain(1);
    // The recording stayed active after the failure; otherwise this key frame, with the switch
    // off, would queue nothing and the section would never be closed.
    run_cloud_steps({{"mark queued now", 0, 10, 0, kT0 + 2, IDR, 0, {S}}});
}

// The host changes the cloud settings on one thread while its encoder feeds
// key frames on another. Neither setting records (event mode with no event;
// switch off), so a frame that decides on a mix of the two (switch on from
// one, mode 0 from the other) would start a recording. A third thread reads
// the state and must only ever see one of the two settings whole.
TEST_F(Feeders, StatusChangesRacingFramesNeverMixTwoSettings) {
    struct Setting {
        int cloud_switch, video_time, mode;
    };
    // The two settings differ in all three values, so a state that takes even one value from the
    // other matches neither of them.
    const Setting kEvent{1, 1, 1}, kOff{0, 7, 0};
    zarvo_set_cloud_status(kOff.cloud_switch, kOff.video_time, kOff.mode);
    auto is_setting = [](const zarvo_feeder_state &st, const Setting &s) {
        return st.cloud_switch == s.cloud_switch && st.video_time == s.video_time && st.mode == s.mode;
    };

    constexpr int kFrames = 20000;
    std::atomic<bool> done{false};
    // Counted by the reader thread and checked by the main one, so the expectation itself can run
    // after the threads have ended.
    std::atomic<int> mixed_reads{0};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            const Setting &s = (i & 1) != 0 ? kEvent : kOff;
            zarvo_set_cloud_status(s.cloud_switch, s.video_time, s.mode);
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            zarvo_feeder_state st{};
            zarvo_get_feeder_state(&st);
            if (!is_setting(st, kEvent) && !is_setting(st, kOff)) ++mixed_reads;
        }
    });
    // Key frames throughout, because a recording starts at no other frame: each pass of the loop
    // is a chance to catch a mixed decision.
    Frame f(IDR, kT0);
    int failures = 0, recorded = 0;
    std::string out = capture_stdout([&] {
        for (int i = 0; i < kFrames; ++i) {
            // Frames 40 milliseconds apart; 20000 of them span about 13 minutes 20 seconds. The
            // closing steps use kT0 plus 20 minutes and so lie after the last one.
            f.video.pts = kT0 + static_cast<uint64_t>(i) * 40000;
            if (zarvo_send_cloud_data(0, &f.video) != 0) ++failures;
            zarvo_feeder_state st{};
            zarvo_get_feeder_state(&st);
            if (st.rec_state != 0) ++recorded;
        }
    });
    // Both threads loop until this is set, so it has to come before the joins.
    done = true;
    setter.join();
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(mixed_reads.load(), 0);
    EXPECT_TRUE(drain(1).empty());
    EXPECT_EQ(out, "");

    // The machine still works once the settings hold still.
    run_cloud_steps({
        {"on", 1, 10, 0, kT0 + kMinute * 20, IDR, 0, {V}},
        {"off", 0, 10, 0, kT0 + kMinute * 20 + 1, IDR, 0, {S}},
    });
}

// The window closes 10 seconds (timer ticks) after the last notice.
TEST_F(Feeders, EventWindowStaysOpenUntilTenSecondsAfterTheLastNotice) {
    capture_stdout([] {
        ASSERT_EQ(ipc_workqueue_module_init(), 0);
        ASSERT_EQ(ipc_timer_module_init(), 0);
    });
    using clock = std::chrono::steady_clock;
    auto event_state = [] {
        zarvo_feeder_state st{};
        zarvo_get_feeder_state(&st);
        return st.event_state;
    };
    zarvo_set_cloud_status(1, 10, 1);
    // Taken before the notice, so the time measured up to the closing is never shorter than the
    // window really was.
    const auto t0 = clock::now();
    capture_stdout([] { zarvo_cloud_detect_event_notice(1); });
    EXPECT_EQ(event_state(), 1);
    std::this_thread::sleep_until(t0 + std::chrono::seconds(6));
    ASSERT_EQ(event_state(), 1);
    capture_stdout([] { zarvo_cloud_detect_event_notice(1); });
    // Twelve seconds is past the end of the first notice's window, at 10, but before that of the
    // second, at 6 + 10 = 16. An open window here can only come from the extension.
    std::this_thread::sleep_until(t0 + std::chrono::seconds(12));
    EXPECT_EQ(event_state(), 1) << "the second notice extended the window";
    const auto deadline = t0 + std::chrono::seconds(30);
    while (event_state() == 1 && clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(event_state(), 0);
    // The close is due about 16 seconds after t0. The bound of 14 leaves room for the coarse ticks
    // but still rules out a window that ended with the first notice, and the deadline of 30 keeps
    // the wait finite.
    EXPECT_GE(clock::now() - t0, std::chrono::seconds(14));
}

// ---- media pump --------------------------------------------------------

TEST_F(Feeders, PumpSendsOnePacketPerCallLiveFirst) {
    capture_stdout([] { zarvo_set_live_status(1); });
    zarvo_set_cloud_status(1, 10, 0);
    // Different seeds give the two frames different payloads, so a mix-up between the live and
    // cloud buffers would be seen in the bytes.
    Frame cloud(IDR, kT0, 100, 7);
    Frame live(IDR, kT0, 100, 9);
    Audio audio;
    // The packets are queued with live and cloud mixed, so the order seen by the writer comes from
    // the pump and not from the order of these calls.
    capture_stdout([&] {
        zarvo_send_live_data(0, &live.video);  // opens the audio gate
        zarvo_send_cloud_data(0, &cloud.video);
        zarvo_send_cloud_audio_data(&audio.frame);
        zarvo_send_live_audio_data(&audio.frame);
        const StreamPktDesc mark{SUB_USING_SECTION, nullptr};
        zarvo_cache_stream(1, 0, &mark);
    });
    // Five packets take five calls. The sixth finds both buffers empty, sends nothing and still
    // returns 0.
    for (int i = 0; i < 6; ++i) {
        capture_stdout([] { EXPECT_EQ(zarvo_send_stream(), 0); });
        EXPECT_EQ(capture_.sent.size(), static_cast<size_t>(i < 5 ? i + 1 : 5));
    }
    const uint32_t kWant[] = {ZARVO_PKG_LIVE_VIDEO, ZARVO_PKG_LIVE_AUDIO, ZARVO_PKG_CLOUD_VIDEO,
                              ZARVO_PKG_CLOUD_AUDIO, ZARVO_PKG_SECTION};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(capture_.sent[i].package_type, kWant[i]) << i;
    // The message has 12 header bytes and the NAL header before the payload, hence 13; the source
    // has a 4-byte start code and the NAL header, hence 5. Of the 100-byte NAL unit 99 bytes are
    // left to compare.
    EXPECT_EQ(0, std::memcmp(capture_.sent[0].data.data() + 13, live.data.data() + 5, 99));
    EXPECT_EQ(0, std::memcmp(capture_.sent[2].data.data() + 13, cloud.data.data() + 5, 99));
    EXPECT_EQ(capture_.sent[1].data.size(), 12 + audio.samples.size());
    EXPECT_TRUE(capture_.sent[4].data.empty());
    for (uint32_t u = 0; u < 2; ++u) {
        EXPECT_EQ(stat_of(u).remain_len, kRingLen);
        EXPECT_EQ(stat_of(u).held_cnt, 0);
    }
}

TEST_F(Feeders, CapturePictureGoesOutWholeAndIsReleased) {
    std::vector<uint8_t> pic(sizeof(SnapPicture) + 15000, 0);
    auto *snap = reinterpret_cast<SnapPicture *>(pic.data());
    snap->pts = kT0;
    snap->code_type = 26;
    snap->data_len = 15000;
    for (size_t i = 0; i < 15000; ++i) snap->data[i] = static_cast<uint8_t>(i * 7);
    capture_stdout([&] {
        const StreamPktDesc image{SUB_USING_IMAGE, pic.data()};
        ASSERT_EQ(zarvo_cache_stream(1, 0, &image), 0);
        EXPECT_EQ(zarvo_send_stream(), 0);
    });
    ASSERT_EQ(capture_.sent.size(), 1u);
    EXPECT_EQ(capture_.sent[0].package_type, ZARVO_PKG_CLOUD_PICTURE);
    EXPECT_EQ(capture_.sent[0].data, std::vector<uint8_t>(snap->data, snap->data + 15000))
        << "a capture picture is not cut at the media message bound";
    EXPECT_EQ(stat_of(1).held_cnt, 0);
    EXPECT_EQ(stat_of(1).remain_len, kRingLen);
}

TEST_F(Feeders, PumpFailuresReleaseThePacket) {
    capture_stdout([] { zarvo_set_live_status(1); });
    // Large enough to need more than one message, so that stopping after the first failed write
    // can be told from sending the rest.
    Frame good(IDR, kT0, 20000);
    Frame bad(IDR, kT0);
    // Damages the start code in place; video.data points to these same bytes, so the feeder takes
    // in 00 00 02 01. The feeder does not check it, and the fault is reported only when the pump
    // cuts the frame.
    bad.data[2] = 2;  // 00 00 02
    capture_stdout([&] { zarvo_send_live_data(0, &good.video); });
    capture_.fail = -1;
    capture_stdout([] { EXPECT_NE(zarvo_send_stream(), 0); });
    EXPECT_EQ(capture_.sent.size(), 1u) << "the frame ends at the failed write";
    capture_.fail = 0;
    capture_stdout([&] { zarvo_send_live_data(0, &bad.video); });
    std::string out = capture_stdout([] { EXPECT_EQ(zarvo_send_stream(), -1); });
    EXPECT_EQ(count_of(out, "slice date formt err: start code err"), 1u);
    // Covers both failures, the refused write and the bad start code: neither may leave a packet
    // held or ring bytes in use.
    EXPECT_EQ(stat_of(0).held_cnt, 0);
    EXPECT_EQ(stat_of(0).remain_len, kRingLen);
}

// A console flush while the pump is in the middle of a frame must not hand
// the frame's ring bytes to new frames.
TEST_F(Feeders, FlushDuringASendKeepsTheHeldFrameIntact) {
    capture_stdout([] { zarvo_set_live_status(1); });
    Frame held(IDR, kT0, 60000, 3);
    capture_stdout([&] { zarvo_send_live_data(0, &held.video); });
    std::vector<Frame> later;
    // The sizes decide the test. The ring has 262144 bytes; beside the held 60004 there is room
    // for at most six frames of 30004. If the flush gave the held bytes back, all eight would fit,
    // as they need 240032.
    for (int i = 0; i < 8; ++i) later.emplace_back(IDR, kT0, 30000, static_cast<uint8_t>(100 + i));
    int queued_later = 0;
    capture_.on_first = [&] {
        zarvo_free_all_cached_pkt(0);
        for (Frame &f : later) {
            // The node count is compared because the feeder returns 0 for a dropped frame as well,
            // so its result cannot tell how many were queued.
            const int before = stat_of(0).node_cnt;
            zarvo_send_live_data(0, &f.video);
            queued_later += stat_of(0).node_cnt - before;
        }
    };
    capture_stdout([] { EXPECT_EQ(zarvo_send_stream(), 0); });
    EXPECT_GT(queued_later, 0);
    EXPECT_LT(queued_later, 8) << "the held frame's bytes were given away";

    // Rebuild the held frame's NAL unit from its FU-A fragments.
    std::vector<uint8_t> nal{static_cast<uint8_t>((capture_.sent[0].data[12] & 0xE0) | (capture_.sent[0].data[13] & 0x1F))};
    // Each fragment starts with 12 header bytes, the FU indicator and the FU header, so its
    // payload begins at 14. The original NAL header is not in the payload; it was put together
    // above from the top three bits of the indicator and the low five of the FU header, 0x60 and
    // 0x05 giving 0x65.
    for (const Sent &s : capture_.sent) nal.insert(nal.end(), s.data.begin() + 14, s.data.end());
    EXPECT_TRUE(std::equal(nal.begin(), nal.end(), held.data.begin() + 4, held.data.end()));
    EXPECT_EQ(nal.size(), held.data.size() - 4);
    EXPECT_EQ(stat_of(0).held_cnt, 0);
    // The frames queued from inside the hook are still in the buffer and have to go before the
    // ring can be whole again.
    capture_stdout([] { drain(0); });
    EXPECT_EQ(stat_of(0).remain_len, kRingLen);
}

}  // namespace
