#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "capture.h"
#include "runtime/clock.h"

namespace {

// Runs the conversions in a fixed time zone, restoring the caller's after.
class ClockInZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) old_tz_ = tz;
        setenv("TZ", "CST-8", 1);  // UTC+8
        tzset();
    }
    void TearDown() override {
        if (had_tz_) setenv("TZ", old_tz_.c_str(), 1); else unsetenv("TZ");
        tzset();
    }
    bool had_tz_ = false;
    std::string old_tz_;
};

TEST_F(ClockInZone, EpochInUtcPlus8) {
    ipc_tm t;
    ASSERT_EQ(0, ipc_convert_utc_to_time(0, &t));
    EXPECT_EQ(1970, t.year);
    EXPECT_EQ(1, t.mon);
    EXPECT_EQ(1, t.mday);
    EXPECT_EQ(8, t.hour);
    EXPECT_EQ(0, t.min);
    EXPECT_EQ(0, t.sec);
    EXPECT_EQ(4, t.wday);  // a Thursday
}

TEST_F(ClockInZone, CalendarToMicroseconds) {
    struct Case {
        ipc_tm in;
        uint64_t utc;
    } cases[] = {
        {{0, 0, 0, 1, 1, 2019, 0}, 1546272000000000ULL},   // 2019-01-01 00:00:00 local
        {{59, 59, 23, 31, 12, 2018, 3}, 1546271999000000ULL},
        {{0, 0, 8, 1, 1, 1970, 0}, 0ULL},
    };
    for (const Case &c : cases) {
        uint64_t utc = 1;
        ASSERT_EQ(0, ipc_convert_time_to_utc(&c.in, &utc));
        EXPECT_EQ(c.utc, utc) << c.in.year << "-" << c.in.mon << "-" << c.in.mday;
        // And back: the calendar fields survive the round trip.
        ipc_tm back;
        ASSERT_EQ(0, ipc_convert_utc_to_time(utc, &back));
        EXPECT_EQ(c.in.year, back.year);
        EXPECT_EQ(c.in.mon, back.mon);
        EXPECT_EQ(c.in.mday, back.mday);
        EXPECT_EQ(c.in.hour, back.hour);
        EXPECT_EQ(c.in.sec, back.sec);
    }
}

TEST_F(ClockInZone, WeekdayOfTheInputIsIgnored) {
    ipc_tm a = {0, 0, 0, 1, 1, 2019, 0};
    ipc_tm b = a;
    b.wday = 5;
    uint64_t ua = 0, ub = 0;
    ASSERT_EQ(0, ipc_convert_time_to_utc(&a, &ua));
    ASSERT_EQ(0, ipc_convert_time_to_utc(&b, &ub));
    EXPECT_EQ(ua, ub);
}

TEST(Clock, NullArguments) {
    EXPECT_EQ(-2, ipc_get_time(nullptr));
    std::string out = zarvo_test::capture_stdout([] { EXPECT_EQ(-1, ipc_convert_utc_to_time(0, nullptr)); });
    EXPECT_NE(out.find("[error] Invalid para, tm((nil)) [ipc_convert_utc_to_time]["), std::string::npos) << out;
    ipc_tm t{};
    uint64_t utc = 0;
    out = zarvo_test::capture_stdout([&] {
        EXPECT_EQ(-1, ipc_convert_time_to_utc(nullptr, &utc));
        EXPECT_EQ(-1, ipc_convert_time_to_utc(&t, nullptr));
    });
    EXPECT_EQ("", out);  // silent
}

TEST(Clock, CurrentTimeMatchesTheSystemCalendar) {
    ipc_tm t;
    time_t before = time(nullptr);
    ASSERT_EQ(0, ipc_get_time(&t));
    struct tm sys;
    localtime_r(&before, &sys);
    EXPECT_EQ(sys.tm_year + 1900, t.year);
    EXPECT_EQ(sys.tm_mon + 1, t.mon);
    EXPECT_GE(t.mday, 1);
    EXPECT_LE(t.wday, 6);
}

TEST(Clock, TimeTextIsCutToTheBuffer) {
    char full[32];
    ipc_get_utc_time_str(full, sizeof(full));
    EXPECT_EQ(19u, strlen(full));  // YYYY-MM-DD_hh.mm.ss
    EXPECT_EQ('_', full[10]);
    EXPECT_EQ('.', full[13]);

    char small[10];
    memset(small, 'x', sizeof(small));
    ipc_get_utc_time_str(small, sizeof(small));
    EXPECT_EQ(9u, strlen(small));
    EXPECT_EQ(0, strncmp(small, full, 4));  // the year

    char untouched[4] = {'a', 'b', 'c', 0};
    ipc_get_utc_time_str(untouched, 0);
    ipc_get_utc_time_str(nullptr, 10);
    EXPECT_STREQ("abc", untouched);
}

TEST(Clock, MonotonicMillisecondsAndSleep) {
    uint64_t a = ipc_get_jiffies();
    EXPECT_EQ(0, ipc_msleep(30));
    uint64_t b = ipc_get_jiffies();
    EXPECT_GE(b - a, 30u);
    EXPECT_EQ(0, ipc_sleep(0));
}

}  // namespace
