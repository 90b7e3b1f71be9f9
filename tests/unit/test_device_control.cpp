// Device control and maintenance: reboot, SD formatting, the live switch,
// the LTE-module hand-off, log uploads, the location report, the
// platform-time request and the device counters.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "command_fixture.h"
#include "zarvo/commands/answer.h"
#include "zarvo/commands/device_control.h"
#include "zarvo/live_status.h"
#include "zarvo_device_control.h"

namespace {

using zarvo_cmd_test::envelope;
using zarvo_cmd_test::keys;
using zarvo_cmd_test::number;
using zarvo_cmd_test::Sent;
using zarvo_test::capture_stdout;
using Strings = std::vector<std::string>;

// ---- fake dev_mgmt, network and debug_log slots ---------------------------

struct HostCalls {
    // The *_result fields are what the fakes return and are set by a test; the plain counters
    // record how often each fake ran. Assigning a fresh HostCalls clears both kinds.
    int is_reseting_result = 0;
    int reset_result = 0;
    int format_result = 0;
    int lte_result = 0;
    int is_reseting = 0;
    int reset = 0;
    int format = 0;
    // Number of texts in the send queue at the moment formatting began, used to prove that the
    // answer went first.
    size_t fifo_len_at_format = 0;
    int lte = 0;
    lte_ota_info lte_info{};
    // dlog_upload_read hands over this (heap copy) and counts frees.
    std::string log_text;
    bool log_null = false;
    int frees = 0;
} gs_host;

int fake_is_reseting() {
    ++gs_host.is_reseting;
    return gs_host.is_reseting_result;
}
int fake_reset_device() {
    ++gs_host.reset;
    return gs_host.reset_result;
}
// Runs in the middle of the command, so it sees the queue as the handler left it just before
// formatting. The length is read under send_lock because the queue is shared with other threads.
int fake_format_sd() {
    ++gs_host.format;
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    pthread_mutex_lock(&h->send.send_lock);
    gs_host.fifo_len_at_format = zarvo_fifo_len(h->send.fifo);
    pthread_mutex_unlock(&h->send.send_lock);
    return gs_host.format_result;
}
int fake_lte(lte_ota_info *info) {
    ++gs_host.lte;
    // Copied whole, so a test can look at the record after the call has returned.
    gs_host.lte_info = *info;
    return gs_host.lte_result;
}
void fake_free(void *p) {
    ++gs_host.frees;
    std::free(p);
}
void fake_dlog_read(dlog_upload_info *info) {
    // Leaves info untouched, as a host with no log to offer would.
    if (gs_host.log_null) return;
    info->len = static_cast<uint32_t>(gs_host.log_text.size());
    // The extra byte keeps the allocation from being of size 0 for an empty text and is not
    // counted in len. The buffer passes to the receiver, which gives it back through free_fn;
    // fake_free counts that.
    info->data = static_cast<uint8_t *>(std::malloc(info->len + 1));
    std::copy(gs_host.log_text.begin(), gs_host.log_text.end(), info->data);
    info->free_fn = fake_free;
}

class DeviceControl : public zarvo_cmd_test::CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        // gs_host is global, so results and counts of the previous test have to be cleared here.
        gs_host = HostCalls();
    }

    // Registers a complete new set in which slots not asked for are null. That is how the tests
    // put a host without some function in place, even after an earlier call supplied it.
    void register_dev_mgmt(bool reset, bool is_reseting, bool format) {
        zarvo_dev_mgmt_ops ops{};
        if (reset) ops.reset_device = fake_reset_device;
        if (is_reseting) ops.is_reseting = fake_is_reseting;
        if (format) ops.format_sd = fake_format_sd;
        zarvo_dev_mgmt_ops_register(&ops);
    }

    int command(const std::string &content, std::string *log, int session = 7, int sequence = 8) {
        // The command runs inside the capture, so log holds just the output of this one call and
        // replaces what it held before. The return value is the handler's, as passed on by app.
        int ret = 0;
        *log = capture_stdout([&] { ret = app(envelope(content, session, sequence)); });
        return ret;
    }

    // The "result" of the only generic answer queued.
    int answer_result(const std::vector<Sent> &sent) {
        EXPECT_EQ(sent.size(), 1u);
        // The function returns a value, so ASSERT cannot be used. -12345 is a result no test
        // expects, which makes the caller's comparison fail as well.
        if (sent.size() != 1) return -12345;
        auto j = sent[0].json();
        const cJSON *content = cJSON_GetObjectItem(j.get(), "msgContent");
        EXPECT_EQ(number(content, "response"), 1793);
        return static_cast<int>(number(content, "result"));
    }
};

// ---- reboot ---------------------------------------------------------------

TEST_F(DeviceControl, Reboot) {
    // ret is what the dispatcher returns, answer the result sent to the platform, resets the
    // number of reset calls. A host failure of 5 shows up in both ret and answer; a reset already
    // under way gives -1 with no second reset. A null log means that no text is checked.
    struct Case {
        const char *what;
        bool reset, is_reseting;
        int is_reseting_result, reset_result;
        int ret, answer, resets;
        const char *log;
    } const cases[] = {
        {"reboots", true, true, 0, 0, 0, 0, 1, "zarvo reboot device"},
        {"host code of a failed reset", true, true, 0, 5, 5, 5, 1, "reset_device err!"},
        {"reset under way", true, true, 1, 0, -1, -1, 0, nullptr},
        {"no reset_device", false, true, 0, 0, -1, -1, 0, "no reset_device or is_reseting fun!"},
        {"no is_reseting", true, false, 0, 0, -1, -1, 0, "no reset_device or is_reseting fun!"},
        {"neither", false, false, 0, 0, -1, -1, 0, "no reset_device or is_reseting fun!"},
    };
    for (const Case &c : cases) {
        // Cleared per case, as resets is compared with an absolute count.
        gs_host = HostCalls();
        gs_host.is_reseting_result = c.is_reseting_result;
        gs_host.reset_result = c.reset_result;
        register_dev_mgmt(c.reset, c.is_reseting, false);
        std::string log;
        int ret = command(R"({"request":1793,"subRequest":1013,"requestParams":{}})", &log);
        // The dispatcher reports -1 of its own; other host codes pass through.
        EXPECT_EQ(ret, c.ret) << c.what;
        EXPECT_EQ(answer_result(take_sent()), c.answer) << c.what;
        EXPECT_EQ(gs_host.reset, c.resets) << c.what;
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << "\n" << log;
        }
    }
}

// ---- SD card formatting -----------------------------------------------------

TEST_F(DeviceControl, FormatAnswersFirstThenFormats) {
    register_dev_mgmt(false, false, true);
    // The host's 3 must appear neither in the return value nor in the answer: the answer is queued
    // before the result is known, so it says 0.
    gs_host.format_result = 3;
    std::string log;
    EXPECT_EQ(command(R"({"request":1793,"subRequest":1014})", &log), 0);
    EXPECT_EQ(gs_host.format, 1);
    EXPECT_EQ(gs_host.fifo_len_at_format, 1u);  // the answer was queued before
    EXPECT_EQ(answer_result(take_sent()), 0);
    // The format result goes to the platform as a notification (here no
    // platform is configured, so the request fails and is only logged).
    EXPECT_NE(log.find("[zarvo_openapi_push_notification_event]"), std::string::npos) << log;

    // Without the host function the command still counts as handled and returns 0, but the
    // platform is told -1.
    register_dev_mgmt(false, false, false);
    EXPECT_EQ(command(R"({"request":1793,"subRequest":1014})", &log), 0);
    EXPECT_NE(log.find("no zarvo_format_sd fun"), std::string::npos);
    EXPECT_EQ(answer_result(take_sent()), -1);
}

// ---- live switch --------------------------------------------------------------

TEST_F(DeviceControl, LiveSwitchSetsTheLiveStatus) {
    // The rows depend on their order, since status is the value after the row. The third sets 1,
    // so the two refused rows, a missing value and a value given as text, must leave 1 in place. A
    // 2 is stored as it is.
    struct Case {
        const char *params;
        int ret;
        int status;
    } const cases[] = {
        {R"({"value":1})", 0, 1},
        {R"({"value":0})", 0, 0},
        {R"({"value":1})", 0, 1},
        {R"({})", -1, 1},
        {R"({"value":"0"})", -1, 1},
        {R"({"value":2})", 0, 2},
    };
    zarvo_set_live_status(0);
    for (const Case &c : cases) {
        std::string log;
        EXPECT_EQ(command(std::string(R"({"request":1815,"subRequest":-1,"requestParams":)") + c.params + "}", &log),
                  c.ret)
            << c.params;
        EXPECT_EQ(zarvo_get_live_status(), c.status) << c.params;
        if (c.ret != 0) {
            EXPECT_NE(log.find("zarvo_set_live_on_off get json value err"), std::string::npos);
        }
        // This command sends no answer, whether it succeeds or fails.
        EXPECT_TRUE(take_sent().empty());
    }
}

// ---- LTE-module hand-off ----------------------------------------------------------

std::string lte_params(const std::string &ip, const std::string &md5, const char *extra = "") {
    // Builds the whole command. extra is placed behind the md5 text and inside requestParams, so
    // it has to start with its own comma. The port is above 65535 on purpose.
    return std::string(R"({"request":4099,"requestParams":{"ota_ftp_srv_ip":")") + ip +
           R"(","ota_ftp_srv_port":70021,"ota_ftp_user_name":"ftpuser","ota_ftp_user_passwd":"pw",)"
           R"("ota_file_name":"lte_fw_2.bin","model_type":4,"md5":")" + md5 + "\"" + extra + "}}";
}

TEST_F(DeviceControl, LteHandOffFillsTheRecord) {
    zarvo_network_ops net{};
    net.lte_ota_platfrom_intf = fake_lte;
    zarvo_network_ops_register(&net);
    // 32 characters, so the stored length is expected to be 33.
    const std::string md5(32, 'a');
    std::string log;
    EXPECT_EQ(command(lte_params("10.0.0.1", md5), &log), 0);
    ASSERT_EQ(gs_host.lte, 1);
    const lte_ota_info &i = gs_host.lte_info;
    EXPECT_STREQ(i.srv_ip, "10.0.0.1");
    EXPECT_EQ(i.srv_ip_len, 9);
    // The port keeps its low 16 bits: 70021 - 65536 = 4485.
    EXPECT_EQ(i.srv_port, 70021 & 0xFFFF);
    EXPECT_STREQ(i.user_name, "ftpuser");
    EXPECT_EQ(i.user_name_len, 8);
    EXPECT_STREQ(i.user_passwd, "pw");
    EXPECT_EQ(i.user_passwd_len, 3);
    EXPECT_STREQ(i.file_name, "lte_fw_2.bin");
    EXPECT_EQ(i.file_name_len, 13);
    EXPECT_EQ(i.model_type, 4);
    EXPECT_EQ(std::string(i.md5), md5);
    EXPECT_EQ(i.md5_len, 33);
    // Bytes without a source in the command must reach the host as zeros.
    EXPECT_TRUE(std::all_of(std::begin(i.reserved), std::end(i.reserved), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(take_sent().empty());

    // A failing host is logged; the command still counts as handled.
    gs_host.lte_result = -3;
    EXPECT_EQ(command(lte_params("10.0.0.1", md5), &log), 0);
    EXPECT_NE(log.find("zarvo_lte_ota_platfrom_intf err"), std::string::npos);
}

TEST_F(DeviceControl, LteHandOffRefusesMissingAndOverlongTexts) {
    zarvo_network_ops net{};
    net.lte_ota_platfrom_intf = fake_lte;
    zarvo_network_ops_register(&net);
    // Cases come in pairs around a limit: an address of 31 characters and an md5 of 35 pass, one
    // character more is refused. calls is 1 when the host must be reached and 0 when the command
    // must be refused before that.
    struct Case {
        const char *what;
        std::string content;
        int calls;
    } const cases[] = {
        {"31-character address", lte_params(std::string(31, '1'), "m"), 1},
        {"32-character address", lte_params(std::string(32, '1'), "m"), 0},
        {"35-character md5", lte_params("h", std::string(35, 'f')), 1},
        {"36-character md5", lte_params("h", std::string(36, 'f')), 0},
        {"511-character address", lte_params(std::string(511, '1'), "m"), 0},
        {"no md5", R"({"request":4099,"requestParams":{"ota_ftp_srv_ip":"h","ota_ftp_srv_port":21,)"
                   R"("ota_ftp_user_name":"u","ota_ftp_user_passwd":"p","ota_file_name":"f","model_type":1}})",
         0},
        {"port as text", R"({"request":4099,"requestParams":{"ota_ftp_srv_ip":"h","ota_ftp_srv_port":"21",)"
                         R"("ota_ftp_user_name":"u","ota_ftp_user_passwd":"p","ota_file_name":"f","model_type":1,"md5":"m"}})",
         0},
    };
    for (const Case &c : cases) {
        gs_host.lte = 0;
        std::string log;
        int ret = command(c.content, &log);
        EXPECT_EQ(gs_host.lte, c.calls) << c.what;
        // A refused command returns -1, unlike one the host itself fails, which counts as handled.
        EXPECT_EQ(ret, c.calls == 1 ? 0 : -1) << c.what;
        if (c.calls == 0) {
            // Either message will do, because a text may be refused while the JSON is read or
            // later, when it is compared with the size of its field.
            EXPECT_TRUE(log.find("too long") != std::string::npos ||
                        log.find("zarvo_get_json_content err") != std::string::npos)
                << c.what << "\n" << log;
        }
    }
    // With no host function registered the command is logged and still returns 0, so this outcome
    // differs from a bad parameter.
    zarvo_network_ops none{};
    zarvo_network_ops_register(&none);
    std::string log;
    EXPECT_EQ(command(lte_params("h", "m"), &log), 0);
    EXPECT_NE(log.find("no zarvo_lte_ota_platfrom_intf"), std::string::npos);
}

// ---- log upload -------------------------------------------------------------------

void register_dlog(bool read) {
    // With read false the slot stays null, which stands for a host that cannot supply its log.
    zarvo_debug_log_ops ops{};
    if (read) ops.dlog_upload_read = fake_dlog_read;
    zarvo_debug_log_ops_register(&ops);
}

void expect_log_text(const Sent &s, int session, int sequence, int reason) {
    EXPECT_FALSE(s.app);
    EXPECT_EQ(s.type, 12u);
    EXPECT_EQ(s.src_device_id, zarvo_cmd_test::kDeviceId);
    auto j = s.json();
    ASSERT_TRUE(j);
    // The whole key list is compared, so an additional member fails as well as a missing one.
    EXPECT_EQ(keys(j.get()), (Strings{"msgTimeStamp", "msgSession", "msgSequence", "msgCategory", "log_trans_reason"}));
    EXPECT_EQ(number(j.get(), "msgSession"), session);
    EXPECT_EQ(number(j.get(), "msgSequence"), sequence);
    EXPECT_STREQ(cJSON_GetObjectItem(j.get(), "msgCategory")->valuestring, "camera");
    EXPECT_EQ(number(j.get(), "log_trans_reason"), reason);
}

TEST_F(DeviceControl, RequestedLogUploadEchoesTheCommand) {
    register_dlog(true);
    gs_host.log_text = "line one\nline two\n";
    // Kept to show that a requested upload uses the ids of the command, here 301 and 302, in place
    // of the device's own.
    int32_t counter_before = h->msg_session_cnt;
    std::string log;
    EXPECT_EQ(command(R"({"request":4100})", &log, 301, 302), 0);
    std::vector<Sent> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    expect_log_text(sent[0], 301, 302, 1);
    EXPECT_EQ(std::string(sent[0].data.begin(), sent[0].data.end()), gs_host.log_text);
    EXPECT_EQ(sent[0].data_size, gs_host.log_text.size());
    // Exactly one free: none would leak the host's buffer, two would release it twice.
    EXPECT_EQ(gs_host.frees, 1);
    EXPECT_EQ(h->msg_session_cnt, counter_before);  // an answer takes no counter
    // Each of the two lines has 9 characters with its line end, hence 18.
    EXPECT_NE(log.find("zarvo upload log, log_trans_reason 1, data len 18"), std::string::npos);

    // Nothing to upload: the text goes without data, nothing is freed.
    gs_host = HostCalls();
    gs_host.log_null = true;
    EXPECT_EQ(command(R"({"request":4100})", &log, 5, 6), 0);
    sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    expect_log_text(sent[0], 5, 6, 1);
    // Neither the data nor its size may be present, so the receiver does not meet an empty block.
    EXPECT_FALSE(sent[0].has_data || sent[0].has_data_size);
    EXPECT_EQ(gs_host.frees, 0);

    register_dlog(false);
    EXPECT_EQ(command(R"({"request":4100})", &log), 0);
    EXPECT_NE(log.find("no zarvo_dlog_upload_read"), std::string::npos);
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(DeviceControl, HostLogUploadUsesTheDeviceCounters) {
    int32_t s0 = h->msg_session_cnt;
    int32_t q0 = h->msg_sequence_cnt;
    // The zero in the middle shows that the data is taken by its length; handled as a C string it
    // would end after 'a'.
    uint8_t bytes[] = {'a', 0, 'b'};
    std::string log = capture_stdout([&] {
        EXPECT_EQ(zarvo_upload_log(2, bytes, sizeof(bytes)), 0);
        EXPECT_EQ(zarvo_upload_log(3, nullptr, 0), 0);
    });
    std::vector<Sent> sent = take_sent();
    ASSERT_EQ(sent.size(), 2u);
    // A text carries the counter value from before its own increase: the first has s0, the second
    // s0 + 1, and s0 + 2 is left for the next one.
    expect_log_text(sent[0], s0, q0, 2);
    expect_log_text(sent[1], s0 + 1, q0 + 1, 3);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{'a', 0, 'b'}));
    EXPECT_FALSE(sent[1].has_data);
    EXPECT_EQ(h->msg_session_cnt, s0 + 2);
    EXPECT_EQ(h->msg_sequence_cnt, q0 + 2);
}

TEST_F(DeviceControl, LogUploadsAboveTheLimitAreRefused) {
    // One byte above the limit, so the same buffer serves for the refused upload and, without its
    // last byte, for the largest accepted one.
    std::vector<uint8_t> big(ZARVO_UPLOAD_LOG_MAX_LEN + 1, 'x');
    int32_t s0 = h->msg_session_cnt;
    std::string log = capture_stdout([&] {
        EXPECT_EQ(zarvo_upload_log(2, big.data(), ZARVO_UPLOAD_LOG_MAX_LEN + 1), -1);
        // A length without data is refused, while null with length 0 is accepted elsewhere as a
        // text without data.
        EXPECT_EQ(zarvo_upload_log(2, nullptr, 10), -1);
    });
    EXPECT_NE(log.find("above"), std::string::npos) << log;
    EXPECT_TRUE(take_sent().empty());
    // Refused uploads must not use up counter values, or the platform would see a gap.
    EXPECT_EQ(h->msg_session_cnt, s0);

    // The largest upload reaches the fifo whole.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    capture_stdout([&] { EXPECT_EQ(zarvo_upload_log(2, big.data(), ZARVO_UPLOAD_LOG_MAX_LEN), 0); });
    std::vector<Sent> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    // The pattern i * 7 runs through all 256 byte values before it repeats, so a shortened or
    // shifted copy does not compare equal.
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>(big.begin(), big.end() - 1));
}

// ---- location and platform time ---------------------------------------------------

TEST_F(DeviceControl, LocationReport) {
    // Eight values go in but msgContent has seven members: the 999 has none. The negative latitude
    // checks that the sign survives.
    location_info loc{1, 2, -31234567, 121456789, 80, 12, 999, 1700000000};
    int32_t s0 = h->msg_session_cnt;
    EXPECT_EQ(zarvo_location_upload(&loc), 0);
    std::string log = capture_stdout([] { EXPECT_EQ(zarvo_location_upload(nullptr), -1); });
    EXPECT_NE(log.find("zarvo_location_upload"), std::string::npos);
    std::vector<Sent> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 11u);
    EXPECT_FALSE(sent[0].has_data);
    auto j = sent[0].json();
    EXPECT_EQ(keys(j.get()), (Strings{"msgTimeStamp", "msgSession", "msgSequence", "msgCategory", "msgContent"}));
    EXPECT_EQ(number(j.get(), "msgSession"), s0);
    const cJSON *c = cJSON_GetObjectItem(j.get(), "msgContent");
    EXPECT_EQ(keys(c), (Strings{"alarmFlag", "status", "latitude", "longitude", "height", "speed", "time"}));
    EXPECT_EQ(number(c, "latitude"), -31234567);
    EXPECT_EQ(number(c, "longitude"), 121456789);
    EXPECT_EQ(number(c, "time"), 1700000000);
}

TEST_F(DeviceControl, PlatformTimeRequestHoldsThreeMembers) {
    int32_t s0 = h->msg_session_cnt;
    int32_t q0 = h->msg_sequence_cnt;
    EXPECT_EQ(zarvo_get_zarvo_platform_time(), 0);
    std::vector<Sent> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].app);
    EXPECT_EQ(sent[0].type, 14u);
    EXPECT_FALSE(sent[0].has_data || sent[0].has_data_size || sent[0].has_dst);
    auto j = sent[0].json();
    // Unlike the other texts of the device, this one carries no msgTimeStamp.
    EXPECT_EQ(keys(j.get()), (Strings{"msgSession", "msgSequence", "msgCategory"}));
    EXPECT_EQ(number(j.get(), "msgSession"), s0);
    EXPECT_EQ(number(j.get(), "msgSequence"), q0);
    // The request takes one value from the counter, like any text the device starts itself.
    EXPECT_EQ(h->msg_session_cnt, s0 + 1);
}

// While the link is down the texts are dropped, not queued.
TEST_F(DeviceControl, NothingIsQueuedWhileTheQueueIsClosed) {
    // The functions still return 0 here, so a caller cannot tell from the result that the text was
    // dropped.
    zarvo_send_area_close(&h->send);
    location_info loc{};
    EXPECT_EQ(zarvo_get_zarvo_platform_time(), 0);
    EXPECT_EQ(zarvo_location_upload(&loc), 0);
    capture_stdout([] { EXPECT_EQ(zarvo_upload_log(2, nullptr, 0), 0); });
    EXPECT_TRUE(take_sent().empty());
}

// Before the first registration there is no device id: the host's texts are
// dropped with 0, as while the link is down.
TEST_F(DeviceControl, HostTextsBeforeRegistrationAreDropped) {
    openapi_para *para = zarvo_get_openapi_para_addr();
    // An empty device id is what the code takes as not registered yet; the queue itself stays open
    // in this test.
    std::memset(para->device_id, 0, sizeof(para->device_id));
    location_info loc{};
    uint8_t log_bytes[3] = {1, 2, 3};
    const int32_t s0 = h->msg_session_cnt;
    const int32_t q0 = h->msg_sequence_cnt;
    std::string out = capture_stdout([&] {
        EXPECT_EQ(zarvo_location_upload(&loc), 0);
        EXPECT_EQ(zarvo_upload_log(2, log_bytes, sizeof(log_bytes)), 0);
        EXPECT_EQ(zarvo_get_zarvo_platform_time(), 0);
    });
    EXPECT_NE(out.find("zarvo_location_upload while not registered, dropped"), std::string::npos) << out;
    EXPECT_NE(out.find("zarvo upload log while not registered, dropped"), std::string::npos) << out;
    EXPECT_NE(out.find("[warning] zarvo_get_zarvo_platform_time while not registered, dropped "
                       "[zarvo_get_zarvo_platform_time]["),
              std::string::npos)
        << out;
    // Dropping is logged as a warning, because it is an expected state and not a failure of the
    // host.
    EXPECT_EQ(out.find("[error]"), std::string::npos) << out;
    EXPECT_TRUE(take_sent().empty());
    EXPECT_EQ(h->msg_session_cnt, s0) << "a dropped text takes no counter values";
    EXPECT_EQ(h->msg_sequence_cnt, q0);
    // The argument is checked before the registration, so null gives -1 in both states.
    EXPECT_EQ(zarvo_location_upload(nullptr), -1) << "a null location stays an error";
}

// Host threads, work-queue threads and the dispatch thread take counter
// values at once: each value must be handed out exactly once.
TEST_F(DeviceControl, DeviceCountersHandOutEachValueOnce) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // The outer vectors get their full size before the threads start, and each thread appends only
    // to its own inner one, so the recording needs no lock.
    std::vector<std::vector<int32_t>> sessions(kThreads), sequences(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest may
        // be captured by reference since all threads are joined before it goes away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                int32_t s = 0, q = 0;
                zarvo_take_device_msg_ids(h, &s, &q);
                sessions[t].push_back(s);
                sequences[t].push_back(q);
            }
        });
    }
    for (auto &th : threads) th.join();
    std::set<int32_t> all_s, all_q;
    for (int t = 0; t < kThreads; ++t) {
        all_s.insert(sessions[t].begin(), sessions[t].end());
        all_q.insert(sequences[t].begin(), sequences[t].end());
    }
    // A set drops duplicates, so all 4 * 2000 = 8000 values must be left. A single value handed
    // out twice would leave 7999.
    EXPECT_EQ(all_s.size(), size_t(kThreads * kEach));
    EXPECT_EQ(all_q.size(), size_t(kThreads * kEach));
}

}  // namespace
