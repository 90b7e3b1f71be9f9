// Clock readings, calendar conversions and sleeps. Local time follows the
// process time zone (TZ).
#ifndef ZARVO_RUNTIME_CLOCK_H
#define ZARVO_RUNTIME_CLOCK_H

#include <stdint.h>

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

// Calendar time: mon is 1..12, year is the full year, wday 0 = Sunday.
typedef struct ipc_tm {
    int32_t sec;
    int32_t min;
    int32_t hour;
    int32_t mday;
    int32_t mon;
    int32_t year;
    int32_t wday;
} ipc_tm;

// Current local time; 0, or -2 for a null record.
ZARVO_API int ipc_get_time(ipc_tm *out);
// Current local time as "YYYY-MM-DD_hh.mm.ss", cut to len - 1 characters.
ZARVO_API void ipc_get_utc_time_str(char *buf, int len);
// Microseconds since 1970 (UTC) to local calendar time; 0, or -1 for a null
// record or a time the system calendar cannot hold.
ZARVO_API int ipc_convert_utc_to_time(uint64_t utc, ipc_tm *out);
// Local calendar time to microseconds since 1970, with the offset (summer time
// or not) in force at that date; wday is ignored. 0, or -1 for a null pointer
// or a date out of range.
ZARVO_API int ipc_convert_time_to_utc(const ipc_tm *in, uint64_t *utc_out);
// Milliseconds of the monotonic clock.
ZARVO_API uint64_t ipc_get_jiffies(void);
// Sleeps; an interrupted sleep is not resumed. Result of nanosleep.
ZARVO_API int ipc_sleep(uint32_t seconds);
ZARVO_API int ipc_msleep(uint32_t milliseconds);

ZARVO_EXTERN_C_END

#endif
