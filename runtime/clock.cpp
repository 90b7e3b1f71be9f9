/*
 * Reads the system clocks, converts between microseconds since 1970 and calendar records, and
 * sleeps. Both functions that fill a record go through fill_tm, which turns struct tm's month from
 * 0 and year from 1900 into the record's numbering; ipc_convert_time_to_utc undoes that shift
 * before calling mktime. No state is kept here, but calendar results depend on the process time
 * zone.
 */
#include "runtime/clock.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "zarvo_log.h"

namespace {

void fill_tm(const struct tm &t, ipc_tm *out) {
    out->sec = t.tm_sec;
    out->min = t.tm_min;
    out->hour = t.tm_hour;
    out->mday = t.tm_mday;
    out->mon = t.tm_mon + 1;
    out->year = t.tm_year + 1900;
    out->wday = t.tm_wday;
}

// localtime_r: the library converts on many threads at once.
struct tm local_now() {
    time_t now = time(nullptr);
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    localtime_r(&now, &t);
    return t;
}

int nanosleep_for(time_t sec, long nsec) {
    struct timespec ts;
    ts.tv_sec = sec;
    ts.tv_nsec = nsec;
    return nanosleep(&ts, nullptr);
}

}  // namespace

extern "C" {

ZARVO_API int ipc_get_time(ipc_tm *out) {
    if (out == nullptr) return -2;
    fill_tm(local_now(), out);
    return 0;
}

ZARVO_API void ipc_get_utc_time_str(char *buf, int len) {
    if (buf == nullptr || len < 1) return;
    // A single clock reading supplies every field, so the text cannot mix two different seconds.
    struct tm t = local_now();
    snprintf(buf, static_cast<size_t>(len), "%04d-%02d-%02d_%02d.%02d.%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

ZARVO_API int ipc_convert_utc_to_time(uint64_t utc, ipc_tm *out) {
    if (out == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, tm(%p) [%s][%d]\r\n", static_cast<void *>(out));
        return -1;
    }
    // The signed cast lets times before 1970, stored as wrapped values by ipc_convert_time_to_utc,
    // come back negative. The fraction is dropped: 1999999 gives 1.
    const int64_t whole = static_cast<int64_t>(utc) / 1000000;
    // A 32-bit time_t holds no date after January 2038: refused, not wrapped.
    const time_t sec = static_cast<time_t>(whole);
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    if (static_cast<int64_t>(sec) != whole || localtime_r(&sec, &t) == nullptr) {
        DLOG(DLOG_ERROR, "Time out of range, utc(%lld) [%s][%d]\r\n", static_cast<long long>(whole));
        return -1;
    }
    fill_tm(t, out);
    return 0;
}

ZARVO_API int ipc_convert_time_to_utc(const ipc_tm *in, uint64_t *utc_out) {
    if (in == nullptr || utc_out == nullptr) return -1;
    // Widened first, because subtracting from a value near INT_MIN would overflow 32 bits. Only
    // the lower bound needs a check, since subtraction cannot pass INT_MAX.
    const int64_t mon = static_cast<int64_t>(in->mon) - 1;
    const int64_t year = static_cast<int64_t>(in->year) - 1900;
    if (mon < INT_MIN || year < INT_MIN) return -1;
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    t.tm_sec = in->sec;
    t.tm_min = in->min;
    t.tm_hour = in->hour;
    t.tm_mday = in->mday;
    t.tm_mon = static_cast<int>(mon);
    t.tm_year = static_cast<int>(year);
    // The record carries no summer-time flag: mktime finds the offset in
    // force at that date, as localtime applied it.
    t.tm_isdst = -1;
    // mktime sets wday only when it succeeds; -1 is also a valid result.
    t.tm_wday = -1;
    // mktime normalises fields outside their usual range instead of failing: 32 January becomes 1
    // February.
    const time_t sec = mktime(&t);
    if (t.tm_wday < 0) return -1;
    const int64_t whole = static_cast<int64_t>(sec);
    // Checked before multiplying, as signed overflow is undefined.
    if (whole > INT64_MAX / 1000000 || whole < INT64_MIN / 1000000) return -1;
    *utc_out = static_cast<uint64_t>(whole * 1000000);
    return 0;
}

ZARVO_API uint64_t ipc_get_jiffies(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so a 32-bit time_t cannot overflow. 5 s and 250000000 ns give
    // 5250.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

ZARVO_API int ipc_sleep(uint32_t seconds) { return nanosleep_for(static_cast<time_t>(seconds), 0); }

ZARVO_API int ipc_msleep(uint32_t milliseconds) {
    // Split because nanosleep refuses a tv_nsec of 1000000000 or more: 1500 becomes 1 s and
    // 500000000 ns.
    return nanosleep_for(static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L);
}

}  // extern "C"
