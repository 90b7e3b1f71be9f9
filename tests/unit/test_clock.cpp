#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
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

// A zone with summer time: local calendar records convert with the offset in
// force at that date, and back again, also across both changes of the year.
class ClockInSummerTimeZone : public ClockInZone {
protected:
    void SetUp() override {
        ClockInZone::SetUp();
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // UTC+1, summer UTC+2
        tzset();
    }
};

TEST_F(ClockInSummerTimeZone, CalendarToMicrosecondsUsesTheOffsetOfTheDate) {
    struct Case {
        ipc_tm in;
        uint64_t utc_sec;
    } cases[] = {
        {{0, 0, 12, 15, 1, 2019, 0}, 1547550000ULL},   // winter: 11:00 UTC
        {{0, 0, 12, 1, 7, 2019, 0}, 1561975200ULL},    // summer: 10:00 UTC
        {{59, 59, 1, 31, 3, 2019, 0}, 1553993999ULL},  // last second before the spring change
        {{0, 0, 3, 31, 3, 2019, 0}, 1553994000ULL},    // first summer second
        {{0, 0, 3, 27, 10, 2019, 0}, 1572141600ULL},   // first winter hour after the autumn change
    };
    for (const Case &c : cases) {
        uint64_t utc = 1;
        ASSERT_EQ(0, ipc_convert_time_to_utc(&c.in, &utc));
        EXPECT_EQ(c.utc_sec * 1000000ULL, utc) << c.in.year << "-" << c.in.mon << "-" << c.in.mday << " " << c.in.hour;
        ipc_tm back;
        ASSERT_EQ(0, ipc_convert_utc_to_time(utc, &back));
        EXPECT_EQ(c.in.mday, back.mday);
        EXPECT_EQ(c.in.hour, back.hour);
        EXPECT_EQ(c.in.min, back.min);
    }
    // The current local time converts to the current instant.
    ipc_tm now;
    ASSERT_EQ(0, ipc_get_time(&now));
    uint64_t utc = 0;
    time_t before = time(nullptr);
    ASSERT_EQ(0, ipc_convert_time_to_utc(&now, &utc));
    EXPECT_LE(static_cast<long long>(utc / 1000000) - static_cast<long long>(before), 1);
    EXPECT_GE(static_cast<long long>(utc / 1000000) - static_cast<long long>(before), -5);
}

// Dates the system calendar cannot hold are refused instead of converted to
// a wrapped or overflowed value; on a 32-bit time_t that starts in 2038.
TEST_F(ClockInZone, DatesOutOfRangeAreRefused) {
    const bool wide = sizeof(time_t) >= 8;
    struct Case {
        ipc_tm in;
        bool ok;
    } cases[] = {
        {{0, 0, 8, 1, 1, 2040, 0}, wide},           // 2040-01-01 00:00 UTC
        {{0, 0, 0, 1, 1, INT32_MAX, 0}, false},     // microseconds overflow 64 bits
        {{0, 0, 0, 1, 1, INT32_MIN, 0}, false},
        {{0, 0, 0, 1, INT32_MIN, 2019, 0}, false},
    };
    for (const Case &c : cases) {
        uint64_t utc = 7;
        EXPECT_EQ(c.ok ? 0 : -1, ipc_convert_time_to_utc(&c.in, &utc)) << c.in.year << "-" << c.in.mon;
        EXPECT_EQ(c.ok ? 2208988800000000ULL : 7u, utc);  // a refusal leaves it alone
    }

    ipc_tm t{};
    std::string out;
    out = zarvo_test::capture_stdout([&] { EXPECT_EQ(wide ? 0 : -1, ipc_convert_utc_to_time(2208988800000000ULL, &t)); });
    if (wide) {
        EXPECT_EQ(2040, t.year);
        EXPECT_EQ(8, t.hour);
    } else {
        EXPECT_NE(out.find("[error] Time out of range, utc(2208988800) [ipc_convert_utc_to_time]["), std::string::npos)
            << out;
    }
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
