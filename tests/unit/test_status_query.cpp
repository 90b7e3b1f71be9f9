// The status queries: each handler against a fake host, checked on the
// answer it queues (members in order, values, carrier, packet bytes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "command_fixture.h"
#include "zarvo/commands/status_query.h"
#include "zarvo_records.h"

namespace {

using zarvo_cmd_test::Json;
using zarvo_cmd_test::keys;
using zarvo_cmd_test::number;
using zarvo_cmd_test::Sent;
using zarvo_test::capture_stdout;
using zarvo_test::count_of;
using Strings = std::vector<std::string>;

// Host records and queries count time in units of which 1000000 make a second, while the JSON
// params and the packet bytes carry whole seconds. Both the fixtures and the expected values
// multiply by this.
constexpr uint64_t kSecond = 1000000;

// What the fake host's getters return; reset before every test.
struct Host {
    // Each record here is copied out whole by its getter, and the matching _ret value is what that
    // getter returns. A test sets both before it runs a handler.
    sd_info sd{};
    int sd_ret = 0;

    std::vector<video_query_entry> recordings;
    // When false, stor_query_video leaves the result's list and free_fn as the handler passed them
    // in, which models a host that gives no list at all.
    bool give_list = true;
    int query_ret = 0;
    int query_calls = 0;
    // A copy of the query as the handler passed it. Together with flag_seen it lets a test check
    // what was asked and not just what was answered.
    video_query_info query{};
    uint32_t flag_seen = 0;
    int frees = 0;

    osd_info osd{};
    int osd_ret = 0;

    // The three switches differ on purpose of the checks: the answers must show 1, 0 and 1 for
    // motion, intrusion and border crossing, so a mixed-up getter for intrusion would be noticed.
    int md_on = 1, id_on = 0, cd_on = 1;
    md_area_para md_area{};
    id_area_para id_area{};
    cd_area_para cd_area{};
    defense_time_para md_time{}, id_time{}, cd_time{};
    int md_area_ret = 0, md_time_ret = 0, id_area_ret = 0, cd_time_ret = 0;
    detect_event_alarm_para alarm{};
    // What the alarm record held when the handler passed it in, before the fake overwrote it.
    detect_event_alarm_para alarm_preset{};
    int alarm_event = 0;
    int alarm_ret = 0;

    image_display_para ips{};
    int ips_ret = 0;

    venc_conf venc[2]{};
    int venc_ret[2] = {0, 0};
    // By default live runs on stream 0 and cloud on stream 1, so the encoder answer marks the two
    // entries with different dataUsed values.
    int live = 0, cloud = 1;
};
// The fakes are plain functions without a context argument, so they share their state with the
// tests through this global. SetUp replaces it, and loops that run many cases either replace it
// again or reset the fields they depend on.
Host g;

// The record is copied out even when sd_ret is a failure, so a handler that ignored the return
// code would find plausible data and answer with it. The other record getters below work the same
// way.
int get_sd_info(sd_info *info) {
    *info = g.sd;
    return g.sd_ret;
}

// Pairs with the malloc in stor_query_video. The count shows whether the handler gave the list
// back exactly once: 0 would be a leak, 2 a double free.
void free_list(void *list) {
    ++g.frees;
    std::free(list);
}

// Records the call and the incoming arguments first, then hands out a heap list if give_list is
// set. The list goes out even when query_ret is an error, so a handler has to release it on the
// failure path too.
int stor_query_video(video_query_info *q, video_query_result *r) {
    ++g.query_calls;
    g.query = *q;
    g.flag_seen = r->flag;
    if (g.give_list) {
        size_t n = g.recordings.size();
        // Header and entries share one block, so a single call of free_fn releases both. With no
        // recordings the block is just the header with a count of 0.
        auto *list =
            static_cast<video_query_list *>(std::malloc(sizeof(video_query_list) + n * sizeof(video_query_entry)));
        // A nonzero filler: a handler that took this field for the count would see 57005 entries
        // instead of the real number.
        list->reserved = 0xDEAD;
        list->count = static_cast<int32_t>(n);
        // An empty vector may return a null data pointer, and memcpy must not be given one even
        // for zero bytes.
        if (n > 0) std::memcpy(VIDEO_QUERY_ENTRIES(list), g.recordings.data(), n * sizeof(video_query_entry));
        r->list = list;
        r->free_fn = free_list;
    }
    return g.query_ret;
}

int get_osd(osd_info *o) {
    *o = g.osd;
    return g.osd_ret;
}
// The enable getters hand back the switch as their return value and not through a pointer, so
// these numbers reach the answer's "switch" member directly.
int get_md_enable() { return g.md_on; }
int get_id_enable() { return g.id_on; }
int get_cd_enable() { return g.cd_on; }
int get_md_area(md_area_para *p) {
    *p = g.md_area;
    return g.md_area_ret;
}
int get_id_area(id_area_para *p) {
    *p = g.id_area;
    return g.id_area_ret;
}
int get_cd_area(cd_area_para *p) {
    *p = g.cd_area;
    return 0;
}
int get_md_time(defense_time_para *t) {
    *t = g.md_time;
    return g.md_time_ret;
}
int get_id_time(defense_time_para *t) {
    *t = g.id_time;
    return 0;
}
int get_cd_time(defense_time_para *t) {
    *t = g.cd_time;
    return g.cd_time_ret;
}
// The incoming record has to be saved before it is overwritten, since the test checks the values
// the handler preset in it.
int get_alarm(int event, detect_event_alarm_para *p) {
    g.alarm_event = event;
    g.alarm_preset = *p;
    *p = g.alarm;
    return g.alarm_ret;
}
int get_ips(image_display_para *p) {
    *p = g.ips;
    return g.ips_ret;
}
// The stream indexes two-element arrays, so it must be 0 or 1. The record is filled in before the
// return code reports a failure.
int get_venc(int stream, venc_conf *c) {
    *c = g.venc[stream];
    return g.venc_ret[stream];
}
void get_live(int *r) { *r = g.live; }
void get_cloud(int *s) { *s = g.cloud; }

// Returns a table by value with the slots these handlers use filled in. A test changes its own
// copy, for example by setting one slot to null, and registers that to model a host without the
// function.
zarvo_mpp_ops full_mpp() {
    zarvo_mpp_ops m{};
    m.get_osd = get_osd;
    m.get_md_enable_para = get_md_enable;
    m.get_md_area_para = get_md_area;
    m.get_md_defense_time_para = get_md_time;
    m.get_id_enable_para = get_id_enable;
    m.get_id_area_para = get_id_area;
    m.get_id_defense_time_para = get_id_time;
    m.get_cd_enable_para = get_cd_enable;
    m.get_cd_area_para = get_cd_area;
    m.get_cd_defense_time_para = get_cd_time;
    m.get_image_display_para = get_ips;
    m.get_venc_conf = get_venc;
    m.get_live_resolution = get_live;
    m.get_cloud_stream_type = get_cloud;
    return m;
}

// Takes whole seconds and stores them in host units: a start of 10 becomes 10000000. A nonzero
// continues value marks an entry that the next one carries on from, which is what lets the handler
// merge them.
video_query_entry recording(uint64_t start_s, uint64_t end_s, uint32_t kind, uint8_t continues) {
    video_query_entry e{};
    e.start = start_s * kSecond;
    e.end = end_s * kSecond;
    e.kind = kind;
    e.continues = continues;
    return e;
}

// A parse error is reported as a non-fatal failure and the null result is still returned, so a
// caller that goes on must cope with null.
Json parse(const std::string &text) {
    Json j(cJSON_Parse(text.c_str()));
    EXPECT_TRUE(j) << text;
    return j;
}

// Prints without whitespace and in member order, so a string comparison checks names, values and
// order at once. cJSON prints null for a null item, and the placeholder text then makes the
// comparison fail instead of building a string from a null pointer.
std::string compact(const cJSON *item) {
    char *t = cJSON_PrintUnformatted(item);
    std::string s = t != nullptr ? t : "<null>";
    cJSON_free(t);
    return s;
}

// cJSON returns null for a missing key and also for a null object, so nested lookups carry a
// missing level through to the end. The result points into obj and is valid only while obj lives.
const cJSON *member(const cJSON *obj, const char *key) { return cJSON_GetObjectItemCaseSensitive(obj, key); }

// Fixture for the query handlers. SetUp gives every test a fresh fake host and full function
// tables, run() calls one handler and collects what it printed and queued, and app_answer() checks
// the envelope before the test looks at the params.
class StatusQuery : public zarvo_cmd_test::CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        g = Host{};
        // The tables are registered again for each test because some tests register one with an
        // empty slot, and that must not carry over to the next.
        zarvo_mpp_ops mpp = full_mpp();
        zarvo_mpp_ops_register(&mpp);
        zarvo_dev_mgmt_ops dev{};
        dev.get_sd_info = get_sd_info;
        zarvo_dev_mgmt_ops_register(&dev);
        zarvo_playback_ops pb{};
        pb.stor_query_video = stor_query_video;
        zarvo_playback_ops_register(&pb);
        zarvo_alarm_ops alarm{};
        alarm.get_detect_event_alarm_para = get_alarm;
        zarvo_alarm_ops_register(&alarm);
        // Three distinct values that the answers must echo: 501 as msgSession, 502 as msgSequence,
        // and 1792 as response or responseRequest depending on the kind of envelope.
        h->cmd.msgSession = 501;
        h->cmd.msgSequence = 502;
        h->cmd.request = 1792;
    }

    // Runs a handler with params parsed from text (null for an empty text).
    int run(int (*handler)(cJSON *, zarvo_handle *), const std::string &text, std::string *log = nullptr) {
        // Malformed text also parses to null, and no failure is reported here, so a typo in a
        // test's params looks like a call without params.
        Json params(text.empty() ? nullptr : cJSON_Parse(text.c_str()));
        int ret = 0;
        // The handler runs inside the capture, so its messages end up in the returned string, and
        // ret is carried out through the reference capture.
        std::string out = capture_stdout([&] { ret = handler(params.get(), h); });
        if (log != nullptr) *log = out;
        // Replaces the answers of the previous run. Loops that call run() several times depend on
        // this when they expect exactly one answer per round.
        sent = take_sent();
        return ret;
    }

    // The only answer, with the checks every DevAppCmd query answer shares.
    Json app_answer(int sub, int result) {
        // Non-fatal checks are used because gtest's ASSERT macros need a function that returns
        // void. The early return below therefore guards the access to sent[0].
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return nullptr;
        EXPECT_TRUE(sent[0].app);
        EXPECT_EQ(sent[0].type, 33u);
        EXPECT_EQ(sent[0].src_device_id, zarvo_cmd_test::kDeviceId);
        Json j = sent[0].json();
        // The comparison covers order as well as names. This envelope starts with msgContent,
        // unlike the one for the SD card and recording answers, which starts with msgCategory.
        EXPECT_EQ(keys(j.get()), (Strings{"msgContent", "msgSequence", "msgSession", "msgTimeStamp", "msgCategory"}));
        const cJSON *c = member(j.get(), "msgContent");
        EXPECT_EQ(keys(c), (Strings{"responseParams", "result", "subResponse", "response"}));
        // Two numbers identify an answer: subResponse names the query, such as 1007 for the
        // display, and response repeats the request number set in SetUp.
        EXPECT_EQ(number(c, "result"), result);
        EXPECT_EQ(number(c, "subResponse"), sub);
        EXPECT_EQ(number(c, "response"), 1792);
        EXPECT_EQ(number(j.get(), "msgSession"), 501);
        EXPECT_EQ(number(j.get(), "msgSequence"), 502);
        EXPECT_STREQ(member(j.get(), "msgCategory")->valuestring, "camera");
        return j;
    }

    // Returns a pointer into j, so j has to outlive it. Tests keep the answer in a named variable
    // for this reason.
    static const cJSON *params_of(const Json &j) { return member(member(j.get(), "msgContent"), "responseParams"); }

    std::vector<Sent> sent;
};

// ---- SD card ---------------------------------------------------------------

TEST_F(StatusQuery, SdCardAnswer) {
    // The first fields set up the host: slot says whether a getter is registered, ret is what it
    // returns, and status and fs_type go into the record. The last three are the expected answer
    // and message.
    struct Case {
        const char *what;
        bool slot;
        int ret;
        int status;
        int fs_type;
        int response;
        const char *params;  // compact "responseParams"
        const char *log;
    };
    // Response 0 with one partition needs a registered getter, a return of 0 and a nonzero status.
    // In the other rows the answer is response 1 with an empty array, and the row without a card
    // expects no particular message. The fs_type value 1 is reported as fat32, while 3 becomes
    // "unknown".
    const Case cases[] = {
        {"no slot", false, 0, 1, 1, 1, "[]", "no zarvo_get_sd_info fun [zarvo_get_sd_info]["},
        {"slot fails", true, 3, 1, 1, 1, "[]", "zarvo_get_sd_info err [zarvo_get_sd_info]["},
        {"no card", true, 0, 0, 1, 1, "[]", nullptr},
        {"fat32", true, 0, 1, 1, 0,
         R"([{"name":"mmcblk0p1","fs":"fat32","total":31914983424,"remain":1048576,"type":0,"status":0}])", nullptr},
        {"other fs", true, 0, 2, 3, 0,
         R"([{"name":"mmcblk0p1","fs":"unknown","total":31914983424,"remain":1048576,"type":0,"status":0}])", nullptr},
    };
    for (const Case &c : cases) {
        g.sd = sd_info{};
        g.sd.status = c.status;
        g.sd.fs_type = c.fs_type;
        std::strcpy(g.sd.name, "mmcblk0p1");
        // This total does not fit in 32 bits, so it would come out wrong if it were narrowed on
        // the way. It is far below 2^53, so the double that cJSON stores holds it exactly.
        g.sd.total = 31914983424LL;
        g.sd.remain = 1048576;
        g.sd_ret = c.ret;
        zarvo_dev_mgmt_ops dev{};
        if (c.slot) dev.get_sd_info = get_sd_info;
        zarvo_dev_mgmt_ops_register(&dev);
        std::string log;
        // The handler returns 0 even when the card could not be read; the failure shows only in
        // the answer's response member.
        EXPECT_EQ(run(zarvo_get_sd_info, R"({"ignored":1})", &log), 0) << c.what;
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_FALSE(sent[0].app);
        EXPECT_EQ(sent[0].type, 2u);
        // SD card answers travel as JSON alone, without the binary part that recording answers
        // carry.
        EXPECT_FALSE(sent[0].has_data);
        Json j = sent[0].json();
        EXPECT_EQ(keys(j.get()), (Strings{"msgCategory", "msgContent", "msgSequence", "msgSession", "msgTimeStamp"}));
        const cJSON *content = member(j.get(), "msgContent");
        EXPECT_EQ(keys(content), (Strings{"response", "responseParams", "responseRequest", "responseSubRequest"}));
        EXPECT_EQ(number(content, "response"), c.response) << c.what;
        EXPECT_EQ(compact(member(content, "responseParams")), c.params) << c.what;
        EXPECT_EQ(number(content, "responseRequest"), 1792);
        EXPECT_EQ(number(content, "responseSubRequest"), 85);
        EXPECT_EQ(number(j.get(), "msgSession"), 501);
        if (c.log != nullptr) {
            // The expected text ends with an opening bracket, so whatever is printed after that is
            // not compared. The message must appear exactly once.
            EXPECT_EQ(count_of(log, c.log), 1u) << log;
        }
    }
}

TEST_F(StatusQuery, SdCardNameIsBoundedByItsField) {
    // A nonzero status is needed here, since status 0 yields an empty array and there would be no
    // partition whose name could be checked.
    g.sd.status = 1;
    std::memset(g.sd.name, 'n', sizeof(g.sd.name));  // not terminated
    g.sd.total = 0x7FFFFFFF;
    ASSERT_EQ(run(zarvo_get_sd_info, ""), 0);
    ASSERT_EQ(sent.size(), 1u);
    Json j = sent[0].json();
    const cJSON *part = cJSON_GetArrayItem(member(member(j.get(), "msgContent"), "responseParams"), 0);
    // The field has no terminator, so the name must stop at the field's size of 48 bytes and not
    // at the first zero byte.
    EXPECT_EQ(std::string(member(part, "name")->valuestring), std::string(48, 'n'));
}

// ---- recording list --------------------------------------------------------

struct RecordAnswer {
    int response;
    int total;
    int number;
    // The packed entries, 12 bytes each; empty when the answer carries no packet.
    std::vector<uint8_t> data;
};

// Checks the envelope of each recording answer and reduces it to the values that differ between
// tests. The order of sending is kept, so packet numbers can be compared with positions.
std::vector<RecordAnswer> record_answers(const std::vector<Sent> &sent) {
    std::vector<RecordAnswer> out;
    for (const Sent &s : sent) {
        EXPECT_FALSE(s.app);
        EXPECT_EQ(s.type, 2u);
        Json j = s.json();
        EXPECT_EQ(keys(j.get()), (Strings{"msgCategory", "msgContent", "msgSequence", "msgSession", "msgTimeStamp"}));
        const cJSON *c = member(j.get(), "msgContent");
        EXPECT_EQ(keys(c),
                  (Strings{"response", "totalPackets", "currentPacketNo", "responseRequest", "responseSubRequest"}));
        EXPECT_EQ(number(c, "responseRequest"), 1792);
        EXPECT_EQ(number(c, "responseSubRequest"), 1002);
        // The data and its size must be present together, and only when there are bytes to send.
        EXPECT_EQ(s.has_data, !s.data.empty());
        EXPECT_EQ(s.has_data_size, !s.data.empty());
        if (s.has_data_size) {
            EXPECT_EQ(s.data_size, s.data.size());
        }
        out.push_back(
            {(int)number(c, "response"), (int)number(c, "totalPackets"), (int)number(c, "currentPacketNo"), s.data});
    }
    return out;
}

TEST_F(StatusQuery, RecordListMergesAndPacks) {
    // The first two entries are marked as continuing, so the three recordings form one entry that
    // runs from the first start to the last end, 200 seconds in total.
    g.recordings = {recording(1577836800, 1577836860, 0x00010002, 1), recording(1577836860, 1577836920, 7, 1),
                    recording(1577836920, 1577837000, 9, 0)};
    ASSERT_EQ(run(zarvo_get_record_info, R"({"startDateTime":1577836800,"endDateTime":1577840400})"), 0);
    // The params are in seconds and the query in host units. The product, about 1.58e15, needs
    // 64-bit arithmetic.
    EXPECT_EQ(g.query.video_start_pts, 1577836800ull * kSecond);
    EXPECT_EQ(g.query.video_end_pts, 1577840400ull * kSecond);
    // The selectors are fixed values that do not come from the params, and the reserved fields
    // must reach the host as zeros and not as leftover stack bytes.
    EXPECT_EQ(g.query.selector, 3u);
    EXPECT_EQ(g.query.reserved0, 0u);
    EXPECT_EQ(g.query.selector1, 3);
    EXPECT_EQ(g.query.selector2, 1);
    EXPECT_EQ(std::vector<uint8_t>(g.query.reserved1, g.query.reserved1 + 14), std::vector<uint8_t>(14, 0));
    // The flag belongs to the result record, so the handler has to set it before the call; the
    // fake reads it on entry.
    EXPECT_EQ(g.flag_seen, 1u);
    EXPECT_EQ(g.frees, 1);
    auto answers = record_answers(sent);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].response, 0);
    EXPECT_EQ(answers[0].total, 1);
    EXPECT_EQ(answers[0].number, 1);
    // 1577836800 = 0x5E0BE100, 1577837000 = 0x5E0BE1C8, kind's low 16 bits.
    const std::vector<uint8_t> want = {0x5E, 0x0B, 0xE1, 0x00, 0x5E, 0x0B, 0xE1, 0xC8, 0x00, 0x02, 0x00, 0x00};
    // An entry is the start and end in four bytes each, then two bytes of kind and two zero bytes,
    // high byte first. The kind comes from the first recording: 0x00010002 is cut to 0x0002, and
    // the 7 and 9 of the merged followers do not appear.
    EXPECT_EQ(answers[0].data, want);
}

TEST_F(StatusQuery, RecordListPacketSplit) {
    // The two counts sit on either side of the packet limit: 41 entries of 12 bytes make 492 bytes
    // and fit in one packet, and the 42nd starts a second packet of 12 bytes.
    for (int n : {41, 42}) {
        g.recordings.clear();
        // Each recording lasts 5 seconds with a 5 second gap after it and is not marked as
        // continuing, so nothing merges and n recordings give n entries.
        for (int i = 0; i < n; ++i) g.recordings.push_back(recording(1000 + 10 * i, 1005 + 10 * i, i, 0));
        g.frees = 0;
        ASSERT_EQ(run(zarvo_get_record_info, R"({"startDateTime":0,"endDateTime":100000})"), 0);
        auto answers = record_answers(sent);
        const size_t packets = n == 41 ? 1 : 2;
        ASSERT_EQ(answers.size(), packets) << n;
        EXPECT_EQ(answers[0].data.size(), 492u);
        if (n == 42) {
            EXPECT_EQ(answers[1].data.size(), 12u);
        }
        for (size_t p = 0; p < packets; ++p) {
            // Every packet carries the full packet count, and the numbering starts at 1.
            EXPECT_EQ(answers[p].total, (int)packets);
            EXPECT_EQ(answers[p].number, (int)p + 1);
        }
        // The last entry's start, 1000 + 10 * (n - 1), leads the last 12 bytes.
        const std::vector<uint8_t> &last = answers.back().data;
        // Rebuilds the start time from its four bytes, high byte first. With 42 recordings the
        // last packet holds just one entry, so the first index is 0 and the result is 1410; with
        // 41 it is 1400.
        uint32_t start = (uint32_t(last[last.size() - 12]) << 24) | (uint32_t(last[last.size() - 11]) << 16) |
                         (uint32_t(last[last.size() - 10]) << 8) | last[last.size() - 9];
        EXPECT_EQ(start, 1000u + 10u * (n - 1));
        // One query means one release, however many packets were made from the list.
        EXPECT_EQ(g.frees, 1);
    }
}

TEST_F(StatusQuery, RecordListRangesAndHostFailures) {
    // Host settings come first, then what is expected: ret is the handler's return value,
    // responses the answers in order, and calls and frees the counts kept by the fake host.
    struct Case {
        const char *what;
        const char *params;
        bool slot;
        int query_ret;
        bool give_list;
        size_t entries;
        int ret;
        std::vector<int> responses;  // one per answer
        int calls;
        int frees;
        const char *log;
    };
    // The outcomes fall into groups. Missing or non-numeric times return -1 without an answer, and
    // a reversed range returns -1 with a response of -1. A missing query slot returns 0 and
    // answers 0 without data, while a failed query or a list without entries returns 0 and sends
    // nothing.
    const Case cases[] = {
        {"no start",
         R"({"endDateTime":5})",
         true,
         0,
         true,
         1,
         -1,
         {},
         0,
         0,
         "GetJsonContent startDateTime err! [zarvo_get_record_info]["},
        {"start as text",
         R"({"startDateTime":"1","endDateTime":5})",
         true,
         0,
         true,
         1,
         -1,
         {},
         0,
         0,
         "GetJsonContent startDateTime err! [zarvo_get_record_info]["},
        {"no end",
         R"({"startDateTime":5})",
         true,
         0,
         true,
         1,
         -1,
         {},
         0,
         0,
         "GetJsonContent endDateTime err! [zarvo_get_record_info]["},
        {"no params at all",
         "",
         true,
         0,
         true,
         1,
         -1,
         {},
         0,
         0,
         "GetJsonContent startDateTime err! [zarvo_get_record_info]["},
        {"equal is a range", R"({"startDateTime":100,"endDateTime":100})", true, 0, true, 1, 0, {0}, 1, 1, nullptr},
        {"reversed",
         R"({"startDateTime":101,"endDateTime":100})",
         true,
         0,
         true,
         1,
         -1,
         {-1},
         0,
         0,
         "ideo_query_info.video_start_pts > video_query_info.video_end_pts [zarvo_get_record_info]["},
        // -1 s sign-extends to a huge unsigned start.
        {"negative start", R"({"startDateTime":-1,"endDateTime":100})", true, 0, true, 1, -1, {-1}, 0, 0, nullptr},
        {"no query slot",
         R"({"startDateTime":1,"endDateTime":2})",
         false,
         0,
         true,
         1,
         0,
         {0},
         0,
         0,
         "no zarvo_stor_query_video [zarvo_get_record_info]["},
        {"query fails",
         R"({"startDateTime":1,"endDateTime":2})",
         true,
         5,
         true,
         1,
         0,
         {},
         1,
         1,
         "zarvo_stor_query_video err, errno 5! [zarvo_get_record_info]["},
        {"query fails without list",
         R"({"startDateTime":1,"endDateTime":2})",
         true,
         -3,
         false,
         0,
         0,
         {},
         1,
         0,
         "zarvo_stor_query_video err, errno -3! [zarvo_get_record_info]["},
        {"empty list", R"({"startDateTime":1,"endDateTime":2})", true, 0, true, 0, 0, {}, 1, 1, nullptr},
        {"null list", R"({"startDateTime":1,"endDateTime":2})", true, 0, false, 0, 0, {}, 1, 0, nullptr},
    };
    for (const Case &c : cases) {
        // Clears the counters as well as the settings, so calls and frees are counted per case.
        g = Host{};
        g.query_ret = c.query_ret;
        g.give_list = c.give_list;
        for (size_t i = 0; i < c.entries; ++i) g.recordings.push_back(recording(10, 20, 1, 0));
        zarvo_playback_ops pb{};
        if (c.slot) pb.stor_query_video = stor_query_video;
        zarvo_playback_ops_register(&pb);
        std::string log;
        EXPECT_EQ(run(zarvo_get_record_info, c.params, &log), c.ret) << c.what;
        auto answers = record_answers(sent);
        std::vector<int> responses;
        for (const RecordAnswer &a : answers) {
            responses.push_back(a.response);
            // An answer without data must report 0 packets and number 0, so a receiver does not
            // wait for any. This covers both the range error and the missing slot.
            if (a.data.empty()) {
                EXPECT_EQ(a.total, 0) << c.what;
                EXPECT_EQ(a.number, 0) << c.what;
            }
        }
        EXPECT_EQ(responses, c.responses) << c.what;
        // A count of 0 in the range error cases shows that the times are checked before the host
        // is asked.
        EXPECT_EQ(g.query_calls, c.calls) << c.what;
        // A list handed out together with an error code still has to be released, while a null
        // list must not lead to a release call.
        EXPECT_EQ(g.frees, c.frees) << c.what;
        if (c.log != nullptr) {
            EXPECT_EQ(count_of(log, c.log), 1u) << c.what << "\n" << log;
        }
    }
}

// ---- on-screen display -----------------------------------------------------

TEST_F(StatusQuery, OsdAnswer) {
    g.osd.titleShowStatus = 1;
    std::strcpy(g.osd.title, "Front door");
    g.osd.titleLocation = 2;
    g.osd.timeShowStatus = 1;
    g.osd.transparency = 30;
    g.osd.fontSize = 16;
    g.osd.fontColor[0] = 255;
    g.osd.fontColor[1] = 128;
    g.osd.fontColor[2] = 0;
    // The param has the same name as an answer member, yet the answer must show the host's title.
    ASSERT_EQ(run(zarvo_get_osd, R"({"title":"not read"})"), 0);
    Json j = app_answer(1007, 0);
    const cJSON *p = params_of(j);
    EXPECT_EQ(keys(p), (Strings{"title", "titleLocation", "titleShowStatus", "timeShowStatus", "transparency",
                                "fontSize", "fontColor"}));
    EXPECT_EQ(compact(p), R"({"title":"Front door","titleLocation":2,"titleShowStatus":1,"timeShowStatus":1,)"
                          R"("transparency":30,"fontSize":16,"fontColor":"255,128,0"})");

    // Colours that need more than 15 characters are cut; a title filling the
    // whole field is read no further.
    g.osd.fontColor[0] = -2000000000;
    g.osd.fontColor[1] = -2000000000;
    std::memset(g.osd.title, 't', sizeof(g.osd.title));
    ASSERT_EQ(run(zarvo_get_osd, ""), 0);
    j = app_answer(1007, 0);
    // The first colour takes 11 characters and the comma one more, which leaves three of the 15
    // for the second colour: "-20". The third colour is lost entirely.
    EXPECT_STREQ(member(params_of(j), "fontColor")->valuestring, "-2000000000,-20");
    EXPECT_EQ(std::string(member(params_of(j), "title")->valuestring), std::string(64, 't'));
}

TEST_F(StatusQuery, OsdFailuresAnswerAnEmptyObject) {
    struct Case {
        bool slot;
        int ret;
        const char *log;
    };
    // Any nonzero return counts as a failure, positive or negative. The handler still returns 0
    // and sends an answer, with result -1 and an empty object.
    const Case cases[] = {
        {false, 0, "no get osd time function [zarvo_get_osd]["},
        {true, -1, "get osd time function [zarvo_get_osd]["},
        {true, 4, "get osd time function [zarvo_get_osd]["},
    };
    for (const Case &c : cases) {
        // Starting from a full table in each round puts back the slot that the first case removes.
        zarvo_mpp_ops mpp = full_mpp();
        if (!c.slot) mpp.get_osd = nullptr;
        zarvo_mpp_ops_register(&mpp);
        g.osd_ret = c.ret;
        std::string log;
        ASSERT_EQ(run(zarvo_get_osd, "", &log), 0);
        Json j = app_answer(1007, -1);
        EXPECT_EQ(compact(params_of(j)), "{}");
        EXPECT_EQ(count_of(log, c.log), 1u) << log;
    }
}

// ---- detection and picture parameters --------------------------------------

void fill_detection() {
    // Fills the host with values that mostly differ, so a swapped field shows in the answer. The
    // motion group needs two records: its sensitivity of 50 comes from this area record and its
    // interval of 15 from the alarm record.
    g.md_area = md_area_para{50, 1, {0, 0, 1920, 1080}};
    // Two periods on different weekdays, the later day first. The answer lists them as week 3 and
    // then week 1, so they are not sorted, and it gives hours and minutes without seconds.
    g.md_time.num = 2;
    g.md_time.periods[0] = period{{3, 8, 0, 0}, {3, 9, 0, 0}};
    g.md_time.periods[1] = period{{1, 22, 15, 0}, {1, 23, 45, 0}};
    g.alarm = detect_event_alarm_para{15, 2};
    g.id_area = id_area_para{};
    g.id_area.sensitivity = 60;
    g.id_area.interval = 5;
    // The host's rectangle is a corner followed by width and height, while the answer gives two
    // corners: 10, 20, 100, 50 becomes 10, 20 to 110, 70.
    g.id_area.detect_area = rectangle{10, 20, 100, 50};
    g.id_area.min_area = rectangle{1, 2, 3, 4};
    g.id_area.max_area = rectangle{0, 0, 640, 360};
    g.cd_area = cd_area_para{};
    g.cd_area.sensitivity = 70;
    g.cd_area.direction = 2;
    g.cd_area.line_begin = point{5, 6};
    g.cd_area.line_end = point{7, 8};
    g.cd_area.point_a = point{9, 10};
    g.cd_area.point_b = point{11, 12};
    g.cd_area.min_area = rectangle{0, 0, 10, 10};
    g.cd_area.max_area = rectangle{0, 0, 20, 20};
    g.cd_time.num = 1;
    g.cd_time.periods[0] = period{{0, 0, 0, 0}, {0, 23, 59, 0}};
    // Fields not set below stay zero, and the answer is expected to list them as 0 and not to
    // leave them out.
    g.ips = image_display_para{};
    g.ips.switchType = 2;
    // Unlike the detection periods, the picture times are answered with seconds: 6, 30 and 5
    // become "06:30:05".
    g.ips.begin = time_point{0, 6, 30, 5};
    g.ips.end = time_point{0, 18, 0, 0};
    g.ips.dayLum = 50;
    g.ips.dayHue = -3;
    g.ips.daySharp = 7;
    g.ips.nightLum = 40;
    g.ips.nightSharp = -128;
    g.ips.useFlip = 1;
    g.ips.useMirror = 0;
    g.ips.useWdr = 1;
    g.ips.gammaParaGroup = 2;
    g.ips.blcMode = 3;
}

TEST_F(StatusQuery, ParaInfoGroupsInFixedOrder) {
    fill_detection();
    // The list is out of order and holds a number, a duplicate, an unknown name and "netWork4g".
    // None of these may cause an error or an extra member.
    ASSERT_EQ(run(zarvo_get_para_info,
                  R"({"getParams":["imageDisplay","motionDetect",7,"motionDetect","unknown","crossBorderDetection",)"
                  R"("intrusionDetection","netWork4g"]})"),
              0);
    Json j = app_answer(1011, 0);
    const cJSON *p = params_of(j);
    EXPECT_EQ(keys(p), (Strings{"motionDetect", "intrusionDetection", "crossBorderDetection", "imageDisplay"}));
    EXPECT_EQ(compact(member(p, "motionDetect")),
              R"({"switch":1,"interval":15,"sensitivity":50,"alarmMediaType":1,"timeDomain":[)"
              R"({"week":3,"planList":[{"startTime":"08:00","endTime":"09:00"}]},)"
              R"({"week":1,"planList":[{"startTime":"22:15","endTime":"23:45"}]}]})");
    // The switch is 0 because the fake's intrusion getter returns 0, and timeDomain is an empty
    // array because no intrusion periods were set. The interval here comes from the area record,
    // not from the alarm record.
    EXPECT_EQ(compact(member(p, "intrusionDetection")),
              R"({"switch":0,"interval":5,"sensitivity":60,"timeDomain":[],)"
              R"("detectArea":[{"beginX":10,"beginY":20,"endX":110,"endY":70}],)"
              R"("minArea":{"beginX":1,"beginY":2,"endX":4,"endY":6},)"
              R"("maxArea":{"beginX":0,"beginY":0,"endX":640,"endY":360}})");
    EXPECT_EQ(compact(member(p, "crossBorderDetection")),
              R"({"switch":1,"direction":2,"sensitivity":70,"timeDomain":[)"
              R"({"week":0,"planList":[{"startTime":"00:00","endTime":"23:59"}]}],)"
              R"("detectLine":[{"beginX":5,"beginY":6,"endX":7,"endY":8}],)"
              R"("coordinateAB":[{"ax":9,"ay":10,"bx":11,"by":12}],)"
              R"("minArea":{"beginX":0,"beginY":0,"endX":10,"endY":10},)"
              R"("maxArea":{"beginX":0,"beginY":0,"endX":20,"endY":20}})");
    EXPECT_EQ(compact(member(p, "imageDisplay")),
              R"({"switchType":2,"beginTime":"06:30:05","endTime":"18:00:00","dayLum":50,"dayHue":-3,"daySatu":0,)"
              R"("dayContrast":0,"dayDenoise":0,"dayAdjustSharpType":0,"daySharp":7,"nightLum":40,"nightHue":0,)"
              R"("nightSatu":0,"nightContrast":0,"nightDenoise":0,"nightAdjustSharpType":0,"nightSharp":-128,)"
              R"("useFlip":1,"useMirror":0,"useWdr":1,"gammaParaGroup":2,"blcMode":3})");
    // The alarm record is preset before the host fills it, for motion events.
    EXPECT_EQ(g.alarm_event, 1);
    EXPECT_EQ(g.alarm_preset.interval, 30u);
    EXPECT_EQ(g.alarm_preset.media_type, 1u);
}

TEST_F(StatusQuery, ParaInfoResults) {
    struct Case {
        const char *what;
        const char *params;
        // Breaks one part of the fake host before the run, either through g or by clearing a slot
        // in the tables it is given. Null leaves the host working.
        void (*host)(zarvo_mpp_ops &, zarvo_alarm_ops &);
        int ret;
        int result;  // -9: no answer
        Strings members;
        const char *log;
    };
    // A group that cannot be read is left out and turns the result into -1, but the other
    // requested groups are still answered and the handler returns 0. Only a missing or non-array
    // getParams makes it return -1, and then no answer is sent.
    const Case cases[] = {
        {"4G only", R"({"getParams":["netWork4g"]})", nullptr, 0, 0, {}, nullptr},
        {"empty list", R"({"getParams":[]})", nullptr, 0, 0, {}, nullptr},
        {"no getParams",
         R"({"params":["motionDetect"]})",
         nullptr,
         -1,
         -9,
         {},
         "get id getParams err [zarvo_get_para_info]["},
        {"getParams not an array",
         R"({"getParams":"motionDetect"})",
         nullptr,
         -1,
         -9,
         {},
         "get id getParams err [zarvo_get_para_info]["},
        {"md area fails",
         R"({"getParams":["motionDetect","imageDisplay"]})",
         [](zarvo_mpp_ops &, zarvo_alarm_ops &) { g.md_area_ret = 3; },
         0,
         -1,
         {"imageDisplay"},
         "get_md_area_para err [read_detection]["},
        {"md time fails",
         R"({"getParams":["motionDetect"]})",
         [](zarvo_mpp_ops &, zarvo_alarm_ops &) { g.md_time_ret = -1; },
         0,
         -1,
         {},
         "get_md_defense_time_para err [read_detection]["},
        {"alarm slot missing",
         R"({"getParams":["motionDetect"]})",
         [](zarvo_mpp_ops &, zarvo_alarm_ops &a) { a.get_detect_event_alarm_para = nullptr; },
         0,
         -1,
         {},
         "get_detect_event_alarm_para is null [zarvo_get_para_md]["},
        {"alarm fails",
         R"({"getParams":["motionDetect","intrusionDetection"]})",
         [](zarvo_mpp_ops &, zarvo_alarm_ops &) { g.alarm_ret = 1; },
         0,
         -1,
         {"intrusionDetection"},
         "get_detect_event_alarm_para err [zarvo_get_para_md]["},
        {"md enable missing",
         R"({"getParams":["motionDetect"]})",
         [](zarvo_mpp_ops &m, zarvo_alarm_ops &) { m.get_md_enable_para = nullptr; },
         0,
         -1,
         {},
         "zarvo_get_para_md err [zarvo_get_para_info]["},
        {"id area fails",
         R"({"getParams":["intrusionDetection"]})",
         [](zarvo_mpp_ops &, zarvo_alarm_ops &) { g.id_area_ret = -1; },
         0,
         -1,
         {},
         "zarvo_get_para_id err [zarvo_get_para_info]["},
        {"cd time fails",
         R"({"getParams":["crossBorderDetection","motionDetect"]})",
         [](zarvo_mpp_ops &, zarvo_alarm_ops &) { g.cd_time_ret = 2; },
         0,
         -1,
         {"motionDetect"},
         "zarvo_get_para_cd err [zarvo_get_para_info]["},
        {"cd area slot missing",
         R"({"getParams":["crossBorderDetection"]})",
         [](zarvo_mpp_ops &m, zarvo_alarm_ops &) { m.get_cd_area_para = nullptr; },
         0,
         -1,
         {},
         "get_cd_area_para is null [read_detection]["},
        {"picture fails",
         R"({"getParams":["imageDisplay"]})",
         [](zarvo_mpp_ops &, zarvo_alarm_ops &) { g.ips_ret = -1; },
         0,
         -1,
         {},
         "zarvo_get_para_ips err [zarvo_get_para_info]["},
        {"picture slot missing",
         R"({"getParams":["imageDisplay"]})",
         [](zarvo_mpp_ops &m, zarvo_alarm_ops &) { m.get_image_display_para = nullptr; },
         0,
         -1,
         {},
         "get_image_display_para is null [zarvo_get_para_ips]["},
    };
    for (const Case &c : cases) {
        g = Host{};
        fill_detection();
        zarvo_mpp_ops mpp = full_mpp();
        zarvo_alarm_ops alarm{};
        alarm.get_detect_event_alarm_para = get_alarm;
        // This has to come after fill_detection and before the tables are registered, so that
        // neither overrides the fault it sets up.
        if (c.host != nullptr) c.host(mpp, alarm);
        zarvo_mpp_ops_register(&mpp);
        zarvo_alarm_ops_register(&alarm);
        std::string log;
        EXPECT_EQ(run(zarvo_get_para_info, c.params, &log), c.ret) << c.what;
        if (c.result == -9) {
            EXPECT_TRUE(sent.empty()) << c.what;
        } else {
            Json j = app_answer(1011, c.result);
            EXPECT_EQ(keys(params_of(j)), c.members) << c.what;
        }
        if (c.log != nullptr) {
            EXPECT_EQ(count_of(log, c.log), 1u) << c.what << "\n" << log;
        }
    }
}

TEST_F(StatusQuery, ParaGettersReturnTheFailingCode) {
    fill_detection();
    cJSON *out = nullptr;
    // The getter must pass the host's code on unchanged and leave the output pointer null.
    g.md_area_ret = 7;
    capture_stdout([&] { EXPECT_EQ(zarvo_get_para_md(&out, h), 7); });
    EXPECT_EQ(out, nullptr);
    zarvo_mpp_ops mpp = full_mpp();
    mpp.get_id_defense_time_para = nullptr;
    zarvo_mpp_ops_register(&mpp);
    // A missing slot gives -5, which differs from the host's own codes in these tests. The motion
    // getter still fails at this point, but the intrusion getter does not depend on it.
    capture_stdout([&] { EXPECT_EQ(zarvo_get_para_id(&out, h), -5); });
    EXPECT_EQ(out, nullptr);
    // A host count beyond the record is held to its 35 periods.
    g.cd_time.num = 1000;
    // All 35 periods share weekday 4, so they land in one timeDomain entry and its planList size
    // shows how many were read.
    for (period &p : g.cd_time.periods) p = period{{4, 1, 0, 0}, {4, 2, 0, 0}};
    // A fatal check, because out is only usable when the getter succeeded.
    ASSERT_EQ(zarvo_get_para_cd(&out, h), 0);
    Json cd(out);
    const cJSON *domain = member(cd.get(), "timeDomain");
    EXPECT_EQ(cJSON_GetArraySize(member(cJSON_GetArrayItem(domain, 0), "planList")), 35);
}

// ---- encoder settings ------------------------------------------------------

TEST_F(StatusQuery, EncoderEntries) {
    // The resolution and codec arrive as codes: 17 is answered as "1920x1080" and 7 as "640x480",
    // while codec 96 becomes codeType 1 and 265 becomes 2. The dataType is the stream number plus
    // one.
    g.venc[0] = venc_conf{17, 0, 25, 2048, {0, 0}, 96};
    g.venc[1] = venc_conf{7, 0, 15, 512, {0, 0}, 265};
    g.live = 0;
    g.cloud = 1;
    ASSERT_EQ(run(zarvo_get_venc_info, R"({"x":1})"), 0);
    Json j = app_answer(1015, 0);
    EXPECT_EQ(compact(params_of(j)),
              R"([{"resolution":"1920x1080","bitRate":2048,"frameRate":25,"codeType":1,"dataType":1,"dataUsed":1},)"
              R"({"resolution":"640x480","bitRate":512,"frameRate":15,"codeType":2,"dataType":2,"dataUsed":2}])");
}

TEST_F(StatusQuery, EncoderDataUsedAndFailures) {
    // The used values are sums: live adds 1 to the stream it runs on and cloud adds 2. With live
    // and cloud both on stream 0 the entries show 3 and 0; with live on 1 and cloud on 0 they show
    // 2 and 1.
    struct Case {
        const char *what;
        int live, cloud;
        bool live_slot, cloud_slot, conf_slot;
        int res0;
        int ret1;
        int used0, used1;
        int result;
        const char *res_text0;
    };
    // Stream numbers outside 0 and 1 mark neither entry. Without the two getters both default to
    // stream 0, although the fake holds 1 for each, which gives 3 and 0. A failure on either
    // stream sets the result to -1 but leaves the other entry intact.
    const Case cases[] = {
        {"both on stream 0", 0, 0, true, true, true, 16, 0, 3, 0, 0, "1280x720"},
        {"live 1, cloud 0", 1, 0, true, true, true, 16, 0, 2, 1, 0, "1280x720"},
        {"neither", 5, 5, true, true, true, 16, 0, 0, 0, 0, "1280x720"},
        {"no live or cloud slots count as stream 0", 1, 1, false, false, true, 16, 0, 3, 0, 0, "1280x720"},
        {"unknown resolution code", 0, 1, true, true, true, 2, 0, 1, 2, -1, ""},
        {"stream 1 fails", 0, 1, true, true, true, 16, 1, 1, 2, -1, "1280x720"},
        {"no conf slot", 0, 1, true, true, false, 16, 0, 1, 2, -1, ""},
    };
    for (const Case &c : cases) {
        g = Host{};
        g.venc[0] = venc_conf{c.res0, 0, 25, 2048, {0, 0}, 96};
        g.venc[1] = venc_conf{1, 0, 15, 512, {0, 0}, 265};
        g.venc_ret[1] = c.ret1;
        g.live = c.live;
        g.cloud = c.cloud;
        zarvo_mpp_ops mpp = full_mpp();
        if (!c.live_slot) mpp.get_live_resolution = nullptr;
        if (!c.cloud_slot) mpp.get_cloud_stream_type = nullptr;
        if (!c.conf_slot) mpp.get_venc_conf = nullptr;
        zarvo_mpp_ops_register(&mpp);
        std::string log;
        ASSERT_EQ(run(zarvo_get_venc_info, "", &log), 0) << c.what;
        Json j = app_answer(1015, c.result);
        const cJSON *entries = params_of(j);
        // Both entries are expected even when a stream could not be read, so a reader can rely on
        // positions 0 and 1.
        ASSERT_EQ(cJSON_GetArraySize(entries), 2) << c.what;
        const cJSON *e0 = cJSON_GetArrayItem(entries, 0);
        EXPECT_EQ(keys(e0), (Strings{"resolution", "bitRate", "frameRate", "codeType", "dataType", "dataUsed"}));
        EXPECT_STREQ(member(e0, "resolution")->valuestring, c.res_text0) << c.what;
        EXPECT_EQ(number(e0, "dataUsed"), c.used0) << c.what;
        EXPECT_EQ(number(cJSON_GetArrayItem(entries, 1), "dataUsed"), c.used1) << c.what;
        if (c.res0 == 2) {
            // Just one message is expected, because the resolution code of stream 1 is a known
            // one.
            EXPECT_EQ(count_of(log, "zarvo_resolution_to_string err [zarvo_get_venc_info]["), 1u);
        }
        if (!c.conf_slot) {
            // Built from the zeroed record.
            EXPECT_EQ(number(e0, "codeType"), -1) << c.what;
            EXPECT_EQ(number(e0, "bitRate"), 0) << c.what;
        }
    }
}

// Every handler survives a missing handle and queues nothing.
TEST_F(StatusQuery, NullHandleIsRefused) {
    // The params would satisfy the recording and parameter handlers, so their refusal can only
    // come from the missing handle.
    Json params = parse(R"({"startDateTime":1,"endDateTime":2,"getParams":["motionDetect"]})");
    for (auto handler :
         {zarvo_get_sd_info, zarvo_get_record_info, zarvo_get_osd, zarvo_get_para_info, zarvo_get_venc_info}) {
        EXPECT_EQ(handler(params.get(), nullptr), -1);
    }
    // Taken after the whole loop, so a single answer queued by any of the five handlers would fail
    // here.
    EXPECT_TRUE(take_sent().empty());
}

}  // namespace
