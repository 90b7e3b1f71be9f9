/* The library's log, shared with the host. Lines go to standard output,
 * prefixed with the local date and time, the milliseconds since boot and the
 * level name. By convention every format ends in " [%s][%d]\r\n" with the
 * calling function and line as the last two arguments; DLOG supplies those
 * two, e.g. DLOG(DLOG_ERROR, "Network unavilable [%s][%d]\r\n"). */
#ifndef ZARVO_LOG_H
#define ZARVO_LOG_H

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

#define DLOG_ERROR 0
#define DLOG_WARNING 1
#define DLOG_INFO 2
#define DLOG_DEBUG 3 /* never printed */

/* Longest line printed, line ending included. */
#define DLOG_LINE_MAX 1020

/* Sets the log directory (created with mode 0700 when missing); 0, or -1
 * when the name has 256 bytes or more or the directory cannot be made. */
ZARVO_API int log_module_init(const char *dir);

/* printf-style; levels above 2 are dropped. Thread-safe, no heap use. */
ZARVO_API void dlog_print(int level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Returns value unchanged. */
ZARVO_API int dlog_sync(int value);

ZARVO_EXTERN_C_END

#define DLOG(level, fmt, ...) dlog_print((level), fmt, ##__VA_ARGS__, __func__, __LINE__)

#endif
