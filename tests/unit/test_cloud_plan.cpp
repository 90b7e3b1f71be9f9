// Cloud plans: the time tables against a minute-of-week oracle, the check's
// effect on cloud recording and the capture timer, the host slots a storage
// plan drives, and whole-plan replacement while checks run.
//
// The timer thread is not started here: timers are armed and deleted but
// never fire, so every check is one the test runs itself.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "runtime/console.h"
#include "zarvo/console_group.h"
#include "zarvo/media/cloud_plan.h"
#include "zarvo/media/feeders.h"
#include "zarvo_host.h"

namespace {

using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// The oracle's table has one slot per minute, indexed by weekday * 1440 + minute of the day, which
// gives 7 * 1440 = 10080 slots. Monday 9:30 is slot 1 * 1440 + 570 = 2010.
constexpr int kMinutesPerWeek = 7 * 24 * 60;

// The struct is zeroed before the texts go in, so the bytes behind a short text such as "8:00" are
// defined. snprintf cuts a text that is too long for its field and still terminates it.
schedule_entry entry(uint32_t week, const char *start, const char *end) {
    schedule_entry e;
    std::memset(&e, 0, sizeof(e));
    e.week = week;
    std::snprintf(e.start_time, sizeof(e.start_time), "%s", start);
    std::snprintf(e.end_time, sizeof(e.end_time), "%s", end);
    return e;
}

// The date stays the same for every weekday, so wday need not agree with it. Tests vary only the
// weekday and the time of day.
ipc_tm at(int wday, int hour, int min, int sec) {
    ipc_tm t{};
    t.year = 2026;
    t.mon = 1;
    t.mday = 1;
    t.wday = wday;
    t.hour = hour;
    t.min = min;
    t.sec = sec;
    return t;
}

// The oracle: a plain table of every minute of the week, holding the mode
// of the period that covers it (-1: none). It reads the texts itself and
// keeps, per weekday, the first ten periods that are well formed and do not
// run backwards; the first period listed wins where periods overlap.
std::vector<int> oracle(const std::vector<schedule_entry> &entries, const std::vector<uint32_t> &modes) {
    std::vector<int> week(kMinutesPerWeek, -1);
    // Counts the periods accepted so far for each weekday. The braces set all seven counts to
    // zero.
    std::array<int, 7> kept{};
    for (size_t i = 0; i < entries.size(); ++i) {
        const schedule_entry &e = entries[i];
        int sh, sm, eh, em;
        // The weekday is tested first, so kept and week are never indexed with a weekday above 6.
        // "noon" drops out here because sscanf reads no number from it.
        if (e.week > 6 || std::sscanf(e.start_time, "%d:%d", &sh, &sm) != 2 ||
            std::sscanf(e.end_time, "%d:%d", &eh, &em) != 2)
            continue;
        // "25:00" reads as two numbers and is refused here. So is "24:00", which means that the
        // oracle cannot judge plans running to midnight; those have a test of their own with
        // written-out limits.
        if (sh < 0 || sh > 23 || sm < 0 || sm > 59 || eh < 0 || eh > 23 || em < 0 || em > 59) continue;
        const int from = sh * 60 + sm, to = eh * 60 + em;
        // Equal start and end pass, so "12:00" to "12:00" is a period of one minute. The test
        // stands before the increment, so a refused period does not use up one of the ten places.
        if (from > to || kept[e.week] == 10) continue;
        ++kept[e.week];
        // The end minute belongs to the period: 8:00 to 9:30 fills minutes 480 to 570, which is 91
        // slots and lasts until 9:30:59.
        for (int m = from; m <= to; ++m) {
            int &slot = week[e.week * 1440 + m];
            // Only free slots are filled. On Thursday 12:00 keeps mode 1 from the first entry, and
            // the later 11:00 to 13:00 entry puts 0 around it. Without a mode list the slot
            // becomes 0, which just marks the minute as covered.
            if (slot == -1) slot = modes.empty() ? 0 : static_cast<int>(modes[i]);
        }
    }
    return week;
}

// A plan with the awkward cases: periods ending at 23:59, adjacent periods,
// eleven periods on Wednesday, a night period that must be refused, a
// period on weekday 7, overlapping periods and malformed times.
struct PlanCase {
    // The two lists run in parallel: modes[i] belongs to entries[i], so they must have the same
    // length.
    std::vector<schedule_entry> entries;
    std::vector<uint32_t> modes;
};

PlanCase awkward_plan() {
    PlanCase p;
    // Adding through this one helper keeps both lists in step.
    auto add = [&](uint32_t week, const char *s, const char *e, uint32_t mode) {
        p.entries.push_back(entry(week, s, e));
        p.modes.push_back(mode);
    };
    add(0, "0:00", "23:59", 0);    // all of Sunday
    add(1, "8:00", "9:30", 1);     // Monday 08:00:00 to 09:30:59
    add(1, "9:31", "10:00", 0);    // adjacent
    add(1, "22:00", "23:59", 1);   // ends at the day's last minute
    add(2, "22:00", "6:00", 0);    // night period: refused
    for (int i = 0; i < 11; ++i) {  // eleven periods on Wednesday; the last is dropped
        char s[8], e[8];
        std::snprintf(s, sizeof(s), "%d:00", i * 2);
        std::snprintf(e, sizeof(e), "%d:30", i * 2);
        // The modes alternate 0, 1, 0 and so on, so a lookup that lands on a neighbouring period
        // gives the wrong mode and is noticed. The starts run from 0:00 to 20:00.
        add(3, s, e, static_cast<uint32_t>(i % 2));
    }
    add(4, "12:00", "12:00", 1);   // one minute
    add(4, "11:00", "13:00", 0);   // overlaps: the earlier slot wins inside
    add(5, "25:00", "26:00", 0);   // malformed hours
    add(5, "noon", "13:00", 0);    // not a time
    add(7, "0:00", "23:59", 0);    // no such weekday
    add(6, "23:59", "23:59", 1);   // the week's last minute
    return p;
}

// Looks up the first and the last second of every minute and compares the result with the oracle's
// slot. The loop ends once ten mismatches are reached, so a broken table does not flood the
// output. Pass with_modes as false for a table that was built without modes.
void expect_matches_oracle(const zarvo_time_table &table, const std::vector<int> &want, bool with_modes) {
    int mismatches = 0;
    for (int m = 0; m < kMinutesPerWeek && mismatches < 10; ++m) {
        const int wday = m / 1440, minute = m % 1440;
        for (int sec : {0, 59}) {
            // No plan here uses mode -7, so a lookup that reports a hit without writing the mode
            // shows up as a mismatch.
            int32_t mode = -7;
            // The lookup takes the second of the day, so 9:30:59 is passed as 570 * 60 + 59 =
            // 34259. A result of 0 or more means that a period was found.
            const bool found = zarvo_cloud_plan_find(&table, wday, minute * 60 + sec, &mode) >= 0;
            const bool expected = want[m] >= 0;
            // The mode counts only on a hit, because outside all periods the oracle holds -1 and
            // there is nothing to compare.
            if (found != expected || (with_modes && found && mode != want[m])) {
                ADD_FAILURE() << "weekday " << wday << " " << minute / 60 << ":" << minute % 60 << ":" << sec
                              << " found " << found << " mode " << mode << ", oracle " << want[m];
                ++mismatches;
            }
        }
    }
}

TEST(CloudPlanTable, EveryMinuteOfTheWeekMatchesTheOracle) {
    const PlanCase p = awkward_plan();
    const std::vector<int> storage_want = oracle(p.entries, p.modes);
    // With an empty mode list the oracle marks covered minutes with 0, which fits the capture
    // table, built below with a null mode pointer.
    const std::vector<int> capture_want = oracle(p.entries, {});

    zarvo_time_table storage, capture;
    std::memset(&storage, 0xA5, sizeof(storage));  // counts are reset, stale slots never read
    std::memset(&capture, 0xA5, sizeof(capture));
    std::string log = capture_stdout([&] {
        zarvo_set_time_type_to_protocol(p.entries.data(), static_cast<int>(p.entries.size()), p.modes.data(), &storage);
        zarvo_set_time_type_to_protocol(p.entries.data(), static_cast<int>(p.entries.size()), nullptr, &capture);
    });
    expect_matches_oracle(storage, storage_want, true);
    expect_matches_oracle(capture, capture_want, false);

    EXPECT_EQ(2u, count_of(log, "time_min_day_start > time_min_day_end"));  // once per table
    EXPECT_EQ(10, storage.counts[3]) << "the eleventh Wednesday period is dropped";
    EXPECT_EQ(0, storage.counts[2]) << "the night period is refused";
    // Monday's third kept period, 22:00 to 23:59. The stored end has second 59, so the whole last
    // minute is covered.
    const zarvo_time_period &last = storage.periods[1][2];
    EXPECT_EQ((std::array<int, 8>{1, 22, 0, 0, 1, 23, 59, 59}),
              (std::array<int, 8>{last.start_week, last.start_hour, last.start_min, last.start_sec, last.end_week,
                                  last.end_hour, last.end_min, last.end_sec}));
    // Spot checks of the oracle itself.
    EXPECT_EQ(1, storage_want[1 * 1440 + 9 * 60 + 30]);
    EXPECT_EQ(0, storage_want[1 * 1440 + 9 * 60 + 31]);
    // Wednesday 20:15 lies in the eleventh period, 20:00 to 20:30, which the oracle must drop as
    // well.
    EXPECT_EQ(-1, storage_want[3 * 1440 + 20 * 60 + 15]);
}

// Platforms send a period that runs to midnight with the end "24:00". It
// covers the day up to 23:59:59 and no more; only "24:00" itself is read as
// the end of the day.
TEST(CloudPlanTable, PeriodEndingAtMidnight) {
    struct Case {
        const char *start, *end;
        bool kept;
        int first_sec, last_sec;  // covered seconds of the day when kept
        const char *log;          // expected refusal
    } cases[] = {
        {"0:00", "24:00", true, 0, 86399, nullptr},
        {"00:00", "24:00", true, 0, 86399, nullptr},
        {"22:00", "24:00", true, 22 * 3600, 86399, nullptr},
        {"23:59", "24:00", true, 23 * 3600 + 59 * 60, 86399, nullptr},
        {"22:00", "23:59", true, 22 * 3600, 86399, nullptr},
        {"22:00", "0:00", false, 0, 0, "time_min_day_start > time_min_day_end"},
        {"24:00", "24:00", false, 0, 0, "invalid period time"},
        {"22:00", "24:01", false, 0, 0, "invalid period time"},
        {"22:00", "24:30", false, 0, 0, "invalid period time"},
        {"22:00", "25:00", false, 0, 0, "invalid period time"},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.start) + "-" + c.end;
        const schedule_entry e[] = {entry(2, c.start, c.end)};
        const uint32_t modes[] = {0};
        zarvo_time_table table;
        std::memset(&table, 0, sizeof(table));
        const std::string log = capture_stdout([&] { zarvo_set_time_type_to_protocol(e, 1, modes, &table); });
        // This has to be an ASSERT: the lines below read the first Tuesday period, which is filled
        // only when the entry was kept.
        ASSERT_EQ(c.kept ? 1 : 0, table.counts[2]) << what << "\n" << log;
        if (!c.kept) {
            EXPECT_EQ(1u, count_of(log, c.log)) << what << "\n" << log;
            continue;
        }
        EXPECT_EQ("", log) << what;
        const zarvo_time_period &p = table.periods[2][0];
        // "24:00" and "23:59" must both be stored as 23:59:59, so the stored end never carries
        // hour 24.
        EXPECT_EQ((std::array<int, 3>{23, 59, 59}), (std::array<int, 3>{p.end_hour, p.end_min, p.end_sec})) << what;
        // Probes both edges from either side. For 22:00 to 24:00 these are seconds 79199
        // (outside), 79200 and 86399 (inside), and 86400, which is no second of the day and is
        // skipped below.
        for (int sec : {c.first_sec - 1, c.first_sec, c.last_sec, c.last_sec + 1}) {
            const bool inside = sec >= c.first_sec && sec <= c.last_sec;
            if (sec < 0 || sec > 86399) continue;
            // The table holds a single period, so a hit must return index 0. The mode is not
            // wanted here, and a null pointer is passed for it.
            EXPECT_EQ(inside, zarvo_cloud_plan_find(&table, 2, sec, nullptr) == 0) << what << " at second " << sec;
        }
        EXPECT_EQ(-1, zarvo_cloud_plan_find(&table, 3, 0, nullptr)) << what << ": the next day is not covered";
    }
}

// ---- the check --------------------------------------------------------------

int gs_stream_set = -1;
// What the fake stream setter returns. A test sets it to -1 to play a host that refuses the
// stream.
int gs_stream_ret = 0;
// The encoder settings of the two streams the fake host has, 0 and 1.
venc_conf gs_venc[2];
// The host calls in the order they came, each with its arguments as text, so a test can compare
// the whole sequence at once.
std::vector<std::string> gs_calls;

// The call is recorded before the result is returned, so a refused call appears in gs_calls too.
int set_cloud_stream_type(int stream) {
    gs_stream_set = stream;
    gs_calls.push_back("set_cloud_stream_type " + std::to_string(stream));
    return gs_stream_ret;
}
// Fails for streams other than 0 and 1 and leaves *c untouched then. Passing stream 2 is how a
// test reaches the caller's error path.
int get_venc_conf(int stream, venc_conf *c) {
    gs_calls.push_back("get_venc_conf " + std::to_string(stream));
    if (stream < 0 || stream > 1) return -1;
    *c = gs_venc[stream];
    return 0;
}
// Replaces the whole settings struct, so a caller that wants to change only the bit rate must read
// the settings first and write them back. The recorded text carries the bit rate so that tests can
// check it.
int set_venc_conf(int stream, venc_conf *c) {
    gs_calls.push_back("set_venc_conf " + std::to_string(stream) + " " + std::to_string(c->bit_rate));
    if (stream < 0 || stream > 1) return -1;
    gs_venc[stream] = *c;
    return 0;
}

// The plan, the feeder state and the host callbacks live outside the fixture and would carry over
// from one test to the next, so SetUp and TearDown put them back around every test.
class CloudPlan : public ::testing::Test {
protected:
    void SetUp() override {
        zarvo_reset_cloud_plan_state();
        zarvo_reset_feeder_state();
        zarvo_mpp_ops mpp{};
        mpp.set_cloud_stream_type = set_cloud_stream_type;
        mpp.get_venc_conf = get_venc_conf;
        mpp.set_venc_conf = set_venc_conf;
        zarvo_mpp_ops_register(&mpp);
        gs_calls.clear();
        gs_stream_ret = 0;
        // Stream 0 starts at 25 frames and a bit rate of 2048, and neither bit rate here is one
        // that the test plans send (700 and 1500), so a write to the encoder can be told from no
        // write.
        gs_venc[0] = venc_conf{1, 0, 25, 2048, {0, 0}, 96};
        gs_venc[1] = venc_conf{3, 0, 15, 512, {0, 0}, 96};
    }
    void TearDown() override {
        zarvo_reset_cloud_plan_state();
        // Registering empty callbacks takes the fakes out again, so a later test does not call
        // into them by accident.
        zarvo_mpp_ops none{};
        zarvo_mpp_ops_register(&none);
    }

    // Builds a storage plan for stream 1 with bit rate 700. The modes list needs at least as many
    // items as entries, since modes[i] is read without a check, and the entries must fit the
    // arrays of the struct. An empty list gives count 0.
    static cloud_storage_para storage(uint32_t on, std::vector<schedule_entry> entries, std::vector<uint32_t> modes,
                                      uint32_t video_time = 10) {
        cloud_storage_para p;
        std::memset(&p, 0, sizeof(p));
        p.switch_ = on;
        p.stream = 1;
        p.bit_rate = 700;
        p.video_time = video_time;
        p.count = static_cast<uint32_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            p.entries[i] = entries[i];
            p.record_mode[i] = modes[i];
        }
        return p;
    }
    // The capture counterpart, without modes. The entries must fit the array here too; fields that
    // are not set stay zero.
    static cloud_capture_para capture(uint32_t on, uint32_t interval, std::vector<schedule_entry> entries) {
        cloud_capture_para p;
        std::memset(&p, 0, sizeof(p));
        p.switch_ = on;
        p.interval = interval;
        p.count = static_cast<uint32_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) p.entries[i] = entries[i];
        return p;
    }
    static zarvo_feeder_state feeder() {
        zarvo_feeder_state s;
        zarvo_get_feeder_state(&s);
        return s;
    }
    static zarvo_cloud_plan_state plan_state() {
        zarvo_cloud_plan_state s;
        zarvo_get_cloud_plan_state(&s);
        return s;
    }
    // Runs one check on the calling thread for the given time and returns what it printed. Since
    // the time is passed in, no test has to wait for the clock.
    static std::string check(const ipc_tm &t) {
        return capture_stdout([&] { zarvo_cloud_plan_check_at(&t); });
    }
};

TEST_F(CloudPlan, StoragePlanSwitchesRecordingByPeriodWithItsMode) {
    // Two adjacent periods with different modes: at 9:31:00 recording must go on while the mode
    // changes from 1 to 0.
    cloud_storage_para p = storage(1, {entry(1, "8:00", "9:30"), entry(1, "9:31", "9:40")}, {1, 0}, 7);
    capture_stdout([&] { zarvo_init_cloud_storage_plan(&p); });
    EXPECT_EQ(1u, plan_state().check_armed) << "the first plan arms the 5-second check";

    struct Case {
        // Outside the periods the switch is 0 and the mode is expected to be 1. The last period
        // ends at 9:40, which covers 9:40:59, so 9:41:00 is the first second that is off.
        ipc_tm t;
        int on, mode;
    } cases[] = {
        {at(1, 7, 59, 59), 0, 1}, {at(1, 8, 0, 0), 1, 1},   {at(1, 9, 30, 59), 1, 1},
        {at(1, 9, 31, 0), 1, 0},  {at(1, 9, 40, 59), 1, 0}, {at(1, 9, 41, 0), 0, 1},
        {at(2, 8, 30, 0), 0, 1},
    };
    for (const Case &c : cases) {
        check(c.t);
        zarvo_feeder_state s = feeder();
        EXPECT_EQ(c.on, s.cloud_switch) << c.t.wday << " " << c.t.hour << ":" << c.t.min << ":" << c.t.sec;
        EXPECT_EQ(c.mode, s.mode) << c.t.hour << ":" << c.t.min;
        // The plan's video time must be in force outside the periods as well, so it is checked for
        // every row.
        EXPECT_EQ(7, s.video_time);
    }
}

TEST_F(CloudPlan, PlanRunningToMidnightRecordsUntilTheDayEnds) {
    // Wednesday evening and all of Thursday meet at midnight. Between 23:59:59 and 0:00:00 the
    // mode goes from 0 to 1 with recording still on, and Friday 0:00:00 is off.
    cloud_storage_para p = storage(1, {entry(3, "22:00", "24:00"), entry(4, "0:00", "24:00")}, {0, 1});
    capture_stdout([&] { zarvo_init_cloud_storage_plan(&p); });
    struct Case {
        ipc_tm t;
        int on, mode;
    } cases[] = {
        {at(3, 21, 59, 59), 0, 1}, {at(3, 22, 0, 0), 1, 0}, {at(3, 23, 59, 59), 1, 0},
        {at(4, 0, 0, 0), 1, 1},    {at(4, 23, 59, 59), 1, 1}, {at(5, 0, 0, 0), 0, 1},
    };
    for (const Case &c : cases) {
        check(c.t);
        EXPECT_EQ(c.on, feeder().cloud_switch) << c.t.wday << " " << c.t.hour << ":" << c.t.min << ":" << c.t.sec;
        EXPECT_EQ(c.mode, feeder().mode) << c.t.wday << " " << c.t.hour << ":" << c.t.min << ":" << c.t.sec;
    }
}

TEST_F(CloudPlan, SwitchedOffPlanRecordsNothingAndKeepsTheOldTable) {
    cloud_storage_para on = storage(1, {entry(3, "0:00", "23:59")}, {0});
    capture_stdout([&] { zarvo_init_cloud_storage_plan(&on); });
    check(at(3, 12, 0, 0));
    EXPECT_EQ(1, feeder().cloud_switch);

    // Switched off, without entries, but with a new video time of 3, which must be taken over
    // although the periods are not.
    cloud_storage_para off = storage(0, {}, {}, 3);
    off.stream = 0;
    off.bit_rate = 0;
    // The first plan has already set the stream and bit rate. Its calls are cleared so that the
    // list shows only what the second plan does.
    gs_calls.clear();
    capture_stdout([&] { zarvo_init_cloud_storage_plan(&off); });
    // No check has run since the plan was applied, so applying it must itself have cleared the
    // switch.
    EXPECT_EQ(0, feeder().cloud_switch) << "switched off at once";
    EXPECT_TRUE(gs_calls.empty()) << "the host's stream and bit rate stay";
    EXPECT_EQ(2048, gs_venc[0].bit_rate);
    // Wednesday 12:00:05 still lies in the old period, so the plan's switch has to outweigh the
    // table.
    check(at(3, 12, 0, 5));
    EXPECT_EQ(0, feeder().cloud_switch);
    EXPECT_EQ(1, feeder().mode);
    EXPECT_EQ(3, feeder().video_time);

    // Switched on again with no entries: the previous periods are in force.
    cloud_storage_para empty = storage(1, {}, {});
    capture_stdout([&] { zarvo_init_cloud_storage_plan(&empty); });
    check(at(3, 12, 0, 10));
    EXPECT_EQ(1, feeder().cloud_switch);
}

TEST_F(CloudPlan, WeekdayOutsideTheWeekEndsTheCheck) {
    cloud_storage_para p = storage(1, {entry(3, "0:00", "23:59")}, {0});
    capture_stdout([&] { zarvo_init_cloud_storage_plan(&p); });
    // Weekdays run from 0 to 6, and the table has a row for each of them. Day 7 must be refused
    // before it is used as an index. The message is compared exactly as the check prints it.
    std::string log = check(at(7, 12, 0, 0));
    EXPECT_NE(std::string::npos, log.find("ipc_get_time() tm_wdat >=  PROT_WEEKDAY_CNT")) << log;
    EXPECT_EQ(0, feeder().cloud_switch);
}

TEST_F(CloudPlan, CaptureTimerFollowsThePeriodAndTheInterval) {
    cloud_capture_para p = capture(1, 60, {entry(2, "10:00", "10:10")});
    std::string log = capture_stdout([&] { zarvo_init_cloud_capture_plan(&p); });
    // Applying a plan does not arm the capture timer by itself; that is left to the first check
    // inside a period.
    EXPECT_EQ(0u, plan_state().capture_armed);
    EXPECT_EQ(1u, plan_state().check_armed) << "a capture plan alone starts the check too";

    log = check(at(2, 9, 59, 59));
    EXPECT_EQ(0u, plan_state().capture_armed);
    log = check(at(2, 10, 0, 0));
    EXPECT_EQ(1u, plan_state().capture_armed);
    EXPECT_NE(std::string::npos, log.find("add capture timer expires 60")) << log;
    log = check(at(2, 10, 0, 5));
    // "capture timer" occurs in both the add and the delete message, so a count of 0 rules out a
    // restart as well as a stop.
    EXPECT_EQ(0u, count_of(log, "capture timer")) << "a running timer is left alone: " << log;

    // A new interval: applying disarms, the next check re-arms with it.
    p.interval = 30;
    // The interval is read when the timer is armed, and a check leaves an armed timer alone.
    // Without the disarming here the old interval of 60 would stay in use until the period ends.
    capture_stdout([&] { zarvo_init_cloud_capture_plan(&p); });
    EXPECT_EQ(0u, plan_state().capture_armed);
    log = check(at(2, 10, 0, 10));
    EXPECT_NE(std::string::npos, log.find("add capture timer expires 30")) << log;

    // The period ends at 10:10 and covers 10:10:59, so 10:11:00 is the first second outside.
    log = check(at(2, 10, 11, 0));
    EXPECT_EQ(0u, plan_state().capture_armed) << "leaving the period disarms";
    EXPECT_NE(std::string::npos, log.find("delete capture timer")) << log;

    // Switched off: no period counts.
    cloud_capture_para off = capture(0, 30, {});
    capture_stdout([&] { zarvo_init_cloud_capture_plan(&off); });
    // 10:05 lies inside the period of the earlier plan, so it is the switch that keeps the timer
    // disarmed.
    check(at(2, 10, 5, 0));
    EXPECT_EQ(0u, plan_state().capture_armed);
}

TEST_F(CloudPlan, IntervalZeroCountsAsArmedWithoutRetrying) {
    cloud_capture_para p = capture(1, 0, {entry(2, "10:00", "10:10")});
    capture_stdout([&] { zarvo_init_cloud_capture_plan(&p); });
    // An interval of 0 is reported and starts no useful timer, yet the state must say armed.
    // Otherwise each later check in the period would try again and repeat the message.
    std::string log = check(at(2, 10, 0, 0));
    EXPECT_NE(std::string::npos, log.find("Timer expires is 0.")) << log;
    EXPECT_EQ(1u, plan_state().capture_armed);
    log = check(at(2, 10, 0, 5));
    EXPECT_EQ(0u, count_of(log, "Timer expires is 0.")) << log;
}

TEST_F(CloudPlan, StoragePlanSetsTheHostStreamAndBitRate) {
    cloud_storage_para p = storage(1, {entry(1, "8:00", "9:00")}, {0});
    p.stream = 0;
    p.bit_rate = 1500;
    capture_stdout([&] { zarvo_init_cloud_storage_plan(&p); });
    // Comparing the whole list fixes the order as well as the number of calls: the stream is set,
    // then the encoder settings are read, then written back with the new bit rate.
    EXPECT_EQ((std::vector<std::string>{"set_cloud_stream_type 0", "get_venc_conf 0", "set_venc_conf 0 1500"}), gs_calls);
    EXPECT_EQ(25, gs_venc[0].frame_rate) << "the rest of the encoder settings stay";

    struct Case {
        zarvo_mpp_ops mpp;
        int stream;
        // Each of these texts must appear in the output of applying the plan.
        std::vector<const char *> logs;
    } cases[] = {
        {{}, 1, {"no set_cloud_stream_type", "no get_venc_conf or set_venc_conf"}},
        {[] {
             // All callbacks are present here, but the row asks for stream 2, which the fake
             // get_venc_conf refuses.
             zarvo_mpp_ops m{};
             m.set_cloud_stream_type = set_cloud_stream_type;
             m.get_venc_conf = get_venc_conf;
             m.set_venc_conf = set_venc_conf;
             return m;
         }(),
         2,
         {"get_venc_conf err"}},
    };
    for (Case &c : cases) {
        zarvo_mpp_ops_register(&c.mpp);
        cloud_storage_para q = storage(1, {entry(1, "8:00", "9:00")}, {0});
        q.stream = static_cast<uint32_t>(c.stream);
        std::string log = capture_stdout([&] { zarvo_init_cloud_storage_plan(&q); });
        for (const char *line : c.logs) {
            EXPECT_NE(std::string::npos, log.find(line)) << log;
        }
        // Monday 8:30 lies in the plan's period, so recording must be on even though the host
        // could not be set up.
        check(at(1, 8, 30, 0));
        EXPECT_EQ(1, feeder().cloud_switch) << "the plan is applied anyway";
    }
    // Now the setter exists but fails, which must give a different message from a missing one.
    gs_stream_ret = -1;
    zarvo_mpp_ops m{};
    m.set_cloud_stream_type = set_cloud_stream_type;
    zarvo_mpp_ops_register(&m);
    std::string log = capture_stdout([&] { zarvo_init_cloud_storage_plan(&p); });
    EXPECT_NE(std::string::npos, log.find("set_cloud_stream_type err")) << log;
}

TEST_F(CloudPlan, ConsoleTestPlansFollowTheirTables) {
    capture_stdout([] {
        zarvo_apply_test_cloud_storage_plan();
        zarvo_apply_test_cloud_capture_plan();
    });
    zarvo_cloud_plan_state s = plan_state();
    // Periods per weekday, Sunday first: one on Sunday, two on Monday, one each on Wednesday and
    // Thursday.
    EXPECT_EQ((std::array<int, 7>{1, 2, 0, 1, 1, 0, 0}),
              (std::array<int, 7>{s.storage.counts[0], s.storage.counts[1], s.storage.counts[2], s.storage.counts[3],
                                  s.storage.counts[4], s.storage.counts[5], s.storage.counts[6]}));
    EXPECT_EQ(1, s.storage.modes[0][0]);
    EXPECT_EQ(2, s.capture.counts[2]);
    EXPECT_EQ(10u, s.capture_interval);
    // The call is recorded even though the fake host has no encoder settings for stream 2. at()
    // throws if no call was made, so an empty list fails the test instead of reading past its end.
    EXPECT_EQ("set_cloud_stream_type 2", gs_calls.at(0));
    check(at(1, 9, 40, 59));
    EXPECT_EQ(1, feeder().cloud_switch);
    EXPECT_EQ(0, feeder().video_time);
    check(at(2, 11, 30, 0));
    EXPECT_EQ(1u, plan_state().capture_armed);
}

TEST_F(CloudPlan, ConsoleCommandsApplyTheTestPlans) {
    // The commands must be registered before cli_run_line can find them.
    capture_stdout([] { ASSERT_EQ(0, zarvo_cli_register()); });
    const std::string storage = "zarvo set-cloud-storage-conf";
    const std::string capture = "zarvo set-cloud-capture-conf";
    capture_stdout([&] { cli_run_line(storage.c_str(), storage.size()); });
    EXPECT_EQ(2, plan_state().storage.counts[1]);
    // The interval is still 0 after SetUp's reset, which shows that the storage command leaves the
    // capture plan alone.
    EXPECT_EQ(0u, plan_state().capture_interval);
    capture_stdout([&] { cli_run_line(capture.c_str(), capture.size()); });
    EXPECT_EQ(10u, plan_state().capture_interval);
    EXPECT_EQ(2, plan_state().capture.counts[2]);
}

// Checks run while two plans replace each other: every check must see one
// whole plan, never the section length of one and the periods of the other.
TEST_F(CloudPlan, ChecksNeverSeeHalfOfAPlan) {
    // Without callbacks the 2000 plan changes below do not each add texts to gs_calls.
    zarvo_mpp_ops none{};
    zarvo_mpp_ops_register(&none);
    // The two plans cover the same time and differ in video time and mode, 11 with 0 against 22
    // with 1, so the feeder state tells which plan a check has used.
    cloud_storage_para a = storage(1, {entry(4, "0:00", "23:59")}, {0}, 11);
    cloud_storage_para b = storage(1, {}, {}, 22);
    // Ten periods against the single one of the other plan: a count of ten combined with the other
    // plan's periods would be a mixture. The count is set by hand below because the helper was
    // given an empty list.
    for (int i = 0; i < 10; ++i) b.entries[i] = entry(4, "0:00", "23:59"), b.record_mode[i] = 1;
    b.count = 10;
    // One plan is in force before the thread starts, so its first check already finds a valid
    // pair.
    capture_stdout([&] { zarvo_init_cloud_storage_plan(&a); });

    // Both values are shared between the two threads, so they are atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::string log = capture_stdout([&] {
        std::thread checker([&] {
            const ipc_tm t = at(4, 12, 0, 0);
            while (!stop.load()) {
                zarvo_cloud_plan_check_at(&t);
                zarvo_feeder_state s = feeder();
                // Only the two whole pairs are allowed. For example, video time 11 with mode 1
                // means that parts of both plans were seen.
                if (!((s.video_time == 11 && s.mode == 0) || (s.video_time == 22 && s.mode == 1))) ++mixed;
            }
        });
        // Even rounds apply b and odd ones a. As a is already in force, every round replaces the
        // plan by the other one.
        for (int i = 0; i < 2000; ++i) zarvo_init_cloud_storage_plan(i % 2 ? &a : &b);
        // The thread is stopped and joined inside the lambda, because it uses stop and mixed by
        // reference and a std::thread that is destroyed unjoined ends the program.
        stop = true;
        checker.join();
    });
    EXPECT_EQ(0, mixed.load());
}

}  // namespace
