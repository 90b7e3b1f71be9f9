// A host that keeps the time itself: the library leaves TZ, ntpd and the
// clock alone and refuses the requests that would change them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/clock.h"
#include "runtime/timer.h"
#include "runtime/timezone.h"
#include "runtime/workqueue.h"
#include "zarvo_console.h"
#include "zarvo_settings.h"

namespace {

int g_ntpd_starts = 0;
int g_ntpd_stops = 0;
int g_clock_sets = 0;

int fake_start(const char *const[]) { return ++g_ntpd_starts, 0; }
int fake_stop() { return ++g_ntpd_stops, 0; }
int fake_clock(time_t) { return ++g_clock_sets, 0; }

TEST(TimeService, HostModeLeavesZoneNtpdAndClockAlone) {
    EXPECT_EQ(-1, zarvo_set_time_service(7));
    ASSERT_EQ(0, zarvo_set_time_service(ZARVO_TIME_SERVICE_HOST));
    setenv("TZ", "UTC0", 1);
    tzset();
    ipc_time_ops ops{fake_start, fake_stop, fake_clock};
    ipc_time_set_ops(&ops);
    ASSERT_EQ(0, zarvo_set_console_mode(ZARVO_CONSOLE_OFF));
    ASSERT_EQ(0, cli_module_init());
    ASSERT_EQ(0, ipc_workqueue_module_init());
    ASSERT_EQ(0, ipc_timer_module_init());
    ASSERT_EQ(0, ipc_time_module_init());
    EXPECT_EQ(-1, zarvo_set_time_service(ZARVO_TIME_SERVICE_LIBRARY));  // too late

    // The library's NTP start would come on the timer's first tick.
    ipc_msleep(2500);
    EXPECT_STREQ("UTC0", getenv("TZ"));
    EXPECT_EQ(0, g_ntpd_starts);

    time_conf_req manual;
    std::memset(&manual, 0, sizeof(manual));
    manual.get_time_type = 2;
    manual.u.manual = {2024, 5, 6, 7, 8, 9};
    EXPECT_EQ(-1, ipc_set_time_conf(&manual));
    time_zone_req zone;
    std::memset(&zone, 0, sizeof(zone));
    std::memcpy(zone.zone, "GMT+01:00", 9);
    zone.zone_len = 9;
    EXPECT_EQ(-1, ipc_set_time_zone_conf(&zone));
    EXPECT_EQ(0, ipc_time_module_exit());

    EXPECT_STREQ("UTC0", getenv("TZ"));
    EXPECT_EQ(0, g_clock_sets);
    EXPECT_EQ(0, g_ntpd_starts);
    EXPECT_EQ(0, g_ntpd_stops);
    time_info info;
    EXPECT_EQ(0, ipc_get_time_info(&info));
}

}  // namespace
