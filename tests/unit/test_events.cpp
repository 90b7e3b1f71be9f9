// Alarm events from the host call to the gateway message: alarm types and
// the platform push, the picture's file pieces, the event and piece texts,
// the clip stages (against a fake clip writer) and the cloud-capture picture.
// The media pump sends through a capturing writer that decodes each message.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "zarvo/handle.h"
#include "zarvo/media/event_msg.h"
#include "zarvo/media/events.h"
#include "zarvo/media/media_package.h"
#include "zarvo/media/media_pump.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"
#include "zarvo_host.h"
#include "zarvo_mp4.h"

namespace {

using zarvo_test::capture_stdout;
using zarvo_test::count_of;

constexpr int kRingLen = 512 * 1024;
constexpr uint64_t kEventUs = 1700000000123456ULL;
// The 456 microseconds below the millisecond make the conversion visible: 1700000000123456 / 1000
// gives 1700000000123 by integer division, and the push, the texts and the clip writer are all
// expected to carry that cut value.
constexpr uint64_t kEventMs = kEventUs / 1000;
constexpr const char *kDeviceId = "dev-events-1";

// A SnapPicture with its bytes inline.
struct Picture {
    std::vector<uint8_t> bytes;
    // Allocates header and picture bytes as one block, because SnapPicture's data follows its
    // other members directly. The vector starts zeroed, so members not set here are 0. Code type
    // 26 is the one the text test expects to be reported as a JPEG.
    explicit Picture(uint32_t len, uint32_t code_type = 26, uint64_t pts = kEventUs)
        : bytes(sizeof(SnapPicture) + len) {
        SnapPicture *p = get();
        p->pts = pts;
        p->code_type = code_type;
        p->data_len = len;
        // The product alone repeats every 256 bytes, so two pieces of 10240 bytes would look
        // alike. The second term shifts the pattern by one every 512 bytes: byte 0 is 0, while
        // byte 10240 is 0 + 20 = 20, so swapped or repeated pieces show up.
        for (uint32_t i = 0; i < len; ++i) p->data[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    }
    // Points into the vector's storage, so the result is valid only while this Picture lives and
    // its vector is not resized.
    SnapPicture *get() { return reinterpret_cast<SnapPicture *>(bytes.data()); }
    std::vector<uint8_t> data() { return std::vector<uint8_t>(get()->data, get()->data + get()->data_len); }
};

// One decoded gateway message.
struct Sent {
    uint32_t message_type = 0;
    uint32_t cmd_type = 0;  // DevIpCamCmd type, or MediaPackage package_type
    std::string src;
    std::string text;
    std::vector<uint8_t> data;
    // Filled from media packages only; it stays 0 for a DevIpCamCmd message.
    uint64_t ipcam_time = 0;
};

// Collects the decoded messages in the order they are written. The fixture registers a pointer to
// its own instance as the writer's context, which is how the static callback finds the list.
struct Capture {
    std::vector<Sent> sent;
    // A frame is a 4-byte big-endian length followed by that many bytes of protobuf message.
    // Returns 0 once the message is recorded and -1 when it cannot be unpacked.
    static int write(void *ctx, const uint8_t *frame, unsigned len) {
        auto *self = static_cast<Capture *>(ctx);
        // For a 300-byte message the prefix is 00 00 01 2C, which gives 1 * 256 + 44 = 300, and
        // len is 304. The first byte is cast before its shift because it would otherwise be
        // promoted to int, where a value of 128 or more does not fit after moving 24 bits.
        const uint32_t be = static_cast<uint32_t>(frame[0]) << 24 | frame[1] << 16 | frame[2] << 8 | frame[3];
        EXPECT_EQ(be, len - 4);
        ZARVOMessage *msg = zarvomessage__unpack(nullptr, len - 4, frame + 4);
        EXPECT_NE(msg, nullptr);
        if (msg == nullptr) return -1;
        Sent s;
        s.message_type = msg->message_type;
        if (msg->dev_ipcam_cmd != nullptr) {
            const DevIpCamCmd *c = msg->dev_ipcam_cmd;
            s.cmd_type = c->type;
            s.src = c->src_device_id;
            // An optional protobuf-c string is a null pointer when unset, and std::string must not
            // be built from null.
            s.text = c->msg != nullptr ? c->msg : "";
            if (c->has_data) s.data.assign(c->data.data, c->data.data + c->data.len);
            // An absent size counts as 0, so a command without a payload has to match an empty
            // vector, and one with a payload must state its exact length.
            EXPECT_EQ(c->has_data_size ? c->data_size : 0u, s.data.size());
        } else if (msg->media_package != nullptr) {
            s.cmd_type = msg->media_package->package_type;
            s.data.assign(msg->media_package->data.data, msg->media_package->data.data + msg->media_package->data.len);
            s.ipcam_time = msg->media_package->ipcam_time;
        }
        // Everything kept in the Sent record is a copy made above, since this call releases the
        // strings and byte arrays of the message.
        zarvomessage__free_unpacked(msg, nullptr);
        self->sent.push_back(s);
        return 0;
    }
};

// Member names of a JSON object, in order.
std::vector<std::string> keys_of(const cJSON *obj) {
    // cJSON links the members of an object in text order, so comparing this list also checks the
    // order, which a lookup by name could not. A null object gives an empty list, so a text that
    // failed to parse shows up as a mismatch instead of a crash.
    std::vector<std::string> keys;
    for (const cJSON *c = obj != nullptr ? obj->child : nullptr; c != nullptr; c = c->next) keys.push_back(c->string);
    return keys;
}

// A missing or non-numeric member is reported under its key. When it is missing, -1 is returned so
// that the caller's own comparison can go on without touching a null item.
double number_at(const cJSON *obj, const char *key) {
    const cJSON *item = cJSON_GetObjectItem(obj, key);
    EXPECT_TRUE(cJSON_IsNumber(item)) << key;
    return item != nullptr ? item->valuedouble : -1;
}

// The lookup returns null for a null object, so a missing level passes through as null and
// number_at reports it. The result belongs to root and must not be used after root is deleted.
const cJSON *params_of(const cJSON *root) {
    return cJSON_GetObjectItem(cJSON_GetObjectItem(root, "msgContent"), "requestParams");
}

// The fake platform push and clip writer.
struct Fake {
    // Returned as the platform access state: 1 lets events through, and the clip test sets 0 to
    // act as a lost session.
    int access = 1;
    std::vector<std::pair<int, uint64_t>> pushes;
    std::vector<std::string> calls;  // clip writer calls in order
    std::vector<int> kinds;          // frame kinds written
    int queued = 0;                  // clips handed to the sender and not yet sent
    // These two results are handed back by fake_init and fake_close, so a test can make opening or
    // finishing a clip fail by setting one to -1.
    int init_result = 0;
    int close_result = 0;
};
// The backend callbacks take no context argument, so they reach the running test's Fake through
// this pointer. SetUp sets it and TearDown clears it; a callback outside that span would
// dereference null.
Fake *gs_fake;

int fake_access() { return gs_fake->access; }
int fake_push(int alarm_type, uint64_t time_ms) {
    gs_fake->pushes.emplace_back(alarm_type, time_ms);
    return 0;
}
int fake_init(uint64_t time_ms) {
    gs_fake->calls.push_back("init " + std::to_string(time_ms));
    return gs_fake->init_result;
}
// Only the kind is kept, as the tests check which frames are written and how they are classed, not
// their bytes.
int fake_write(const uint8_t *, uint32_t, int kind) {
    gs_fake->calls.push_back("write");
    gs_fake->kinds.push_back(kind);
    return 0;
}
// The call is logged before the result is returned, so a failing close still appears in the
// sequence.
int fake_close() {
    gs_fake->calls.push_back("close");
    return gs_fake->close_result;
}
// Raises the waiting count, and nothing here lowers it. A test that wants a clip to count as sent
// has to set queued itself.
int fake_send(uint64_t time_ms) {
    gs_fake->calls.push_back("send " + std::to_string(time_ms));
    ++gs_fake->queued;
    return 0;
}
// The code under test reads this count before it opens another clip; two waiting clips are enough
// for a refusal.
int fake_num() { return gs_fake->queued; }
int fake_abort() {
    gs_fake->calls.push_back("abort");
    return 0;
}

class Events : public testing::Test {
protected:
    // The stream buffers are set up once and shared by the tests of this suite, which is why SetUp
    // has to empty them for each one.
    static void SetUpTestSuite() { ASSERT_EQ(zarvo_stream_buf_module_init(kRingLen, 200), 0); }

    void SetUp() override {
        gs_fake = &fake_;
        // Initialised by position, so the order must match the struct. Several callbacks share a
        // signature, for example init and send, or close, num and abort, and the compiler would
        // accept them swapped.
        const zarvo_event_backend backend{fake_access, fake_push, fake_init, fake_write,
                                          fake_close,  fake_send, fake_num,  fake_abort};
        zarvo_event_set_backend(&backend);
        // Packets left by an earlier test would otherwise be sent by this test's first pump and
        // counted as its own messages.
        for (uint32_t u = 0; u < ZARVO_STREAM_BUF_CNT; ++u) zarvo_free_all_cached_pkt(u);
        zarvo_media_set_gateway_writer(&Capture::write, &capture_);
        // The alarm test expects this id as the source device of every event message.
        std::strncpy(zarvo_get_openapi_para_addr()->device_id, kDeviceId, OPENAPI_DEVICE_ID_LEN);
    }
    void TearDown() override {
        // The registered context points into this fixture, which is destroyed after the test, so
        // the writer and the backend are both taken out here.
        zarvo_media_set_gateway_writer(nullptr, nullptr);
        zarvo_event_set_backend(nullptr);
        zarvo_get_openapi_para_addr()->device_id[0] = '\0';
        gs_fake = nullptr;
    }

    // Runs the pump until both buffers are empty.
    void pump() {
        capture_stdout([] {
            // The bound keeps a pump that never empties the buffers from hanging the test; the
            // count checks after the call would then fail. The return leaves only the lambda.
            for (int i = 0; i < 1000; ++i) {
                // Buffer 0 holds live packets and buffer 1 cloud packets. Both are looked at
                // before each send, so nothing is sent when both are empty from the start.
                StreamBufStat live{}, cloud{};
                zarvo_get_stream_buf_stat(0, &live);
                zarvo_get_stream_buf_stat(1, &cloud);
                if (live.node_cnt == 0 && cloud.node_cnt == 0) return;
                EXPECT_EQ(zarvo_send_stream(), 0);
            }
        });
    }

    // The message type is tested as well because cmd_type holds a package type for media packages,
    // and the two sets of numbers are unrelated.
    std::vector<Sent> sent_of(uint32_t cmd_type) {
        std::vector<Sent> out;
        for (const Sent &s : capture_.sent)
            if (s.message_type == ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd && s.cmd_type == cmd_type) out.push_back(s);
        return out;
    }

    Fake fake_;
    Capture capture_;
};

// The count is the length divided by 10240, rounded up: 10240 bytes fit in one piece, 10241 need
// two, and 25000 leave 4520 after two full pieces and so need three. An empty picture has none.
TEST(EventTables, PieceCount) {
    const struct {
        uint32_t len, pieces;
    } kCases[] = {{0, 0}, {1, 1}, {10239, 1}, {10240, 1}, {10241, 2}, {20480, 2}, {25000, 3}};
    for (const auto &c : kCases) EXPECT_EQ(zarvo_event_piece_count(c.len), c.pieces) << c.len;
}

// Host types 0, 1, 2, 4 and 8 reach the platform and the gateway with their
// platform codes; any other type is refused before anything is sent, but
// the picture's pieces are still queued.
TEST_F(Events, AlarmTypesArePushedAndQueued) {
    const struct {
        uint32_t host;
        int alarm;  // -1: refused
    } kCases[] = {{0, 0}, {1, 1001}, {2, 1003}, {4, 1031}, {8, 1032}, {3, -1}, {16, -1}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.host);
        // The fixture lives across the cases, so earlier pushes and messages are dropped before
        // each count.
        fake_.pushes.clear();
        capture_.sent.clear();
        // 300 bytes fit in a single piece, so that piece has to equal the whole picture.
        Picture pic(300);
        const AlarmEventInfo info{kEventUs, c.host};
        // The call returns 0 for a refused type too; the refusal shows only in the printed line
        // and in the missing push and event.
        const std::string out = capture_stdout([&] { EXPECT_EQ(zarvo_send_event_image_data(pic.get(), &info), 0); });
        pump();
        const std::vector<Sent> events = sent_of(ZARVO_IPC_ALARM_EVENT_TYPE);
        const std::vector<Sent> pieces = sent_of(ZARVO_IPC_ALARM_FILE_TYPE);
        ASSERT_EQ(pieces.size(), 1u) << "pieces go even for a refused type";
        EXPECT_EQ(pieces[0].data, pic.data());
        if (c.alarm < 0) {
            EXPECT_EQ(count_of(out, "event type not support"), 1u);
            EXPECT_TRUE(fake_.pushes.empty());
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(fake_.pushes.size(), 1u);
        EXPECT_EQ(fake_.pushes[0], std::make_pair(c.alarm, kEventMs));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].src, kDeviceId);
        EXPECT_EQ(events[0].data, pic.data()) << "the event carries the whole picture";
        cJSON *root = cJSON_Parse(events[0].text.c_str());
        EXPECT_EQ(number_at(params_of(root), "alarmType"), c.alarm);
        cJSON_Delete(root);
    }
}

// Pieces of 10240 bytes, numbered from 1, together exactly the picture.
TEST_F(Events, PicturePiecesRebuildThePicture) {
    // The lengths sit on and beside the piece boundaries. Length 0 must give no piece at all, and
    // the rebuilt picture is then empty like the source.
    for (uint32_t len : {0u, 1u, 10239u, 10240u, 10241u, 20480u, 25000u}) {
        SCOPED_TRACE(len);
        capture_.sent.clear();
        Picture pic(len);
        const AlarmEventInfo info{kEventUs, 1};
        capture_stdout([&] { zarvo_send_event_image_data(pic.get(), &info); });
        pump();
        const std::vector<Sent> pieces = sent_of(ZARVO_IPC_ALARM_FILE_TYPE);
        ASSERT_EQ(pieces.size(), zarvo_event_piece_count(len));
        std::vector<uint8_t> rebuilt;
        for (size_t i = 0; i < pieces.size(); ++i) {
            cJSON *root = cJSON_Parse(pieces[i].text.c_str());
            const cJSON *p = params_of(root);
            EXPECT_EQ(number_at(p, "totalPackets"), pieces.size());
            EXPECT_EQ(number_at(p, "currentPacketNo"), i + 1);
            EXPECT_EQ(number_at(p, "fileType"), ZARVO_EVENT_FILE_JPEG);
            EXPECT_EQ(number_at(root, "msgTimeStamp"), kEventMs);
            cJSON_Delete(root);
            // Each piece but the last is full. For 25000 bytes the sizes are 10240, 10240 and
            // 25000 - 20480 = 4520; for 20480 the last one is 20480 - 10240, again a full piece.
            EXPECT_EQ(pieces[i].data.size(), i + 1 < pieces.size() ? 10240u : len - 10240u * i);
            rebuilt.insert(rebuilt.end(), pieces[i].data.begin(), pieces[i].data.end());
        }
        EXPECT_EQ(rebuilt, pic.data());
    }
}

// Member order of both texts (they differ in msgSession / msgSequence), the
// counters each text takes, and the picture flags of a picture event, a clip
// event and a picture that is not a JPEG.
TEST_F(Events, EventAndPieceTexts) {
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    // The counters start at different values so that a text taking one for the other would be
    // noticed.
    h->msg_session_cnt = 40;
    h->msg_sequence_cnt = 70;
    const struct {
        uint32_t media, code_type;
        int is_picture, pic_type, is_record;
        // How often the code type complaint is printed while the text is packed; even then packing
        // succeeds and picType is 0.
        size_t bad_code_lines;
    } kCases[] = {{1, 26, 1, 1, 0, 0}, {2, 26, 0, 1, 1, 0}, {1, 96, 1, 0, 0, 1}};
    // Counts the texts packed so far. Each one takes a number from both counters, so after the
    // three event texts the piece text below must carry session 43 and sequence 73.
    int32_t next = 0;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.media * 100 + c.code_type);
        const zarvo_event_text_para para{kEventMs, 1031, c.media, c.code_type};
        char *text = nullptr;
        const std::string out = capture_stdout([&] { ASSERT_EQ(zarvo_pack_send_evnet_info(h, &para, &text), 0); });
        EXPECT_EQ(count_of(out, "Code type is incorrect"), c.bad_code_lines);
        // Parsing copies what it needs, so the packed text, which the caller has to release, can
        // be freed at once.
        cJSON *root = cJSON_Parse(text);
        cJSON_free(text);
        EXPECT_EQ(keys_of(root), (std::vector<std::string>{"msgTimeStamp", "msgSession", "msgSequence",
                                                            "msgCategory", "msgContent"}));
        EXPECT_EQ(number_at(root, "msgTimeStamp"), kEventMs);
        EXPECT_EQ(number_at(root, "msgSession"), 40 + next);
        EXPECT_EQ(number_at(root, "msgSequence"), 70 + next);
        EXPECT_STREQ(cJSON_GetObjectItem(root, "msgCategory")->valuestring, "camera");
        EXPECT_EQ(keys_of(cJSON_GetObjectItem(root, "msgContent")), std::vector<std::string>{"requestParams"});
        const cJSON *p = params_of(root);
        EXPECT_EQ(keys_of(p),
                  (std::vector<std::string>{"alarmType", "channel", "isPicture", "picType", "isRecord"}));
        EXPECT_EQ(number_at(p, "alarmType"), 1031);
        EXPECT_EQ(number_at(p, "channel"), 0);
        EXPECT_EQ(number_at(p, "isPicture"), c.is_picture);
        EXPECT_EQ(number_at(p, "picType"), c.pic_type);
        EXPECT_EQ(number_at(p, "isRecord"), c.is_record);
        cJSON_Delete(root);
        ++next;
    }

    EventFileRecord rec{};
    rec.fileType = ZARVO_EVENT_FILE_MP4;
    rec.time = kEventMs;
    rec.totalPackets = 3;
    rec.currentPacketNo = 2;
    char *text = nullptr;
    ASSERT_EQ(zarvo_pack_event_file_info(h, &rec, &text), 0);
    cJSON *root = cJSON_Parse(text);
    cJSON_free(text);
    EXPECT_EQ(keys_of(root), (std::vector<std::string>{"msgTimeStamp", "msgSequence", "msgSession", "msgCategory",
                                                        "msgContent"}));
    EXPECT_EQ(number_at(root, "msgSession"), 40 + next);
    EXPECT_EQ(number_at(root, "msgSequence"), 70 + next);
    EXPECT_EQ(keys_of(params_of(root)), (std::vector<std::string>{"totalPackets", "currentPacketNo", "fileType"}));
    EXPECT_EQ(number_at(params_of(root), "currentPacketNo"), 2);
    EXPECT_EQ(number_at(params_of(root), "fileType"), 0);
    cJSON_Delete(root);
}

// The clip stages against the fake writer.
TEST_F(Events, ClipStages) {
    Picture pic(100);
    const AlarmEventInfo info{kEventUs, 1};
    VideoFrame idr{};
    std::vector<uint8_t> bytes(64, 1);
    idr.frame_type = 5;
    idr.data = bytes.data();
    idr.data_len = static_cast<uint32_t>(bytes.size());
    // Both copies share the data pointer of idr, so the bytes vector has to outlive all three
    // frames.
    VideoFrame p = idr, sps = idr;
    p.frame_type = 1;
    sps.frame_type = 7;
    const std::string start = "init " + std::to_string(kEventMs);
    const std::string send = "send " + std::to_string(kEventMs);

    std::string out = capture_stdout([&] {
        // Stages 2 and 3 without an open clip, and unknown stages, do nothing.
        EXPECT_EQ(zarvo_send_event_video_data(2, &p, nullptr, nullptr), 0);
        EXPECT_EQ(zarvo_send_event_video_data(3, &p, nullptr, nullptr), 0);
        EXPECT_EQ(zarvo_send_event_video_data(0, &p, nullptr, nullptr), 0);
        EXPECT_EQ(zarvo_send_event_video_data(4, &p, nullptr, nullptr), 0);
        EXPECT_TRUE(fake_.calls.empty());

        // Stage 1 needs the picture and the alarm record. It reports the event, opens the clip
        // under the event's time in milliseconds and writes its own frame as the first one.
        EXPECT_EQ(zarvo_send_event_video_data(1, &idr, pic.get(), &info), 0);
        EXPECT_EQ(zarvo_event_clip_is_open(), 1);
        EXPECT_EQ(zarvo_send_event_video_data(2, &sps, nullptr, nullptr), 0);
        EXPECT_EQ(zarvo_send_event_video_data(2, &p, nullptr, nullptr), 0);
        // Stage 3 writes its frame before closing. It gets no alarm record, yet the clip is sent
        // under the time given at stage 1, so that time is kept while the clip is open.
        EXPECT_EQ(zarvo_send_event_video_data(3, &p, nullptr, nullptr), 0);
        EXPECT_EQ(zarvo_event_clip_is_open(), 0);
    });
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{start, "write", "write", "write", "close", send}));
    EXPECT_EQ(fake_.kinds, (std::vector<int>{ZARVO_MP4_KEY_FRAME, ZARVO_MP4_OTHER_FRAME, ZARVO_MP4_OTHER_FRAME}))
        << "frame_type 7 is not written";
    // One push for the four calls of this clip: only the start reports the alarm.
    ASSERT_EQ(fake_.pushes.size(), 1u);
    pump();
    const std::vector<Sent> events = sent_of(ZARVO_IPC_ALARM_EVENT_TYPE);
    ASSERT_EQ(events.size(), 1u);
    cJSON *root = cJSON_Parse(events[0].text.c_str());
    EXPECT_EQ(number_at(params_of(root), "isRecord"), 1);
    EXPECT_EQ(number_at(params_of(root), "isPicture"), 0);
    cJSON_Delete(root);
    EXPECT_TRUE(sent_of(ZARVO_IPC_ALARM_FILE_TYPE).empty()) << "a clip event sends no picture pieces";

    // A stage 1 while a clip is open drops the unfinished clip first.
    fake_.calls.clear();
    capture_stdout([&] {
        EXPECT_EQ(zarvo_send_event_video_data(1, &idr, pic.get(), &info), 0);
        EXPECT_EQ(zarvo_send_event_video_data(1, &idr, pic.get(), &info), 0);
        EXPECT_EQ(zarvo_send_event_video_data(3, &p, nullptr, nullptr), 0);
    });
    // The dropped clip is never closed or sent, so these three calls add just one waiting clip to
    // the one from before.
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{start, "write", "abort", start, "write", "write", "close", send}));

    // Two clips wait: a third start is refused after the event went out.
    ASSERT_EQ(fake_.queued, 2);
    fake_.calls.clear();
    fake_.pushes.clear();
    out = capture_stdout([&] { EXPECT_EQ(zarvo_send_event_video_data(1, &idr, pic.get(), &info), -1); });
    EXPECT_EQ(count_of(out, "alarm mp4 file is sending"), 1u);
    EXPECT_TRUE(fake_.calls.empty());
    EXPECT_EQ(fake_.pushes.size(), 1u) << "the event is reported before the clip is refused";
    EXPECT_EQ(zarvo_event_clip_is_open(), 0);
    // Refused while a clip is open: the open clip goes too, none stays open.
    fake_.queued = 1;
    // With one clip waiting a new one may still start. It is left open on purpose for the next
    // step.
    capture_stdout([&] { EXPECT_EQ(zarvo_send_event_video_data(1, &idr, pic.get(), &info), 0); });
    // Raised by hand to the limit, so that the next start is refused while the clip opened above
    // is unfinished.
    fake_.queued = 2;
    fake_.calls.clear();
    capture_stdout([&] { EXPECT_EQ(zarvo_send_event_video_data(1, &idr, pic.get(), &info), -1); });
    EXPECT_EQ(fake_.calls, std::vector<std::string>{"abort"});
    EXPECT_EQ(zarvo_event_clip_is_open(), 0);
    fake_.queued = 1;

    // A clip the writer could not finish (it deleted the file) is not queued:
    // it would hold a queue slot for a file that is gone.
    fake_.queued = 0;
    fake_.close_result = -1;
    fake_.calls.clear();
    capture_stdout([&] {
        EXPECT_EQ(zarvo_send_event_video_data(1, &idr, pic.get(), &info), 0);
        EXPECT_EQ(zarvo_send_event_video_data(3, &p, nullptr, nullptr), 0);
    });
    // Stage 3 still returns 0 after the failed close; the missing send is what shows the clip was
    // given up.
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{start, "write", "write", "close"}));
    EXPECT_EQ(fake_.queued, 0);
    EXPECT_EQ(zarvo_event_clip_is_open(), 0);
    fake_.close_result = 0;
    fake_.queued = 1;

    // A writer that cannot open the file, a lost session, null records.
    fake_.init_result = -1;
    // One clip counts as waiting, below the limit, so this refusal comes from opening the file and
    // not from a full queue.
    out = capture_stdout([&] { EXPECT_EQ(zarvo_send_event_video_data(1, &idr, pic.get(), &info), -1); });
    EXPECT_EQ(count_of(out, "mp4_init err"), 1u);
    EXPECT_EQ(zarvo_event_clip_is_open(), 0);
    fake_.init_result = 0;
    fake_.access = 0;
    fake_.pushes.clear();
    // Without access stage 1 stops before the push, unlike the refusal for a full queue, which
    // comes after it.
    capture_stdout([&] { EXPECT_EQ(zarvo_send_event_video_data(1, &idr, pic.get(), &info), -1); });
    EXPECT_TRUE(fake_.pushes.empty());
    fake_.access = 1;
    // Access is restored first, so the lost session cannot be what makes these calls return -1.
    capture_stdout([&] {
        EXPECT_EQ(zarvo_send_event_video_data(1, nullptr, pic.get(), &info), -1);
        EXPECT_EQ(zarvo_send_event_video_data(1, &idr, nullptr, &info), -1);
        EXPECT_EQ(zarvo_send_event_image_data(nullptr, &info), -1);
        EXPECT_EQ(zarvo_send_event_image_data(pic.get(), nullptr), -1);
    });
    // Sends what the accepted and refused starts above have queued, since each of those that
    // reached the push also queued an event.
    pump();
}

// The capture picture of the cloud-capture timer.
SnapPicture *gs_snap;
// Counts the release calls; the test resets it for each case.
int gs_snap_freed;
void snap(SnapPicture **out) { *out = gs_snap; }
// Only counts and compares, as the bytes belong to the Picture in the test. It is called with a
// null picture as well, which the comparison allows.
void free_snap(SnapPicture **pic) {
    EXPECT_EQ(*pic, gs_snap);
    ++gs_snap_freed;
}

TEST_F(Events, CloudCapture) {
    zarvo_mpp_ops ops{};
    zarvo_mpp_ops_register(&ops);
    // With neither function set, the missing snap_picture is the one reported. The second call,
    // with only that one filled in, gets as far as the missing release function.
    std::string out = capture_stdout([] { EXPECT_EQ(zarvo_cloud_capture_send_jpeg(nullptr), -1); });
    EXPECT_EQ(count_of(out, "no snap_picture function"), 1u);
    ops.snap_picture = snap;
    zarvo_mpp_ops_register(&ops);
    out = capture_stdout([] { EXPECT_EQ(zarvo_cloud_capture_send_jpeg(nullptr), -1); });
    EXPECT_EQ(count_of(out, "no free_snap_picture function"), 1u);
    ops.free_snap_picture = free_snap;
    zarvo_mpp_ops_register(&ops);

    // The earliest accepted time is 1546272000000000 microseconds: one less is refused and the
    // exact value passes. A null picture ends with the same printed line as a clock that is too
    // early.
    const struct {
        bool null;
        uint64_t pts;
        int result;
    } kCases[] = {{true, 0, -1}, {false, 1546271999999999ULL, -1}, {false, 1546272000000000ULL, 0}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pts);
        capture_.sent.clear();
        gs_snap_freed = 0;
        // 30000 bytes is nearly three alarm pieces, yet the capture has to arrive as a single
        // message.
        Picture pic(30000, 26, c.pts);
        gs_snap = c.null ? nullptr : pic.get();
        out = capture_stdout([&] { EXPECT_EQ(zarvo_cloud_capture_send_jpeg(zarvo_get_zarvo_handle_addr()), c.result); });
        // The picture is released exactly once on each path, also when it is refused or null.
        EXPECT_EQ(gs_snap_freed, 1);
        pump();
        if (c.result != 0) {
            EXPECT_EQ(count_of(out, "IENC time is incorrect"), 1u);
            EXPECT_TRUE(capture_.sent.empty());
            continue;
        }
        ASSERT_EQ(capture_.sent.size(), 1u);
        EXPECT_EQ(capture_.sent[0].message_type, ZARVOMESSAGE__MESSAGE_TYPE__MediaPackage);
        EXPECT_EQ(capture_.sent[0].cmd_type, ZARVO_PKG_CLOUD_PICTURE);
        EXPECT_EQ(capture_.sent[0].ipcam_time, c.pts / 1000);
        EXPECT_EQ(capture_.sent[0].data, pic.data());
    }
    // Replaces the test's callbacks with an empty table, so that later code cannot call into snap
    // and free_snap with a stale gs_snap.
    const zarvo_mpp_ops none{};
    zarvo_mpp_ops_register(&none);
}

}  // namespace
