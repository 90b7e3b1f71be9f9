// The set-cloud-storage and set-cloud-capture commands through the command
// dispatcher: what they store and apply, what they answer, and that a
// refused command leaves the plan record as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture.h"
#include "command_fixture.h"
#include "zarvo/media/cloud_plan.h"
#include "zarvo/openapi/openapi_config.h"

namespace {

using zarvo_cmd_test::envelope;
using zarvo_cmd_test::number;
using zarvo_cmd_test::Sent;
using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// Builds the parameters of a storage command with two adjacent Tuesday periods, modes 1 and 0. The
// resolution is inserted as raw JSON, so "\"1\"" yields a text instead of a number. list_num is
// only the announced length; valueList holds one weekday whatever it says. start goes between
// quotes and serves to send a time that is too long.
std::string storage_params(const std::string &resolution = "1", int list_num = 1,
                           const std::string &start = "8:00") {
    return R"({"valueListNum":)" + std::to_string(list_num) +
           R"(,"cloudStorageSwitch":1,"resolution":)" + resolution +
           R"(,"bitRate":900,"videoTime":3,"valueList":[{"week":2,"planList":[{"startTime":")" + start +
           R"(","endTime":"9:00","recordMode":1},{"startTime":"9:01","endTime":"9:30","recordMode":0}]}]})";
}

// The capture counterpart has one Tuesday period and interval 20. The resolution is raw JSON here
// as well.
std::string capture_params(const std::string &resolution = "0") {
    return R"({"valueListNum":1,"captureSwitch":1,"resolution":)" + resolution +
           R"(,"interval":20,"valueList":[{"week":2,"planList":[{"startTime":"8:00","endTime":"9:00"}]}]})";
}

// Wraps the parameters for the dispatcher. The request number is fixed and sub selects the
// command: 1009 for storage, 1010 for capture. The 41 comes back as msgSession in the answer.
std::string command(int sub, const std::string &params) {
    return envelope(R"({"request":1793,"subRequest":)" + std::to_string(sub) + R"(,"requestParams":)" + params + "}",
                    41, 42);
}

class CloudPlanCmd : public zarvo_cmd_test::CommandFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, since the lines below use its handle h.
        CommandFixture::SetUp();
        zarvo_reset_cloud_plan_state();
        zarvo_mpp_ops mpp{};
        // Empty callbacks are registered, so applying a plan changes no encoder, and the handle is
        // then pointed at the registered set.
        zarvo_mpp_ops_register(&mpp);
        h->mpp_ops = zarvo_get_mpp_ops();
        openapi_config *conf = zarvo_openapi_get_online_conf_addr();
        std::memset(&conf->storage, 0, sizeof(conf->storage));
        std::memset(&conf->capture, 0, sizeof(conf->capture));
        // 111 and 222 are marks. The commands here send 900 and 20, so a record that was
        // overwritten can be told from one left alone.
        conf->storage.bit_rate = 111;
        conf->capture.interval = 222;
    }
    void TearDown() override {
        zarvo_reset_cloud_plan_state();
        CommandFixture::TearDown();
    }
    // Sends one command through the dispatcher and returns its result. The log and the member sent
    // are replaced on every call, so they describe the latest command only.
    int run(int sub, const std::string &params, std::string *log) {
        int ret = 0;
        *log = capture_stdout([&] { ret = app(command(sub, params)); });
        sent = take_sent();
        return ret;
    }
    zarvo_cloud_plan_state state() {
        zarvo_cloud_plan_state s;
        zarvo_get_cloud_plan_state(&s);
        return s;
    }
    std::vector<Sent> sent;
};

TEST_F(CloudPlanCmd, StoragePlanIsStoredAppliedAndAnswered) {
    std::string log;
    // Announces nine list items where seven are the limit. The command still succeeds, and the
    // stored count comes from the list itself.
    ASSERT_EQ(0, run(1009, storage_params("2", 9), &log)) << log;
    EXPECT_EQ(1u, count_of(log, "value_list_num > 7")) << "only logged";
    ASSERT_EQ(1u, sent.size());
    auto json = sent[0].json();
    // content points into the tree that json owns, so json must stay alive while it is read.
    const cJSON *content = cJSON_GetObjectItem(json.get(), "msgContent");
    EXPECT_EQ(0, number(content, "result"));
    EXPECT_EQ(41, number(json.get(), "msgSession"));

    const cloud_storage_para &rec = zarvo_openapi_get_online_conf_addr()->storage;
    EXPECT_EQ(0u, rec.stream) << "resolution 2 is the main stream";
    EXPECT_EQ(900u, rec.bit_rate);
    // This counts periods, not weekdays: one weekday with two periods gives 2.
    EXPECT_EQ(2u, rec.count);
    EXPECT_EQ(0u, rec.record_mode[1]);
    // The record above shows what was stored; this state shows that the plan was applied too.
    zarvo_cloud_plan_state s = state();
    EXPECT_EQ(2, s.storage.counts[2]);
    EXPECT_EQ(3u, s.video_time);
    EXPECT_EQ(1u, s.check_armed);
}

TEST_F(CloudPlanCmd, CapturePlanIsStoredAppliedAndAnswered) {
    std::string log;
    ASSERT_EQ(0, run(1010, capture_params("0"), &log)) << log;
    ASSERT_EQ(1u, sent.size());
    const cloud_capture_para &rec = zarvo_openapi_get_online_conf_addr()->capture;
    EXPECT_EQ(1u, rec.resolution) << "converted: 0 is the sub stream";
    EXPECT_EQ(20u, rec.interval);
    // The single period must arrive under weekday 2.
    EXPECT_EQ(1, state().capture.counts[2]);
    EXPECT_EQ(20u, state().capture_interval);
}

TEST_F(CloudPlanCmd, RefusedCommandsAnswerNothingAndKeepTheRecord) {
    struct Case {
        const char *what;
        int sub;
        std::string params;
        const char *log;
    } cases[] = {
        {"storage resolution 3", 1009, storage_params("3"), "zarvo_resolution_to_protocol err"},
        {"capture resolution 3", 1010, capture_params("3"), "zarvo_resolution_to_protocol err"},
        {"storage resolution text", 1009, storage_params("\"1\""), "zarvo_get_json_content err"},
        {"storage without bitRate", 1009, R"({"valueListNum":1,"cloudStorageSwitch":1,"resolution":1,"videoTime":3,"valueList":[]})",
         "zarvo_get_json_content err"},
        {"capture without interval", 1010, R"({"valueListNum":1,"captureSwitch":1,"resolution":1,"valueList":[]})",
         "zarvo_get_json_content err"},
        {"storage without valueListNum", 1009, R"({"cloudStorageSwitch":1})", "zarvo_get_json_content err"},
        {"storage time too long", 1009, storage_params("1", 1, "08:00:00"), "zarvo_get_schedule err"},
        {"capture without valueList", 1010, R"({"valueListNum":1,"captureSwitch":1,"resolution":1,"interval":5})",
         "zarvo_get_schedule err"},
    };
    // The record is not reset between the rows, so the marks from SetUp must survive all of them.
    for (const Case &c : cases) {
        std::string log;
        EXPECT_EQ(-1, run(c.sub, c.params, &log)) << c.what;
        EXPECT_TRUE(sent.empty()) << c.what;
        EXPECT_NE(std::string::npos, log.find(c.log)) << c.what << ": " << log;
        const openapi_config *conf = zarvo_openapi_get_online_conf_addr();
        EXPECT_EQ(111u, conf->storage.bit_rate) << c.what;
        // Every storage row sends switch 1, so a 0 here shows that not even the first fields were
        // copied before the refusal.
        EXPECT_EQ(0u, conf->storage.switch_) << c.what;
        EXPECT_EQ(222u, conf->capture.interval) << c.what;
        EXPECT_EQ(0u, state().check_created) << c.what << ": nothing applied";
    }
    // A handle without plan records refuses both.
    h->cloud_storage = nullptr;
    h->cloud_capture = nullptr;
    std::string log;
    // The default parameters are well formed, so the missing record is the only reason left for
    // the refusal.
    EXPECT_EQ(-1, run(1009, storage_params(), &log));
    EXPECT_NE(std::string::npos, log.find("malloc for cloud_storage_para err")) << log;
    EXPECT_EQ(-1, run(1010, capture_params(), &log));
    EXPECT_NE(std::string::npos, log.find("malloc for cloud_capture_para err")) << log;
    EXPECT_TRUE(sent.empty());
}

}  // namespace
