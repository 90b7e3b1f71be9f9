// The gateway session record shared by the session threads (supervisor,
// sender, dispatch), and the byte transport beneath the frames: TLS or plain
// TCP to the access gateway, writes in 1500-byte pieces and bounded reads.
//
// One static instance serves the main session (zarvo_get_zarvo_handle_addr);
// a playback link uses a second record of the same kind.
//
// Locks: `lock` guards link_broken, the parked flags and session_cond. The
// flags are atomics because the worker threads poll them between waits; a
// change that must wake someone is still made under `lock`.
#ifndef ZARVO_HANDLE_H
#define ZARVO_HANDLE_H

#include <pthread.h>
#include <stdint.h>
#include <sys/select.h>
#include <time.h>

#include <atomic>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "zarvo/fifo.h"
#include "zarvo/platform_para.h"
#include "zarvo_export.h"
#include "zarvo_host.h"

// The cloud plans of the settings record (zarvo/openapi/openapi_config.h).
struct cloud_storage_para;
struct cloud_capture_para;

// Largest piece handed to one write on the link.
#define ZARVO_SEND_PIECE_LEN 1500

// Stream description sent at login; the library sets only channel_id.
struct zarvo_stream_desc {
    uint32_t channel_id;  // 0 main session, 1 playback
    uint32_t video_width;
    uint32_t video_height;
    uint32_t audio_type;
    uint32_t audio_kHZ;
    uint32_t audio_channel;
};

// What the last DevLoginResp said.
struct zarvo_login_state {
    uint32_t result;
    uint32_t device_status;
    std::atomic<uint32_t> ping_pong_span;  // seconds; read by the ping and dispatch threads
    uint32_t sd_upload_mode;
    uint32_t wakeup_data_len;
    uint8_t *wakeup_data;  // heap copy owned by the handle, replaced at each login
};

// Identity of the platform command being served: the last DevAppCmd of
// type 33 whose envelope was read, echoed by the answers. Written only by
// the dispatch thread; atomics because a host thread may build an answer
// (a log upload) at the same time.
struct msg_info {
    std::atomic<int32_t> msgSession;
    std::atomic<int32_t> msgSequence;
    std::atomic<int32_t> msgTimeStamp;
    std::atomic<int32_t> request;
    std::atomic<int32_t> subRequest;  // 0 when the request has no sub-requests
};

// Parameters of the last upgrade command. Written by the command handler
// only while no upgrade thread runs; the ids are atomics because host threads
// read them for the installation reports at any time.
struct zarvo_upgrade_para {
    std::atomic<uint32_t> msg_session;
    std::atomic<uint32_t> msg_sequence;
    int32_t service_type;
    char *update_server_ip;  // heap texts, each replaced by the next command
    int32_t update_server_port;
    char *token;
    int32_t package_id;
    int32_t terminal_id;
    int32_t version_id;
    char *group_id;
};

struct zarvo_handle {
    pthread_mutex_t lock;
    pthread_cond_t session_cond;  // the supervisor sleeps on it while a session runs
    // Broadcast under `lock` when link_broken goes to 0 (a session starts):
    // the parked worker threads wait on it instead of polling. Its time-outs
    // run on zarvo_link_up_clock.
    pthread_cond_t link_up_cond;

    mbedtls_net_context net;  // fd -1 when closed; the plain path keeps its descriptor here too
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_ctr_drbg_context ctr_drbg;
    mbedtls_entropy_context entropy;
    mbedtls_x509_crt cacert;
    fd_set read_set;
    fd_set write_set;

    std::atomic<uint32_t> link_broken;     // 1: no usable link, workers stand still
    std::atomic<uint32_t> dispose_parked;  // 1: the dispatch thread stopped reading
    std::atomic<uint32_t> sender_parked;   // 1: the sender thread stopped sending
    uint32_t tls_enabled;                  // 1: the current link is TLS
    uint32_t tls_initialised;              // 1: the mbedTLS contexts need freeing
    // Serialises the reader's and the writer's calls into the TLS context
    // (held only for one non-blocking call, never across a wait); set up
    // with the contexts.
    pthread_mutex_t tls_io_lock;
    // When set and raised, a connect, handshake or login read in progress on
    // this record gives up within a second (a playback stop); null for the
    // main link, whose set-up always runs to its time-outs.
    const std::atomic<uint32_t> *setup_abort;

    const char *device_mac;  // device id text of openapi_para used as MAC (set by the login)
    const char *device_id;   // device id text, source id of answers (set by the login)

    zarvo_stream_desc stream;
    zarvo_send_area send;
    zarvo_login_state login;

    // Command state. The device counters number the texts the device sends
    // on its own; host threads, work-queue threads and the dispatch thread
    // advance them at once (zarvo_take_device_msg_ids). The last DevAppCmd's
    // ids are heap copies owned by the handle (null when absent), replaced by
    // the dispatch thread at each DevAppCmd.
    msg_info cmd;
    std::atomic<int32_t> msg_session_cnt;
    std::atomic<int32_t> msg_sequence_cnt;
    char *app_cmd_src_device_id;
    char *app_cmd_dst_device_id;
    uint32_t app_cmd_type;

    zarvo_upgrade_para upgrade;

    cloud_storage_para *cloud_storage;  // into the camera settings record, set at start-up
    cloud_capture_para *cloud_capture;

    zarvo_network_ops *network_ops;
    zarvo_mpp_ops *mpp_ops;
    zarvo_playback_ops *playback_ops;
    zarvo_alarm_ops *alarm_ops;
    zarvo_upgrade_ops *upgrade_ops;
    zarvo_dev_mgmt_ops *dev_mgmt_ops;
    zarvo_debug_log_ops *debug_log_ops;
    zarvo_set_time_ops *set_time_ops;

    std::atomic<uint32_t> last_pong_id;
};

extern "C" {

// The main session's record (static, zero-initialised but for net.fd, which
// starts at -1; its lock, session_cond and link_up_cond are usable before
// zarvo_init_handle). The first call sets link_up_cond up on
// CLOCK_MONOTONIC, before any thread can wait on it.
ZARVO_API zarvo_handle *zarvo_get_zarvo_handle_addr(void);

// Prepares a handle for its first connection: table pointers, the outgoing
// fifo (64 x 1024 bytes) and send area, set_cloud_stream_type(1), all flags
// parked. 0 on success.
ZARVO_API int zarvo_init_handle(zarvo_handle *h);

// Opens the link to the gateway named in p (TLS when p->platform_type is 1,
// else plain TCP). 0 when the link is up; an mbedTLS error code or -1.
ZARVO_API int zarvo_create_connection(zarvo_handle *h, openapi_para *p);
// Closes the link of either kind once both worker threads have parked.
ZARVO_API int zarvo_shut_down_ssl(zarvo_handle *h);
// Writes len bytes in pieces of at most ZARVO_SEND_PIECE_LEN, each within a
// 5-second bound. 0 when all is written, negative otherwise; -1 (logged,
// nothing written) when h has no link.
ZARVO_API int zarvo_send_data(zarvo_handle *h, const void *data, unsigned len);

// Writes len bytes of a running session as zarvo_send_data does, one piece
// of at most ZARVO_SEND_PIECE_LEN at a time, and writes no further piece
// once link_broken is 1, and a piece waiting for room on a full socket gives
// up within a second of it: the session is over, and each piece could wait
// for the write bound on a dead link. 0 when all is written, negative
// otherwise (a write cut short by the session's end is not logged).
// Not for the login, which writes while link_broken is still 1.
int zarvo_send_session_data(zarvo_handle *h, const void *data, unsigned len);

// Waits on link_up_cond (h->lock held) until a session starts or timeout_ms
// pass; the caller checks link_broken again.
void zarvo_wait_link_up(zarvo_handle *h, unsigned timeout_ms);

// The clock h's link_up_cond and the deadlines of zarvo_wait_link_up run on:
// CLOCK_MONOTONIC for the main handle, so that setting the wall clock back
// does not stretch a parked thread's wait.
clockid_t zarvo_link_up_clock(const zarvo_handle *h);

// Ends the running session: under h->lock, the first caller that finds
// link_broken at 0 sets it, sets the live status to 4 and signals
// session_cond; later callers change nothing. Any thread.
ZARVO_API void zarvo_session_break(zarvo_handle *h);

}  // extern "C"

#endif
