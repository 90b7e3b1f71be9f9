/* Starting the library and watching its state.
 *
 * A host registers its ten callback tables (zarvo_host.h), then calls
 * zarvo_init once and zarvo_start once. From then on the library brings the
 * camera online by itself on its own threads and brings it back after any
 * failure; it cannot be stopped. */
#ifndef ZARVO_LIFECYCLE_H
#define ZARVO_LIFECYCLE_H

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

/* Starts the runtime services: work queue and timer threads, the debug
 * console, the log and the time zone (see "What the library does to your
 * process" in the README). Make the settings of zarvo_settings.h,
 * zarvo_gateway_settings.h, zarvo_console.h and zarvo_log.h before it.
 * 0, or the failing service's result. */
ZARVO_API int zarvo_init(void);

/* Largest ring of one stream buffer, and most frames it is sized for. */
#define ZARVO_START_MAX_BUF_LEN (64u * 1024u * 1024u)
#define ZARVO_START_MAX_FRAME_CNT 10000u

/* Allocates the live and cloud stream buffers (buf_len bytes of ring each,
 * sized for frame_cnt frames) and starts the session supervisor. 0 when the
 * supervisor runs; -1 (logged) when buf_len is 0 or above
 * ZARVO_START_MAX_BUF_LEN, frame_cnt is above ZARVO_START_MAX_FRAME_CNT, or
 * the stream buffers cannot be set up; otherwise the thread-creation error.
 *
 * Sizing: each of the two rings takes buf_len bytes plus
 * frame_cnt + frame_cnt / 2 + 50 packet nodes, allocated once here and never
 * again. A ring must hold its stream's largest key frame with room to spare
 * and should hold about two seconds of the stream at its peak bit rate, so
 * that a short stall of the link drops nothing: for a 2 Mbit/s main stream
 * at 25 fps, buf_len 1 MiB and frame_cnt 150 (what the example camera uses).
 * A frame larger than the ring is always dropped. The copy into the ring
 * costs about what a memcpy of the frame costs from 16 KB up (scripts/bench
 * prints the figures). */
ZARVO_API int zarvo_start(unsigned buf_len, unsigned frame_cnt);

/* Does nothing and returns -1: the library runs until the process ends. */
ZARVO_API int zarvo_exit(void);

/* Values of zarvo_get_access_state. */
#define ZARVO_ACCESS_OFFLINE 0
#define ZARVO_ACCESS_ONLINE 1
/* A library thread could not be started (no memory for its stack): the
 * library logs it and tries again after the 10-second pause; the camera
 * comes online once the start succeeds. */
#define ZARVO_ACCESS_NO_THREAD 2

/* ZARVO_ACCESS_ONLINE (1) while the camera is logged in to the gateway,
 * ZARVO_ACCESS_NO_THREAD while a library thread waits to be started, else
 * ZARVO_ACCESS_OFFLINE (0). A link found broken reads offline at once, even
 * while the library is still finishing the platform exchange of its login. */
ZARVO_API int zarvo_get_access_state(void);

/* Session retries: after a failed stage (platform request, connection,
 * login) the library pauses 10 seconds. With jitter on (1), each pause is
 * drawn uniformly from 5 to 15 seconds instead, so that many cameras which
 * lost the cloud at the same moment do not all retry in step. Off (0) by
 * default. Returns 0, or -1 for any other value. Any time, any thread. */
ZARVO_API int zarvo_set_session_retry_jitter(int on);

/* The stored platform address changed: ends the current session at once; the
 * library fetches the gateway address again and logs in anew. */
ZARVO_API void zarvo_notice_platform_addr_changed(void);

ZARVO_EXTERN_C_END

#endif
