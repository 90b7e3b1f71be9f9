// Cloud plans: time tables, the 5-second check and the capture timer.
#include "zarvo/media/cloud_plan.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "runtime/lock.h"
#include "zarvo/handle.h"
#include "zarvo/host_ops.h"
#include "zarvo/media/events.h"
#include "zarvo_host.h"
#include "zarvo_log.h"
#include "zarvo_stream.h"

namespace {

// Turns the storage and capture plans into weekly tables of periods and acts on them by the clock.
// Applying a plan stores its switch and settings, fills its table and makes sure the check timer
// runs. The check looks up the current weekday and second in both tables, sets the cloud recording
// status from the first, and starts or stops the capture timer from the second; that timer sends a
// JPEG whenever it fires. Plans, tables and timer flags are shared between callers and the timer
// work, and one mutex guards them.
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerDay = 24 * 60;
// Periods are given in whole minutes, and the last one belongs to the period: an end of 20:30 runs
// through 20:30:59.
constexpr uint8_t kPeriodEndSecond = 59;
// Record mode passed with recording switched off.
constexpr int kModeWhenOff = 1;

// Not recursive, and held while the host's stream functions and zarvo_set_cloud_status run, so
// nothing they call may come back to a function here that takes it.
pthread_mutex_t gs_plan_mutex = PTHREAD_MUTEX_INITIALIZER;
uint32_t gs_storage_switch;
uint32_t gs_video_time;
uint32_t gs_capture_switch;
uint32_t gs_capture_interval;
zarvo_time_table gs_storage_table;
zarvo_time_table gs_capture_table;
zarvo_timer_status gs_check_timer;
bool gs_check_created;
zarvo_timer_status gs_capture_timer;
bool gs_capture_created;
bool gs_in_capture_period;
uint32_t gs_last_interval;

// A whole plan record copied while no apply or check runs.
template <typename Plan>
void copy_under_plan_mutex(Plan *dst, const Plan *src) {
    // The record itself belongs to the caller. The lock helps only if its other readers and
    // writers also come through here or through the plan functions.
    if (dst == nullptr || src == nullptr) return;
    ipc_lock_guard lock(&gs_plan_mutex);
    *dst = *src;
}

void check_work(void *arg) { zarvo_cloud_inquire_fun(arg); }
void capture_work(void *arg) { zarvo_cloud_capture_fun(arg); }

// Under the plan mutex.
void ensure_check_timer() {
    // Both kinds of plan share this timer. A later plan leaves it running, so applying plans often
    // does not push the next check back.
    if (gs_check_created) return;
    ipc_init_timer(&gs_check_timer.timer, check_work, nullptr);
    zarvo_set_timer_status(&gs_check_timer, ZARVO_CLOUD_CHECK_SECS, 1);
    gs_check_created = true;
}

// "H:M" with hours 0-23 and minutes 0-59, as minutes of the day; -1 else.
// With end_of_day, "24:00" is read as kMinutesPerDay (platforms send it as the
// end of a period that runs to midnight).
int minute_of_day(const char *text, int *hour, int *minute, bool end_of_day) {
    // Copies the full field, so text must be an array of SCHEDULE_TIME_LEN bytes; the forced
    // terminator keeps sscanf inside it.
    char terminated[SCHEDULE_TIME_LEN];
    std::memcpy(terminated, text, SCHEDULE_TIME_LEN);
    terminated[SCHEDULE_TIME_LEN - 1] = '\0';
    if (sscanf(terminated, "%d:%d", hour, minute) != 2) return -1;
    // Tested before the range check, which would refuse hour 24. *hour and *minute are left at 24
    // and 0, so the caller has to replace them before storing the period.
    if (end_of_day && *hour == 24 && *minute == 0) return kMinutesPerDay;
    if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return -1;
    return *hour * 60 + *minute;
}

// Seconds since midnight, the same scale as the check's time of day: 10:00:00 gives 36000.
int period_start(const zarvo_time_period &p) {
    return p.start_hour * kSecondsPerHour + p.start_min * kSecondsPerMinute + p.start_sec;
}
int period_end(const zarvo_time_period &p) {
    return p.end_hour * kSecondsPerHour + p.end_min * kSecondsPerMinute + p.end_sec;
}

// A missing or failing host function is logged and does not stop the plan: its periods are applied
// all the same.
void apply_stream_settings(const cloud_storage_para &plan) {
    const zarvo_mpp_ops mpp = zarvo_host_ops_copy(zarvo_get_mpp_ops());
    if (mpp.set_cloud_stream_type != nullptr) {
        if (mpp.set_cloud_stream_type(static_cast<int>(plan.stream)) != 0)
            DLOG(DLOG_ERROR, "set_cloud_stream_type err [%s][%d]\r\n");
    } else {
        DLOG(DLOG_ERROR, "no set_cloud_stream_type [%s][%d]\r\n");
    }
    if (mpp.get_venc_conf == nullptr || mpp.set_venc_conf == nullptr) {
        DLOG(DLOG_ERROR, "no get_venc_conf or set_venc_conf [%s][%d]\r\n");
        return;
    }
    venc_conf conf;
    std::memset(&conf, 0, sizeof(conf));
    // Read, change, write back: the host takes the whole record, so the other encoder settings
    // must be the current ones and not zeros.
    if (mpp.get_venc_conf(static_cast<int>(plan.stream), &conf) != 0) {
        DLOG(DLOG_ERROR, "get_venc_conf err [%s][%d]\r\n");
        return;
    }
    conf.bit_rate = static_cast<int32_t>(plan.bit_rate);
    if (mpp.set_venc_conf(static_cast<int>(plan.stream), &conf) != 0) DLOG(DLOG_ERROR, "get_venc_conf err [%s][%d]\r\n");
}

// Built-in test plans of the console.
cloud_storage_para test_storage_plan() {
    // Switched on, so applying it also sets stream 2 to a bit rate of 1024. The two periods of day
    // 1 meet without a gap: the first ends at 9:40:59, the second starts at 9:41:00.
    cloud_storage_para p;
    std::memset(&p, 0, sizeof(p));
    p.switch_ = 1;
    p.stream = 2;
    p.bit_rate = 1024;
    p.video_time = 0;
    const schedule_entry entries[] = {
        {0, "10:00", "20:30"}, {1, "9:00", "9:40"}, {1, "9:41", "11:00"}, {3, "13:00", "14:00"}, {4, "15:00", "16:00"},
    };
    // Matched to the entries by position: the period on day 0 gets mode 1, the others 0.
    const uint32_t modes[] = {1, 0, 0, 0, 0};
    std::memcpy(p.entries, entries, sizeof(entries));
    std::memcpy(p.record_mode, modes, sizeof(modes));
    p.count = sizeof(entries) / sizeof(entries[0]);
    return p;
}

// Day 2 appears twice, and not in neighbouring entries; its periods land in slots 0 and 1 of that
// day.
cloud_capture_para test_capture_plan() {
    cloud_capture_para p;
    std::memset(&p, 0, sizeof(p));
    p.switch_ = 1;
    p.resolution = 0;
    p.interval = 10;
    const schedule_entry entries[] = {
        {0, "10:00", "20:30"}, {1, "9:00", "10:00"}, {2, "11:00", "12:00"}, {4, "13:00", "14:00"}, {2, "15:00", "16:00"},
    };
    std::memcpy(p.entries, entries, sizeof(entries));
    p.count = sizeof(entries) / sizeof(entries[0]);
    return p;
}

}  // namespace

extern "C" {

// Entries that cannot be used are skipped one by one and the rest still count, so the result 0
// does not mean that each entry was taken. For a table the check uses, the caller holds the plan
// mutex.
ZARVO_API int zarvo_set_time_type_to_protocol(const schedule_entry *entries, int count, const uint32_t *modes,
                                              zarvo_time_table *table) {
    if (table == nullptr) return 0;
    // Clearing the counts is enough to empty the table: periods and modes beyond a day's count are
    // not looked at.
    std::memset(table->counts, 0, sizeof(table->counts));
    if (entries == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
        const schedule_entry &e = entries[i];
        int sh = 0, sm = 0, eh = 0, em = 0;
        const int start = minute_of_day(e.start_time, &sh, &sm, false);
        int end = minute_of_day(e.end_time, &eh, &em, true);
        if (start < 0 || end < 0) {
            DLOG(DLOG_ERROR, "invalid period time [%s][%d]\r\n");
            continue;
        }
        // An end of 24:00 is stored as 23:59, and with the closing 59 seconds the period ends at
        // second 86399, the last of the day.
        if (end == kMinutesPerDay) {
            // Up to midnight: the day's last minute, which the period covers whole.
            eh = 23;
            em = 59;
            end = kMinutesPerDay - 1;
        }
        // A period across midnight, such as 22:00 to 6:00, is dropped; it has to come as two
        // entries on two days. Equal times are kept and cover that one minute.
        if (start > end) {
            DLOG(DLOG_ERROR, "time_min_day_start > time_min_day_end [%s][%d]\r\n");
            continue;
        }
        if (e.week >= PROT_WEEKDAY_CNT) continue;
        const int32_t slot = table->counts[e.week];
        if (slot >= PROT_PERIOD_CNT) continue;
        const auto w = static_cast<uint8_t>(e.week);
        table->periods[e.week][slot] = {w,
                                        static_cast<uint8_t>(sh),
                                        static_cast<uint8_t>(sm),
                                        0,
                                        w,
                                        static_cast<uint8_t>(eh),
                                        static_cast<uint8_t>(em),
                                        kPeriodEndSecond};
        // The mode is taken by the entry's position i, not by its slot, so skipped entries do not
        // shift the modes of later ones.
        if (modes != nullptr) table->modes[e.week][slot] = static_cast<int32_t>(modes[i]);
        table->counts[e.week] = slot + 1;
    }
    return 0;
}

// Stops the timer if it is armed and, with on set, adds it again, so a call on a running timer
// restarts its countdown. The timer must have been initialised before it is switched on.
ZARVO_API int zarvo_set_timer_status(zarvo_timer_status *t, uint32_t expires, int on) {
    if (t == nullptr) return 0;
    if (t->armed != 0) {
        ipc_del_timer(&t->timer);
        DLOG(DLOG_INFO, "delete capture timer [%s][%d]\r\n");
    }
    t->armed = 0;
    if (on != 0) {
        ipc_add_timer(&t->timer, expires, 1);
        DLOG(DLOG_INFO, "add capture timer expires %d [%s][%d]\r\n", static_cast<int>(expires));
        t->armed = 1;
    }
    return 0;
}

// The record is read under the lock, so a store through zarvo_cloud_plan_store_storage cannot
// change it halfway.
ZARVO_API int zarvo_init_cloud_storage_plan(cloud_storage_para *plan) {
    if (plan == nullptr) return 0;
    ipc_lock_guard lock(&gs_plan_mutex);
    const cloud_storage_para &p = *plan;
    // A switched-off plan carries no stream or bit rate (the fetch does not
    // read them): the host's encoder keeps its settings.
    if (p.switch_ == 1) apply_stream_settings(p);
    ensure_check_timer();
    gs_storage_switch = p.switch_;
    gs_video_time = p.video_time;
    if (p.switch_ == 1 && p.count > 0) {
        // A count larger than the record's arrays is cut to their size, so the conversion stays
        // within entries and record_mode.
        const int count = p.count < CLOUD_PLAN_ENTRY_CNT ? static_cast<int>(p.count) : CLOUD_PLAN_ENTRY_CNT;
        zarvo_set_time_type_to_protocol(p.entries, count, p.record_mode, &gs_storage_table);
    } else {
        // Switching off takes effect here, without waiting for the check. A new table, by
        // contrast, first acts at the next check.
        zarvo_set_cloud_status(0, static_cast<int>(gs_video_time), kModeWhenOff);
    }
    return 0;
}

ZARVO_API int zarvo_init_cloud_capture_plan(cloud_capture_para *plan) {
    if (plan == nullptr) return 0;
    ipc_lock_guard lock(&gs_plan_mutex);
    const cloud_capture_para &p = *plan;
    ensure_check_timer();
    // Initialised before the capture switch can become 1, which is what allows the check to arm
    // this timer.
    if (!gs_capture_created) {
        ipc_init_timer(&gs_capture_timer.timer, capture_work, nullptr);
        gs_capture_created = true;
    }
    // Stopped even if the new plan covers the present moment. The next check finds it unarmed and
    // starts it with the new interval.
    zarvo_set_timer_status(&gs_capture_timer, 0, 0);
    gs_capture_switch = p.switch_;
    gs_capture_interval = p.interval;
    if (p.switch_ == 1 && p.count > 0) {
        const int count = p.count < CLOUD_PLAN_ENTRY_CNT ? static_cast<int>(p.count) : CLOUD_PLAN_ENTRY_CNT;
        zarvo_set_time_type_to_protocol(p.entries, count, nullptr, &gs_capture_table);
    }
    return 0;
}

ZARVO_API int zarvo_cloud_inquire_fun(void *) {
    ipc_tm now;
    // Without a time the check is skipped, and recording and capture stay as they are until a
    // later one.
    if (ipc_get_time(&now) != 0) return 0;
    zarvo_cloud_plan_check_at(&now);
    return 0;
}

ZARVO_API int zarvo_cloud_capture_fun(void *) {
    DLOG(DLOG_DEBUG, "zarvo_cloud_capture_fun [%s][%d]\r\n");
    zarvo_cloud_capture_send_jpeg(zarvo_get_zarvo_handle_addr());
    return 0;
}

ZARVO_API void zarvo_apply_test_cloud_storage_plan(void) {
    cloud_storage_para plan = test_storage_plan();
    zarvo_init_cloud_storage_plan(&plan);
}

ZARVO_API void zarvo_apply_test_cloud_capture_plan(void) {
    cloud_capture_para plan = test_capture_plan();
    zarvo_init_cloud_capture_plan(&plan);
}

}  // extern "C"

// Returns the slot of the first period that holds the second, so where periods overlap the earlier
// entry decides the mode. Without a match, mode is left untouched and keeps the caller's default.
int zarvo_cloud_plan_find(const zarvo_time_table *table, int wday, int second_of_day, int32_t *mode) {
    if (table == nullptr || wday < 0 || wday >= PROT_WEEKDAY_CNT) return -1;
    const int32_t count = table->counts[wday];
    // The second limit matters for tables put in from outside, whose counts did not pass through
    // the conversion here.
    for (int32_t i = 0; i < count && i < PROT_PERIOD_CNT; ++i) {
        const zarvo_time_period &p = table->periods[wday][i];
        // Both ends belong to the period: 10:00 to 20:30 holds the seconds 36000 to 73859.
        if (period_start(p) <= second_of_day && second_of_day <= period_end(p)) {
            if (mode != nullptr) *mode = table->modes[wday][i];
            return static_cast<int>(i);
        }
    }
    return -1;
}

void zarvo_cloud_plan_check_at(const ipc_tm *now) {
    if (now == nullptr) return;
    ipc_lock_guard lock(&gs_plan_mutex);
    if (now->wday < 0 || now->wday >= PROT_WEEKDAY_CNT) {
        DLOG(DLOG_ERROR, "ipc_get_time() tm_wdat >=  PROT_WEEKDAY_CNT [%s][%d]\r\n");
        return;
    }
    const int second = now->hour * kSecondsPerHour + now->min * kSecondsPerMinute + now->sec;
    const int video_time = static_cast<int>(gs_video_time);
    int32_t mode = kModeWhenOff;
    // The status is set at every check, changed or not, with the mode of the period found.
    if (gs_storage_switch == 1 && zarvo_cloud_plan_find(&gs_storage_table, now->wday, second, &mode) >= 0)
        zarvo_set_cloud_status(1, video_time, mode);
    else
        zarvo_set_cloud_status(0, video_time, kModeWhenOff);

    const bool in_capture =
        gs_capture_switch == 1 && zarvo_cloud_plan_find(&gs_capture_table, now->wday, second, nullptr) >= 0;
    if (in_capture) {
        // The timer is started on entering a period, after a change of interval, or when applying
        // a plan stopped it. Otherwise it is left alone: restarting it at every 5-second check
        // would keep an interval of 10 from ever running out.
        if (!gs_in_capture_period || gs_last_interval != gs_capture_interval || gs_capture_timer.armed == 0)
            zarvo_set_timer_status(&gs_capture_timer, gs_capture_interval, 1);
    } else if (gs_capture_timer.armed != 0) {
        zarvo_set_timer_status(&gs_capture_timer, 0, 0);
    }
    // Remembered for the next check, which compares against them to tell a new period or interval
    // from one already running.
    gs_in_capture_period = in_capture;
    gs_last_interval = gs_capture_interval;
}

void zarvo_cloud_plan_load_storage(const cloud_storage_para *record, cloud_storage_para *out) {
    copy_under_plan_mutex(out, record);
}
void zarvo_cloud_plan_store_storage(cloud_storage_para *record, const cloud_storage_para *in) {
    copy_under_plan_mutex(record, in);
}
void zarvo_cloud_plan_load_capture(const cloud_capture_para *record, cloud_capture_para *out) {
    copy_under_plan_mutex(out, record);
}
void zarvo_cloud_plan_store_capture(cloud_capture_para *record, const cloud_capture_para *in) {
    copy_under_plan_mutex(record, in);
}

// Copied under one lock, so switches, timer flags and tables belong to the same moment.
void zarvo_get_cloud_plan_state(zarvo_cloud_plan_state *out) {
    if (out == nullptr) return;
    ipc_lock_guard lock(&gs_plan_mutex);
    out->storage_switch = gs_storage_switch;
    out->video_time = gs_video_time;
    out->capture_switch = gs_capture_switch;
    out->capture_interval = gs_capture_interval;
    out->check_created = gs_check_created ? 1 : 0;
    out->check_armed = gs_check_timer.armed;
    out->capture_created = gs_capture_created ? 1 : 0;
    out->capture_armed = gs_capture_timer.armed;
    out->in_capture_period = gs_in_capture_period ? 1 : 0;
    out->last_interval = gs_last_interval;
    out->storage = gs_storage_table;
    out->capture = gs_capture_table;
}

// Replaces tables but not the switches, so a table put in here has no effect on a check while its
// switch is not 1. Null keeps the present table.
void zarvo_cloud_plan_set_tables(const zarvo_time_table *storage, const zarvo_time_table *capture) {
    ipc_lock_guard lock(&gs_plan_mutex);
    if (storage != nullptr) gs_storage_table = *storage;
    if (capture != nullptr) gs_capture_table = *capture;
}

// Puts the module back to its state at process start. The cloud recording status is not touched
// and stays as last set.
void zarvo_reset_cloud_plan_state(void) {
    ipc_lock_guard lock(&gs_plan_mutex);
    // Armed timers must be removed before the created flags are cleared, because the next plan
    // then initialises the same timer objects again.
    if (gs_check_timer.armed != 0) ipc_del_timer(&gs_check_timer.timer);
    if (gs_capture_timer.armed != 0) ipc_del_timer(&gs_capture_timer.timer);
    gs_check_timer.armed = 0;
    gs_capture_timer.armed = 0;
    gs_check_created = false;
    gs_capture_created = false;
    gs_storage_switch = 0;
    gs_video_time = 0;
    gs_capture_switch = 0;
    gs_capture_interval = 0;
    std::memset(&gs_storage_table, 0, sizeof(gs_storage_table));
    std::memset(&gs_capture_table, 0, sizeof(gs_capture_table));
    gs_in_capture_period = false;
    gs_last_interval = 0;
}
