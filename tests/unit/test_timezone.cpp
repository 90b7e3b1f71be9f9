// Time zone, NTP and manual time, and the "time" console group. The console
// runs switched off here, so cli_print answers arrive on standard output at
// once; ntpd, its stopping and the system clock go through recording fakes.
#include <dirent.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "capture.h"
#include "runtime/clock.h"
#include "runtime/console.h"
#include "runtime/timer.h"
#include "runtime/timezone.h"
#include "runtime/workqueue.h"

namespace {

// Upper bound on waiting for work that runs on a work-queue thread; the waits end as soon as the
// event is seen.
constexpr uint64_t NTPD_START_DEADLINE_MS = 10000;
// A recognisable value, so the exit test can tell that ipc_time_module_exit passes on the result
// of the stop function.
constexpr int STOP_RESULT = 42;

// What the module asked of the system. Never destroyed: work-queue threads
// may still record while the program exits.
struct system_record {
    // Guards the fields below, which work-queue threads and the test thread both touch. caller is
    // the exception: it is written once, before the modules start.
    std::mutex mutex;
    std::vector<std::vector<std::string>> starts;  // argv of each ntpd start
    int stops_on_caller = 0;                        // stops on the test's own thread
    std::vector<time_t> clocks;
    pthread_t caller;
    // While hold is set, a stop on a work-queue thread waits for release.
    std::condition_variable cond;
    // Set by a test to park the NTP start work inside fake_stop. The test and the parked thread
    // wait on the same cond with different predicates, so changes are announced with notify_all.
    bool hold = false;
    bool held = false;  // a stop is waiting
};
system_record &g_sys = *new system_record;

// Copies the argument strings, so the record does not depend on how long the caller keeps argv.
int fake_start(const char *const argv[]) {
    std::vector<std::string> args;
    for (size_t i = 0; argv[i] != nullptr && i < 8; ++i) args.emplace_back(argv[i]);
    std::lock_guard<std::mutex> lock(g_sys.mutex);
    g_sys.starts.push_back(args);
    return 0;
}

// Counts stops only on the test's own thread, because stops made by queued work come at times a
// test cannot predict. The caller branch is tested first, so the test thread is never parked, even
// while hold is set. Waiting on cond releases the mutex, which leaves the other fakes usable while
// a stop is parked.
int fake_stop() {
    std::unique_lock<std::mutex> lock(g_sys.mutex);
    if (pthread_equal(pthread_self(), g_sys.caller)) {
        ++g_sys.stops_on_caller;
    } else if (g_sys.hold) {
        g_sys.held = true;
        g_sys.cond.notify_all();
        g_sys.cond.wait(lock, [] { return !g_sys.hold; });
        g_sys.held = false;
    }
    return STOP_RESULT;
}

int fake_clock(time_t sec) {
    std::lock_guard<std::mutex> lock(g_sys.mutex);
    g_sys.clocks.push_back(sec);
    return 0;
}

int stops_on_caller() {
    std::lock_guard<std::mutex> lock(g_sys.mutex);
    return g_sys.stops_on_caller;
}

// Returns a copy taken under the lock, so the test can index it while other threads go on
// recording.
std::vector<time_t> clocks() {
    std::lock_guard<std::mutex> lock(g_sys.mutex);
    return g_sys.clocks;
}

// Waits for an ntpd start for server.
bool ntpd_started_for(const std::string &server) {
    // The whole argument vector is compared, so an added or reordered ntpd option makes the wait
    // fail.
    const std::vector<std::string> want = {"ntpd", "-p", server};
    // Polls the whole history since process start, not just the starts made after the call. A
    // server name that an earlier test configured may therefore match at once; use a new name to
    // prove a new start.
    uint64_t deadline = ipc_get_jiffies() + NTPD_START_DEADLINE_MS;
    while (ipc_get_jiffies() < deadline) {
        {
            // The lock ends with this block, before the sleep, so that fake_start can record in
            // the meantime.
            std::lock_guard<std::mutex> lock(g_sys.mutex);
            for (const auto &argv : g_sys.starts) {
                if (argv == want) return true;
            }
        }
        ipc_msleep(20);
    }
    return false;
}

// Runs once per process, since the modules are shared by the tests. started is set before the
// assertions, so a failed start is not tried again for each later test.
void start_time_module() {
    static bool started = false;
    if (started) return;
    started = true;
    g_sys.caller = pthread_self();
    ipc_time_ops ops{fake_start, fake_stop, fake_clock};
    // The fakes go in before ipc_time_module_init, because that call leads to an NTP start that
    // would otherwise use the real ntpd. The console mode likewise has to be chosen before
    // cli_module_init.
    ipc_time_set_ops(&ops);
    ASSERT_EQ(0, zarvo_set_console_mode(ZARVO_CONSOLE_OFF));
    ASSERT_EQ(0, cli_module_init());
    ASSERT_EQ(0, ipc_workqueue_module_init());
    ASSERT_EQ(0, ipc_timer_module_init());
    ASSERT_EQ(0, ipc_time_module_init());
    ASSERT_EQ(0, ipc_time_module_init());  // later calls do nothing
}

// Fills the field as a client would: zero padded, but without a terminator when the text takes the
// full width. strnlen keeps the length within the field in that case. GMT+08:00 gives a zone_len
// of 9.
time_zone_req zone_req(const char *text) {
    time_zone_req req;
    std::memset(&req, 0, sizeof(req));
    std::strncpy(req.zone, text, sizeof(req.zone));
    req.zone_len = static_cast<uint32_t>(strnlen(text, sizeof(req.zone)));
    return req;
}

// The copy is limited to the field while domain_name_len keeps the full size of the name. A 60
// character name is thus announced as 60, and the length check is what has to refuse it.
time_conf_req ntp_req(const std::string &name, uint32_t interval = 60, uint16_t port = TIME_NTP_PORT) {
    time_conf_req req;
    std::memset(&req, 0, sizeof(req));
    req.get_time_type = TIME_TYPE_NTP;
    std::memcpy(req.u.ntp.domain_name, name.data(), std::min(name.size(), sizeof(req.u.ntp.domain_name)));
    req.u.ntp.domain_name_len = static_cast<int16_t>(name.size());
    req.u.ntp.port = port;
    req.u.ntp.get_time_interval = interval;
    return req;
}

time_conf_req manual_req(int year, int month, int day, int hour, int minute, int second) {
    time_conf_req req;
    std::memset(&req, 0, sizeof(req));
    req.get_time_type = TIME_TYPE_MANUAL;
    req.u.manual = {year, month, day, hour, minute, second};
    return req;
}

// The configured part of time_info (the clock fields move on).
std::string conf_bytes() {
    time_info info;
    EXPECT_EQ(0, ipc_get_time_info(&info));
    return std::string(reinterpret_cast<const char *>(&info), offsetof(time_info, year));
}

// The length passed to cli_run_line includes the string's terminator.
std::string run_line(const std::string &line) {
    return zarvo_test::capture_stdout([&] { cli_run_line(line.c_str(), line.size() + 1); });
}

// An unset TZ becomes an empty string, because a std::string must not be built from a null
// pointer.
std::string tz() {
    const char *v = getenv("TZ");
    return v != nullptr ? v : "";
}

// timegm reads the fields as UTC whatever TZ says, so expected values do not depend on the zone
// under test. struct tm counts years from 1900 and months from 0: March 2021 becomes 121 and 2.
time_t utc_of(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// The configuration lives as long as the process, so a test inherits what the one before it left.
// TearDown puts back only the zone; tests that depend on the time type or the server set these
// themselves first.
class Time : public testing::Test {
protected:
    void SetUp() override { start_time_module(); }
    void TearDown() override {
        time_zone_req req = zone_req("GMT+08:00");
        ipc_set_time_zone_conf(&req);
    }
};

TEST_F(Time, StartAppliesTheDefaultZoneAndStartsNtpd) {
    // The sign in a POSIX TZ string counts hours west of Greenwich, the reverse of the configured
    // text. GMT+08:00 therefore becomes GMT-08:00, and UTC second 0 converts to 08:00 on 1 January
    // 1970.
    EXPECT_EQ("GMT-08:00", tz());
    ipc_tm t;
    ASSERT_EQ(0, ipc_convert_utc_to_time(0, &t));
    EXPECT_EQ(8, t.hour);
    EXPECT_EQ(1970, t.year);
    EXPECT_TRUE(ntpd_started_for("time1.google.com"));
}

TEST(TimeDefaults, ReadConfFillsTheDefaults) {
    time_conf conf;
    // Filling with 0xff instead of zero makes a field that the defaults leave unwritten differ
    // from its expected value.
    std::memset(&conf, 0xff, sizeof(conf));
    std::string log = zarvo_test::capture_stdout([&] { ipc_time_read_conf(&conf); });
    EXPECT_NE(log.find("[info] Read time conf failed, use default [ipc_time_read_conf]["), std::string::npos) << log;
    EXPECT_EQ(static_cast<uint32_t>(TIME_SOURCE_DEFAULT), conf.source);
    // Ten characters are compared, so the terminator after the nine of the zone text is checked as
    // well.
    EXPECT_EQ(std::string("GMT+08:00", 10), std::string(conf.zone, 10));
    EXPECT_EQ(9u, conf.zone_len);
    EXPECT_EQ(static_cast<uint32_t>(TIME_TYPE_NTP), conf.get_time_type);
    EXPECT_EQ(16, conf.domain_name_len);
    EXPECT_EQ(std::string("time1.google.com"), std::string(conf.domain_name));
    EXPECT_EQ(123, conf.port);
    EXPECT_EQ(1800u, conf.get_time_interval);
}

// Walks the 27 offsets from -12 to +14. The sign is printed apart from the magnitude to keep two
// digits: -5 gives GMT-05:00, and 0 gives GMT+00:00.
TEST(TimeZoneTable, LegalZonesAreTheWholeHours) {
    for (int h = -12; h <= 14; ++h) {
        char text[16];
        snprintf(text, sizeof(text), "GMT%c%02d:00", h < 0 ? '-' : '+', h < 0 ? -h : h);
        EXPECT_EQ(1, ipc_time_zone_string_is_legal(text, 9)) << text;
    }
    struct bad_case {
        const char *text;
        uint32_t len;
        const char *log;  // expected warning, or null
    };
    // The logged pair is the measured length, then the length the caller gave: GMT+08:00 passed
    // with 10 gives (9, 10). An entry with a null log has the right length and is refused for its
    // content, so no length warning is expected for it.
    const bad_case cases[] = {
        {"GMT+05:30", 9, nullptr},  {"GMT+15:00", 9, nullptr},  {"GMT-13:00", 9, nullptr},
        {"gmt+08:00", 9, nullptr},  {"GMT 08:00", 9, nullptr},  {"GMT+8:00", 8, "Invalid zone string length(8, 8)"},
        {"GMT+08:00", 10, "Invalid zone string length(9, 10)"}, {"GMT+08:00:", 10, "Invalid zone string length(10, 10)"},
    };
    for (const bad_case &c : cases) {
        std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(0, ipc_time_zone_string_is_legal(c.text, c.len)); });
        if (c.log != nullptr) {
            EXPECT_NE(log.find(std::string("[warning] ") + c.log), std::string::npos) << log;
        }
    }
    EXPECT_EQ(0, ipc_time_zone_string_is_legal(nullptr, 9));
    // A whole zone field without terminator is read no further than its
    // width (ASan checks the bound).
    time_zone_req field;
    std::memset(field.zone, 'G', sizeof(field.zone));
    std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(0, ipc_time_zone_string_is_legal(field.zone, 9)); });
    EXPECT_NE(log.find("Invalid zone string length(16, 9)"), std::string::npos) << log;
}

// Setting GMT-05:00 puts GMT+05:00 into TZ, and UTC second 0 becomes 19:00 on 31 December 1969.
// Checking the year as well as the hour shows that the date moves back too.
TEST_F(Time, SetZoneAppliesTheFlippedSign) {
    time_zone_req req = zone_req("GMT-05:00");
    std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(0, ipc_set_time_zone_conf(&req)); });
    EXPECT_NE(log.find("[info] Set zone from GMT+08:00 to GMT-05:00 ["), std::string::npos) << log;
    EXPECT_EQ("GMT+05:00", tz());
    ipc_tm t;
    ASSERT_EQ(0, ipc_convert_utc_to_time(0, &t));
    EXPECT_EQ(1969, t.year);
    EXPECT_EQ(19, t.hour);
    time_info info;
    ASSERT_EQ(0, ipc_get_time_info(&info));
    EXPECT_EQ(std::string("GMT-05:00"), std::string(info.zone, 9));
    EXPECT_EQ('\0', info.zone[9]);
    EXPECT_EQ(9u, info.zone_len);
}

// Takes the three ways to be refused: no request, a well-formed text that is not a whole hour, and
// a field without terminator. The same return value is expected for each, so the log texts tell
// them apart.
TEST_F(Time, SetZoneRefusesAndKeepsTheZone) {
    time_zone_req half = zone_req("GMT+05:30");
    time_zone_req full;
    std::memset(full.zone, 'G', sizeof(full.zone));  // 16 bytes, no terminator
    full.zone_len = 9;
    // The snapshot is taken after the requests are built and before the first call; together with
    // the TZ check it shows that neither the stored nor the applied zone moved.
    std::string before = conf_bytes();
    std::string log = zarvo_test::capture_stdout([&] {
        EXPECT_EQ(-2, ipc_set_time_zone_conf(nullptr));
        EXPECT_EQ(-2, ipc_set_time_zone_conf(&half));
        EXPECT_EQ(-2, ipc_set_time_zone_conf(&full));
    });
    EXPECT_NE(log.find("[error] Invalid para, time_zone((nil)) [ipc_set_time_zone_conf]["), std::string::npos) << log;
    EXPECT_NE(log.find("[warning] Time zone string(GMT+05:30) is illegal ["), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid zone string length(16, 9)"), std::string::npos) << log;
    EXPECT_EQ(before, conf_bytes());
    EXPECT_EQ("GMT-08:00", tz());
}

// The name ends up as an argument of ntpd, so a leading hyphen is refused because it would read as
// an option, while one inside a name, as in ntp-1.example.com, passes. The limit lies between 59
// and 60 characters.
TEST(TimeDomainName, OnlyHostNamesAndAddressesPass) {
    const std::string longest(59, 'a');
    struct name_case {
        std::string name;
        int legal;
    };
    // The last name is built with an explicit length of 3; without it the string would stop at the
    // embedded zero byte and become a plain, legal "a".
    const name_case cases[] = {
        {"pool.ntp.org", 1}, {"10.0.0.1", 1}, {"ntp-1.example.com", 1}, {longest, 1},
        {"", 0}, {longest + "a", 0}, {"-p", 0}, {"a;reboot", 0}, {"a b", 0}, {"$(id)", 0},
        {"a&", 0}, {"a|b", 0}, {"`id`", 0}, {"a\nb", 0}, {"a/b", 0}, {std::string("a\0b", 3), 0},
    };
    for (const name_case &c : cases) {
        EXPECT_EQ(c.legal, ipc_time_domain_name_is_legal(c.name.data(), c.name.size())) << c.name;
    }
    EXPECT_EQ(0, ipc_time_domain_name_is_legal(nullptr, 3));
}

TEST_F(Time, NtpConfigIsStoredAndRestartsNtpd) {
    // The 59 character name goes in first so that the shorter one has something to overwrite. If
    // the rest of the field were not cleared, an n would follow pool.ntp.org and the 13 byte
    // comparison below would fail.
    time_conf_req longest = ntp_req(std::string(59, 'n'));
    ASSERT_EQ(0, ipc_set_time_conf(&longest));
    std::string log = zarvo_test::capture_stdout([&] {
        time_conf_req req = ntp_req("pool.ntp.org", 60, 1234);
        EXPECT_EQ(0, ipc_set_time_conf(&req));
    });
    EXPECT_NE(log.find("[info] Config NTP, domain_name(pool.ntp.org), port(1234) ["), std::string::npos) << log;
    time_info info;
    ASSERT_EQ(0, ipc_get_time_info(&info));
    EXPECT_EQ(static_cast<uint32_t>(TIME_TYPE_NTP), info.get_time_type);
    EXPECT_EQ(std::string("pool.ntp.org", 13), std::string(info.domain_name, 13));  // zero-filled after the name
    EXPECT_EQ(12, info.domain_name_len);
    EXPECT_EQ(1234, info.port);
    EXPECT_EQ(60u, info.get_time_interval);
    EXPECT_TRUE(ntpd_started_for("pool.ntp.org"));
}

// Starts from a valid NTP configuration so that the snapshot has known content to lose. Each
// refused request must leave it byte for byte as it was.
TEST_F(Time, InvalidNtpConfigChangesNothing) {
    time_conf_req good = ntp_req("before.example");
    ASSERT_EQ(0, ipc_set_time_conf(&good));
    std::string before = conf_bytes();
    struct bad_case {
        time_conf_req req;
        const char *log;
    };
    time_conf_req too_long = ntp_req(std::string(60, 'a'));
    // An otherwise valid request whose length alone is negative. The expected log text stops
    // before the number, so the test does not fix how it is printed.
    time_conf_req negative = ntp_req("a");
    negative.u.ntp.domain_name_len = -1;
    time_conf_req other_type = ntp_req("a");
    other_type.get_time_type = 3;
    // Two stages of checking show in the log texts: length and interval are reported together, and
    // only a request that passes both is refused for its name. The empty name has a permitted
    // length of 0 and so falls to the second stage.
    const bad_case cases[] = {
        {too_long, "[info] Invalid ntp para, domain_name_len(60), get_time_interval(60) ["},
        {negative, "[info] Invalid ntp para, domain_name_len("},
        {ntp_req("pool.ntp.org", 0), "[info] Invalid ntp para, domain_name_len(12), get_time_interval(0) ["},
        {ntp_req("a;reboot"), "[warning] Invalid ntp domain name, len(8) ["},
        {ntp_req("$(reboot)"), "[warning] Invalid ntp domain name, len(9) ["},
        {ntp_req("-d"), "[warning] Invalid ntp domain name, len(2) ["},
        {ntp_req(""), "[warning] Invalid ntp domain name, len(0) ["},
        {other_type, "[warning] Invalid get_time_type(3) ["},
    };
    // The snapshot is compared after each request and not just at the end, so a failure points at
    // the request that caused it.
    for (const bad_case &c : cases) {
        std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(-2, ipc_set_time_conf(&c.req)); });
        EXPECT_NE(log.find(c.log), std::string::npos) << c.log << "\n" << log;
        EXPECT_EQ(before, conf_bytes()) << c.log;
    }
    std::string log = zarvo_test::capture_stdout([] { EXPECT_EQ(-2, ipc_set_time_conf(nullptr)); });
    EXPECT_NE(log.find("[error] Invalid para, time_conf((nil)) ["), std::string::npos) << log;
}

TEST_F(Time, ManualTimeStopsNtpdOnceAndSetsTheClock) {
    time_conf_req ntp = ntp_req("pool.ntp.org");
    ASSERT_EQ(0, ipc_set_time_conf(&ntp));
    // The counters run on from earlier tests, so the checks below use differences from these
    // starting values.
    int stops = stops_on_caller();
    size_t clock_calls = clocks().size();

    // 2019-01-01 00:00:00 at UTC+8, then 30 February, which mktime moves on
    // to 2 March.
    time_conf_req jan = manual_req(2019, 1, 1, 0, 0, 0);
    std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(0, ipc_set_time_conf(&jan)); });
    EXPECT_NE(log.find("[info] Config manual time, time is: 2019-01-01 00:00:00 ["), std::string::npos) << log;
    EXPECT_EQ(stops + 1, stops_on_caller());
    time_conf_req feb = manual_req(2021, 2, 30, 12, 0, 0);
    // The configuration is already manual here, so the clock is set again without another stop.
    EXPECT_EQ(0, ipc_set_time_conf(&feb));
    EXPECT_EQ(stops + 1, stops_on_caller()) << "ntpd is stopped only when leaving NTP";

    std::vector<time_t> set = clocks();
    ASSERT_EQ(clock_calls + 2, set.size());
    // Midnight on 1 January 2019 is 1546300800 in UTC; at UTC+8 it comes 8 hours, or 28800
    // seconds, earlier, which gives 1546272000. The second request lands on 2 March at 12:00 local
    // time, which is 04:00 UTC.
    EXPECT_EQ(static_cast<time_t>(1546272000), set[clock_calls]);
    EXPECT_EQ(utc_of(2021, 3, 2, 4, 0, 0), set[clock_calls + 1]);
    time_info info;
    ASSERT_EQ(0, ipc_get_time_info(&info));
    EXPECT_EQ(static_cast<uint32_t>(TIME_TYPE_MANUAL), info.get_time_type);
}

// The NTP start work stops ntpd before it reads the server and starts a new
// one; a switch to manual time in between must not be followed by a start.
TEST_F(Time, ManualTimeDuringNtpStartLeavesNtpdStopped) {
    {
        std::lock_guard<std::mutex> lock(g_sys.mutex);
        // Must be set before NTP is configured, or the start work could run through its stop
        // before the test can catch it.
        g_sys.hold = true;
    }
    time_conf_req ntp = ntp_req("race.example.org");
    ASSERT_EQ(0, ipc_set_time_conf(&ntp));
    {
        std::unique_lock<std::mutex> lock(g_sys.mutex);
        // Once held is true a work-queue thread sits inside fake_stop, which is the gap the test
        // needs. The wait is limited, so work that does not run ends in a failure and not in a
        // hang.
        ASSERT_TRUE(g_sys.cond.wait_for(lock, std::chrono::milliseconds(NTPD_START_DEADLINE_MS), [] { return g_sys.held; }))
            << "the NTP start work did not run";
    }
    time_conf_req manual = manual_req(2020, 6, 1, 0, 0, 0);
    // Runs while the start work is still parked in its stop. The call has to return regardless, so
    // it must not wait for a lock that the start work keeps while stopping ntpd.
    EXPECT_EQ(0, ipc_set_time_conf(&manual));
    // Starts made before the switch are allowed: the start-up's own NTP work
    // may still have been running when race.example.org was configured.
    size_t starts_before_manual = 0;
    {
        // The starts are counted and hold is cleared under one lock. fake_start needs the same
        // mutex, so no start of the released work can slip into the count.
        std::lock_guard<std::mutex> lock(g_sys.mutex);
        starts_before_manual = g_sys.starts.size();
        g_sys.hold = false;
        g_sys.cond.notify_all();
    }
    // A start that does not happen gives no signal to wait for, so the released work gets a fixed
    // half second in which a wrong start would be recorded.
    ipc_msleep(500);
    std::lock_guard<std::mutex> lock(g_sys.mutex);
    // Looks only at starts recorded after the release. The server is the last argument of an ntpd
    // start, so back() is the name to compare.
    for (size_t i = starts_before_manual; i < g_sys.starts.size(); ++i) {
        EXPECT_NE("race.example.org", g_sys.starts[i].back()) << "ntpd started in manual time";
    }
}

// Begins in NTP, since only leaving NTP stops ntpd: a request that stopped it before checking the
// fields would raise the stop count.
TEST_F(Time, ManualFieldsOutOfRangeChangeNothing) {
    time_conf_req ntp = ntp_req("pool.ntp.org");
    ASSERT_EQ(0, ipc_set_time_conf(&ntp));
    const std::string before = conf_bytes();
    const size_t clock_calls = clocks().size();
    const int stops = stops_on_caller();
    // The values sit just outside each range, with INT_MIN and INT_MAX added because adjusting
    // such a year or month before the check would overflow an int. Only the single ranges matter
    // here: day 32 is refused, while 30 February is accepted in the test above.
    const time_conf_req cases[] = {
        manual_req(INT_MIN, 1, 1, 0, 0, 0), manual_req(2020, INT_MIN, 1, 0, 0, 0), manual_req(1969, 12, 31, 0, 0, 0),
        manual_req(2201, 1, 1, 0, 0, 0),    manual_req(2020, 0, 1, 0, 0, 0),       manual_req(2020, 13, 1, 0, 0, 0),
        manual_req(2020, 1, 0, 0, 0, 0),    manual_req(2020, 1, 32, 0, 0, 0),      manual_req(2020, 1, 1, 24, 0, 0),
        manual_req(2020, 1, 1, -1, 0, 0),   manual_req(2020, 1, 1, 0, 60, 0),      manual_req(2020, 1, 1, 0, 0, 60),
        manual_req(2020, 1, 1, 0, 0, INT_MAX),
    };
    for (const time_conf_req &c : cases) {
        std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(-2, ipc_set_time_conf(&c)); });
        EXPECT_NE(log.find("[warning] Invalid manual time, configuration unchanged ["), std::string::npos) << log;
    }
    EXPECT_EQ(before, conf_bytes());
    EXPECT_EQ(clock_calls, clocks().size());
    EXPECT_EQ(stops, stops_on_caller()) << "ntpd keeps running";
}

// A legal date that a 32-bit time_t cannot hold is refused before ntpd is
// stopped, like an invalid one.
TEST_F(Time, ManualTimeTheClockCannotHoldChangesNothing) {
    // A signed 32-bit count of seconds ends in January 2038, so the year 2100 passes the field
    // ranges but cannot be converted.
    if (sizeof(time_t) >= 8) GTEST_SKIP() << "a 64-bit time_t holds every legal manual time";
    time_conf_req ntp = ntp_req("pool.ntp.org");
    ASSERT_EQ(0, ipc_set_time_conf(&ntp));
    const std::string before = conf_bytes();
    const size_t clock_calls = clocks().size();
    const int stops = stops_on_caller();
    time_conf_req late = manual_req(2100, 1, 1, 0, 0, 0);
    std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(-2, ipc_set_time_conf(&late)); });
    EXPECT_NE(log.find("[warning] Invalid manual time, configuration unchanged ["), std::string::npos) << log;
    EXPECT_EQ(before, conf_bytes());
    EXPECT_EQ(clock_calls, clocks().size());
    EXPECT_EQ(stops, stops_on_caller()) << "ntpd keeps running";
}

TEST_F(Time, GetInfoRefusesNullAndExitStopsNtpd) {
    std::string log = zarvo_test::capture_stdout([] { EXPECT_EQ(-2, ipc_get_time_info(nullptr)); });
    EXPECT_NE(log.find("[error] Invalid para, time_info((nil)) ["), std::string::npos) << log;
    int stops = stops_on_caller();
    // The exit call stops ntpd on the calling thread, which is why it shows in this counter.
    // start_time_module does not start the module again afterwards, so tests that run later in the
    // same process use it after this exit.
    EXPECT_EQ(STOP_RESULT, ipc_time_module_exit());
    EXPECT_EQ(stops + 1, stops_on_caller());
}

TEST_F(Time, ConsoleRefusesBadArguments) {
    struct line_case {
        const char *line;
        const char *answer;
    };
    // Counts leave out the group and command words: "time set-zone GMT+08:00 x" has 2. GMT+8:00 is
    // turned away by the command itself, while GMT+05:30 gets as far as setting the zone and fails
    // there. A year that is not a number reads as 0. The fields are checked from left to right and
    // the first bad one is reported, so month 13 with day 32 answers with the month.
    const line_case cases[] = {
        {"time set-zone", "\r\nInvalid para count(0)\r\n"},
        {"time set-zone GMT+08:00 x", "\r\nInvalid para count(2)\r\n"},
        {"time set-zone GMT+8:00", "\r\nInvalid zone string: GMT+8:00\r\n"},
        {"time set-zone GMT+05:30", "\r\nSet time zone failed\r\n"},
        {"time set-ntp pool.ntp.org", "\r\nInvalid para count(1)\r\n"},
        {"time set-ntp pool.ntp.org 0", "\r\nInvalid ntp interval(0)\r\n"},
        {"time set-ntp pool.ntp.org -5", "\r\nInvalid ntp interval(-5)\r\n"},
        {"time set-time 2019 1 1 0 0", "\r\nInvalid para count(5)\r\n"},
        {"time set-time 1969 1 1 0 0 0", "\r\nInvalid year(1969)\r\n"},
        {"time set-time 2201 1 1 0 0 0", "\r\nInvalid year(2201)\r\n"},
        {"time set-time year 1 1 0 0 0", "\r\nInvalid year(0)\r\n"},
        {"time set-time 2019 0 1 0 0 0", "\r\nInvalid month(0)\r\n"},
        {"time set-time 2019 13 1 0 0 0", "\r\nInvalid month(13)\r\n"},
        {"time set-time 2019 1 0 0 0 0", "\r\nInvalid day(0)\r\n"},
        {"time set-time 2019 1 32 0 0 0", "\r\nInvalid day(32)\r\n"},
        {"time set-time 2019 1 1 24 0 0", "\r\nInvalid hour(24)\r\n"},
        {"time set-time 2019 1 1 0 60 0", "\r\nInvalid minitue(60)\r\n"},
        {"time set-time 2019 1 1 0 0 60", "\r\nInvalid second(60)\r\n"},
        {"time set-time 2019 13 32 0 0 0", "\r\nInvalid month(13)\r\n"},
    };
    std::string before = conf_bytes();
    size_t clock_calls = clocks().size();
    for (const line_case &c : cases) {
        std::string out = run_line(c.line);
        EXPECT_NE(out.find(c.answer), std::string::npos) << c.line << "\n" << out;
    }
    // Checked once for the whole table: a single line that got through would change the
    // configuration or add a clock call.
    EXPECT_EQ(before, conf_bytes());
    EXPECT_EQ(clock_calls, clocks().size());
}

TEST_F(Time, ConsoleCommandsChangeTheConfiguration) {
    EXPECT_NE(run_line("time set-zone GMT+09:00").find("\r\nSet time zone success\r\n"), std::string::npos);
    EXPECT_EQ("GMT-09:00", tz());

    // The output of this command is not checked; its effect is read back through get-info and
    // through the recorded ntpd start.
    run_line("time set-ntp ntp.example.org 90");
    std::string ntp = run_line("time get-info");
    EXPECT_NE(ntp.find("\r\nTime zone       : GMT+09:00\r\n"), std::string::npos) << ntp;
    EXPECT_NE(ntp.find("\r\nObtain type     : NTP\r\n"), std::string::npos) << ntp;
    EXPECT_NE(ntp.find("\r\nNTP sever       : ntp.example.org\r\n"), std::string::npos) << ntp;
    EXPECT_NE(ntp.find("\r\nNTP port        : 123\r\n"), std::string::npos) << ntp;
    EXPECT_NE(ntp.find("\r\nUpdate interval : 90\r\n"), std::string::npos) << ntp;
    EXPECT_TRUE(ntpd_started_for("ntp.example.org"));

    // A name that would change the command is refused and changes nothing.
    run_line("time set-ntp x;reboot 90");
    // The refusal is checked by its effect: get-info still has to show the server set before.
    EXPECT_NE(run_line("time get-info").find("\r\nNTP sever       : ntp.example.org\r\n"), std::string::npos);

    size_t clock_calls = clocks().size();
    // The zone set at the top of the test still applies, so 01:00 on 1 January is 16:00 UTC on 31
    // December 2018, again 1546272000.
    run_line("time set-time 2019 1 1 1 0 0");
    ASSERT_EQ(clock_calls + 1, clocks().size());
    EXPECT_EQ(static_cast<time_t>(1546272000), clocks().back());  // 01:00 at UTC+9
    std::string manual = run_line("time get-info");
    EXPECT_NE(manual.find("\r\nCurrent time is : "), std::string::npos) << manual;
    EXPECT_NE(manual.find("\r\nObtain type     : Manual\r\n"), std::string::npos) << manual;
    // In manual mode the server and interval lines are left out, although an NTP server was
    // configured earlier in the test.
    EXPECT_EQ(std::string::npos, manual.find("NTP sever")) << manual;
    EXPECT_EQ(std::string::npos, manual.find("Update interval")) << manual;
}

TEST_F(Time, ConsoleHelpListsTheCommands) {
    std::string out = run_line("time help");
    const char *want[] = {
        "\r\ntime set-time <year> <month> <day> <hour> <minitue> <second>\r\n",
        "\r\ntime set-ntp <domain-name|ip> <interval, unit: s>\r\n",
        "\r\ntime set-zone <zone, eg: GMT+08:00>\r\n",
        "\r\ntime get-info\r\n",
    };
    size_t at = 0;
    for (const char *w : want) {
        size_t pos = out.find(w, at);
        ASSERT_NE(std::string::npos, pos) << w << "\n" << out;
        // Searching on from the previous match enforces the order of the list. It resumes at the
        // start of that match and not at its end, so neighbouring entries may share the line break
        // between them.
        at = pos;
    }
    EXPECT_EQ(std::string::npos, out.find("\r\ntime help\r\n"));
}

// Console off: modules register, output is written at once, and neither
// console thread runs.
TEST_F(Time, ConsoleOffStartsNoThreads) {
    // The mode was chosen in start_time_module and the console module has been initialised since,
    // so a change is refused.
    EXPECT_EQ(-1, zarvo_set_console_mode(ZARVO_CONSOLE_LOOPBACK));
    EXPECT_EQ("\r\nx 5\r\n", zarvo_test::capture_stdout([] { cli_print("\r\nx %d\r\n", 5); }));
    // Linux lists a process's threads as directories here, and the comm file in each holds the
    // thread's name.
    DIR *dir = opendir("/proc/self/task");
    ASSERT_NE(nullptr, dir);
    std::vector<std::string> names;
    while (dirent *e = readdir(dir)) {
        // Skips the entries for the directory itself and its parent, which are not threads.
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    // A control for the two checks below: the work-queue thread is known to run, so finding it
    // shows that names can be read and that a missing console name means a missing thread.
    EXPECT_NE(std::find(names.begin(), names.end(), "wq-thread-0"), names.end()) << "thread names unreadable here";
    EXPECT_EQ(std::find(names.begin(), names.end(), "cli_server"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "cli_agent"), names.end());
}

}  // namespace
