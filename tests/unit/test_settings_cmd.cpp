// The settings commands against a fake host that records every slot call:
// what reaches the host, in which order, and what the platform is answered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "command_fixture.h"
#include "zarvo/commands/settings_cmd.h"
#include "zarvo_records.h"

namespace {

using zarvo_cmd_test::Json;
using zarvo_cmd_test::number;
using zarvo_cmd_test::Sent;
using zarvo_test::capture_stdout;
using zarvo_test::count_of;
using Strings = std::vector<std::string>;

// What the fake host saw and answers; reset before every test.
struct Host {
    Strings calls;  // slot names in call order, with the int argument where there is one
    // Returned by the enable slots of all three detectors. The area and time results below are
    // shared in the same way, so a test picks the detector by the command it runs, not by the
    // field it sets.
    int enable_ret = 0;
    int area_ret = 0;
    int time_ret = 0;
    int alarm_ret = 0;
    // Only the set slot returns this. The get slot of the picture settings always reports 0.
    int ips_ret = 0;
    int osd_ret = 0;
    // The slots copy the struct they are handed into this and the following fields, so the checks
    // can read it after the command has returned, whatever became of the memory behind the
    // pointer.
    md_area_para md{};
    id_area_para id{};
    cd_area_para cd{};
    // Shared by the three time slots. The name pushed to calls tells which of them filled it.
    defense_time_para time{};
    detect_event_alarm_para alarm{};
    int alarm_event = 0;
    image_display_para ips_in{};   // what get_image_display_para hands out
    image_display_para ips_out{};  // what set_image_display_para received
    osd_info osd{};
    int live_set = -100;
    int live_report = 0;
    // When false, the get slot leaves the caller's integer untouched, which shows what value the
    // command had put there beforehand.
    bool live_report_writes = true;
};
// Global because the slots are plain function pointers without a context argument, so this is how
// they reach the test's data. The table tests assign a fresh Host before each case.
Host g;

int set_md_enable(int on) {
    g.calls.push_back("md_enable " + std::to_string(on));
    return g.enable_ret;
}
int set_id_enable(int on) {
    g.calls.push_back("id_enable " + std::to_string(on));
    return g.enable_ret;
}
int set_cd_enable(int on) {
    g.calls.push_back("cd_enable " + std::to_string(on));
    return g.enable_ret;
}
int set_md_area(md_area_para *p) {
    g.calls.push_back("md_area");
    g.md = *p;
    return g.area_ret;
}
int set_id_area(id_area_para *p) {
    g.calls.push_back("id_area");
    g.id = *p;
    return g.area_ret;
}
int set_cd_area(cd_area_para *p) {
    g.calls.push_back("cd_area");
    g.cd = *p;
    return g.area_ret;
}
// Common body of the three time slots below, which differ only in the name they record.
int set_time(const char *name, defense_time_para *t) {
    g.calls.push_back(name);
    g.time = *t;
    return g.time_ret;
}
int set_md_time(defense_time_para *t) { return set_time("md_time", t); }
int set_id_time(defense_time_para *t) { return set_time("id_time", t); }
int set_cd_time(defense_time_para *t) { return set_time("cd_time", t); }
int set_alarm(int event, detect_event_alarm_para *p) {
    g.calls.push_back("alarm");
    g.alarm_event = event;
    g.alarm = *p;
    return g.alarm_ret;
}
int get_ips(image_display_para *p) {
    g.calls.push_back("get_ips");
    *p = g.ips_in;
    return 0;
}
int set_ips(image_display_para *p) {
    g.calls.push_back("set_ips");
    g.ips_out = *p;
    return g.ips_ret;
}
int set_osd(osd_info *o) {
    g.calls.push_back("set_osd");
    g.osd = *o;
    return g.osd_ret;
}
void set_live(int code) {
    g.calls.push_back("set_live " + std::to_string(code));
    g.live_set = code;
}
// The call is recorded even when nothing is written, so a silent host can be told apart from a
// missing slot.
void get_live(int *code) {
    g.calls.push_back("get_live");
    if (g.live_report_writes) *code = g.live_report;
}

// Builds a table with the slots used here filled in and the rest null. It is returned by value, so
// a test can set single slots to null in its own copy and register that without touching later
// cases.
zarvo_mpp_ops full_mpp() {
    zarvo_mpp_ops m{};
    m.set_md_enable_para = set_md_enable;
    m.set_md_area_para = set_md_area;
    m.set_md_defense_time_para = set_md_time;
    m.set_id_enable_para = set_id_enable;
    m.set_id_area_para = set_id_area;
    m.set_id_defense_time_para = set_id_time;
    m.set_cd_enable_para = set_cd_enable;
    m.set_cd_area_para = set_cd_area;
    m.set_cd_defense_time_para = set_cd_time;
    m.get_image_display_para = get_ips;
    m.set_image_display_para = set_ips;
    m.set_osd = set_osd;
    m.set_live_resolution = set_live;
    m.get_live_resolution = get_live;
    return m;
}

// One plan on weekday 2, which the host should see as a single period from day 2, 8:30:00 to day
// 2, 17:05:00.
const char *kTimeDomain = R"([{"week":2,"planList":[{"startTime":"8:30","endTime":"17:05"}]}])";

std::string md_json(const std::string &extra = "") {
    return R"({"switch":1,"interval":10,"sensitivity":50,"alarmMediaType":1,"timeDomain":)" + std::string(kTimeDomain) +
           extra + "}";
}

// The text in areas is pasted straight after the time domain, so it must start with a comma or be
// empty.
std::string id_json(const std::string &areas) {
    return R"({"switch":1,"interval":4,"sensitivity":60,"timeDomain":)" + std::string(kTimeDomain) + areas + "}";
}

// The smaller rectangle is given with its corners swapped: begin (5,5) and end (1,1) must arrive
// as x 1, y 1, width 4, height 4. The larger one is already in order and arrives as 0, 0, 800,
// 600. The leading comma lets it follow other members.
const char *kMinMax = R"(,"minArea":{"beginX":5,"beginY":5,"endX":1,"endY":1},)"
                      R"("maxArea":{"beginX":0,"beginY":0,"endX":800,"endY":600})";

// Unlike the intrusion builder, this one always appends the minimum and maximum areas, so callers
// pass only lines and coordinates.
std::string cd_json(const std::string &lines) {
    return R"({"switch":1,"direction":2,"sensitivity":70,"timeDomain":)" + std::string(kTimeDomain) + lines + kMinMax +
           "}";
}

// Writes the full set of picture members, or all but the one named by skip, which is how the
// missing-member cases are made. The values differ enough for a mixed-up field to show, and
// daySatu is deliberately above 255.
std::string ips_json(const char *skip = nullptr) {
    const char *members[][2] = {
        {"switchType", "1"},
        {"beginTime", "\"6:30:15\""},
        {"endTime", "\"18:45:00\""},
        {"dayLum", "50"},
        {"dayHue", "-3"},
        {"daySatu", "300"},
        {"dayContrast", "4"},
        {"dayDenoise", "5"},
        {"dayAdjustSharpType", "6"},
        {"daySharp", "7"},
        {"nightLum", "8"},
        {"nightHue", "9"},
        {"nightSatu", "10"},
        {"nightContrast", "11"},
        {"nightDenoise", "12"},
        {"nightAdjustSharpType", "13"},
        {"nightSharp", "14"},
        {"useFlip", "1"},
        {"useMirror", "0"},
        {"useWdr", "1"},
        {"gammaParaGroup", "2"},
        {"blcMode", "3"},
    };
    std::string out = "{";
    for (auto &m : members) {
        if (skip != nullptr && std::strcmp(skip, m[0]) == 0) continue;
        // A comma is due once something follows the opening brace. Testing the length rather than
        // the loop index keeps the text valid when the first member is the skipped one.
        if (out.size() > 1) out += ",";
        out += std::string("\"") + m[0] + "\":" + m[1];
    }
    return out + "}";
}

class Settings : public zarvo_cmd_test::CommandFixture {
protected:
    // The base class prepares the handle first. The fake host is then reset and registered with
    // all slots, so a test that needs a gap in the table has to register again itself.
    void SetUp() override {
        CommandFixture::SetUp();
        g = Host{};
        register_host(full_mpp(), true);
        // Gives the handle recognisable request numbers. The session number 601 must come back in
        // the answer, which generic_result checks.
        h->cmd.msgSession = 601;
        h->cmd.msgSequence = 602;
        h->cmd.request = 1793;
        h->cmd.subRequest = 1011;
    }

    // Registers both tables at once. With alarm false the alarm table is still registered, but
    // with its slot null, so the command meets a missing slot and not a leftover from an earlier
    // case.
    static void register_host(zarvo_mpp_ops mpp, bool alarm) {
        zarvo_mpp_ops_register(&mpp);
        zarvo_alarm_ops a{};
        if (alarm) a.set_detect_event_alarm_para = set_alarm;
        zarvo_alarm_ops_register(&a);
    }

    // Runs a command that takes the parameters first and the handle second. An empty text stands
    // for a command without parameters and passes null. Whatever the command sent is moved into
    // sent, replacing the messages of the previous call, so answers must be checked before the
    // next run.
    int handler(int (*fn)(cJSON *, zarvo_handle *), const std::string &text, std::string *log = nullptr) {
        Json params(text.empty() ? nullptr : cJSON_Parse(text.c_str()));
        EXPECT_TRUE(text.empty() || params) << text;
        int ret = 0;
        std::string out = capture_stdout([&] { ret = fn(params.get(), h); });
        if (log != nullptr) *log = out;
        sent = take_sent();
        return ret;
    }

    // Counterpart for the parameter setters, which take the handle first. It does not touch sent,
    // as only their return value, their log and the host calls are checked, and it has no form for
    // null parameters.
    int setter(int (*fn)(zarvo_handle *, cJSON *), const std::string &text, std::string *log = nullptr) {
        Json params(cJSON_Parse(text.c_str()));
        EXPECT_TRUE(params) << text;
        int ret = 0;
        std::string out = capture_stdout([&] { ret = fn(h, params.get()); });
        if (log != nullptr) *log = out;
        return ret;
    }

    // "result" of the only answer, which must be the generic answer.
    int generic_result() {
        EXPECT_EQ(sent.size(), 1u);
        // Stops before indexing an empty vector. -999 matches none of the results expected by the
        // callers, so the comparison there fails too.
        if (sent.size() != 1) return -999;
        EXPECT_TRUE(sent[0].app);
        Json j = sent[0].json();
        const cJSON *c = cJSON_GetObjectItem(j.get(), "msgContent");
        EXPECT_EQ(number(j.get(), "msgSession"), 601);
        return static_cast<int>(number(c, "result"));
    }

    std::vector<Sent> sent;
};

// ---- detection and picture parameters --------------------------------------

TEST_F(Settings, MotionDetectionReachesTheHost) {
    std::string log;
    ASSERT_EQ(setter(zarvo_set_dev_para_md, md_json(), &log), 0) << log;
    // The order is part of the check: the detector is switched first, then the alarm is set, then
    // area, then time.
    EXPECT_EQ(g.calls, (Strings{"md_enable 1", "alarm", "md_area", "md_time"}));
    EXPECT_EQ(g.alarm_event, 1);
    EXPECT_EQ(g.alarm.interval, 10u);
    // The media type is translated on the way: 1 in the message becomes 2 at the host.
    EXPECT_EQ(g.alarm.media_type, 2u);
    EXPECT_EQ(g.md.sensitivity, 50);
    // The message carries no area at all, so the command itself supplies one rectangle covering
    // 1920 by 1080.
    EXPECT_EQ(g.md.area_num, 1);
    EXPECT_EQ(g.md.area.x, 0);
    EXPECT_EQ(g.md.area.y, 0);
    EXPECT_EQ(g.md.area.width, 1920);
    EXPECT_EQ(g.md.area.height, 1080);
    ASSERT_EQ(g.time.num, 1);
    const period &p = g.time.periods[0];
    // The weekday of the group becomes the day of both start and end, and the seconds, which the
    // plan text does not give, are 0.
    EXPECT_EQ(std::vector<int>({p.start.day, p.start.hour, p.start.minute, p.start.second}),
              std::vector<int>({2, 8, 30, 0}));
    EXPECT_EQ(std::vector<int>({p.end.day, p.end.hour, p.end.minute, p.end.second}), std::vector<int>({2, 17, 5, 0}));
}

TEST_F(Settings, MotionDetectionMediaTypes) {
    // Pairs of message value and host value. Only 1 turns into 2. The other values tried, even the
    // negative one, fall back to 1.
    const int cases[][2] = {{0, 1}, {1, 2}, {2, 1}, {-1, 1}};
    for (const auto &c : cases) {
        g = Host{};
        std::string text = R"({"switch":0,"interval":1,"sensitivity":2,"alarmMediaType":)" + std::to_string(c[0]) +
                           R"(,"timeDomain":[]})";
        ASSERT_EQ(setter(zarvo_set_dev_para_md, text), 0);
        EXPECT_EQ(g.alarm.media_type, static_cast<uint32_t>(c[1])) << c[0];
        // An empty time domain is valid and reaches the host as zero periods, whereas a missing
        // one is an error.
        EXPECT_EQ(g.time.num, 0);
    }
}

// Walks through the points where the motion command can stop. A missing enable or area slot ends
// it early with 0, a slot that returns -1 ends it with -1, and other non-zero results let it go
// on. The alarm slot is the exception, as neither its failure nor its absence stops the command.
TEST_F(Settings, MotionDetectionFailuresAndMissingSlots) {
    struct Case {
        const char *what;
        std::string params;
        // Prepares the host for one case, by clearing slots in the table or by setting results in
        // g. The lambdas capture nothing, so they convert to plain function pointers and reach the
        // host state through the global.
        void (*host)(zarvo_mpp_ops &, bool &alarm);
        int ret;
        // Calls expected up to the point where the command stops. They show that parameters are
        // read in stages: a missing interval is noticed after the detector was switched, and a bad
        // time domain only after the alarm was set as well. A failed command has therefore already
        // changed the host.
        Strings calls;
        const char *log;
    };
    const Case cases[] = {
        {"no switch", R"({"interval":1})", nullptr, -1, {}, "get motion detect switch err [get_number]["},
        {"no enable slot",
         md_json(),
         [](zarvo_mpp_ops &m, bool &) { m.set_md_enable_para = nullptr; },
         0,
         {},
         "set_md_enable_para is null [set_enable]["},
        {"enable fails",
         md_json(),
         [](zarvo_mpp_ops &, bool &) { g.enable_ret = -1; },
         -1,
         {"md_enable 1"},
         "set_md_enable_para err [set_enable]["},
        {"enable result 2 goes on",
         md_json(),
         [](zarvo_mpp_ops &, bool &) { g.enable_ret = 2; },
         0,
         {"md_enable 1", "alarm", "md_area", "md_time"},
         nullptr},
        {"no interval",
         R"({"switch":1,"sensitivity":2,"alarmMediaType":0,"timeDomain":[]})",
         nullptr,
         -1,
         {"md_enable 1"},
         "get motion detect interval err [get_number]["},
        {"no sensitivity",
         R"({"switch":1,"interval":2,"alarmMediaType":0,"timeDomain":[]})",
         nullptr,
         -1,
         {"md_enable 1"},
         "get motion detect sensitivity err [get_number]["},
        {"no media type",
         R"({"switch":1,"interval":2,"sensitivity":0,"timeDomain":[]})",
         nullptr,
         -1,
         {"md_enable 1"},
         "get motion detect alarmMediaType err [get_number]["},
        {"alarm fails and the command goes on",
         md_json(),
         [](zarvo_mpp_ops &, bool &) { g.alarm_ret = 3; },
         0,
         {"md_enable 1", "alarm", "md_area", "md_time"},
         "set_detect_event_alarm_para err [zarvo_set_dev_para_md]["},
        {"no alarm slot",
         md_json(),
         [](zarvo_mpp_ops &, bool &a) { a = false; },
         0,
         {"md_enable 1", "md_area", "md_time"},
         "set_detect_event_alarm_para is null [zarvo_set_dev_para_md]["},
        {"no time domain",
         R"({"switch":1,"interval":2,"sensitivity":0,"alarmMediaType":0})",
         nullptr,
         -1,
         {"md_enable 1", "alarm"},
         "get motion detect timeDomain err [get_member]["},
        {"time domain does not parse",
         R"({"switch":1,"interval":2,"sensitivity":0,"alarmMediaType":0,)"
         R"("timeDomain":[{"week":1}]})",
         nullptr,
         -1,
         {"md_enable 1", "alarm"},
         "zarvo_get_time_domain err [get_time_domain]["},
        {"no area slot",
         md_json(),
         [](zarvo_mpp_ops &m, bool &) { m.set_md_area_para = nullptr; },
         0,
         {"md_enable 1", "alarm"},
         "set_md_area_para is null [set_area_and_time]["},
        {"area fails",
         md_json(),
         [](zarvo_mpp_ops &, bool &) { g.area_ret = -1; },
         -1,
         {"md_enable 1", "alarm", "md_area"},
         "set_md_area_para err [set_area_and_time]["},
        {"area result 4 is the result without a time slot",
         md_json(),
         [](zarvo_mpp_ops &m, bool &) {
             // Without a time slot the last result is that of the area slot, so the command
             // returns 4. With a time slot the time result would win, as the case with 6 shows.
             g.area_ret = 4;
             m.set_md_defense_time_para = nullptr;
         },
         4,
         {"md_enable 1", "alarm", "md_area"},
         "set_md_defense_time_para is null [set_area_and_time]["},
        {"time fails",
         md_json(),
         [](zarvo_mpp_ops &, bool &) { g.time_ret = -1; },
         -1,
         {"md_enable 1", "alarm", "md_area", "md_time"},
         "set_md_defense_time_para err [set_area_and_time]["},
        {"time result 6 is the result",
         md_json(),
         [](zarvo_mpp_ops &, bool &) { g.time_ret = 6; },
         6,
         {"md_enable 1", "alarm", "md_area", "md_time"},
         nullptr},
    };
    for (const Case &c : cases) {
        // The reset has to come before the case's host function, since that function may set
        // results in g which a later reset would wipe out.
        g = Host{};
        zarvo_mpp_ops mpp = full_mpp();
        bool alarm = true;
        if (c.host != nullptr) c.host(mpp, alarm);
        // Registration comes last because the host function edits the local table and the alarm
        // flag, and only what is registered here is seen by the command.
        register_host(mpp, alarm);
        std::string log;
        EXPECT_EQ(setter(zarvo_set_dev_para_md, c.params, &log), c.ret) << c.what;
        EXPECT_EQ(g.calls, c.calls) << c.what;
        if (c.log != nullptr) {
            // Exactly one match is wanted, so a message that is logged twice on the way out fails
            // the case as well.
            EXPECT_EQ(count_of(log, c.log), 1u) << c.what << "\n" << log;
        }
    }
}

// Too many plans are cut here rather than refused: of 36 plans the first 35 reach the host, the
// command returns 0 and the log carries one message. This differs from the cloud plan parsers,
// where a full array is a failure.
TEST_F(Settings, TimeDomainOfThirtySixPlansKeepsThirtyFive) {
    std::string plans;
    for (int i = 0; i < 36; ++i) plans += std::string(i ? "," : "") + R"({"startTime":"1:00","endTime":"2:00"})";
    std::string text = R"({"switch":1,"interval":1,"sensitivity":1,"alarmMediaType":0,"timeDomain":[{"week":6,)"
                       R"("planList":[)" +
                       plans + "]}]}";
    std::string log;
    ASSERT_EQ(setter(zarvo_set_dev_para_md, text, &log), 0);
    EXPECT_EQ(g.time.num, 35);
    EXPECT_EQ(count_of(log, "num is bigger than array ["), 1u);
    // The time slot being the last call shows that the message did not end the command.
    EXPECT_EQ(g.calls.back(), "md_time");
}

TEST_F(Settings, IntrusionAreas) {
    struct Case {
        const char *what;
        std::string params;
        int ret;
        // -1 marks a case that fails while the parameters are read. The area slot is never reached
        // then, and the rectangles and flags of that case are not compared.
        int detect_num;
        // Expected as x, y, width and height, while the message gives two corners. In the first
        // case begin (300,50) and end (100,80) become x 100, y 50, width 200, height 30: the
        // smaller coordinate is the origin and the distance is the size, for each axis on its own.
        rectangle detect, min, max;
        int flags;
        const char *log;
    };
    // An empty detectArea is accepted and the size limits are then not read, so that case may
    // leave them out. As soon as one area is present, minArea and maxArea are both required and
    // must be complete.
    const Case cases[] = {
        {"one area, normalised",
         id_json(R"(,"detectArea":[{"beginX":300,"beginY":50,"endX":100,"endY":80}])" + std::string(kMinMax)),
         0,
         1,
         {100, 50, 200, 30},
         {1, 1, 4, 4},
         {0, 0, 800, 600},
         1,
         nullptr},
        {"two areas use the first",
         id_json(
             R"(,"detectArea":[{"beginX":1,"beginY":2,"endX":3,"endY":4},{"beginX":9,"beginY":9,"endX":9,"endY":9}])" +
             std::string(kMinMax)),
         0,
         1,
         {1, 2, 2, 2},
         {1, 1, 4, 4},
         {0, 0, 800, 600},
         1,
         "too many detect area [first_of]["},
        {"no area leaves min and max unread", id_json(R"(,"detectArea":[])"), 0, 0, {}, {}, {}, 0, nullptr},
        {"no detectArea", id_json(""), -1, -1, {}, {}, {}, 0, "get id detectArea err [get_member]["},
        {"area incomplete",
         id_json(R"(,"detectArea":[{"beginX":1}])" + std::string(kMinMax)),
         -1,
         -1,
         {},
         {},
         {},
         0,
         "zarvo_get_area err [get_rectangle]["},
        {"no minArea",
         id_json(R"(,"detectArea":[{"beginX":1,"beginY":2,"endX":3,"endY":4}],"maxArea":{})"),
         -1,
         -1,
         {},
         {},
         {},
         0,
         "get id minArea err [get_member]["},
        {"maxArea incomplete",
         id_json(R"(,"detectArea":[{"beginX":1,"beginY":2,"endX":3,"endY":4}],"minArea":{"beginX":1,"beginY":2,)"
                 R"("endX":3,"endY":4},"maxArea":{"beginX":1})"),
         -1,
         -1,
         {},
         {},
         {},
         0,
         "zarvo_get_area err [get_rectangle]["},
    };
    for (const Case &c : cases) {
        g = Host{};
        std::string log;
        EXPECT_EQ(setter(zarvo_set_dev_para_id, c.params, &log), c.ret) << c.what << "\n" << log;
        if (c.log != nullptr) {
            EXPECT_EQ(count_of(log, c.log), 1u) << c.what << "\n" << log;
        }
        if (c.detect_num < 0) {
            // The switch was already sent to the host before the bad area was found, so one call
            // remains even in the failing cases.
            EXPECT_EQ(g.calls, (Strings{"id_enable 1"})) << c.what;
            continue;
        }
        EXPECT_EQ(g.calls, (Strings{"id_enable 1", "id_area", "id_time"})) << c.what;
        EXPECT_EQ(g.id.sensitivity, 60);
        // Intrusion detection has no alarm call, so its interval travels inside the area struct.
        EXPECT_EQ(g.id.interval, 4);
        EXPECT_EQ(g.id.detect_area_num, c.detect_num) << c.what;
        // The flags are expected to agree with each other: 1 when an area was given, 0 when the
        // list was empty.
        for (int f : g.id.flags) EXPECT_EQ(f, c.flags) << c.what;
        // Lines up the three rectangles with their expected values so one loop compares them. The
        // index in the failure text follows this order: 0 detect, 1 minimum, 2 maximum.
        const rectangle *got[] = {&g.id.detect_area, &g.id.min_area, &g.id.max_area};
        const rectangle *want[] = {&c.detect, &c.min, &c.max};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(std::vector<int>({got[i]->x, got[i]->y, got[i]->width, got[i]->height}),
                      std::vector<int>({want[i]->x, want[i]->y, want[i]->width, want[i]->height}))
                << c.what << " area " << i;
        }
        EXPECT_EQ(g.time.num, 1);
    }
}

TEST_F(Settings, IntrusionSlots) {
    // The empty area list keeps the parameters valid without size limits, so a failure in the
    // table below can only come from the host.
    const std::string ok = id_json(R"(,"detectArea":[])");
    struct Case {
        const char *what;
        void (*host)(zarvo_mpp_ops &);
        int ret;
        Strings calls;
        const char *log;
    };
    // Same rules as for motion detection: a missing slot ends the command with the result so far,
    // which is 0 in these cases, and -1 from a slot ends it with -1.
    const Case cases[] = {
        {"no enable slot",
         [](zarvo_mpp_ops &m) { m.set_id_enable_para = nullptr; },
         0,
         {},
         "set_id_enable_para is null ["},
        {"enable fails", [](zarvo_mpp_ops &) { g.enable_ret = -1; }, -1, {"id_enable 1"}, "set_id_enable_para err ["},
        {"no area slot",
         [](zarvo_mpp_ops &m) { m.set_id_area_para = nullptr; },
         0,
         {"id_enable 1"},
         "set_id_area_para is null ["},
        {"area fails",
         [](zarvo_mpp_ops &) { g.area_ret = -1; },
         -1,
         {"id_enable 1", "id_area"},
         "set_id_area_para err ["},
        {"no time slot",
         [](zarvo_mpp_ops &m) { m.set_id_defense_time_para = nullptr; },
         0,
         {"id_enable 1", "id_area"},
         "set_id_defense_time_para is null ["},
        {"time fails",
         [](zarvo_mpp_ops &) { g.time_ret = -1; },
         -1,
         {"id_enable 1", "id_area", "id_time"},
         "set_id_defense_time_para err ["},
    };
    for (const Case &c : cases) {
        g = Host{};
        zarvo_mpp_ops mpp = full_mpp();
        // Called without a null check, as each case in this table supplies a host function.
        c.host(mpp);
        register_host(mpp, true);
        std::string log;
        EXPECT_EQ(setter(zarvo_set_dev_para_id, ok, &log), c.ret) << c.what;
        EXPECT_EQ(g.calls, c.calls) << c.what;  // intrusion never calls the alarm table
        EXPECT_EQ(count_of(log, c.log), 1u) << c.what << "\n" << log;
    }
}

TEST_F(Settings, CrossLineLinesAndCoordinates) {
    struct Case {
        const char *what;
        std::string params;
        int ret;
        // -1 in line_num marks a case that stops before the area slot, in the same way as
        // detect_num in the intrusion table.
        int line_num, coordinate_num;
        std::vector<int> points;  // line begin, end, a, b
        const char *log;
    };
    // Lines and coordinate pairs keep their order: begin (9,8) and end (1,2) arrive unchanged,
    // where a rectangle would have its corners sorted. With two entries only the first is read, so
    // an empty object in second place does no harm and merely causes the message about too many.
    const Case cases[] = {
        {"line and pair, not normalised",
         cd_json(
             R"(,"detectLine":[{"beginX":9,"beginY":8,"endX":1,"endY":2}],"coordinateAB":[{"ax":3,"ay":4,"bx":5,"by":6}])"),
         0,
         1,
         1,
         {9, 8, 1, 2, 3, 4, 5, 6},
         nullptr},
        {"two lines",
         cd_json(R"(,"detectLine":[{"beginX":1,"beginY":1,"endX":2,"endY":2},{}],"coordinateAB":[])"),
         0,
         1,
         0,
         {1, 1, 2, 2, 0, 0, 0, 0},
         "too many detect area [first_of]["},
        {"two pairs",
         cd_json(R"(,"detectLine":[],"coordinateAB":[{"ax":1,"ay":2,"bx":3,"by":4},{}])"),
         0,
         0,
         1,
         {0, 0, 0, 0, 1, 2, 3, 4},
         "too many coordinate [first_of]["},
        {"no detectLine", cd_json(R"(,"coordinateAB":[])"), -1, -1, -1, {}, "get cd detectLine err [get_member]["},
        {"no coordinateAB", cd_json(R"(,"detectLine":[])"), -1, -1, -1, {}, "get cd coordinateAB err [get_member]["},
        {"pair incomplete",
         cd_json(R"(,"detectLine":[],"coordinateAB":[{"ax":1}])"),
         -1,
         -1,
         -1,
         {},
         "zarvo_get_area err [zarvo_set_dev_para_cd]["},
        {"line incomplete",
         cd_json(R"(,"detectLine":[{"beginX":1}],"coordinateAB":[])"),
         -1,
         -1,
         -1,
         {},
         "zarvo_get_area err [zarvo_set_dev_para_cd]["},
        {"no direction", R"({"switch":1,"sensitivity":1})", -1, -1, -1, {}, "get cd direction err [get_number]["},
    };
    for (const Case &c : cases) {
        g = Host{};
        std::string log;
        EXPECT_EQ(setter(zarvo_set_dev_para_cd, c.params, &log), c.ret) << c.what << "\n" << log;
        if (c.log != nullptr) {
            EXPECT_EQ(count_of(log, c.log), 1u) << c.what << "\n" << log;
        }
        if (c.line_num < 0) {
            // Even a missing direction is found only after the detector has been switched, so the
            // enable call is always there.
            EXPECT_EQ(g.calls, (Strings{"cd_enable 1"})) << c.what;
            continue;
        }
        EXPECT_EQ(g.calls, (Strings{"cd_enable 1", "cd_area", "cd_time"})) << c.what;
        const cd_area_para &a = g.cd;
        EXPECT_EQ(a.sensitivity, 70);
        EXPECT_EQ(a.direction, 2);
        EXPECT_EQ(a.line_num, c.line_num) << c.what;
        EXPECT_EQ(a.coordinate_num, c.coordinate_num) << c.what;
        // The two size limits count as present whether or not a line was given. Intrusion
        // detection differs, as it skips them when its area list is empty.
        EXPECT_EQ(a.min_area_num, 1);
        EXPECT_EQ(a.max_area_num, 1);
        EXPECT_EQ(std::vector<int>({a.line_begin.x, a.line_begin.y, a.line_end.x, a.line_end.y, a.point_a.x,
                                    a.point_a.y, a.point_b.x, a.point_b.y}),
                  c.points)
            << c.what;
        // The size limits are sorted into origin and size even though the line is not.
        EXPECT_EQ(std::vector<int>({a.min_area.x, a.min_area.y, a.min_area.width, a.min_area.height}),
                  std::vector<int>({1, 1, 4, 4}));
        EXPECT_EQ(std::vector<int>({a.max_area.x, a.max_area.y, a.max_area.width, a.max_area.height}),
                  std::vector<int>({0, 0, 800, 600}));
    }
}

TEST_F(Settings, CrossLineSlots) {
    const std::string ok = cd_json(R"(,"detectLine":[],"coordinateAB":[])");
    zarvo_mpp_ops mpp = full_mpp();
    // Without the area slot the command stops with 0 right after the switch, and the time slot is
    // not called although it is there.
    mpp.set_cd_area_para = nullptr;
    register_host(mpp, true);
    std::string log;
    EXPECT_EQ(setter(zarvo_set_dev_para_cd, ok, &log), 0);
    EXPECT_EQ(g.calls, (Strings{"cd_enable 1"}));
    EXPECT_EQ(count_of(log, "set_cd_area_para is null ["), 1u);

    g = Host{};
    mpp = full_mpp();
    mpp.set_cd_defense_time_para = nullptr;
    register_host(mpp, true);
    // Has to follow the reset above. With no time slot to replace it, the area result 9 is what
    // the command returns.
    g.area_ret = 9;
    EXPECT_EQ(setter(zarvo_set_dev_para_cd, ok, &log), 9);
    EXPECT_EQ(count_of(log, "set_cd_defense_time_para is null ["), 1u);
    g = Host{};
    register_host(full_mpp(), true);
    // The area slot is back and returns 0, so the -1 can only come from the time slot.
    g.time_ret = -1;
    EXPECT_EQ(setter(zarvo_set_dev_para_cd, ok, &log), -1);
    EXPECT_EQ(count_of(log, "set_cd_defense_time_para err ["), 1u);
}

TEST_F(Settings, PictureSettings) {
    std::string log;
    ASSERT_EQ(setter(zarvo_set_dev_para_ips, ips_json(), &log), 0) << log;
    EXPECT_EQ(g.calls, (Strings{"set_ips"}));
    const image_display_para &p = g.ips_out;
    EXPECT_EQ(p.switchType, 1);
    // The picture times carry no weekday, so the day is 0, but unlike plan times they do have
    // seconds.
    EXPECT_EQ(std::vector<int>({p.begin.day, p.begin.hour, p.begin.minute, p.begin.second}),
              std::vector<int>({0, 6, 30, 15}));
    EXPECT_EQ(std::vector<int>({p.end.hour, p.end.minute, p.end.second}), std::vector<int>({18, 45, 0}));
    // Checks signed and oversized values together: -3 arrives as it is, while 300 arrives as 300 -
    // 256 = 44.
    EXPECT_EQ(std::vector<int>(
                  {p.dayLum, p.dayHue, p.daySatu, p.dayContrast, p.dayDenoise, p.dayAdjustSharpType, p.daySharp}),
              std::vector<int>({50, -3, 44, 4, 5, 6, 7}));  // 300 keeps its low 8 bits
    EXPECT_EQ(std::vector<int>({p.nightLum, p.nightHue, p.nightSatu, p.nightContrast, p.nightDenoise,
                                p.nightAdjustSharpType, p.nightSharp}),
              std::vector<int>({8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(std::vector<int>({p.useFlip, p.useMirror, p.useWdr, p.gammaParaGroup, p.blcMode}),
              std::vector<int>({1, 0, 1, 2, 3}));
    EXPECT_EQ(p.day_reserved, 0);
    EXPECT_EQ(p.night_reserved, 0);

    // A sample of members from the start, middle and end of the list, two of them numbers that
    // follow a time text.
    for (const char *skip : {"switchType", "beginTime", "dayHue", "nightSharp", "blcMode"}) {
        g = Host{};
        EXPECT_EQ(setter(zarvo_set_dev_para_ips, ips_json(skip), &log), -1) << skip;
        EXPECT_EQ(count_of(log, std::string("get ") + skip + " err ["), 1u) << skip << "\n" << log;
        // The picture command reads its parameters in full before it calls the host, so a missing
        // member leaves the host unchanged. The detector commands do not give this guarantee.
        EXPECT_TRUE(g.calls.empty());
    }
    // The last pass of the loop left a fresh host, so this is the only result that differs from 0.
    g.ips_ret = -1;
    EXPECT_EQ(setter(zarvo_set_dev_para_ips, ips_json(), &log), -1);
    EXPECT_EQ(count_of(log, "set_image_display_para err [zarvo_set_dev_para_ips]["), 1u);
    zarvo_mpp_ops mpp = full_mpp();
    mpp.set_image_display_para = nullptr;
    register_host(mpp, true);
    // The host result is still -1 from above, but with the slot gone nothing returns it and the
    // command ends with 0.
    EXPECT_EQ(setter(zarvo_set_dev_para_ips, ips_json(), &log), 0);
    EXPECT_EQ(count_of(log, "set_image_display_para is null [zarvo_set_dev_para_ips]["), 1u);
}

TEST_F(Settings, DevParaAnswersForTheGroupsPresent) {
    struct Case {
        const char *what;
        std::string params;
        int result;
        Strings first_calls;  // the first call of each group that ran
        const char *log;
    };
    // These are members without surrounding braces, so the cases can join them into one object in
    // the order they like.
    const std::string md = R"("motionDetect":)" + md_json();
    const std::string ips = R"("imageDisplay":)" + ips_json();
    // The groups run in a fixed order, not in message order: the second case names the picture
    // first, yet motion detection is called first. A message without a known group is answered
    // with -1, and so is one where any group fails, though the remaining groups still run.
    const Case cases[] = {
        {"motion only", "{" + md + "}", 0, {"md_enable 1"}, nullptr},
        {"motion and picture", "{" + ips + "," + md + "}", 0, {"md_enable 1", "set_ips"}, nullptr},
        {"only netWork4g", R"({"netWork4g":{"switch":1}})", -1, {}, nullptr},
        {"empty", "{}", -1, {}, nullptr},
        {"no params", "", -1, {}, nullptr},
        {"group not an object", R"({"motionDetect":[1]})", -1, {}, nullptr},
        {"failing group does not stop the others",
         "{" + md + R"(,"intrusionDetection":{"switch":1},"crossBorderDetection":{},)" + ips + "}",
         -1,
         {"md_enable 1", "id_enable 1", "set_ips"},
         "zarvo_set_dev_para_cd err [zarvo_set_dev_para]["},
        {"picture failure is named",
         R"({"imageDisplay":{}})",
         -1,
         {},
         "zarvo_set_dev_para_image_display err [zarvo_set_dev_para]["},
    };
    for (const Case &c : cases) {
        g = Host{};
        std::string log;
        // The handler itself returns 0 even when the answer says -1. Failure is reported to the
        // platform only through the result in the message.
        EXPECT_EQ(handler(zarvo_set_dev_para, c.params, &log), 0) << c.what;
        EXPECT_EQ(generic_result(), c.result) << c.what;
        Strings firsts;
        for (const std::string &call : g.calls) {
            // Keeps one call per group. The detectors begin with their enable slot, and the
            // picture group, which has none, is represented by its only call. A group that fails
            // before calling the host leaves no trace here, as the empty crossBorderDetection
            // does.
            if (call.find("enable") != std::string::npos || call == "set_ips") firsts.push_back(call);
        }
        EXPECT_EQ(firsts, c.first_calls) << c.what;
        if (c.log != nullptr) {
            EXPECT_EQ(count_of(log, c.log), 1u) << c.what << "\n" << log;
        }
    }
}

// ---- on-screen display -----------------------------------------------------

TEST_F(Settings, OsdTitleLimits) {
    struct Case {
        size_t title_len;
        int ret;
        int result;
        size_t kept;
    };
    // Two limits show up. Up to 63 bytes are kept whole, 64 to 127 are accepted but cut to 63, and
    // from 128 on the title is refused with nothing sent to the host.
    const Case cases[] = {
        {0, 0, 0, 0},    {5, 0, 0, 5},     {63, 0, 0, 63},   {64, 0, 0, 63},
        {127, 0, 0, 63}, {128, -1, -1, 0}, {511, -1, -1, 0}, {512, -1, -1, 0},
    };
    for (const Case &c : cases) {
        g = Host{};
        std::string title(c.title_len, 'a');
        std::string text = R"({"title":")" + title + R"(","titleLocation":1,"titleShowStatus":1,"timeShowStatus":0})";
        std::string log;
        EXPECT_EQ(handler(zarvo_set_osd, text, &log), c.ret) << c.title_len;
        EXPECT_EQ(generic_result(), c.result) << c.title_len;
        if (c.ret != 0) {
            EXPECT_TRUE(g.calls.empty()) << c.title_len;
            // The message about the length is expected for 128 and 511 bytes. At 512 only the
            // refusal itself is checked.
            if (c.title_len < 512) {
                EXPECT_EQ(count_of(log, "Osd title too long! [zarvo_set_osd]["), 1u) << log;
            }
            continue;
        }
        EXPECT_EQ(std::string(g.osd.title), title.substr(0, c.kept));
        // The length handed to the host includes the terminating zero: 5 characters give 6, an
        // empty title gives 1, and a cut title gives 64.
        EXPECT_EQ(g.osd.title_len, static_cast<int>(c.kept + 1));
    }
}

// A title longer than the host's field is cut before a character that would
// not fit whole, so the host (and the next query answer) never holds half a
// UTF-8 sequence.
TEST_F(Settings, OsdTitleCutKeepsWholeCharacters) {
    const std::string e_acute = "\xC3\xA9";  // 2 bytes
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // 4 bytes
    struct Case {
        std::string title;
        std::string kept;
    };
    // Repeats a string, as the std::string constructor can only repeat a single char.
    auto times = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // The room is 63 bytes. 62 letters and a 2-byte character need 64, so the character goes and
    // 62 bytes stay. 21 characters of 3 bytes fill the 63 exactly, and a 22nd is dropped whole.
    // With 4-byte characters 15 fit, because 16 would need 64, and 3 bytes stay unused.
    const Case cases[] = {
        {std::string(62, 'a') + e_acute, std::string(62, 'a')},
        {std::string(61, 'a') + e_acute + "b", std::string(61, 'a') + e_acute},
        {std::string(61, 'a') + euro, std::string(61, 'a')},
        {std::string(62, 'a') + euro, std::string(62, 'a')},
        {times(euro, 21), times(euro, 21)},
        {times(euro, 22), times(euro, 21)},
        {std::string(60, 'a') + clef, std::string(60, 'a')},
        {std::string(59, 'a') + clef + "z", std::string(59, 'a') + clef},
        {times(clef, 20), times(clef, 15)},
        // Not UTF-8 at the cut: the plain byte cut.
        {std::string(63, 'a') + "\x80\x80\x80\x80", std::string(63, 'a')},
        {std::string(59, 'a') + std::string(8, '\x80'), std::string(59, 'a') + std::string(4, '\x80')},
    };
    for (const Case &c : cases) {
        g = Host{};
        std::string text =
            R"({"title":")" + c.title + R"(","titleLocation":1,"titleShowStatus":1,"timeShowStatus":0})";
        ASSERT_EQ(handler(zarvo_set_osd, text), 0) << c.title.size();
        EXPECT_EQ(generic_result(), 0);
        EXPECT_EQ(std::string(g.osd.title), c.kept) << c.title.size();
        // The length must follow the shortened text, not the 63-byte limit, so 62 kept bytes are
        // reported as 63.
        EXPECT_EQ(g.osd.title_len, static_cast<int>(c.kept.size() + 1)) << c.title.size();
    }
}

TEST_F(Settings, OsdMembers) {
    struct Case {
        const char *what;
        const char *params;
        int ret;
        int result;
        std::vector<int> values;  // titleShowStatus, titleLocation, timeShowStatus, transparency, fontSize, r, g, b
    };
    // The title, its location and the two show flags are required, and leaving one out is refused
    // before the host is called. The rest is optional and arrives as -1 when absent. A colour is
    // read part by part, so "1,2" gives 1, 2 and -1, and a colour that is not a text counts as
    // absent.
    const Case cases[] = {
        {"all given",
         R"({"title":"t","titleLocation":2,"titleShowStatus":1,"timeShowStatus":1,"transparency":30,)"
         R"("fontSize":16,"fontColor":"255,128,0"})",
         0,
         0,
         {1, 2, 1, 30, 16, 255, 128, 0}},
        {"optionals absent",
         R"({"title":"t","titleLocation":2,"titleShowStatus":1,"timeShowStatus":0})",
         0,
         0,
         {1, 2, 0, -1, -1, -1, -1, -1}},
        {"colour cut short",
         R"({"title":"t","titleLocation":0,"titleShowStatus":0,"timeShowStatus":0,)"
         R"("fontColor":"1,2"})",
         0,
         0,
         {0, 0, 0, -1, -1, 1, 2, -1}},
        {"colour as a number",
         R"({"title":"t","titleLocation":0,"titleShowStatus":0,"timeShowStatus":0,)"
         R"("fontColor":7})",
         0,
         0,
         {0, 0, 0, -1, -1, -1, -1, -1}},
        {"no title", R"({"titleLocation":0,"titleShowStatus":0,"timeShowStatus":0})", -1, -1, {}},
        {"no titleLocation", R"({"title":"t","titleShowStatus":0,"timeShowStatus":0})", -1, -1, {}},
        {"no titleShowStatus", R"({"title":"t","titleLocation":0,"timeShowStatus":0})", -1, -1, {}},
        {"no timeShowStatus", R"({"title":"t","titleLocation":0,"titleShowStatus":0})", -1, -1, {}},
    };
    for (const Case &c : cases) {
        g = Host{};
        std::string log;
        EXPECT_EQ(handler(zarvo_set_osd, c.params, &log), c.ret) << c.what;
        EXPECT_EQ(generic_result(), c.result) << c.what;
        if (c.ret != 0) {
            // The default struct in g would look like valid zeros, so the empty call list is what
            // proves that the host was not reached.
            EXPECT_TRUE(g.calls.empty()) << c.what;
            continue;
        }
        const osd_info &o = g.osd;
        EXPECT_EQ(std::vector<int>({o.titleShowStatus, o.titleLocation, o.timeShowStatus, o.transparency, o.fontSize,
                                    o.fontColor[0], o.fontColor[1], o.fontColor[2]}),
                  c.values)
            << c.what;
    }
}

TEST_F(Settings, OsdHostResults) {
    const char *text = R"({"title":"t","titleLocation":2,"titleShowStatus":1,"timeShowStatus":0})";
    // Pairs of host result and answered result. A non-zero result is answered as -1 whatever its
    // value, so the host's 3 does not reach the platform.
    const int host_results[][2] = {{0, 0}, {-1, -1}, {3, -1}};
    for (const auto &r : host_results) {
        g = Host{};
        g.osd_ret = r[0];
        EXPECT_EQ(handler(zarvo_set_osd, text), 0);
        EXPECT_EQ(generic_result(), r[1]) << r[0];
    }
    zarvo_mpp_ops mpp = full_mpp();
    mpp.set_osd = nullptr;
    register_host(mpp, true);
    std::string log;
    EXPECT_EQ(handler(zarvo_set_osd, text, &log), 0);
    // A missing slot has its own answer, -5, which keeps it apart from a host that failed. The
    // handler still returns 0.
    EXPECT_EQ(generic_result(), -5);
    EXPECT_EQ(count_of(log, "no osd set function [zarvo_set_osd]["), 1u);
}

// ---- rotation and live resolution ------------------------------------------

TEST_F(Settings, RotationTogglesFlipAndMirror) {
    // The flip and mirror flags start out different, so that toggling both can be told from
    // setting both to the same value. The other two fields hold values that must not turn up in
    // what is written back.
    g.ips_in.switchType = 4;
    g.ips_in.useFlip = 0;
    g.ips_in.useMirror = 1;
    g.ips_in.dayLum = 50;
    ASSERT_EQ(handler(zarvo_msg_set_rotation, R"({"value":180})"), 0);
    // Rotation sends no answer at all, neither on success here nor in the failing cases below.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(g.calls, (Strings{"get_ips", "set_ips"}));
    image_display_para want;
    // Only the two toggled flags carry a value. The remaining bytes must be 0xFF, so the command
    // may not send back the picture settings it has just read. Filling the struct with memset also
    // fixes any padding, which the memcmp below compares too.
    std::memset(&want, 0xFF, sizeof(want));
    want.useFlip = 1;
    want.useMirror = 0;
    EXPECT_EQ(std::memcmp(&g.ips_out, &want, sizeof(want)), 0);

    struct Case {
        const char *what;
        const char *params;
        void (*host)(zarvo_mpp_ops &);
        int ret;
        Strings calls;
        const char *log;
    };
    // A value of 90 succeeds without touching the host. For 180 the current settings are read
    // first, so a missing set slot is only noticed after the get call.
    const Case cases[] = {
        {"90 changes nothing", R"({"value":90})", nullptr, 0, {}, nullptr},
        {"no value", R"({"angle":180})", nullptr, -1, {}, nullptr},
        {"value as text", R"({"value":"180"})", nullptr, -1, {}, nullptr},
        {"no get slot",
         R"({"value":180})",
         [](zarvo_mpp_ops &m) { m.get_image_display_para = nullptr; },
         -1,
         {},
         "no get_image_display_para function [zarvo_msg_set_rotation]["},
        {"no set slot",
         R"({"value":180})",
         [](zarvo_mpp_ops &m) { m.set_image_display_para = nullptr; },
         -1,
         {"get_ips"},
         "no set_image_display_para function [zarvo_msg_set_rotation]["},
        {"host set result is not looked at",
         R"({"value":180})",
         [](zarvo_mpp_ops &) { g.ips_ret = -1; },
         0,
         {"get_ips", "set_ips"},
         nullptr},
    };
    for (const Case &c : cases) {
        g = Host{};
        zarvo_mpp_ops mpp = full_mpp();
        if (c.host != nullptr) c.host(mpp);
        register_host(mpp, true);
        std::string log;
        EXPECT_EQ(handler(zarvo_msg_set_rotation, c.params, &log), c.ret) << c.what;
        EXPECT_EQ(g.calls, c.calls) << c.what;
        // Holds for the successful cases as well as for the failing ones.
        EXPECT_TRUE(sent.empty()) << c.what;
        if (c.log != nullptr) {
            EXPECT_EQ(count_of(log, c.log), 1u) << c.what << "\n" << log;
        }
    }
}

TEST_F(Settings, LiveResolution) {
    struct Case {
        const char *what;
        const char *params;
        void (*host)(zarvo_mpp_ops &);
        // The code the fake get slot reports. It is unrelated to the value in the message, so a
        // case can let the host disagree with what was just set.
        int report;
        bool report_writes;
        int ret;
        Strings calls;
        const char *notice;  // null: nothing sent
        const char *log;
    };
    // The numbers run in opposite directions: message value 0 sets host code 1, which is announced
    // as 1280x720, while 1 and 2 both set host code 0, announced as 1920x1080. The message value
    // is only checked when there is a set slot, which is why 3 is refused but 9 passes once that
    // slot is missing.
    const Case cases[] = {
        {"value 0 sets host 1", R"({"value":0})", nullptr, 1, true, 0, {"set_live 1", "get_live"}, "1280x720", nullptr},
        {"value 1 sets host 0",
         R"({"value":1})",
         nullptr,
         0,
         true,
         0,
         {"set_live 0", "get_live"},
         "1920x1080",
         nullptr},
        {"value 2 sets host 0",
         R"({"value":2})",
         nullptr,
         0,
         true,
         0,
         {"set_live 0", "get_live"},
         "1920x1080",
         nullptr},
        {"the notice follows what the host reports",
         R"({"value":0})",
         nullptr,
         0,
         true,
         0,
         {"set_live 1", "get_live"},
         "1920x1080",
         nullptr},
        {"a get slot that writes nothing reports the code just set",
         R"({"value":0})",
         nullptr,
         7,
         false,
         0,
         {"set_live 1", "get_live"},
         "1280x720",
         nullptr},
        {"value 3 is refused first",
         R"({"value":3})",
         nullptr,
         0,
         true,
         -1,
         {},
         nullptr,
         "zarvo_resolution_to_protocol err [zarvo_msg_set_live_resolution]["},
        {"no value",
         R"({"resolution":0})",
         nullptr,
         0,
         true,
         -1,
         {},
         nullptr,
         "zarvo_msg_set_live_resolution get json err [zarvo_msg_set_live_resolution]["},
        {"unknown host code",
         R"({"value":0})",
         nullptr,
         5,
         true,
         -1,
         {"set_live 1", "get_live"},
         nullptr,
         "zarvo_resolution_to_zarvo err [zarvo_msg_set_live_resolution]["},
        {"no get slot announces 1280x720",
         R"({"value":1})",
         [](zarvo_mpp_ops &m) { m.get_live_resolution = nullptr; },
         0,
         true,
         0,
         {"set_live 0"},
         "1280x720",
         "no get live resolution function [zarvo_msg_set_live_resolution]["},
        {"no set slot goes on",
         R"({"value":9})",
         [](zarvo_mpp_ops &m) { m.set_live_resolution = nullptr; },
         0,
         true,
         0,
         {"get_live"},
         "1920x1080",
         "no set live resolution function [zarvo_msg_set_live_resolution]["},
        {"no set slot and a silent get slot",
         R"({"value":0})",
         [](zarvo_mpp_ops &m) { m.set_live_resolution = nullptr; },
         0,
         false,
         -1,
         {"get_live"},
         nullptr,
         "zarvo_resolution_to_zarvo err ["},
        {"no slots at all",
         R"({"value":0})",
         [](zarvo_mpp_ops &m) {
             // With neither slot there is no code to translate, and the notice falls back to
             // 1280x720, as it does when only the get slot is missing.
             m.set_live_resolution = nullptr;
             m.get_live_resolution = nullptr;
         },
         0,
         true,
         0,
         {},
         "1280x720",
         nullptr},
    };
    for (const Case &c : cases) {
        g = Host{};
        // Set after the reset, as otherwise each case would see the default report of 0.
        g.live_report = c.report;
        g.live_report_writes = c.report_writes;
        zarvo_mpp_ops mpp = full_mpp();
        if (c.host != nullptr) c.host(mpp);
        register_host(mpp, true);
        std::string log;
        EXPECT_EQ(handler(zarvo_msg_set_live_resolution, c.params, &log), c.ret) << c.what;
        EXPECT_EQ(g.calls, c.calls) << c.what;
        // A null notice means that no message may go out. This also covers the case where the host
        // was already switched but reported a code that cannot be translated, so the change stays
        // unannounced.
        if (c.notice == nullptr) {
            EXPECT_TRUE(sent.empty()) << c.what;
        } else {
            ASSERT_EQ(sent.size(), 1u) << c.what;
            EXPECT_FALSE(sent[0].app);
            EXPECT_EQ(sent[0].message_type, ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd);
            EXPECT_EQ(sent[0].type, 3u);
            // The notice carries the resolution as plain text in the message field, without a
            // destination or a data part.
            EXPECT_EQ(sent[0].msg, c.notice) << c.what;
            EXPECT_EQ(sent[0].src_device_id, zarvo_cmd_test::kDeviceId);
            EXPECT_FALSE(sent[0].has_dst || sent[0].has_data || sent[0].has_data_size);
        }
        if (c.log != nullptr) {
            EXPECT_EQ(count_of(log, c.log), 1u) << c.what << "\n" << log;
        }
    }
}

TEST_F(Settings, ResolutionNoticeRefusesOtherCodes) {
    // The codes here are not the host's: 0 is a valid host code for 1920x1080 but has no notice,
    // while code 2 below gives that text.
    for (int code : {0, 3, -1}) {
        std::string log = capture_stdout([&] { EXPECT_EQ(zarvo_send_live_resolution_change(code, nullptr), -1); });
        EXPECT_EQ(count_of(log, "live resolution code " + std::to_string(code) + " has no notice ["), 1u);
    }
    // Looks at the messages of all three refused codes together, and must come before the valid
    // call so that its message is not counted here.
    EXPECT_TRUE(take_sent().empty());
    EXPECT_EQ(zarvo_send_live_resolution_change(2, nullptr), 0);
    auto s = take_sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].msg, "1920x1080");
}

}  // namespace
