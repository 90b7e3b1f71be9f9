// The upgrade command, the upgrade thread's early exits, the command frame
// for the protocol, and the reports to the platform. The full download runs
// in the integration tests.
// ctest-name-prefix: yes
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "command_fixture.h"
#include "upgrade/upgrade_driver.h"
#include "upgrade/upgrade_net.h"
#include "upgrade/upgrade_protocol.h"
#include "zarvo_upgrade.h"

namespace {

using zarvo_cmd_test::envelope;
using zarvo_cmd_test::keys;
using zarvo_cmd_test::Sent;
using zarvo_test::capture_stdout;
using Strings = std::vector<std::string>;

// The upgrade thread runs the callbacks while the test thread sets results and reads counts, so
// each field is atomic.
struct Host {
    std::atomic<int> prepare{0}, paths{0}, start{0}, notify{0};
    std::atomic<int> prepare_result{0}, paths_result{0};
    std::atomic<uint32_t> ctx_path_len{0};  // 0: the text's own length
    std::atomic<bool> hold_prepare{false};
} gs_host;

int fake_prepare(int) {
    // Counted before the hold, so a test can wait for the count to learn that the upgrade thread
    // is inside this callback and still running.
    ++gs_host.prepare;
    while (gs_host.hold_prepare) usleep(1000);
    return gs_host.prepare_result;
}
int fake_paths(upgrade_tmpfs_path_info *p) {
    ++gs_host.paths;
    std::strcpy(p->ver_path, "/tmp/zarvo-driver-test.bin");
    p->ver_path_len = u32(std::strlen(p->ver_path));
    std::strcpy(p->ctx_path, "/tmp/zarvo-driver-test.ctx");
    // A nonzero override reports a length that disagrees with the text, which lets a test pass a
    // length too large for the field while the string itself stays short.
    p->ctx_path_len = gs_host.ctx_path_len != 0 ? gs_host.ctx_path_len.load() : u32(std::strlen(p->ctx_path));
    return gs_host.paths_result;
}
// The comma operator counts the call and then returns 0, whatever the count has reached.
int fake_start() { return ++gs_host.start, 0; }
void fake_notify() { ++gs_host.notify; }
std::atomic<int> gs_other_notify{0};
void other_notify() { ++gs_other_notify; }

// Members of an upgrade command; port is the data server's (1: refused).
std::string upgrade_params(const std::string &leave_out = "", const char *port = "1") {
    // Values are raw JSON text, so strings carry their own quotes. That is how a test gives the
    // port the wrong type: it passes the number with quotes around it.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"serviceType", "1"},    {"update_server_ip", "\"127.0.0.1\""}, {"update_server_port", port},
        {"token", "\"tok\""},    {"package_id", "5"},                   {"terminal_id", "6"},
        {"version_id", "7"},     {"group_id", "\"g1\""},
    };
    std::string out = "{";
    for (const auto &m : members) {
        if (m.first == leave_out) continue;
        // The size exceeds 1 once a member has been written, so leaving out the first member does
        // not put a comma straight after the brace.
        if (out.size() > 1) out += ",";
        out += "\"" + m.first + "\":" + m.second;
    }
    return out + "}";
}

std::string command(const std::string &params) {
    // The last two arguments are the session and sequence of the envelope; the driver stores them
    // as msg_session 41 and msg_sequence 42.
    return envelope(R"({"request":4097,"subRequest":0,"requestParams":)" + params + "}", 41, 42);
}

class UpgradeDriver : public zarvo_cmd_test::CommandFixture {
protected:
    void SetUp() override {
        // This table is gone when SetUp returns. The callbacks still work afterwards because
        // registration copies the table.
        zarvo_upgrade_ops ops{fake_prepare, fake_paths, fake_start, fake_notify};
        zarvo_upgrade_ops_register(&ops);
        CommandFixture::SetUp();
        gs_host.prepare = gs_host.paths = gs_host.start = gs_host.notify = 0;
        gs_host.prepare_result = 0;
        gs_host.paths_result = 0;
        gs_host.ctx_path_len = 0;
        gs_host.hold_prepare = false;
        UPGRADE_SetSocketTimeouts(200, 200);
    }
    void TearDown() override {
        // The hold is released before waiting. A test that stops at a failed ASSERT may leave it
        // set, and the upgrade thread would then spin in fake_prepare until wait_idle gave up.
        gs_host.hold_prepare = false;
        wait_idle();
        CommandFixture::TearDown();
    }
    // Polls every two milliseconds and returns false after 30 seconds, so a stuck upgrade fails a
    // test instead of hanging the run.
    static bool wait_idle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (zarvo_upgrade_running()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            usleep(2000);
        }
        return true;
    }
    // Runs a command and waits for its upgrade thread to end.
    int run(const std::string &text, std::string *log) {
        int rc = 0;
        *log = capture_stdout([&] {
            // The wait stays inside the capture: the upgrade thread prints after the command has
            // returned, and its lines would otherwise be missing from the log.
            rc = app(text);
            EXPECT_TRUE(wait_idle());
        });
        return rc;
    }
};

TEST_F(UpgradeDriver, MissingOrMistypedMemberStartsNoThread) {
    const struct {
        const char *what;
        std::string params;
    } cases[] = {
        {"no group_id", upgrade_params("group_id")},
        {"port as text", upgrade_params("", "\"20013\"")},
        {"no serviceType", upgrade_params("serviceType")},
    };
    for (const auto &c : cases) {
        std::string log;
        EXPECT_EQ(run(command(c.params), &log), -1) << c.what;
        EXPECT_NE(log.find("zarvo_get_json_content err"), std::string::npos) << c.what;
        // The command is refused before a thread exists, so the host is not asked to prepare and
        // the -1 is the direct result of the command.
        EXPECT_EQ(gs_host.prepare, 0) << c.what;
        EXPECT_TRUE(take_sent().empty()) << c.what;
    }
    // The members before the missing one were stored.
    std::string log;
    // group_id is the last member that upgrade_params writes, so this command brings all the other
    // members before parsing fails.
    run(command(upgrade_params("group_id")), &log);
    EXPECT_STREQ(h->upgrade.update_server_ip, "127.0.0.1");
    EXPECT_STREQ(h->upgrade.token, "tok");
    EXPECT_EQ(h->upgrade.version_id, 7);
    EXPECT_EQ(h->upgrade.msg_session, 41u);
    EXPECT_EQ(h->upgrade.msg_sequence, 42u);
}

TEST_F(UpgradeDriver, EarlyExitsDownloadNothingAndReportNothing) {
    const struct {
        const char *what;
        int prepare_result, paths_result;
        // 0 lets fake_paths report the true length; 64 stands for a length the path field cannot
        // hold.
        uint32_t ctx_path_len;
        // A refused prepare ends the thread before it asks for paths, so that case expects 0
        // calls; the others get one step further.
        int paths_calls;
        const char *log;
    } cases[] = {
        {"prepare refuses", 1, 0, 0, 0, "Upgrade prepard failed"},
        {"no paths", 0, -1, 0, 1, "get_upgrade_tmpfs_path_info err"},
        {"path length past its field", 0, 0, 64, 1, "get_upgrade_tmpfs_path_info err"},
        {"download fails (refused)", 0, 0, 0, 1, "remote update failed"},
    };
    for (const auto &c : cases) {
        // The cases share one fixture, so the counts start again for each of them.
        gs_host.prepare = gs_host.paths = gs_host.start = 0;
        gs_host.prepare_result = c.prepare_result;
        gs_host.paths_result = c.paths_result;
        gs_host.ctx_path_len = c.ctx_path_len;
        std::string log;
        // The command itself succeeds because it only starts the thread. What fails later shows up
        // in the log, not in this result.
        EXPECT_EQ(run(command(upgrade_params()), &log), 0) << c.what;
        EXPECT_EQ(gs_host.prepare, 1) << c.what;
        EXPECT_EQ(gs_host.paths, c.paths_calls) << c.what;
        EXPECT_EQ(gs_host.start, 0) << c.what;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.what << "\n" << log;
        EXPECT_TRUE(take_sent().empty()) << c.what;
    }
    EXPECT_EQ(access("/tmp/zarvo-driver-test.bin", F_OK), -1);
}

TEST_F(UpgradeDriver, SecondCommandWhileOneRunsIsRefused) {
    // Holding prepare keeps the first upgrade running for as long as the test needs.
    gs_host.hold_prepare = true;
    std::string log = capture_stdout([&] {
        EXPECT_EQ(app(command(upgrade_params())), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (gs_host.prepare == 0 && std::chrono::steady_clock::now() < deadline) usleep(1000);
        // Port 2 differs from the first command's port 1, so the stored port shows below whether
        // the refused command overwrote anything.
        EXPECT_EQ(app(command(upgrade_params("", "2"))), -1);
    });
    EXPECT_NE(log.find("upgrade already running, command refused"), std::string::npos) << log;
    EXPECT_EQ(h->upgrade.update_server_port, 1);  // the running upgrade's parameters stay
    std::vector<Sent> sent = take_sent();
    // The only message is the refusal of the second command. The ASSERT also guards the access to
    // sent[0].
    ASSERT_EQ(sent.size(), 1u);
    auto json = sent[0].json();
    EXPECT_EQ(zarvo_cmd_test::number(cJSON_GetObjectItem(json.get(), "msgContent"), "result"), -1);
    gs_host.hold_prepare = false;
    gs_host.prepare_result = 1;
    capture_stdout([] { EXPECT_TRUE(wait_idle()); });
}

// The notification after a report goes through the table the library copied
// at registration: a host that then changes or frees its own table changes
// nothing (a read of the freed table is caught by the address sanitizer).
TEST_F(UpgradeDriver, ReportNotifiesThroughTheRegisteredCopy) {
    auto *host_table = new zarvo_upgrade_ops{fake_prepare, fake_paths, fake_start, fake_notify};
    ASSERT_EQ(zarvo_upgrade_ops_register(host_table), 0);
    // Changing the host's table after registration must have no effect: the next report still
    // raises gs_host.notify, and gs_other_notify stays 0.
    host_table->upgrade_ret_notify = other_notify;
    gs_other_notify = 0;
    capture_stdout([] { EXPECT_EQ(zarvo_upgrade_ret(ZARVO_UPGRADE_STATUS_DOWNLOADED, 5, 5, ""), 0); });
    EXPECT_EQ(gs_host.notify, 1);
    delete host_table;
    capture_stdout([] { EXPECT_EQ(zarvo_upgrade_ret(ZARVO_UPGRADE_STATUS_INSTALLED, 5, 5, ""), 0); });
    EXPECT_EQ(gs_host.notify, 2);
    EXPECT_EQ(gs_other_notify, 0);
    EXPECT_EQ(take_sent().size(), 2u);
}

TEST(UpgradeCommandFrame, LayoutAndBounds) {
    // The address field is 20 bytes from offset 3, so 19 characters fit and offset 22 holds the
    // NUL.
    char ip[] = "192.168.100.200.extra";  // 21 characters, cut to 19
    char token[] = "0123456789abcdefTAIL";
    zarvo_upgrade_para p{};
    p.update_server_ip = ip;
    p.update_server_port = 0x12345;  // cut to 16 bits, little-endian
    p.token = token;
    // The ids are also cut to 16 bits but stored high byte first, unlike the port: 0x10203 becomes
    // 02 03, while port 0x12345 becomes 45 23.
    p.terminal_id = 0x10203;
    p.package_id = 0x0405;
    p.version_id = 0x0607;
    u8 f[48 + ZARVO_UPGRADE_DEVICE_ID_MAX];
    // 48 fixed bytes plus the three characters of the device id. The return value is the frame
    // length, and 0 means no frame was built.
    ASSERT_EQ(zarvo_upgrade_build_command(&p, "DEV", f), 51u);
    EXPECT_EQ(f[0], 3);
    // The length byte leaves out the three bytes before the address field: 51 - 3 = 48.
    EXPECT_EQ(f[1], 48);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f + 3)), "192.168.100.200.ext");
    EXPECT_EQ(f[22], 0);
    EXPECT_EQ(f[23], 0x45);
    EXPECT_EQ(f[24], 0x23);
    // The token takes exactly 16 bytes with no terminator, so the string is built with an explicit
    // length. The ids follow at 25 + 16 = 41.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f + 25), 16), "0123456789abcdef");
    const u8 ids[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    EXPECT_EQ(std::memcmp(f + 41, ids, 6), 0);
    EXPECT_EQ(f[47], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f + 48), 3), "DEV");
    // The checksum covers just the bytes that the length byte counts.
    EXPECT_EQ(f[2], UPGRADE_XORsum(f + 3, 48));
    EXPECT_EQ(UPGRADE_IssueCommand(f, 51), 0);  // the protocol takes it

    // The length byte sets the limit: 210 characters give 258 - 3 = 255, the largest value it can
    // hold, and 211 would need 256.
    std::string id210(210, 'd'), id211(211, 'd');
    EXPECT_EQ(zarvo_upgrade_build_command(&p, id210.c_str(), f), 258u);
    EXPECT_EQ(f[1], 255);
    EXPECT_EQ(zarvo_upgrade_build_command(&p, id211.c_str(), f), 0u);
    EXPECT_EQ(zarvo_upgrade_build_command(&p, nullptr, f), 0u);
}

TEST_F(UpgradeDriver, InstallationNoticesAndReportLayout) {
    // No command has run here, so the session and sequence are set by hand; the reports must carry
    // them.
    h->upgrade.msg_session = 77;
    h->upgrade.msg_sequence = 78;
    const struct {
        upgrade_state state;
        // State 3 is reported as "10" with its code in the comment, and stage 3 with state 0 as
        // "11" with an empty comment. Stage 2 with state 0 is only logged.
        const char *status;  // null: no report
        const char *comment;
    } cases[] = {
        {{0, 2, 50}, nullptr, nullptr},
        {{3, 1, 10}, "10", "upgrade ipc err code 3"},
        {{0, 3, 100}, "11", ""},
    };
    for (const auto &c : cases) {
        gs_host.notify = 0;
        std::string log = capture_stdout([&] { zarvo_notice_upgrade_state(&c.state); });
        char line[96];
        std::snprintf(line, sizeof(line), "upgrade_state state %d, stage %d, percent %d", c.state.state,
                      c.state.stage, c.state.percent);
        EXPECT_NE(log.find(line), std::string::npos) << log;
        std::vector<Sent> sent = take_sent();
        if (c.status == nullptr) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(gs_host.notify, 0);
            // With no report there is no message to inspect, so the checks below would read an
            // empty vector.
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.status;
        EXPECT_EQ(gs_host.notify, 1);
        EXPECT_FALSE(sent[0].app);
        EXPECT_EQ(sent[0].type, 1u);
        EXPECT_EQ(sent[0].src_device_id, zarvo_cmd_test::kDeviceId);
        EXPECT_FALSE(sent[0].has_dst);
        auto json = sent[0].json();
        // Whole key lists are compared, so an added, missing or renamed member fails the test.
        EXPECT_EQ(keys(json.get()), (Strings{"msgTimeStamp", "msgSession", "msgSequence", "msgCategory", "msgContent"}));
        EXPECT_EQ(zarvo_cmd_test::number(json.get(), "msgSession"), 77);
        cJSON *content = cJSON_GetObjectItem(json.get(), "msgContent");
        EXPECT_EQ(zarvo_cmd_test::number(content, "request"), 2049);
        cJSON *params = cJSON_GetObjectItem(content, "requestParams");
        EXPECT_EQ(keys(params), (Strings{"status", "currentSize", "totalSize", "comment"}));
        EXPECT_STREQ(cJSON_GetObjectItem(params, "status")->valuestring, c.status);
        EXPECT_STREQ(cJSON_GetObjectItem(params, "comment")->valuestring, c.comment);
    }
}

}  // namespace
