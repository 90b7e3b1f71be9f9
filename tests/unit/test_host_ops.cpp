#include <gtest/gtest.h>

#include <cstring>

#include "zarvo.h"

namespace {

int fake_iface(service_iface_info *out) {
    out->state = 1;
    return 0;
}
int fake_recover(void *) { return 0; }
int fake_recover_other(void *) { return 1; }

TEST(HostOps, AccessorsStartZeroedAndNeverNull) {
    EXPECT_NE(zarvo_get_mpp_ops(), nullptr);
    zarvo_mpp_ops zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, std::memcmp(zarvo_get_mpp_ops(), &zero, sizeof(zero)));
    EXPECT_NE(zarvo_get_set_time_ops(), nullptr);
    EXPECT_EQ(zarvo_get_set_time_ops()->set_time, nullptr);
}

TEST(HostOps, RegistrationCopiesTheTable) {
    zarvo_network_ops ops{};
    ops.get_service_iface_info = fake_iface;
    ops.network_recover = fake_recover;
    ASSERT_EQ(0, zarvo_network_ops_register(&ops));
    // The host may reuse its table afterwards.
    ops.network_recover = fake_recover_other;
    ops.get_service_iface_info = nullptr;
    EXPECT_EQ(zarvo_get_network_ops()->get_service_iface_info, fake_iface);
    EXPECT_EQ(zarvo_get_network_ops()->network_recover, fake_recover);
    EXPECT_EQ(zarvo_get_network_ops()->lte_ota_platfrom_intf, nullptr);
}

TEST(HostOps, NullTableIsRefusedAndKeepsTheEarlierOne) {
    zarvo_network_ops ops{};
    ops.network_recover = fake_recover;
    ASSERT_EQ(0, zarvo_network_ops_register(&ops));
    testing::internal::CaptureStdout();
    EXPECT_EQ(-2, zarvo_network_ops_register(nullptr));
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[error] Invalid para, ops((nil)) [zarvo_network_ops_register]["), std::string::npos) << out;
    EXPECT_EQ(zarvo_get_network_ops()->network_recover, fake_recover);
}

TEST(HostOps, EveryTableRefusesNull) {
    EXPECT_EQ(-2, zarvo_mpp_ops_register(nullptr));
    EXPECT_EQ(-2, zarvo_platform_conf_ops_register(nullptr));
    EXPECT_EQ(-2, zarvo_basic_info_ops_register(nullptr));
    EXPECT_EQ(-2, zarvo_upgrade_ops_register(nullptr));
    EXPECT_EQ(-2, zarvo_dev_mgmt_ops_register(nullptr));
    EXPECT_EQ(-2, zarvo_playback_ops_register(nullptr));
    EXPECT_EQ(-2, zarvo_alarm_ops_register(nullptr));
    EXPECT_EQ(-2, zarvo_debug_log_ops_register(nullptr));
    EXPECT_EQ(-2, zarvo_set_time_ops_register(nullptr));
}

TEST(HostOps, RegisteringAgainReplacesEverySlot) {
    zarvo_set_time_ops a{};
    a.set_time = [](int64_t) { return 0; };
    ASSERT_EQ(0, zarvo_set_time_ops_register(&a));
    zarvo_set_time_ops b{};
    ASSERT_EQ(0, zarvo_set_time_ops_register(&b));
    EXPECT_EQ(zarvo_get_set_time_ops()->set_time, nullptr);
}

}  // namespace
