/*
 * Checks how the library takes over tables of host callbacks: registering copies a whole table
 * into library storage, the accessors return pointers to that storage, and zarvo_host_ops_copy
 * takes a snapshot that stays whole while another thread registers. The tables belong to the
 * process and not to a test, so what one test registers is still there for the next. Tests
 * therefore register what they rely on, except the first, which expects untouched tables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "zarvo.h"
#include "zarvo/host_ops.h"

namespace {

int fake_iface(service_iface_info *out) {
    out->state = 1;
    return 0;
}
// The tests compare these functions by address and do not call them. Their differing bodies also
// keep a linker that merges identical functions from giving both the same address.
int fake_recover(void *) { return 0; }
int fake_recover_other(void *) { return 1; }

TEST(HostOps, AccessorsStartZeroedAndNeverNull) {
    EXPECT_NE(zarvo_get_mpp_ops(), nullptr);
    zarvo_mpp_ops zero;
    // memset clears padding as well as the slots, which matters because memcmp below compares
    // every byte of the table.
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
    // A slot the host left null stays null in the copy, so library code has to test a slot before
    // calling it.
    EXPECT_EQ(zarvo_get_network_ops()->lte_ota_platfrom_intf, nullptr);
}

TEST(HostOps, NullTableIsRefusedAndKeepsTheEarlierOne) {
    zarvo_network_ops ops{};
    ops.network_recover = fake_recover;
    ASSERT_EQ(0, zarvo_network_ops_register(&ops));
    testing::internal::CaptureStdout();
    EXPECT_EQ(-2, zarvo_network_ops_register(nullptr));
    // Pushes buffered log text out to the captured stream before it is read back.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // The text (nil) is how glibc prints a null pointer, so this expectation depends on that C
    // library.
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
    // The second table is empty, and its null replaces the callback from the first. Registration
    // does not merge, so a host that wants to change one slot must pass the others again.
    EXPECT_EQ(zarvo_get_set_time_ops()->set_time, nullptr);
}

// The host registers its mpp table again and again, alternating two tables
// whose slots all differ, while library threads take their copies: every
// copy is one table whole, never a mix or a zeroed table.
int venc_a(int, venc_conf *) { return 1; }
int venc_b(int, venc_conf *) { return 2; }

TEST(HostOps, CopiesTakenWhileAHostRegistersAgainAreWhole) {
    zarvo_mpp_ops a, b;
    // The two fills differ in every byte, so a copy that takes part of its bytes from each table
    // equals neither.
    std::memset(&a, 0x11, sizeof(a));  // never called: only compared
    std::memset(&b, 0x22, sizeof(b));
    a.get_venc_conf = venc_a;
    b.get_venc_conf = venc_b;
    // One table has to be in place before the readers start. Otherwise an early copy could show
    // the previous contents and be counted as mixed.
    ASSERT_EQ(0, zarvo_mpp_ops_register(&a));
    auto same = [](const zarvo_mpp_ops &x, const zarvo_mpp_ops &y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };

    std::atomic<bool> done{false};
    std::thread host([&] {
        // Even rounds register b and odd rounds a, so each call really changes the stored table,
        // which already held a at the start.
        for (int i = 0; !done.load(); ++i) zarvo_mpp_ops_register((i & 1) != 0 ? &a : &b);
    });
    std::atomic<int> mixed{0}, copies{0};
    std::thread readers[3];
    for (std::thread &r : readers) {
        r = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                const zarvo_mpp_ops copy = zarvo_host_ops_copy(zarvo_get_mpp_ops());
                if (!same(copy, a) && !same(copy, b)) ++mixed;
                ++copies;
            }
        });
    }
    // The readers are joined before done is set, so the host thread keeps registering until the
    // last of the 3 * 20000 copies is taken. Setting done first would let the remaining copies run
    // without any contention.
    for (std::thread &r : readers) r.join();
    done = true;
    host.join();
    EXPECT_EQ(0, mixed.load()) << "of " << copies.load();

    const zarvo_mpp_ops none = zarvo_host_ops_copy<zarvo_mpp_ops>(nullptr);
    EXPECT_EQ(nullptr, none.get_venc_conf) << "a missing table reads as all slots null";
    zarvo_mpp_ops zero{};
    // Clears the table at the end, because the filled slots are not callable addresses and must
    // not remain registered for later code in the process.
    ASSERT_EQ(0, zarvo_mpp_ops_register(&zero));
}

}  // namespace
