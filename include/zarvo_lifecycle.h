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
 * console, the log and the time zone. 0, or the failing service's result. */
ZARVO_API int zarvo_init(void);

/* Largest ring of one stream buffer, and most frames it is sized for. */
#define ZARVO_START_MAX_BUF_LEN (64u * 1024u * 1024u)
#define ZARVO_START_MAX_FRAME_CNT 10000u

/* Allocates the live and cloud stream buffers (buf_len bytes of ring each,
 * sized for frame_cnt frames) and starts the session supervisor. 0 when the
 * supervisor runs; -1 (logged) when buf_len is 0 or above
 * ZARVO_START_MAX_BUF_LEN, frame_cnt is above ZARVO_START_MAX_FRAME_CNT, or
 * the stream buffers cannot be set up; otherwise the thread-creation error. */
ZARVO_API int zarvo_start(unsigned buf_len, unsigned frame_cnt);

/* Does nothing and returns -1: the library runs until the process ends. */
ZARVO_API int zarvo_exit(void);

/* 1 while the camera is logged in to the gateway, else 0. */
ZARVO_API int zarvo_get_access_state(void);

/* The stored platform address changed: ends the current session at once; the
 * library fetches the gateway address again and logs in anew. */
ZARVO_API void zarvo_notice_platform_addr_changed(void);

ZARVO_EXTERN_C_END

#endif
