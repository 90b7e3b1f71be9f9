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

/* printf-style; lines above the log level (see zarvo_set_log_level) are
 * dropped, and level 3 is never printed. Thread-safe, no heap use. */
ZARVO_API void dlog_print(int level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Returns value unchanged. */
ZARVO_API int dlog_sync(int value);

/* Highest level printed: DLOG_ERROR (0), DLOG_WARNING (1) or DLOG_INFO (2,
 * the default). A host that finds the info lines too many (before the first
 * key frame the audio feeder logs two per audio frame) sets 1. Any thread,
 * at any time. 0, or -1 for a level outside 0..2 (the level is kept). */
ZARVO_API int zarvo_set_log_level(int level);

/* Receives each log line instead of standard output: level, the whole line
 * as it would be printed (date, time, milliseconds since boot, level name,
 * text and line ending; at most DLOG_LINE_MAX characters) and the user
 * pointer given here. Called on the thread that logs, possibly several at a
 * time; it must not block for long and must not call dlog_print itself. The
 * line is the library's buffer, valid only during the call. A null fn goes
 * back to standard output. */
typedef void (*zarvo_log_fn)(int level, const char *line, void *user);
ZARVO_API void zarvo_set_log_callback(zarvo_log_fn fn, void *user);

ZARVO_EXTERN_C_END

#define DLOG(level, fmt, ...) dlog_print((level), fmt, ##__VA_ARGS__, __func__, __LINE__)

#endif
