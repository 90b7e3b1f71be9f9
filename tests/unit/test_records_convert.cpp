// Code converters, the JSON builders of time domains, areas and lines, and
// their parsers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "zarvo/commands/records_convert.h"
#include "zarvo/json.h"

namespace {

using zarvo_json::JsonText;
using zarvo_json::JsonTree;
using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// gtest's fatal assertions need a void function, so bad text is reported without ending the test,
// and the caller then gets an empty tree. The returned JsonTree owns the parsed value.
JsonTree parse(const std::string &text) {
    JsonTree t(cJSON_Parse(text.c_str()));
    EXPECT_TRUE(t) << text;
    return t;
}

// Compact text of a JSON value, for comparing whole shapes in one line.
std::string compact(const cJSON *item) {
    // cJSON allocates the printed text and JsonText frees it; the result is copied into the string
    // before that. A failed print gives a visible "<null>", since a std::string must not be built
    // from a null pointer.
    JsonText text(cJSON_PrintUnformatted(item));
    return text ? text.get() : "<null>";
}

// Both ends fall on the same day with second 0. The casts keep the low byte, so arguments should
// stay within -128 to 127.
period make_period(int day, int sh, int sm, int eh, int em) {
    return period{time_point{int8_t(day), int8_t(sh), int8_t(sm), 0},
                  time_point{int8_t(day), int8_t(eh), int8_t(em), 0}};
}

TEST(Converters, ResolutionTextsAndRefusals) {
    struct Case {
        int code;
        int ret;
        const char *text;
    };
    const Case cases[] = {
        {1, 0, "352x288"}, {7, 0, "640x480"}, {12, 0, "854x480"}, {16, 0, "1280x720"}, {17, 0, "1920x1080"},
        {0, -1, ""},       {2, -1, ""},       {18, -1, ""},       {-1, -1, ""},
    };
    for (const Case &c : cases) {
        char buf[ZARVO_RESOLUTION_TEXT_LEN];
        // The filler proves that a refusal writes an empty string: untouched, the buffer would
        // still begin with Z.
        std::memset(buf, 'Z', sizeof(buf));
        int ret = 0;
        std::string log = capture_stdout([&] { ret = zarvo_resolution_to_string(c.code, buf, sizeof(buf)); });
        EXPECT_EQ(ret, c.ret) << c.code;
        EXPECT_STREQ(buf, c.text) << c.code;
        // The text is expected once for a refused code and not at all for an accepted one.
        EXPECT_EQ(count_of(log, "resolution not illegality [zarvo_resolution_to_string]["), c.ret == 0 ? 0u : 1u);
    }
    // A short buffer is cut and still terminated.
    char small[5];
    EXPECT_EQ(zarvo_resolution_to_string(17, small, sizeof(small)), 0);
    // Five bytes hold four characters and the terminator, so "1920x1080" ends after "1920" and the
    // call still returns 0.
    EXPECT_STREQ(small, "1920");
    // Without room for even a terminator the call fails: a null buffer and a size of 0 both give
    // -1.
    EXPECT_EQ(zarvo_resolution_to_string(17, nullptr, 16), -1);
    EXPECT_EQ(zarvo_resolution_to_string(17, small, 0), -1);
}

TEST(Converters, CodecStreamAndLiveViewCodes) {
    // The converters share the signature int(int), so one table can drive them all; what only
    // labels failure messages.
    struct Case {
        const char *what;
        int (*fn)(int);
        int in;
        int out;
        const char *log;  // logged for a refusal, or null
    };
    // The two resolution converters do not undo each other: zarvo_resolution_to_zarvo turns 1 into
    // 1, while zarvo_resolution_to_protocol turns 1 into 0. They also refuse without logging,
    // unlike the codec and stream converters.
    const Case cases[] = {
        {"codec", zarvo_code_type_to_zarvo, 96, 1, nullptr},
        {"codec", zarvo_code_type_to_zarvo, 265, 2, nullptr},
        {"codec", zarvo_code_type_to_zarvo, 0, -1, "code_type not illegality [zarvo_code_type_to_zarvo]["},
        {"codec", zarvo_code_type_to_zarvo, 264, -1, "code_type not illegality [zarvo_code_type_to_zarvo]["},
        {"stream", zarvo_stream_type_to_zarvo, 0, 1, nullptr},
        {"stream", zarvo_stream_type_to_zarvo, 1, 2, nullptr},
        {"stream", zarvo_stream_type_to_zarvo, 2, -1, "stream_type not illegality [zarvo_stream_type_to_zarvo]["},
        {"stream", zarvo_stream_type_to_zarvo, -1, -1, "stream_type not illegality [zarvo_stream_type_to_zarvo]["},
        {"to host", zarvo_resolution_to_protocol, 0, 1, nullptr},
        {"to host", zarvo_resolution_to_protocol, 1, 0, nullptr},
        {"to host", zarvo_resolution_to_protocol, 2, 0, nullptr},
        {"to host", zarvo_resolution_to_protocol, 3, -1, nullptr},
        {"to host", zarvo_resolution_to_protocol, -1, -1, nullptr},
        {"to notice", zarvo_resolution_to_zarvo, 0, 2, nullptr},
        {"to notice", zarvo_resolution_to_zarvo, 1, 1, nullptr},
        {"to notice", zarvo_resolution_to_zarvo, 2, -1, nullptr},
        {"to notice", zarvo_resolution_to_zarvo, -1, -1, nullptr},
    };
    for (const Case &c : cases) {
        int out = 0;
        std::string log = capture_stdout([&] { out = c.fn(c.in); });
        EXPECT_EQ(out, c.out) << c.what << " " << c.in;
        if (c.log != nullptr) {
            EXPECT_EQ(count_of(log, c.log), 1u) << log;
        } else {
            // Stricter than a search: any output at all fails the case.
            EXPECT_EQ(log, "") << c.what << " " << c.in;
        }
    }
}

TEST(PackTimeDomain, GroupsByStartDayInOrderOfFirstAppearance) {
    struct Case {
        const char *what;
        std::vector<period> periods;
        const char *json;
    };
    // Days 3, 1, 3 give two groups, day 3 first because it appeared first, and the third period
    // joins that group's planList. Numbers are padded to two characters, so 8:0 prints as "08:00",
    // but longer ones are not cut: -128 stays whole.
    const Case cases[] = {
        {"empty", {}, "[]"},
        {"days 3, 1, 3",
         {make_period(3, 8, 0, 9, 30), make_period(1, 0, 0, 23, 59), make_period(3, 18, 5, 20, 0)},
         R"([{"week":3,"planList":[{"startTime":"08:00","endTime":"09:30"},{"startTime":"18:05","endTime":"20:00"}]},)"
         R"({"week":1,"planList":[{"startTime":"00:00","endTime":"23:59"}]}])"},
        {"negative bytes are printed whole",
         {make_period(0, -128, -1, 99, 127)},
         R"([{"week":0,"planList":[{"startTime":"-128:-1","endTime":"99:127"}]}])"},
    };
    for (const Case &c : cases) {
        cJSON *out = nullptr;
        std::vector<period> p = c.periods;
        ASSERT_EQ(zarvo_pack_time_domain(&out, p.data(), static_cast<int>(p.size())), 0) << c.what;
        // The builder hands the tree over to its caller; owned frees it, while out is still used
        // to read it.
        JsonTree owned(out);
        EXPECT_EQ(compact(out), c.json) << c.what;
    }
}

TEST(PackTimeDomain, AnEighthDayIsLeftOut) {
    std::vector<period> p;
    // Nine different days, 0 to 8, for seven groups: days 7 and 8 find no free group and are
    // dropped with a log line each, yet the call still returns 0.
    for (int day = 0; day < 9; ++day) p.push_back(make_period(day, day, 0, day, 30));
    p.push_back(make_period(2, 12, 0, 13, 0));  // a known day after the refused ones still joins its group
    cJSON *out = nullptr;
    std::string log = capture_stdout([&] { EXPECT_EQ(zarvo_pack_time_domain(&out, p.data(), (int)p.size()), 0); });
    JsonTree owned(out);
    ASSERT_EQ(cJSON_GetArraySize(out), 7);
    for (int g = 0; g < 7; ++g) EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(out, g), "week")->valueint, g);
    // Day 2 has its own period from the loop plus the late one from 12:00 to 13:00.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetArrayItem(out, 2), "planList")), 2);
    EXPECT_EQ(count_of(log, "time domain holds more than seven days, day 7 left out [zarvo_pack_time_domain]["), 1u);
    EXPECT_EQ(count_of(log, "day 8 left out"), 1u);

    cJSON *none = nullptr;
    // A count below zero is treated as an empty list, and the null pointer is accepted with it.
    ASSERT_EQ(zarvo_pack_time_domain(&none, nullptr, -3), 0);
    JsonTree owned_none(none);
    EXPECT_EQ(compact(none), "[]");
}

TEST(PackGeometry, AreasLinesAndPairs) {
    // A rectangle holds a corner and a size, while the JSON holds two corners: 10 + 100 gives endX
    // 110 and 20 + 50 gives endY 70.
    rectangle areas[] = {{10, 20, 100, 50}, {0, 0, 1920, 1080}};
    cJSON *out = nullptr;
    ASSERT_EQ(zarvo_pack_detect_area(&out, areas, 2), 0);
    // out is reused by the following calls, so each tree gets an owner of its own before the
    // pointer is overwritten.
    JsonTree a(out);
    EXPECT_EQ(compact(out), R"([{"beginX":10,"beginY":20,"endX":110,"endY":70},)"
                            R"({"beginX":0,"beginY":0,"endX":1920,"endY":1080}])");

    // The end is the sum, also where it leaves the 32-bit range.
    rectangle big = {INT_MAX, -5, 1, 10};
    ASSERT_EQ(zarvo_pack_detect_max_min_area(&out, &big), 0);
    JsonTree b(out);
    EXPECT_EQ(compact(out), R"({"beginX":2147483647,"beginY":-5,"endX":2147483648,"endY":5})");

    point begin = {1, 2}, end = {3, 4};
    ASSERT_EQ(zarvo_pack_detect_line(&out, &begin, &end, 1), 0);
    JsonTree c(out);
    EXPECT_EQ(compact(out), R"([{"beginX":1,"beginY":2,"endX":3,"endY":4}])");

    // The same two points as for the line, written under other member names.
    ASSERT_EQ(zarvo_pack_coordinate_ab(&out, &begin, &end, 1), 0);
    JsonTree d(out);
    EXPECT_EQ(compact(out), R"([{"ax":1,"ay":2,"bx":3,"by":4}])");

    ASSERT_EQ(zarvo_pack_detect_line(&out, nullptr, nullptr, 0), 0);
    JsonTree e(out);
    EXPECT_EQ(compact(out), "[]");
    EXPECT_EQ(zarvo_pack_detect_max_min_area(&out, nullptr), -1);
    // out still pointed to the tree owned by e, so a failed call has to reset it to null;
    // otherwise a caller could free that tree twice.
    EXPECT_EQ(out, nullptr);
}

// The result counts plans, not days: two for day 2, none for the empty list and one for day 5 make
// 3. Week 300 does not fit the one-byte day, but without plans it produces no period and does not
// fail the call.
TEST(GetTimeDomain, ReadsDaysAndPlans) {
    auto root = parse(R"([{"week":2,"planList":[{"startTime":"8:30","endTime":"17:05"},)"
                      R"({"startTime":"20:00","endTime":"23:59"}]},{"week":300,"planList":[]},)"
                      R"({"week":5,"planList":[{"startTime":"1:02","endTime":"3:04"}]}])");
    period p[ZARVO_DEFENSE_PERIOD_MAX];
    // With this fill the checks for second 0 show that the parser writes the seconds, although the
    // text has none.
    std::memset(p, 0x7F, sizeof(p));
    // In and out: the capacity of p before the call, the number of periods written after it.
    int num = ZARVO_DEFENSE_PERIOD_MAX;
    ASSERT_EQ(zarvo_get_time_domain(root.get(), p, &num), 0);
    ASSERT_EQ(num, 3);
    struct Want {
        int day, sh, sm, eh, em;
    };
    const Want want[] = {{2, 8, 30, 17, 5}, {2, 20, 0, 23, 59}, {5, 1, 2, 3, 4}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p[i].start.day, want[i].day);
        EXPECT_EQ(p[i].end.day, want[i].day);
        EXPECT_EQ(p[i].start.hour, want[i].sh);
        EXPECT_EQ(p[i].start.minute, want[i].sm);
        EXPECT_EQ(p[i].end.hour, want[i].eh);
        EXPECT_EQ(p[i].end.minute, want[i].em);
        EXPECT_EQ(p[i].start.second, 0);
        EXPECT_EQ(p[i].end.second, 0);
    }
}

TEST(GetTimeDomain, TextsThatDoNotParseKeepThePreviousValues) {
    auto root = parse(R"([{"week":1,"planList":[{"startTime":"x","endTime":"y"},{"startTime":"6:15","endTime":"7:45"},)"
                      R"({"startTime":"bad","endTime":"9"},{"startTime":"99999999999:5","endTime":" 10: 20"}]}])");
    // Left uninitialised, so the zeros expected for the first plan must come from the parser:
    // before any text has parsed, the previous value is 0:00.
    period p[4];
    int num = 4;
    ASSERT_EQ(zarvo_get_time_domain(root.get(), p, &num), 0);
    // Texts that do not parse still yield a period, so four plans give four entries.
    ASSERT_EQ(num, 4);
    EXPECT_EQ(p[0].start.hour, 0);
    EXPECT_EQ(p[0].end.minute, 0);
    EXPECT_EQ(p[1].start.hour, 6);
    EXPECT_EQ(p[1].end.minute, 45);
    // Start and end are remembered separately and across plans: "bad" repeats the start 6:15 of
    // the plan before, and "9" replaces the hour of 7:45 but keeps its minute.
    EXPECT_EQ(p[2].start.hour, 6);  // "bad": all of the previous start
    EXPECT_EQ(p[2].start.minute, 15);
    EXPECT_EQ(p[2].end.hour, 9);  // "9": the hour only
    EXPECT_EQ(p[2].end.minute, 45);
    // 99999999999 is limited to INT_MAX, whose low byte 0xFF reads as -1 in an int8_t. The minute
    // after it is still parsed as 5.
    EXPECT_EQ(p[3].start.hour, int8_t(INT_MAX & 0xFF));  // saturated, then the low byte
    EXPECT_EQ(p[3].start.minute, 5);
    // Blanks before a number are skipped, both at the start of the text and after the colon.
    EXPECT_EQ(p[3].end.hour, 10);
    EXPECT_EQ(p[3].end.minute, 20);
}

TEST(GetTimeDomain, StopsAtTheCapacity) {
    std::string plans;
    // 36 plans, one more than the 35 that fit.
    for (int i = 0; i < 36; ++i) plans += std::string(i ? "," : "") + R"({"startTime":"1:00","endTime":"2:00"})";
    auto root = parse(R"([{"week":4,"planList":[)" + plans + "]}]");
    // The extra zeroed element is a guard behind the capacity given to the parser; an overrun
    // would set its day to 4.
    period p[ZARVO_DEFENSE_PERIOD_MAX + 1] = {};
    int num = ZARVO_DEFENSE_PERIOD_MAX;
    // Too many plans is not an error: the first 35 are kept, the call returns 0 and the overflow
    // is logged once.
    std::string log = capture_stdout([&] { EXPECT_EQ(zarvo_get_time_domain(root.get(), p, &num), 0); });
    EXPECT_EQ(num, 35);
    EXPECT_EQ(p[35].start.day, 0);  // nothing written past the capacity
    EXPECT_EQ(count_of(log, "num is bigger than array [zarvo_get_time_domain]["), 1u);

    // A capacity of zero is valid too: the call succeeds and reports no periods.
    int none = 0;
    log = capture_stdout([&] { EXPECT_EQ(zarvo_get_time_domain(root.get(), p, &none), 0); });
    EXPECT_EQ(none, 0);
}

TEST(GetTimeDomain, MissingMembersFail) {
    struct Case {
        const char *json;
        const char *log;
    };
    // A member of the wrong type counts as missing: "1" for week, an object for planList and 5 for
    // endTime each fail like an absent member. An array element that is no object, as in [3],
    // fails at week, the first member looked up.
    const Case cases[] = {
        {R"([{"planList":[]}])", "zarvo_get_json_content week err [zarvo_get_time_domain]["},
        {R"([{"week":"1","planList":[]}])", "zarvo_get_json_content week err [zarvo_get_time_domain]["},
        {R"([{"week":1}])", "zarvo_get_json_content planList err [zarvo_get_time_domain]["},
        {R"([{"week":1,"planList":{}}])", "zarvo_get_json_content planList err [zarvo_get_time_domain]["},
        {R"([{"week":1,"planList":[{"endTime":"1:00"}]}])",
         "zarvo_get_json_content startTime err [zarvo_get_time_domain]["},
        {R"([{"week":1,"planList":[{"startTime":"1:00","endTime":5}]}])",
         "zarvo_get_json_content endTime err [zarvo_get_time_domain]["},
        {R"([3])", "zarvo_get_json_content week err [zarvo_get_time_domain]["},
    };
    for (const Case &c : cases) {
        auto root = parse(c.json);
        period p[4];
        int num = 4;
        int ret = 0;
        std::string log = capture_stdout([&] { ret = zarvo_get_time_domain(root.get(), p, &num); });
        EXPECT_EQ(ret, -1) << c.json;
        EXPECT_EQ(count_of(log, c.log), 1u) << c.json << "\n" << log;
    }
    period p[1];
    int num = 1;
    // A null tree is refused with a message of its own before any member is looked for.
    std::string log = capture_stdout([&] { EXPECT_EQ(zarvo_get_time_domain(nullptr, p, &num), -1); });
    EXPECT_EQ(count_of(log, "json_time_domain is null [zarvo_get_time_domain]["), 1u);
}

TEST(GetArea, ReadsFourNumbersAndNormalises) {
    struct Case {
        const char *json;
        int ret;
        rectangle r;
    };
    // Corners may come in either order. From x 300 to 100 the result starts at 100 with width 200,
    // while y, already in order, gives 50 and height 30. For the widest span, INT_MAX - INT_MIN is
    // 2^32 - 1, which as a 32-bit value is -1.
    const Case cases[] = {
        {R"({"beginX":300,"beginY":50,"endX":100,"endY":80})", 0, {100, 50, 200, 30}},
        {R"({"beginX":1,"beginY":90,"endX":5,"endY":10})", 0, {1, 10, 4, 80}},
        {R"({"beginX":0,"beginY":0,"endX":1920,"endY":1080})", 0, {0, 0, 1920, 1080}},
        {R"({"beginX":-2147483648,"beginY":0,"endX":2147483647,"endY":0})", 0, {INT_MIN, 0, -1, 0}},
        {R"({"beginX":1,"beginY":2,"endX":3})", -1, {}},
        {R"({"beginX":1,"beginY":"2","endX":3,"endY":4})", -1, {}},
    };
    for (const Case &c : cases) {
        auto root = parse(c.json);
        int32_t v[4] = {};
        int ret = 0;
        // The capture only keeps the refusals' log lines out of the test output; their text is not
        // compared.
        capture_stdout([&] { ret = zarvo_get_area(root.get(), v); });
        EXPECT_EQ(ret, c.ret) << c.json;
        // After a refusal there are no four numbers to turn into a rectangle.
        if (ret != 0) continue;
        rectangle r = zarvo_area_to_rectangle(v);
        EXPECT_EQ(r.x, c.r.x) << c.json;
        EXPECT_EQ(r.y, c.r.y) << c.json;
        EXPECT_EQ(r.width, c.r.width) << c.json;
        EXPECT_EQ(r.height, c.r.height) << c.json;
    }
    // The object holds a complete ax to by set and a lone beginX. The pair reader ignores the
    // extra member, while zarvo_get_area fails because beginY, endX and endY are absent.
    auto pair = parse(R"({"ax":1,"ay":2,"bx":3,"by":4,"beginX":9})");
    int32_t v[4] = {};
    EXPECT_EQ(zarvo_get_coordinate_ab(pair.get(), v), 0);
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(zarvo_get_area(pair.get(), v), -1);
}

TEST(ScanInts, ReadsLikeScanfWithSaturation) {
    struct Case {
        const char *text;
        char sep;
        int n;
        int read;
        std::vector<int> out;  // starting from all -1
    };
    // Reading stops at the first mismatch and returns how many numbers were stored. In " 7 : 9"
    // the blank before 7 is skipped, but the separator must follow the digits directly, so only 7
    // is read. "1:" gives 1 because no number follows the separator.
    const Case cases[] = {
        {"8:30", ':', 2, 2, {8, 30}},
        {"255,128,0", ',', 3, 3, {255, 128, 0}},
        {"1,2", ',', 3, 2, {1, 2, -1}},
        {" 7 : 9", ':', 2, 1, {7, -1}},
        {"+3:-4", ':', 2, 2, {3, -4}},
        {"", ':', 2, 0, {-1, -1}},
        {"a:1", ':', 2, 0, {-1, -1}},
        {"1:", ':', 2, 1, {1, -1}},
        {"9999999999999,-9999999999999", ',', 2, 2, {INT_MAX, INT_MIN}},
        {"12:34:56", ':', 3, 3, {12, 34, 56}},
    };
    for (const Case &c : cases) {
        // The preset -1 shows that outputs which were not read stay untouched: "1,2" with n 3
        // leaves the third at -1.
        std::vector<int> out(c.out.size(), -1);
        EXPECT_EQ(zarvo_cmd::scan_ints(c.text, c.sep, out.data(), c.n), c.read) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}

}  // namespace
