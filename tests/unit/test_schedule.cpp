// The schedule parsers: flat alarm-off lists and grouped plan lists, their
// capacity rule and the refusal of time texts that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture.h"
#include "zarvo/json.h"
#include "zarvo/openapi/schedule.h"

namespace {

using zarvo_json::JsonTree;
using zarvo_test::capture_stdout;

// The parse check is an EXPECT, so a text that is not JSON marks the test as failed but the null
// tree is still returned and the caller goes on with it.
JsonTree parse(const std::string &text) {
    JsonTree tree(cJSON_Parse(text.c_str()));
    EXPECT_NE(nullptr, tree) << text;
    return tree;
}

// {"valueList":[{"week":W,"planList":[n plans]}]} with plans spread over
// weekdays of at most per_day plans each.
std::string grouped(int plans, int per_day = 5, bool modes = true) {
    std::string out = R"({"valueList":[)";
    // Two counters run here: done counts plans over the whole list, day counts groups. With 34
    // plans at 5 per day this gives six groups of 5 and a last one of 4, and with 0 plans the loop
    // never runs and valueList stays an empty array.
    for (int done = 0, day = 0; done < plans; ++day) {
        if (day > 0) out += ",";
        // The weekday wraps after seven groups, so 40 plans make eight groups with weeks 0 to 6
        // and then 0 again.
        out += R"({"week":)" + std::to_string(day % 7) + R"(,"planList":[)";
        for (int i = 0; i < per_day && done < plans; ++i, ++done) {
            if (i > 0) out += ",";
            // Times come from the index inside the group, not from the running count, so with 5
            // per day the plan at overall index n starts at n % 5 o'clock. The capacity test
            // relies on this to recognise one entry.
            out += R"({"startTime":")" + std::to_string(i) + R"(:00","endTime":")" + std::to_string(i) + R"(:30")";
            // The modes alternate 0, 1, 0, 1 over the whole list, across group borders. Input for
            // the capture parser leaves the member out.
            if (modes) out += R"(,"recordMode":)" + std::to_string(done % 2);
            out += "}";
        }
        out += "]}";
    }
    return out + "]}";
}

TEST(Schedule, GroupedStoragePlanKeepsWeekAndModes) {
    JsonTree plan = parse(R"({"valueList":[{"week":3,"planList":[
        {"startTime":"8:00","endTime":"9:00","recordMode":1},
        {"startTime":"10:00","endTime":"11:00","recordMode":0},
        {"startTime":"12:00","endTime":"23:59","recordMode":1}]}]})");
    schedule_entry e[CLOUD_PLAN_ENTRY_CNT] = {};
    uint32_t modes[CLOUD_PLAN_ENTRY_CNT] = {};
    // The count goes both ways: on the call it tells the parser how many entries the arrays hold,
    // on return it is the number of entries filled. It has to be set again before another call.
    int count = CLOUD_PLAN_ENTRY_CNT;
    ASSERT_EQ(0, zarvo_get_schedule_cloud_storage(e, modes, &count, plan.get()));
    ASSERT_EQ(3, count);
    // The week is given once per group in the JSON, yet each entry made from that group must carry
    // its own copy.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(3u, e[i].week);
    }
    EXPECT_STREQ("12:00", e[2].start_time);
    EXPECT_STREQ("23:59", e[2].end_time);
    // Record modes come back in a separate array that runs parallel to the entries: modes[i]
    // belongs to e[i].
    EXPECT_EQ((std::vector<uint32_t>{1, 0, 1}), std::vector<uint32_t>(modes, modes + 3));
}

// Runs both cloud parsers around their limit. 34 plans pass, while 35 or 40 plans return -1 with
// the count left at 35, so a failed call has still changed the caller's arrays and count.
TEST(Schedule, CapacityIsOneMoreThanTheEntriesAccepted) {
    struct Case {
        int plans;
        bool storage;
        int result;
        int count;
        const char *log;
    } cases[] = {
        {34, true, 0, 34, nullptr},
        {35, true, -1, 35, "num 35 is bigger than array"},
        {40, true, -1, 35, "num 35 is bigger than array"},
        {34, false, 0, 34, nullptr},
        {35, false, -1, 35, "num is bigger than array"},
        {0, true, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        // The storage flag also decides whether the generated plans carry recordMode, which the
        // storage parser insists on.
        JsonTree plan = parse(grouped(c.plans, 5, c.storage));
        schedule_entry e[CLOUD_PLAN_ENTRY_CNT] = {};
        uint32_t modes[CLOUD_PLAN_ENTRY_CNT] = {};
        int count = CLOUD_PLAN_ENTRY_CNT;
        int result = 0;
        std::string log = capture_stdout([&] {
            // The two parsers differ in signature, as only the storage one fills modes, and in the
            // wording of the capacity message.
            result = c.storage ? zarvo_get_schedule_cloud_storage(e, modes, &count, plan.get())
                               : zarvo_get_schedule_cloud_capture(e, &count, plan.get());
        });
        EXPECT_EQ(c.result, result) << c.plans;
        EXPECT_EQ(c.count, count) << c.plans;
        if (c.log != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        }
        // A count of 35 occurs only in the refused cases. The entry at index 34 is the fifth of
        // its group, since 34 % 5 = 4, so its start time is "4:00".
        if (c.count == 35) {
            EXPECT_STREQ("4:00", e[34].start_time) << "the 35th entry is written";
        }
    }
}

// Breaks one member per case and expects -1 plus the message that names this member, so a parser
// that fails for some other reason does not pass. A text of eight characters gives the same
// message as a missing member.
TEST(Schedule, GroupedMembersMissingMistypedOrTooLong) {
    struct Case {
        const char *what;
        const char *json;
        const char *log;
    } cases[] = {
        {"no valueList", R"({})", "GetJsonContent valueList err!"},
        {"valueList object", R"({"valueList":{}})", "GetJsonContent valueList err!"},
        {"no week", R"({"valueList":[{"planList":[]}]})", "zarvo_get_json_content week err"},
        {"week text", R"({"valueList":[{"week":"1","planList":[]}]})", "zarvo_get_json_content week err"},
        {"no planList", R"({"valueList":[{"week":1}]})", "zarvo_get_json_content planList err"},
        {"no startTime", R"({"valueList":[{"week":1,"planList":[{"endTime":"9:00","recordMode":0}]}]})",
         "json_plan_list_item startTime err"},
        {"endTime number", R"({"valueList":[{"week":1,"planList":[{"startTime":"8:00","endTime":900,"recordMode":0}]}]})",
         "json_plan_list_item endTime err"},
        {"startTime of 8 characters",
         R"({"valueList":[{"week":1,"planList":[{"startTime":"08:00:00","endTime":"9:00","recordMode":0}]}]})",
         "json_plan_list_item startTime err"},
        {"endTime of 8 characters",
         R"({"valueList":[{"week":1,"planList":[{"startTime":"8:00","endTime":"09:00:59","recordMode":0}]}]})",
         "json_plan_list_item endTime err"},
        {"no recordMode", R"({"valueList":[{"week":1,"planList":[{"startTime":"8:00","endTime":"9:00"}]}]})",
         "json_plan_list_item recordMode err"},
    };
    for (const Case &c : cases) {
        JsonTree plan = parse(c.json);
        schedule_entry e[CLOUD_PLAN_ENTRY_CNT] = {};
        uint32_t modes[CLOUD_PLAN_ENTRY_CNT] = {};
        int count = CLOUD_PLAN_ENTRY_CNT;
        int result = 0;
        std::string log = capture_stdout([&] { result = zarvo_get_schedule_cloud_storage(e, modes, &count, plan.get()); });
        EXPECT_EQ(-1, result) << c.what;
        EXPECT_NE(std::string::npos, log.find(c.log)) << c.what << ": " << log;
    }
    // Seven characters fit; the capture list needs no "recordMode".
    JsonTree ok = parse(R"({"valueList":[{"week":1,"planList":[{"startTime":"0008:00","endTime":"0009:00"}]}]})");
    // These arrays are separate from the ones inside the loop, so the start time checked below can
    // only come from this last call.
    schedule_entry e[CLOUD_PLAN_ENTRY_CNT] = {};
    int count = CLOUD_PLAN_ENTRY_CNT;
    EXPECT_EQ(0, zarvo_get_schedule_cloud_capture(e, &count, ok.get()));
    EXPECT_STREQ("0008:00", e[0].start_time);
}

TEST(Schedule, FlatList) {
    JsonTree two = parse(R"({"valueList":[{"repeat":1,"startTime":"8:00","endTime":"9:00"},
                                          {"repeat":6,"startTime":"22:00","endTime":"23:59"}]})");
    schedule_entry e[ALARM_ALERT_OFF_ENTRY_CNT] = {};
    // The flat parser takes the expected number of entries by value and reports no count back. A
    // list shorter than that number is an error, as the first case below shows with one entry
    // against a count of 2.
    ASSERT_EQ(0, zarvo_get_schedule(e, 2, two.get()));
    // The flat list names its day member "repeat", but the value lands in the same week field that
    // the grouped lists fill.
    EXPECT_EQ(6u, e[1].week);
    EXPECT_STREQ("23:59", e[1].end_time);

    struct Case {
        const char *json;
        int count;
        const char *log;
    } cases[] = {
        {R"({"valueList":[{"repeat":1,"startTime":"8:00","endTime":"9:00"}]})", 2, "get json_value_buf err!"},
        {R"({"valueList":5})", 1, "GetJsonContent valueList err!"},
        {R"({"valueList":[{"startTime":"8:00","endTime":"9:00"}]})", 1, "GetJsonContent repeat err!"},
        {R"({"valueList":[{"repeat":1,"endTime":"9:00"}]})", 1, "GetJsonContent startTime err!"},
        {R"({"valueList":[{"repeat":1,"startTime":"8:00","endTime":"09:00:00"}]})", 1, "GetJsonContent endTime err!"},
    };
    for (const Case &c : cases) {
        JsonTree list = parse(c.json);
        int result = 0;
        // The cases write into the same array as the successful call above, so only the result and
        // the log are checked here, not the entries.
        std::string log = capture_stdout([&] { result = zarvo_get_schedule(e, c.count, list.get()); });
        EXPECT_EQ(-1, result) << c.json;
        EXPECT_NE(std::string::npos, log.find(c.log)) << c.json << ": " << log;
    }
}

}  // namespace
