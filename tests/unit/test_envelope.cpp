// The command envelope: routing by message type, the envelope rules, the
// generic answer and the two texts the platform sends unasked for.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "capture.h"
#include "command_fixture.h"
#include "zarvo/commands/answer.h"
#include "zarvo/commands/command_table.h"
#include "zarvo/commands/envelope.h"
#include "zarvo/live_status.h"

namespace {

using zarvo_cmd_test::envelope;
using zarvo_cmd_test::keys;
using zarvo_cmd_test::number;
using zarvo_cmd_test::Sent;
using zarvo_test::capture_stdout;
using zarvo_test::count_of;
using Strings = std::vector<std::string>;

// Adds one helper to the command fixture. A test passes a command text through run and then checks
// three things: the return value, the captured log and the messages queued for sending.
class Envelope : public zarvo_cmd_test::CommandFixture {
protected:
    // Runs a command text and returns the dispatcher's result, the log and
    // what was queued.
    int run(const std::string &text, std::string *log, std::vector<Sent> *sent, uint32_t type = 33) {
        // The default type 33 is the one whose text is run as a command. The queue is emptied
        // after the call, so the answers of one run do not turn up in the next.
        int ret = 0;
        *log = capture_stdout([&] { ret = app(text, type); });
        *sent = take_sent();
        return ret;
    }
};

TEST_F(Envelope, AcknowledgeAnswersWithTheGenericAnswer) {
    std::string log;
    std::vector<Sent> sent;
    // Lower bound for the answer's time stamp, taken before the command runs. The upper bound
    // further down allows five seconds for a slow machine.
    double before = static_cast<double>(std::time(nullptr));
    ASSERT_EQ(run(envelope(R"({"request":1793,"subRequest":1012})", 41, 42), &log, &sent), 0);
    ASSERT_EQ(sent.size(), 1u);
    const Sent &a = sent[0];
    EXPECT_EQ(a.message_type, ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd);
    EXPECT_TRUE(a.app);
    EXPECT_EQ(a.type, 33u);
    EXPECT_EQ(a.src_device_id, zarvo_cmd_test::kDeviceId);
    EXPECT_FALSE(a.has_dst);
    EXPECT_FALSE(a.has_count_or_id);
    EXPECT_FALSE(a.has_data || a.has_data_size);
    // cJSON_Print's formatted form.
    EXPECT_NE(a.msg.find("\n\t\"msgContent\":\t{\n\t\t\"result\":\t0,"), std::string::npos) << a.msg;
    auto j = a.json();
    ASSERT_TRUE(j);
    // The order of the answer layout, with msgSession ahead of msgSequence. The content has its
    // own fixed order, checked next, in which the request comes back as response and the
    // subRequest as subResponse.
    EXPECT_EQ(keys(j.get()), (Strings{"msgContent", "msgSession", "msgSequence", "msgTimeStamp", "msgCategory"}));
    const cJSON *content = cJSON_GetObjectItem(j.get(), "msgContent");
    EXPECT_EQ(keys(content), (Strings{"result", "subResponse", "response"}));
    EXPECT_EQ(number(content, "result"), 0);
    EXPECT_EQ(number(content, "subResponse"), 1012);
    EXPECT_EQ(number(content, "response"), 1793);
    EXPECT_EQ(number(j.get(), "msgSession"), 41);
    EXPECT_EQ(number(j.get(), "msgSequence"), 42);
    // The device clock, not the command's time stamp.
    double ts = number(j.get(), "msgTimeStamp");
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, before + 5);
    EXPECT_STREQ(cJSON_GetObjectItem(j.get(), "msgCategory")->valuestring, "camera");
    EXPECT_NE(log.find("zarvo_response_platform result 0"), std::string::npos);
    // The command's own stamp is kept on the handle, while the answer above carries the device
    // clock.
    EXPECT_EQ(h->cmd.msgTimeStamp, 1700000000);
}

// Envelopes that are dropped: -1, the log line, and no answer.
TEST_F(Envelope, MalformedEnvelopesAreDroppedWithoutAnswer) {
    // A valid acknowledge command. Where a case wraps it in a bad envelope, the envelope alone is
    // to blame, and a missing answer means that the command was not run.
    const std::string ack = R"({"request":1793,"subRequest":1012})";
    const std::string long_text(512, 'c');
    // The two nesting cases hit different limits. 40 levels of brackets are well within cJSON's
    // default limit of 1000 and still have to be refused, while 2000 levels exceed that limit too.
    // Both end in the same parse error line.
    struct Case {
        const char *what;
        std::string text;
        // Each text has to occur somewhere in the log; their order is not checked. The 16 expected
        // for a session given as text is cJSON's type value for a string.
        std::vector<const char *> logs;
    } const cases[] = {
        {"not JSON", "{\"msgSession\":", {"Error before: [", "zarvo_dev_app_cmd_fun err, msg_type 33!"}},
        {"empty text", "", {"Error before: []"}},
        {"deep nesting", envelope(std::string(40, '[') + std::string(40, ']')), {"Error before: [[["}},
        {"cJSON nesting", std::string(2000, '[') + std::string(2000, ']'), {"Error before: [[["}},
        {"no session", R"({"msgCategory":"camera","msgSequence":1,"msgTimeStamp":1,"msgContent":{"request":1793,"subRequest":1012}})",
         {"zarvo_msg_info_get err"}},
        {"session as text", R"({"msgCategory":"camera","msgSession":"1","msgSequence":1,"msgTimeStamp":1,"msgContent":{}})",
         {"sub_json type err! sub_json->type 16", "zarvo_msg_info_get err"}},
        {"no time stamp", R"({"msgCategory":"camera","msgSession":1,"msgSequence":1,"msgContent":{"request":1793,"subRequest":1012}})",
         {"zarvo_msg_info_get err"}},
        {"category case", envelope(ack, 1, 1, "Camera"), {"Msg category err!", "zarvo_msg_category_check err"}},
        {"category other", envelope(ack, 1, 1, "zarvo"), {"Msg category err!", "zarvo_msg_category_check err"}},
        {"category 512 characters", envelope(ack, 1, 1, long_text.c_str()),
         {"len > MAX_JSON_CONTENT_STRING_LEN", "zarvo_msg_category_check err"}},
        {"no category", R"({"msgSession":1,"msgSequence":1,"msgTimeStamp":1,"msgContent":{"request":1793,"subRequest":1012}})",
         {"zarvo_msg_category_check err"}},
        {"content not an object", envelope("[1793]"), {"zarvo_get_json_content err"}},
        {"no content", R"({"msgCategory":"camera","msgSession":1,"msgSequence":1,"msgTimeStamp":1})", {"zarvo_get_json_content err"}},
        {"no request", envelope(R"({"subRequest":1012})"), {"zarvo_get_json_content err"}},
        {"request as text", envelope(R"({"request":"1793","subRequest":1012})"), {"zarvo_get_json_content err"}},
        {"no subRequest", envelope(R"({"request":1793})"), {"zarvo_get_json_content err"}},
        {"subRequest as bool", envelope(R"({"request":1792,"subRequest":true})"), {"zarvo_get_json_content err"}},
        {"live without value", envelope(R"({"request":1815,"subRequest":-1,"requestParams":{}})"),
         {"zarvo_set_live_on_off get json value err"}},
        {"playback without members", envelope(R"({"request":1793,"subRequest":1002,"requestParams":{}})"),
         {"zarvo_get_json_content err"}},
        {"playback control without members", envelope(R"({"request":1793,"subRequest":1003,"requestParams":{}})"),
         {"zarvo_get_json_content err"}},
        {"cloud storage without members", envelope(R"({"request":1793,"subRequest":1009,"requestParams":{}})"),
         {"zarvo_get_json_content err"}},
        {"cloud capture without members", envelope(R"({"request":1793,"subRequest":1010,"requestParams":{}})"),
         {"zarvo_get_json_content err"}},
        {"upgrade without its members", envelope(R"({"request":4097,"requestParams":{}})"), {"zarvo_get_json_content err"}},
    };
    for (const Case &c : cases) {
        std::string log;
        std::vector<Sent> sent;
        EXPECT_EQ(run(c.text, &log, &sent), -1) << c.what;
        EXPECT_TRUE(sent.empty()) << c.what;
        for (const char *line : c.logs) {
            EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << "\n" << log;
        }
        // Whatever stage refuses the envelope, the failure also has to reach the outer function,
        // which logs this line with the message type.
        EXPECT_NE(log.find("zarvo_dev_app_cmd_fun err, msg_type 33!"), std::string::npos) << c.what;
    }
}

// Commands that are accepted and answered with nothing.
TEST_F(Envelope, UnmatchedAndSilentRowsSendNothing) {
    // The results tell two kinds of silence apart: 1 means that no row matched, 0 that a row
    // matched but sends no answer. So query 1008 gives 0 and the unknown query 9999 gives 1.
    struct Case {
        const char *what;
        std::string content;
        int ret;
        int32_t request;
        // The value expected on the handle, which is not always the one in the text. Requests 2000
        // and 4101 carry 5 and 77, yet 0 is stored, because their subRequest is not read.
        int32_t subRequest;
    } const cases[] = {
        {"live switch with subRequest 0", R"({"request":1815,"subRequest":0,"requestParams":{"value":1}})", 1, 1815, 0},
        {"subRequest of request 2000 is not read", R"({"request":2000,"subRequest":5})", 1, 2000, 0},
        {"request 4098 has no row", R"({"request":4098})", 1, 4098, 0},
        {"query 1008", R"({"request":1792,"subRequest":1008})", 0, 1792, 1008},
        {"setting 1008", R"({"request":1793,"subRequest":1008,"requestParams":{}})", 0, 1793, 1008},
        {"request 4101", R"({"request":4101,"subRequest":77})", 0, 4101, 0},
        {"unknown query", R"({"request":1792,"subRequest":9999,"requestParams":{}})", 1, 1792, 9999},
    };
    for (const Case &c : cases) {
        std::string log;
        std::vector<Sent> sent;
        EXPECT_EQ(run(envelope(c.content, 3, 4), &log, &sent), c.ret) << c.what;
        EXPECT_TRUE(sent.empty()) << c.what;
        EXPECT_EQ(h->cmd.request, c.request) << c.what;
        EXPECT_EQ(h->cmd.subRequest, c.subRequest) << c.what;
        // The envelope numbers are stored even when no row matches the request.
        EXPECT_EQ(h->cmd.msgSession, 3) << c.what;
        EXPECT_EQ(h->cmd.msgSequence, 4) << c.what;
    }
    // The first case asked for live value 1 with subRequest 0. The row wants -1, so the switch
    // must not have been applied.
    EXPECT_NE(zarvo_get_live_status(), 1);
}

TEST_F(Envelope, MissingRequestParamsFallsBackToMsgContent) {
    // Starts from 0, so the 1 checked below can only come from the command.
    zarvo_set_live_status(0);
    std::string log;
    std::vector<Sent> sent;
    // The value sits directly in msgContent. The failed lookup of requestParams is logged as an
    // error, but the handler then reads msgContent instead and the command succeeds with 0.
    EXPECT_EQ(run(envelope(R"({"request":1815,"subRequest":-1,"value":1})"), &log, &sent), 0);
    EXPECT_NE(log.find("zarvo_get_json_content err"), std::string::npos);
    EXPECT_EQ(zarvo_get_live_status(), 1);
    EXPECT_TRUE(sent.empty());
    // "requestParams" that is not an object counts as missing.
    EXPECT_EQ(run(envelope(R"({"request":1815,"subRequest":-1,"requestParams":5,"value":0})"), &log, &sent), 0);
    EXPECT_EQ(zarvo_get_live_status(), 0);
}

TEST_F(Envelope, ArgumentlessCommandsDoNotLookForRequestParams) {
    // No host slot: the log upload says so and sends nothing; what matters is
    // that "requestParams" was not looked up (no fallback line).
    for (const char *content : {R"({"request":4100,"requestParams":{"x":1}})", R"({"request":4100})"}) {
        std::string log;
        std::vector<Sent> sent;
        EXPECT_EQ(run(envelope(content), &log, &sent), 0) << content;
        EXPECT_EQ(log.find("zarvo_get_json_content err"), std::string::npos) << content << "\n" << log;
        // Proves that the handler ran. Without this check, a command dropped early would also pass
        // the test for the absent fallback line.
        EXPECT_NE(log.find("no zarvo_dlog_upload_read"), std::string::npos) << content;
    }
}

TEST_F(Envelope, EnvelopeNumbersSaturateAt32Bits) {
    std::string log;
    std::vector<Sent> sent;
    // None of the three numbers fits 32 bits: the session and the time stamp are above 2147483647,
    // the sequence is below -2147483648. They have to stop at the nearest limit, since converting
    // such a double straight to int is undefined.
    std::string text = R"({"msgCategory":"camera","msgSession":1e20,"msgSequence":-99999999999,"msgTimeStamp":1e300,)"
                       R"("msgContent":{"request":1793,"subRequest":1012}})";
    ASSERT_EQ(run(text, &log, &sent), 0);
    ASSERT_EQ(sent.size(), 1u);
    auto j = sent[0].json();
    // Read back from the answer, so the clamped value is also what gets echoed. A double holds
    // both limits exactly, which makes the comparison exact.
    EXPECT_EQ(number(j.get(), "msgSession"), INT_MAX);
    EXPECT_EQ(number(j.get(), "msgSequence"), INT_MIN);
    // Checked on the handle because the answer has the device clock in this place.
    EXPECT_EQ(h->cmd.msgTimeStamp, INT_MAX);
}

TEST_F(Envelope, AnAnswerEchoesTheCommandServedLast) {
    std::string log;
    std::vector<Sent> sent;
    // Leaves request 1793 and the numbers 1 and 2 on the handle. The text after it lacks a time
    // stamp and content, so it replaces the numbers but not the request.
    run(envelope(R"({"request":1793,"subRequest":1012})", 1, 2), &log, &sent);
    // A later envelope that fails after its numbers were read still updates them.
    run(R"({"msgCategory":"camera","msgSession":5,"msgSequence":6})", &log, &sent);
    EXPECT_EQ(h->cmd.msgSession, 5);
    EXPECT_EQ(h->cmd.msgSequence, 6);
    // The -1 is the result to report in the answer. The call itself returns 0 because the sending
    // worked.
    ASSERT_EQ(zarvo_response_platform(-1, h), 0);
    sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    auto j = sent[0].json();
    EXPECT_EQ(number(j.get(), "msgSession"), 5);
    EXPECT_EQ(number(cJSON_GetObjectItem(j.get(), "msgContent"), "result"), -1);
    // The answer mixes two commands: session 5 from the failed envelope, response 1793 from the
    // one before. An answer is built from whatever the handle holds at that moment, so one sent
    // late carries the numbers of a newer envelope.
    EXPECT_EQ(number(cJSON_GetObjectItem(j.get(), "msgContent"), "response"), 1793);
}

TEST_F(Envelope, DevAppCmdTypesAndKeptIds) {
    // Types 0, 8 and 9 are accepted and types 7 and 34 refused with a log line. Each gets a text
    // that would be answered under type 33, so the empty queue shows that the text is not run.
    struct Case {
        uint32_t type;
        int ret;
        bool logged;
    } const cases[] = {{0, 0, false}, {8, 0, false}, {9, 0, false}, {7, -1, true}, {34, -1, true}};
    for (const Case &c : cases) {
        std::string log;
        std::vector<Sent> sent;
        EXPECT_EQ(run(envelope(R"({"request":1793,"subRequest":1012})"), &log, &sent, c.type), c.ret) << c.type;
        EXPECT_TRUE(sent.empty()) << c.type;
        std::string line = "zarvo_dev_app_cmd_fun err, msg_type " + std::to_string(c.type) + "!";
        EXPECT_EQ(count_of(log, line), c.logged ? 1u : 0u) << c.type;
        // The type is stored even when it is refused.
        EXPECT_EQ(h->app_cmd_type, c.type);
    }
    capture_stdout([&] { app("{}", 8, "the-app", "the-camera"); });
    ASSERT_NE(h->app_cmd_src_device_id, nullptr);
    EXPECT_STREQ(h->app_cmd_src_device_id, "the-app");
    ASSERT_NE(h->app_cmd_dst_device_id, nullptr);
    EXPECT_STREQ(h->app_cmd_dst_device_id, "the-camera");
    // No destination is passed this time. The kept one has to become null; leaving it would pair
    // the new source with the-camera from the message before.
    capture_stdout([&] { app("{}", 8, "other"); });
    EXPECT_STREQ(h->app_cmd_src_device_id, "other");
    EXPECT_EQ(h->app_cmd_dst_device_id, nullptr);

    // Messages without their command or text.
    ZARVOMessage bare = ZARVOMESSAGE__INIT;
    // The type is set but neither command pointer is, so the app parser and the ipc parser both
    // have to check for null before they read anything.
    bare.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd;
    capture_stdout([&] {
        EXPECT_EQ(zarvo_parse_dev_app(&bare, h), -1);
        EXPECT_EQ(zarvo_parse_dev_ipc(&bare, h), -1);
    });
    DevAppCmd no_text = DEV_APP_CMD__INIT;
    no_text.type = 33;
    no_text.src_device_id = const_cast<char *>("app");
    // Now the command is there but its msg is null. It is treated like an empty text and ends in
    // the same parse error line.
    bare.dev_app_cmd = &no_text;
    std::string log = capture_stdout([&] { EXPECT_EQ(zarvo_parse_dev_app(&bare, h), -1); });
    EXPECT_NE(log.find("Error before: []"), std::string::npos);
}

// ---- texts the platform sends unasked for -------------------------------

int gs_confirmed = -100;
// The host's operations are plain function pointers without a context argument, so what they
// receive is kept in variables at namespace scope. The value -100 is sent by no test and stands
// for not called.
void confirm(int response) { gs_confirmed = response; }

int64_t gs_set_time_ms = 0;
int gs_set_time_result = 0;
// Records the time and returns whatever result the test chose, so host failures can be played
// through.
int set_time(int64_t ms) {
    gs_set_time_ms = ms;
    return gs_set_time_result;
}

TEST_F(Envelope, LogUploadReply) {
    zarvo_debug_log_ops ops{};
    ops.dlog_upload_success_confirm = confirm;
    zarvo_debug_log_ops_register(&ops);
    std::string log = capture_stdout([&] { EXPECT_EQ(ipc(R"({"msgContent":{"response":3}})", 13), 1); });
    EXPECT_EQ(gs_confirmed, 3);
    EXPECT_NE(log.find("zarvo_dlog_upload_success_confirm 3"), std::string::npos);

    // Each case fails for its own reason: the response is missing, it sits outside msgContent, it
    // is a string, or the text is not JSON. The string "3" is not converted to a number.
    struct Case {
        const char *text;
        int ret;
        const char *log;
    } const cases[] = {
        {R"({"msgContent":{}})", -1, "zarvo_get_json_content ["},
        {R"({"response":3})", -1, "zarvo_get_json_content ["},
        {R"({"msgContent":{"response":"3"}})", -1, "zarvo_get_json_content ["},
        {"not json", -1, "Error before: [not json]"},
    };
    for (const Case &c : cases) {
        // Reset before each case, since the successful call above left 3 here and a wrong
        // confirmation has to be noticed.
        gs_confirmed = -100;
        log = capture_stdout([&] { EXPECT_EQ(ipc(c.text, 13), c.ret) << c.text; });
        EXPECT_NE(log.find(c.log), std::string::npos) << c.text << "\n" << log;
        EXPECT_NE(log.find("zarvo_dev_app_cmd_fun err, msg_type 13!"), std::string::npos) << c.text;
        EXPECT_EQ(gs_confirmed, -100);
    }
    // Registering an empty table takes the callback away. The reply is still accepted with 1, and
    // the missing function is merely logged.
    zarvo_debug_log_ops none{};
    zarvo_debug_log_ops_register(&none);
    log = capture_stdout([&] { EXPECT_EQ(ipc(R"({"msgContent":{"response":0}})", 13), 1); });
    EXPECT_NE(log.find("no zarvo_dlog_upload_success_confirm"), std::string::npos);
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(Envelope, PlatformTimeSetsTheClockThroughTheHost) {
    zarvo_set_time_ops ops{set_time};
    zarvo_set_time_ops_register(&ops);
    // Fractions are cut and not rounded, so 1577836800123.9 arrives as 1577836800123, and 1e300
    // stops at INT64_MAX. The category has to be exactly zarvo: camera, which the app commands
    // require, is refused here, and so is Zarvo.
    struct Case {
        const char *text;
        // The host's result becomes the return value unchanged. With -1 the failure line is
        // expected as well, while 7 is passed on with no line checked.
        int host_result;
        int ret;
        int64_t time_ms;  // what the host received, 0 when not called
        const char *log;
    } const cases[] = {
        {R"({"msgCategory":"zarvo","msgTimeStamp":1577836800123})", 0, 0, 1577836800123LL, "zarvo_set_time 1577836800123 ms"},
        {R"({"msgCategory":"zarvo","msgTimeStamp":1577836800123.9})", 0, 0, 1577836800123LL, "zarvo_set_time"},
        {R"({"msgCategory":"zarvo","msgTimeStamp":1e300})", 0, 0, INT64_MAX, "zarvo_set_time"},
        {R"({"msgCategory":"zarvo","msgTimeStamp":5})", -1, -1, 5, "zarvo_dev_app_cmd_fun err, msg_type 14!"},
        {R"({"msgCategory":"zarvo","msgTimeStamp":5})", 7, 7, 5, nullptr},
        {R"({"msgCategory":"camera","msgTimeStamp":1577836800123})", 0, -1, 0, "zarvo msg category err"},
        {R"({"msgCategory":"Zarvo","msgTimeStamp":1})", 0, -1, 0, "zarvo msg category err"},
        {R"({"msgTimeStamp":1577836800123})", 0, -1, 0, "zarvo_get_json_content ["},
        {R"({"msgCategory":"zarvo"})", 0, -1, 0, "zarvo_get_json_content ["},
        {R"({"msgCategory":"zarvo","msgTimeStamp":"1"})", 0, -1, 0, "zarvo_get_json_content ["},
        {"[", 0, -1, 0, "Error before: ["},
    };
    for (const Case &c : cases) {
        // Cleared so that the expected 0 in the refused cases proves that the host was not called.
        gs_set_time_ms = 0;
        gs_set_time_result = c.host_result;
        std::string log = capture_stdout([&] { EXPECT_EQ(ipc(c.text, 14), c.ret) << c.text; });
        EXPECT_EQ(gs_set_time_ms, c.time_ms) << c.text;
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.text << "\n" << log;
        }
    }
    // Without a host function the message still counts as handled and returns 0, with a log line
    // as the sole trace.
    zarvo_set_time_ops none{};
    zarvo_set_time_ops_register(&none);
    std::string log = capture_stdout([&] { EXPECT_EQ(ipc(R"({"msgCategory":"zarvo","msgTimeStamp":1})", 14), 0); });
    EXPECT_NE(log.find("no zarvo_set_time"), std::string::npos);
    // Other types are ignored without a word.
    log = capture_stdout([&] { EXPECT_EQ(ipc("not even json", 99), 0); });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(Envelope, PackersLeaveAbsentWhatIsNotGiven) {
    DevAppCmd cmd = DEV_APP_CMD__INIT;
    // Set beforehand to show that the packer clears old flags and does not rely on a freshly
    // initialised struct.
    cmd.has_count = 1;
    cmd.has_id = 1;
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(zarvo_pack_dev_app_cmd(&cmd, 33, "dev", nullptr, "text", bytes, 3), 0);
    EXPECT_FALSE(cmd.has_count || cmd.has_id);
    EXPECT_EQ(cmd.dst_device_id, nullptr);
    ASSERT_TRUE(cmd.has_data && cmd.has_data_size);
    EXPECT_EQ(cmd.data.len, 3u);
    EXPECT_EQ(cmd.data_size, 3u);
    // Reuses the struct filled above. A size of 0 has to remove the earlier data although the byte
    // pointer is not null, and a null text has to replace the earlier msg.
    ASSERT_EQ(zarvo_pack_dev_app_cmd(&cmd, 33, "dev", "dst", nullptr, bytes, 0), 0);
    EXPECT_FALSE(cmd.has_data || cmd.has_data_size);
    EXPECT_STREQ(cmd.dst_device_id, "dst");
    EXPECT_EQ(cmd.msg, nullptr);

    DevIpCamCmd ipc_cmd = DEV_IP_CAM_CMD__INIT;
    // The source id is required, so leaving it out fails the call. The checks below show how far
    // it got: the type is already 12, while text and data are untouched. A caller must not send
    // the struct after -1.
    std::string log = capture_stdout([&] { EXPECT_EQ(zarvo_pack_dev_ipc_cmd(&ipc_cmd, 12, nullptr, nullptr, "t", bytes, 3), -1); });
    EXPECT_NE(log.find("has no required string src_device_id"), std::string::npos);
    EXPECT_EQ(ipc_cmd.type, 12u);
    EXPECT_EQ(ipc_cmd.msg, nullptr);
    EXPECT_FALSE(ipc_cmd.has_data);
}

TEST_F(Envelope, AnswersAreNotSentWithoutADeviceId) {
    // Empties the id that answers use as their source. The packer then refuses the answer, but the
    // command keeps its result of 0, so the return value does not tell whether an answer went out.
    zarvo_get_openapi_para_addr()->device_id[0] = '\0';
    std::string log;
    std::vector<Sent> sent;
    EXPECT_EQ(run(envelope(R"({"request":1793,"subRequest":1012})"), &log, &sent), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_NE(log.find("has no required string src_device_id"), std::string::npos);
}

TEST(CommandTable, HoldsTheRowsOnce) {
    size_t count = 0;
    const zarvo_app_msg_run_fun *rows = zarvo_app_msg_run_funs(&count);
    // Adding or removing a command row means changing this number too.
    ASSERT_EQ(count, 23u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_NE(rows[i].fun, nullptr);
        // Starting at i + 1 compares each pair once, 253 pairs for 23 rows. The same request may
        // appear in several rows as long as the subRequest differs; two equal pairs would leave it
        // open which function a command runs.
        for (size_t j = i + 1; j < count; ++j) {
            EXPECT_FALSE(rows[i].request == rows[j].request && rows[i].subRequest == rows[j].subRequest) << i << " " << j;
        }
    }
}

}  // namespace
