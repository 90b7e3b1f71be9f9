// The playback commands through the dispatcher: what reaches the host's
// playback slots, and which commands never reach them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "command_fixture.h"
#include "zarvo/commands/playback_cmd.h"

namespace {

using zarvo_cmd_test::envelope;
using zarvo_test::capture_stdout;

// Filled by the two slot functions below; a test reads it to see which slot was called, how often,
// and with what values.
struct Host {
    std::vector<PlaybackRequest> requests;
    std::vector<PlaybackControl> controls;
};
// The slots get nothing but the request or control pointer, so the recorder has to live at
// namespace scope. Tests that run several commands assign a fresh Host before each one, so that a
// size of 1 means this command and not an earlier one.
Host g;

// Stores a copy of the struct, so the checks after the dispatch do not depend on how long the
// caller's object lives.
void playback_request(PlaybackRequest *req) { g.requests.push_back(*req); }
void playback_control(PlaybackControl *ctl) { g.controls.push_back(*ctl); }

class PlaybackCmd : public zarvo_cmd_test::CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        g = Host{};
        // Both slots are filled by default; a test that needs them empty registers again itself.
        register_slots(true, true);
    }
    void TearDown() override {
        register_slots(false, false);
        CommandFixture::TearDown();
    }
    static void register_slots(bool request, bool control) {
        // Value initialisation leaves a slot that was not asked for null, so register_slots(false,
        // false) also takes back what SetUp registered.
        zarvo_playback_ops ops{};
        if (request) ops.playback_request = playback_request;
        if (control) ops.playback_control = playback_control;
        zarvo_playback_ops_register(&ops);
    }
    // Dispatches sub-request sub with params; returns the dispatcher's result.
    int run(int sub, const std::string &params, std::string *log = nullptr) {
        // The parameters are spliced in as raw JSON text, so params must be a complete object.
        // Sub-request 1002 carries the start parameters and 1003 the control ones.
        const std::string text = envelope(R"({"request":1793,"subRequest":)" + std::to_string(sub) +
                                          R"(,"requestParams":)" + params + "}");
        int ret = 0;
        const std::string out = capture_stdout([&] { ret = app(text); });
        if (log != nullptr) *log = out;
        // Checked here rather than in the tests, so it covers refused commands as well as accepted
        // ones.
        EXPECT_TRUE(take_sent().empty()) << "playback commands are not answered";
        return ret;
    }
};

// The arguments are pasted without quotes and become JSON numbers, which lets a test pass "-1" or
// a value beyond 32 bits. The default range is one hour, 3600 seconds.
std::string start_params(const std::string &speed, const std::string &start = "1546272000",
                         const std::string &end = "1546275600") {
    return R"({"startDateTime":)" + start + R"(,"endDateTime":)" + end +
           R"(,"resolution":1,"channel":0,"VAType":1,"playSpeed":)" + speed + "}";
}

TEST_F(PlaybackCmd, EverySpeedOfTheTableReachesTheHostConverted) {
    // The index is the command's playSpeed, the value what the host must get. Speeds 3 and 4 both
    // arrive as 3, so from 4 on the host's number is one lower: 7 arrives as 6.
    const uint32_t host_speed[] = {0, 1, 2, 3, 3, 4, 5, 6};
    for (int speed = 0; speed <= 7; ++speed) {
        g = Host{};
        ASSERT_EQ(run(1002, start_params(std::to_string(speed))), 0) << speed;
        ASSERT_EQ(g.requests.size(), 1u) << speed;
        EXPECT_EQ(g.requests[0].flag, 1u);
        EXPECT_EQ(g.requests[0].playSpeed, host_speed[speed]) << speed;
        EXPECT_EQ(g.requests[0].start, 1546272000000000ULL);
        EXPECT_EQ(g.requests[0].end, 1546275600000000ULL);
    }
}

TEST_F(PlaybackCmd, SecondsBecomeMicrosecondsWithTheirSign) {
    struct Case {
        const char *seconds;
        uint64_t us;
    } cases[] = {
        {"0", 0},
        {"2147483647", 2147483647000000ULL},
        {"-1", static_cast<uint64_t>(-1000000LL)},
        {"4294967296", 2147483647000000ULL},  // saturated at the 32-bit limit
    };
    for (const Case &c : cases) {
        g = Host{};
        ASSERT_EQ(run(1002, start_params("1", c.seconds, c.seconds)), 0) << c.seconds;
        ASSERT_EQ(g.requests.size(), 1u);
        EXPECT_EQ(g.requests[0].start, c.us) << c.seconds;
        EXPECT_EQ(g.requests[0].end, c.us) << c.seconds;
        // The same seconds go through the control command's dragTime, so start, end and drag must
        // follow one conversion rule.
        ASSERT_EQ(run(1003, std::string(R"({"playControl":1,"playSpeed":4,"dragTime":)") + c.seconds + "}"), 0);
        ASSERT_EQ(g.controls.size(), 1u);
        EXPECT_EQ(g.controls[0].drag, c.us) << c.seconds;
    }
}

TEST_F(PlaybackCmd, ControlIsHandedOverUnchanged) {
    ASSERT_EQ(run(1003, R"({"playControl":2,"playSpeed":4,"dragTime":1546272000})"), 0);
    ASSERT_EQ(g.controls.size(), 1u);
    const PlaybackControl &c = g.controls[0];
    EXPECT_EQ(c.flag, 1u);
    EXPECT_EQ(c.playControl, 2u);
    EXPECT_EQ(c.playSpeed, 4u);  // not converted, unlike the start command's
    EXPECT_EQ(c.reserved, 0u);
    EXPECT_EQ(c.drag, 1546272000000000ULL);
    EXPECT_TRUE(g.requests.empty());
}

TEST_F(PlaybackCmd, RefusedCommandsNeverReachTheHost) {
    struct Case {
        const char *what;
        int sub;
        std::string params;
        // A part of the expected log text, searched for anywhere in the captured output.
        const char *log;
    } cases[] = {
        {"no VAType", 1002, R"({"startDateTime":1,"endDateTime":2,"resolution":1,"channel":0,"playSpeed":1})",
         "zarvo_get_json_content err"},
        {"no startDateTime", 1002, R"({"endDateTime":2,"resolution":1,"channel":0,"VAType":1,"playSpeed":1})",
         "zarvo_get_json_content err"},
        {"resolution as text", 1002,
         R"({"startDateTime":1,"endDateTime":2,"resolution":"1","channel":0,"VAType":1,"playSpeed":1})",
         "zarvo_get_json_content err"},
        {"speed 8", 1002, start_params("8"), "playSpeed 8 out of range 0 to 7"},
        {"speed -1", 1002, start_params("-1"), "playSpeed -1 out of range 0 to 7"},
        {"no dragTime", 1003, R"({"playControl":1,"playSpeed":1})", "zarvo_get_json_content err"},
        {"playControl as text", 1003, R"({"playControl":"1","playSpeed":1,"dragTime":1})", "zarvo_get_json_content err"},
    };
    for (const Case &c : cases) {
        g = Host{};
        std::string log;
        // A refusal has to show in three places: the result -1, the reason in the log, and no slot
        // called.
        EXPECT_EQ(run(c.sub, c.params, &log), -1) << c.what;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.what << "\n" << log;
        EXPECT_TRUE(g.requests.empty() && g.controls.empty()) << c.what;
    }
}

TEST_F(PlaybackCmd, MissingSlotsAreLoggedAndTheCommandsStillSucceed) {
    register_slots(false, false);
    std::string log;
    EXPECT_EQ(run(1002, start_params("1"), &log), 0);
    EXPECT_NE(log.find("no zarvo_playback_request_fun ["), std::string::npos) << log;
    // run overwrites log with this command's output, so the search below cannot match a line left
    // by the first command.
    EXPECT_EQ(run(1003, R"({"playControl":1,"playSpeed":1,"dragTime":1})", &log), 0);
    EXPECT_NE(log.find("no zarvo_playback_control_fun ["), std::string::npos) << log;
}

}  // namespace
