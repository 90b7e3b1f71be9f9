/*
 * Tests how the parameter record is filled from the host's data and shared between threads. The
 * fixture registers fake host functions that hand over two editable file-level records, and the
 * set-up under test copies identity, credentials, interface and an optional stored registration
 * from them into a local record, checking each declared length tried here. Other tests work on the
 * one process-wide record through copy, publish and a scoped work object. Those that change it
 * save it first and publish the saved copy at the end, because later tests in the same process
 * share it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo.h"

namespace {

using zarvo_test::capture_stdout;

// What the fake slots hand over; each test edits a copy of the defaults.
platform_conf_info gs_conf;
device_basic_info gs_basic;

// Returns the full length of the text, not the number of bytes copied. A text of N or more
// characters fills the field and leaves no terminator, so the returned length has to travel with
// the field; "AK" gives 2, without the terminator.
template <size_t N>
uint32_t fill(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
    return static_cast<uint32_t>(text.size());
}

void fake_get_platform_conf(platform_conf_info *out) { *out = gs_conf; }
void fake_get_basic_info(device_basic_info *out) { *out = gs_basic; }
int fake_get_iface(service_iface_info *out) {
    out->state = 1;
    out->connection_type = 3;
    std::snprintf(out->iface_name, sizeof(out->iface_name), "wlan0");
    return 0;
}

class OpenapiInitPara : public testing::Test {
protected:
    // Clearing both host records first leaves registered and every unset length at 0, so a test
    // starts without a stored registration. The fakes read these records when they are called, so
    // a test can still edit them after this has run.
    void SetUp() override {
        std::memset(&gs_conf, 0, sizeof(gs_conf));
        gs_conf.platform_addr_len = fill(gs_conf.platform_addr, "https://platform.example/openapi");
        gs_conf.access_key_len = fill(gs_conf.access_key, "AK");
        gs_conf.access_secret_len = fill(gs_conf.access_secret, "SECRET");
        gs_conf.comment_len = fill(gs_conf.comment, "note");
        std::memset(&gs_basic, 0, sizeof(gs_basic));
        gs_basic.dev_id_len = fill(gs_basic.dev_id, "DEV-1");
        gs_basic.model_no_len = fill(gs_basic.model_no, "MODEL-1");
        std::memset(&para_, 0, sizeof(para_));
        register_tables(true, true, true);
    }
    // Empty tables replace the fakes, so that no later test in the process reaches them.
    void TearDown() override { register_tables(false, false, false); }

    // A false argument still registers a table, but one whose slot is null, which is how a host
    // that lacks the function is played.
    static void register_tables(bool conf, bool basic, bool net) {
        zarvo_platform_conf_ops conf_ops{};
        if (conf) conf_ops.get_platform_conf = fake_get_platform_conf;
        zarvo_platform_conf_ops_register(&conf_ops);
        zarvo_basic_info_ops basic_ops{};
        if (basic) basic_ops.get_basic_info = fake_get_basic_info;
        zarvo_basic_info_ops_register(&basic_ops);
        zarvo_network_ops net_ops{};
        if (net) net_ops.get_service_iface_info = fake_get_iface;
        zarvo_network_ops_register(&net_ops);
    }

    // Runs the set-up; its result, with the log in *log.
    int init(std::string *log) {
        int result = 0;
        *log = capture_stdout([&] { result = zarvo_openapi_init_para(&para_); });
        return result;
    }

    openapi_para para_;
};

TEST_F(OpenapiInitPara, CopiesIdentityCredentialsAndInterface) {
    std::string log;
    ASSERT_EQ(0, init(&log)) << log;
    EXPECT_EQ("", log);
    EXPECT_STREQ("https://platform.example/openapi", para_.platform_addr);
    EXPECT_STREQ("AK", para_.access_key);
    EXPECT_STREQ("SECRET", para_.access_secret);
    EXPECT_STREQ("note", para_.comment);
    EXPECT_STREQ("DEV-1", para_.device_id);
    // The host supplies one device id, and it serves as both the device id and the MAC address
    // text.
    EXPECT_STREQ("DEV-1", para_.mac_addr);
    EXPECT_STREQ("MODEL-1", para_.device_model_id);
    EXPECT_EQ(3u, para_.iface.connection_type);
    EXPECT_STREQ("wlan0", para_.iface.iface_name);
    // The record holds the address of the shared online configuration, not a copy of it.
    EXPECT_EQ(zarvo_openapi_get_online_conf_addr(), para_.openapi_config);
}

TEST_F(OpenapiInitPara, MissingSlotFailsWithItsMessage) {
    struct Case {
        bool conf, basic, net;
        const char *log;
    } cases[] = {
        {false, true, true, "no get platform conf function ["},
        {true, false, true, "no get basic info function ["},
        {true, true, false, "no get ervice iface info function ["},
    };
    for (const Case &c : cases) {
        register_tables(c.conf, c.basic, c.net);
        std::string log;
        EXPECT_EQ(-1, init(&log));
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    }
}

TEST_F(OpenapiInitPara, TextsUpToTheirLimitFitAndLongerOnesFail) {
    struct Case {
        const char *name;
        // These point into the file-level records, so a write through them changes what the fakes
        // hand over next. Only the declared length is tried: access_key still holds "AK" while it
        // claims 36, which is accepted, and then 37, which is refused.
        uint32_t *len;
        uint32_t limit;
        const char *log;
    } cases[] = {
        {"platform_addr", &gs_conf.platform_addr_len, 128, "platform_addr len out of contrl ["},
        {"access_key", &gs_conf.access_key_len, 36, "access_key len out of contrl ["},
        {"access_secret", &gs_conf.access_secret_len, 36, "access_secret len out of contrl ["},
        {"comment", &gs_conf.comment_len, 36, "comment len out of contrl ["},
        {"dev_id", &gs_basic.dev_id_len, 32, "dev_id len out of contrl ["},
        {"model_no", &gs_basic.model_no_len, 32, "model_no len out of contrl ["},
    };
    for (const Case &c : cases) {
        // Called by hand to undo the previous case. A platform_addr_len left at 129 would make
        // each later case fail on the address instead of on its own text.
        SetUp();
        // A full-width text with no terminator of its own still ends in one.
        if (c.len == &gs_conf.platform_addr_len) std::memset(gs_conf.platform_addr, 'p', 128);
        *c.len = c.limit;
        std::string log;
        EXPECT_EQ(0, init(&log)) << c.name << log;
        if (c.len == &gs_conf.platform_addr_len) {
            // All 128 characters arrive and the string still ends, so the destination keeps one
            // byte beyond the limit for the terminator.
            EXPECT_EQ(128u, std::strlen(para_.platform_addr));
        }
        *c.len = c.limit + 1;
        EXPECT_EQ(-1, init(&log)) << c.name;
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    }
}

TEST_F(OpenapiInitPara, StoredRegistrationIsTakenOnlyWhenRegisteredIsOne) {
    gs_conf.registered = 1;
    // The added 1 counts the terminator: "host-token" has 10 characters and is declared as 11.
    // Both ways of counting have to work, since the other texts are declared without it.
    gs_conf.device_token_len = fill(gs_conf.device_token, "host-token") + 1;
    gs_conf.unified_id_len = fill(gs_conf.unified_id, "host-uid") + 1;
    gs_conf.platform_type = 1;
    std::string log;
    ASSERT_EQ(0, init(&log));
    EXPECT_STREQ("host-token", para_.device_token);
    EXPECT_STREQ("host-uid", para_.unified_id);
    EXPECT_EQ(1u, para_.platform_type);

    // registered 0 or 2: what an earlier registration left stays.
    for (uint32_t registered : {0u, 2u}) {
        // The marker differs from both the token taken above and the one the host now offers, so
        // finding it afterwards proves that the field was not written at all.
        std::snprintf(para_.device_token, sizeof(para_.device_token), "earlier-token");
        gs_conf.registered = registered;
        fill(gs_conf.device_token, "other");
        gs_conf.platform_type = 0;
        ASSERT_EQ(0, init(&log));
        EXPECT_STREQ("earlier-token", para_.device_token);
        EXPECT_EQ(1u, para_.platform_type);
    }
}

TEST_F(OpenapiInitPara, StoredRegistrationLengthsAreChecked) {
    gs_conf.registered = 1;
    std::memset(gs_conf.device_token, 't', sizeof(gs_conf.device_token));
    // The source holds no terminator, so only the declared length can end the copy after 36
    // characters. unified_id_len is still 0 here, and an empty stored id is accepted.
    gs_conf.device_token_len = 36;
    std::string log;
    ASSERT_EQ(0, init(&log));
    EXPECT_EQ(std::string(36, 't'), para_.device_token);

    gs_conf.device_token_len = 37;
    EXPECT_EQ(-1, init(&log));
    EXPECT_NE(std::string::npos, log.find("device_token len out of contrl ["));
    // The token length has to be back in range, or the refusal would again come from the token and
    // never reach unified_id.
    gs_conf.device_token_len = 3;
    gs_conf.unified_id_len = 37;
    EXPECT_EQ(-1, init(&log));
    EXPECT_NE(std::string::npos, log.find("unified_id len out of contrl ["));
}

// The host writes its Wi-Fi name into the published record whenever it
// learns it: the supervisor's refresh of its own record takes it up, and
// publishing that record does not take it back.
TEST_F(OpenapiInitPara, WifiNameTheHostWroteSurvivesPublishingAndReachesTheRefresh) {
    openapi_para saved;
    // Taken before any change, so that the shared record can be put back at the end.
    zarvo_openapi_para_copy(&saved);
    openapi_para *published = zarvo_get_openapi_para_addr();
    std::snprintf(published->wifi_ssid, sizeof(published->wifi_ssid), "HomeNet");

    std::string log;
    ASSERT_EQ(0, init(&log)) << log;
    // The local record was cleared in SetUp and the fakes supply no Wi-Fi name, so this one can
    // only have come from the published record.
    EXPECT_STREQ("HomeNet", para_.wifi_ssid);

    // The local record still says "HomeNet". A publish that copied every field would bring that
    // back over "Office", while device_id below shows that other fields are taken over.
    std::snprintf(published->wifi_ssid, sizeof(published->wifi_ssid), "Office");
    zarvo_openapi_para_publish(&para_);
    EXPECT_STREQ("Office", published->wifi_ssid);
    EXPECT_STREQ("DEV-1", published->device_id);
    {
        // The braces end the work object before the checks, because its edits have to be in the
        // published record by then. The name written to that record in the meantime must outlive
        // this step too.
        OpenapiParaWork work(published);
        std::snprintf(work.get()->server_addr, sizeof(work.get()->server_addr), "10.0.0.1");
        std::snprintf(published->wifi_ssid, sizeof(published->wifi_ssid), "Cafe");
    }
    EXPECT_STREQ("Cafe", published->wifi_ssid);
    EXPECT_STREQ("10.0.0.1", published->server_addr);

    // Publishing keeps the name already in the shared record, so restoring the saved copy would
    // leave "Cafe" behind. The name is therefore cleared by hand on both sides first.
    std::memset(saved.wifi_ssid, 0, sizeof(saved.wifi_ssid));
    std::memset(published->wifi_ssid, 0, sizeof(published->wifi_ssid));
    zarvo_openapi_para_publish(&saved);
}

TEST(OpenapiParaAddr, IsOneRecordForTheRun) {
    EXPECT_NE(nullptr, zarvo_get_openapi_para_addr());
    EXPECT_EQ(zarvo_get_openapi_para_addr(), zarvo_get_openapi_para_addr());
    EXPECT_NE(nullptr, zarvo_openapi_get_online_conf_addr());
}

// A record whose texts all carry one generation mark, so that a copy mixing
// two publications shows.
openapi_para marked_para(int generation) {
    openapi_para p;
    // The marks below are copied without a terminator, so they rely on these zeros to end each
    // text.
    std::memset(&p, 0, sizeof(p));
    char mark[8];
    // Five padded digits make 6 characters and a terminator, which fits the 8 bytes: generation 42
    // gives "g00042".
    std::snprintf(mark, sizeof(mark), "g%05d", generation);
    for (char *field : {p.device_id, p.mac_addr, p.device_token, p.unified_id, p.server_addr}) {
        std::memcpy(field, mark, std::strlen(mark));
    }
    p.server_port = static_cast<uint16_t>(generation);
    return p;
}

// Readers on several threads copy the record while the supervisor's side
// refreshes and completes it; every copy is one whole publication.
TEST(OpenapiParaShared, ReadersSeeWholeRecordsWhileItIsRefreshed) {
    openapi_para saved;
    zarvo_openapi_para_copy(&saved);
    openapi_para first = marked_para(0);
    // A marked record has to be in place before the first reader starts, or a reader could meet an
    // unmarked one and count it as torn.
    zarvo_openapi_para_publish(&first);

    constexpr int kReaders = 4;
    constexpr int kGenerations = 2000;
    std::atomic<bool> done{false};
    // Readers only count mismatches here; the check itself waits until they have all been joined.
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                openapi_para copy;
                zarvo_openapi_para_copy(&copy);
                for (const char *field : {copy.mac_addr, copy.device_token, copy.unified_id, copy.server_addr}) {
                    if (std::strcmp(field, copy.device_id) != 0) ++torn;
                }
                // Skips the leading g, so "g00042" reads as 42 and must match the port of the same
                // copy.
                int generation = std::atoi(copy.device_id + 1);
                if (copy.server_port != static_cast<uint16_t>(generation)) ++torn;
                char id[OPENAPI_DEVICE_ID_LEN + 1];
                zarvo_openapi_para_device_id(id);
                // Another publication may land between the two calls, so this id cannot be
                // compared with the copy above; only its leading mark is certain.
                if (id[0] != 'g') ++torn;
            }
        });
    }
    for (int g = 1; g <= kGenerations; ++g) {
        openapi_para next = marked_para(g);
        // Alternating sends both ways of writing through the same race: even generations are
        // published directly, odd ones through a work object that ends with its block.
        if (g % 2 == 0) {
            zarvo_openapi_para_publish(&next);
        } else {
            // The way a request completes the caller's record.
            OpenapiParaWork work(zarvo_get_openapi_para_addr());
            *work.get() = next;
        }
    }
    // Must come before the joins, since the readers loop until they see it.
    done = true;
    for (auto &t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    zarvo_openapi_para_publish(&saved);
}

}  // namespace
