// Session supervisor. One thread loops for ever through the stages that
// bring a gateway session up (network, platform parameters, registration,
// gateway address, connection, login), sleeps while the session runs and
// tears the link down when a worker thread or the host ends it.
//
// The handle lock is taken only to change what the worker threads look at
// (link_broken) and to wait on session_cond, not across the stages: a host
// thread calling zarvo_notice_platform_addr_changed is then never held up by
// a slow connect or a 10-second pause. The workers stay parked until
// link_broken goes to 0, which only the supervisor does, at session start.
#include "zarvo/supervisor.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/clock.h"
#include "runtime/console.h"
#include "runtime/mempool.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "runtime/timezone.h"
#include "runtime/workqueue.h"
#include "zarvo/commands/envelope.h"
#include "zarvo/commands/platform_time.h"
#include "zarvo/console_group.h"
#include "zarvo/dispatch.h"
#include "zarvo/handle.h"
#include "zarvo/host_ops.h"
#include "zarvo/live_status.h"
#include "zarvo/login.h"
#include "zarvo/media/alarm_file.h"
#include "zarvo/media/media_pump.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo/openapi/openapi_config.h"
#include "zarvo/openapi/openapi_notify.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/openapi/openapi_reg.h"
#include "zarvo/openapi/settings_exchange.h"
#include "zarvo/sender.h"
#include "zarvo/transport.h"
#include "zarvo_log.h"

namespace {

// Stages, for logging each failing stage once until another one fails.
enum session_stage : int {
    STAGE_NONE = -1,
    STAGE_HANDLE = 0,
    STAGE_NETWORK = 1,
    STAGE_PARA = 2,
    STAGE_REG = 3,
    STAGE_ADDR = 4,
    STAGE_CONNECT = 5,
    STAGE_LOGIN = 6,
    STAGE_ONLINE_CONF = 7,
};

std::atomic<int> gs_access_state{ZARVO_ACCESS_OFFLINE};
std::atomic<unsigned> gs_retry_seconds{10};
// 1: each pause is drawn uniformly from [period/2, 3*period/2) (mean: the
// period), so cameras that lost their links together do not retry in step.
std::atomic<int> gs_retry_jitter{0};
unsigned gs_jitter_seed;  // supervisor thread only
int gs_stage = STAGE_NONE;  // supervisor thread only
// Set by zarvo_notice_platform_addr_changed; a session that is still being
// set up when the address changes ends as soon as it starts.
std::atomic<bool> gs_addr_changed{false};
std::atomic<bool> gs_started{false};

zarvo_thread_arg gs_worker_arg;
zarvo_ping_arg gs_ping_arg;
ipc_timer gs_platform_time_timer;
// The supervisor's own platform parameters: each attempt refreshes and
// completes them here and publishes them whole after every step that other
// threads depend on (supervisor thread only).
openapi_para gs_work_para;

// True when stage has not been logged yet; marks it logged.
bool first_failure(int stage) {
    if (gs_stage == stage) return false;
    gs_stage = stage;
    return true;
}

void retry_pause() {
    const unsigned seconds = gs_retry_seconds.load();
    if (gs_retry_jitter.load() == 0) {
        ipc_sleep(seconds);
        return;
    }
    const uint64_t period_ms = seconds * 1000ULL;
    const uint64_t draw = (static_cast<uint64_t>(rand_r(&gs_jitter_seed)) << 16) ^ static_cast<uint64_t>(rand_r(&gs_jitter_seed));
    ipc_msleep(static_cast<uint32_t>(period_ms / 2 + draw % period_ms));
}

// The network counts as usable when the slot says 0 and the state is 1.
bool network_available(openapi_para *para) {
    const zarvo_network_ops net_copy = zarvo_host_ops_copy(zarvo_get_network_ops()), *net = &net_copy;
    if (net->get_service_iface_info == nullptr) return false;
    return net->get_service_iface_info(&para->iface) == 0 && para->iface.state == 1;
}

// Calls network_recover until it returns 0.
void recover_network() {
    const zarvo_network_ops net_copy = zarvo_host_ops_copy(zarvo_get_network_ops()), *net = &net_copy;
    if (net->network_recover == nullptr) return;
    while (net->network_recover(nullptr) != 0) retry_pause();
}

void report_state(platform_state_info *state) {
    const zarvo_platform_conf_ops conf_copy = zarvo_host_ops_copy(zarvo_get_platform_conf_ops()), *conf = &conf_copy;
    if (conf->set_platform_state != nullptr) conf->set_platform_state(state);
}

// Copies a registration text with its terminator, the length counting the
// terminator; a text over 35 characters would not fit the host's field and
// is stored with length 0.
void store_registration_text(char *dst, uint32_t *dst_len, const char *src) {
    constexpr size_t field = sizeof(platform_state_info::device_token);
    size_t len = strnlen(src, field);
    if (len > field - 1) {
        DLOG(DLOG_ERROR, "device_token is too long [%s][%d]\r\n");
        *dst_len = 0;
        return;
    }
    std::memcpy(dst, src, len + 1);
    *dst_len = static_cast<uint32_t>(len + 1);
}

void fill_registration(platform_state_info *state, const openapi_para *para) {
    std::memset(state, 0, sizeof(*state));
    state->registered = 1;
    store_registration_text(state->device_token, &state->device_token_len, para->device_token);
    store_registration_text(state->unified_id, &state->unified_id_len, para->unified_id);
    state->platform_type = para->platform_type;
}

// The stages up to a logged-in link. true when the session may start.
bool bring_up(zarvo_handle *h, openapi_para *para, platform_state_info *state) {
    platform_conf_info conf;
    std::memset(&conf, 0, sizeof(conf));
    const zarvo_platform_conf_ops conf_ops_copy = zarvo_host_ops_copy(zarvo_get_platform_conf_ops()), *conf_ops = &conf_ops_copy;
    if (conf_ops->get_platform_conf != nullptr) conf_ops->get_platform_conf(&conf);

    while (!network_available(para)) {
        if (first_failure(STAGE_NETWORK)) DLOG(DLOG_ERROR, "Network unavilable [%s][%d]\r\n");
        retry_pause();
    }
    DLOG(DLOG_INFO, "Network begin avilable [%s][%d]\r\n");

    int ret;
    while ((ret = zarvo_openapi_init_para(para)) != 0) {
        if (first_failure(STAGE_PARA)) DLOG(DLOG_ERROR, "zarvo_openapi_init_para failed with error code %d [%s][%d]\r\n", ret);
        retry_pause();
    }
    zarvo_openapi_para_publish(para);

    if (conf.registered == 0) {
        ret = zarvo_openapi_reg(para);
        if (ret != 0) {
            if (first_failure(STAGE_REG)) DLOG(DLOG_ERROR, "zarvo_openapi_reg failed with error code %d [%s][%d]\r\n", ret);
            recover_network();
            retry_pause();
            return false;
        }
        zarvo_openapi_para_publish(para);
        fill_registration(state, para);
        report_state(state);
    }

    ret = zarvo_openapi_get_zarvo_addr(para);
    if (ret != 0) {
        if (first_failure(STAGE_ADDR))
            DLOG(DLOG_ERROR, "zarvo_openapi_get_zarvo_addr failed with error code %d\n [%s][%d]\r\n", ret);
        std::memset(state, 0, sizeof(*state));
        report_state(state);
        retry_pause();
        return false;
    }
    DLOG(DLOG_INFO, "server_addr %s, prot %d [%s][%d]\r\n", para->server_addr, para->server_port);
    zarvo_openapi_para_publish(para);

    ret = zarvo_create_connection(h, para);
    if (ret != 0) {
        if (first_failure(STAGE_CONNECT))
            DLOG(DLOG_ERROR, "zarvo_create_connection failed with error code %d [%s][%d]\r\n", ret);
        state->registered = 0;
        report_state(state);
        zarvo_shut_down_ssl(h);
        retry_pause();
        return false;
    }

    h->stream.channel_id = 0;
    ret = zarvo_login(h, para, h);
    if (ret != 0) {
        if (first_failure(STAGE_LOGIN)) DLOG(DLOG_ERROR, "zarvo_login with error code %d [%s][%d]\r\n", ret);
        state->registered = 0;
        report_state(state);
        zarvo_shut_down_ssl(h);
        retry_pause();
        return false;
    }
    return true;
}

// Settings and version exchange with the platform once a session is up.
void session_started(openapi_para *para) {
    // The report carries the Wi-Fi name the host wrote last.
    zarvo_openapi_para_take_host_fields(para);
    int ret = zarvo_openapi_set_online_conf(para);
    if (ret != 0 && first_failure(STAGE_ONLINE_CONF))
        DLOG(DLOG_ERROR, "zarvo_openapi_set_online_conf failed with error code %d\n [%s][%d]\r\n", ret);
    ret = zarvo_openapi_update_version(para);
    if (ret != 0) DLOG(DLOG_ERROR, "zarvo_openapi_update_version failed with error code %d\n [%s][%d]\r\n", ret);
    ret = zarvo_openapi_get_online_conf(para);
    if (ret != 0) DLOG(DLOG_ERROR, "zarvo_openapi_get_online_conf failed with error code %d\n [%s][%d]\r\n", ret);
    ipc_add_timer(&gs_platform_time_timer, 5, 0);
}

// Runs a logged-in session until a worker thread or the host ends it.
void run_session(zarvo_handle *h, openapi_para *para) {
    pthread_mutex_lock(&h->lock);
    h->link_broken = 0;
    // Open the queue now: the dispatch thread may answer a command before the
    // sender has left its park loop.
    zarvo_send_area_open(&h->send);
    pthread_cond_broadcast(&h->link_up_cond);
    gs_access_state = ZARVO_ACCESS_ONLINE;
    DLOG(DLOG_INFO, "ping_pong %d [%s][%d]\r\n", static_cast<int>(h->login.ping_pong_span.load()));
    gs_ping_arg.active = 1;
    pthread_mutex_unlock(&h->lock);

    session_started(para);

    pthread_mutex_lock(&h->lock);
    if (gs_addr_changed.exchange(false)) {
        h->link_broken = 1;
        zarvo_set_live_status(4);
    }
    // Any thread that ends the session sets link_broken before it signals;
    // the predicate makes a spurious wake-up harmless.
    while (h->link_broken == 0) pthread_cond_wait(&h->session_cond, &h->lock);
    pthread_mutex_unlock(&h->lock);

    gs_access_state = ZARVO_ACCESS_OFFLINE;
    gs_ping_arg.active = 0;
    zarvo_notice_data_send();
    zarvo_shut_down_ssl(h);
    recover_network();
}

// The worker threads, each started once. A start that fails (EAGAIN under
// memory pressure) is logged and retried after the pause; meanwhile the
// access state says so.
void start_workers() {
    struct worker {
        const char *name;
        size_t stack;
        void *(*body)(void *);
        void *arg;
        bool started;
    } workers[] = {
        {"zarvo_send_buf_proc", IPC_THREAD_STACK_SMALL * 2, zarvo_send_buf_proc, &gs_worker_arg, false},
        {"zarvo_dispose_msg_proc", IPC_THREAD_STACK_LARGE, zarvo_dispose_msg_proc, &gs_worker_arg, false},
        {"zarvo_ping_proc", IPC_THREAD_STACK_SMALL, zarvo_ping_proc, &gs_ping_arg, false},
        {"zarvo_alarm_file_sender", 0, nullptr, nullptr, false},
    };
    for (;;) {
        const char *failed = nullptr;
        for (worker &w : workers) {
            if (w.started) continue;
            const int ret = w.body != nullptr
                                ? ipc_thread_start(nullptr, w.name, w.stack, IPC_THREAD_DETACHED, w.body, w.arg)
                                : zarvo_alarm_file_sender_start();
            if (ret != 0) {
                DLOG(DLOG_ERROR, "Thread create failed with error code %d [%s][%d]\r\n", ret);
                failed = w.name;
                break;
            }
            w.started = true;
        }
        if (failed == nullptr) break;
        gs_access_state = ZARVO_ACCESS_NO_THREAD;
        DLOG(DLOG_ERROR, "%s not started, retry in %u s [%s][%d]\r\n", failed, gs_retry_seconds.load());
        retry_pause();
    }
    if (gs_access_state.load() == ZARVO_ACCESS_NO_THREAD) gs_access_state = ZARVO_ACCESS_OFFLINE;
}

// Connects the session to the modules above it before its worker threads
// run: the dispatch thread's command handlers, the sender's media pump, and
// the handle's view of the cloud plans.
void wire_session(zarvo_handle *h) {
    if (zarvo_register_command_dispatcher() != 0) DLOG(DLOG_ERROR, "zarvo_register_command_dispatcher failed [%s][%d]\r\n");
    zarvo_register_media_pump();
    openapi_config *conf = zarvo_openapi_get_online_conf_addr();
    h->cloud_storage = &conf->storage;
    h->cloud_capture = &conf->capture;
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_init(void) {
    int ret = ipc_workqueue_module_init();
    if (ret != 0) {
        DLOG(DLOG_ERROR, "Workqueue module init failed, ret(%d) [%s][%d]\r\n", ret);
        return ret;
    }
    DLOG(DLOG_INFO, "Workqueue module init success [%s][%d]\r\n");

    ret = ipc_timer_module_init();
    if (ret != 0) {
        printf("Timer module init failed, ret(%d) \r\n", ret);
        return ret;
    }
    DLOG(DLOG_INFO, "Timer module init success [%s][%d]\r\n");

    ret = cli_module_init();
    if (ret != 0) {
        printf("Cli module init failed, ret(%d) \r\n", ret);
        return ret;
    }
    DLOG(DLOG_INFO, "Cli module init success [%s][%d]\r\n");

    ret = zarvo_mp_module_init();
    if (ret != 0) {
        DLOG(DLOG_ERROR, "Memory pool module init failed, ret(%d) [%s][%d]\r\n", ret);
        return ret;
    }
    DLOG(DLOG_INFO, "Memory pool module init success [%s][%d]\r\n");

    ret = log_module_init("./");
    if (ret != 0) {
        printf("Log module init failed, ret(%d) \r\n", ret);
        return ret;
    }
    DLOG(DLOG_INFO, "Log module init success [%s][%d]\r\n");

    ret = ipc_time_module_init();
    if (ret != 0) {
        printf("Time module init failed, ret(%d) \r\n", ret);
        return ret;
    }
    DLOG(DLOG_INFO, "Time module init success [%s][%d]\r\n");
    return 0;
}

ZARVO_API int zarvo_start(unsigned buf_len, unsigned frame_cnt) {
    if (buf_len == 0 || buf_len > ZARVO_START_MAX_BUF_LEN || frame_cnt > ZARVO_START_MAX_FRAME_CNT) {
        DLOG(DLOG_ERROR, "zarvo_start buf_len %u (1 to %u), frame_cnt %u (at most %u) out of range [%s][%d]\r\n",
             buf_len, ZARVO_START_MAX_BUF_LEN, frame_cnt, ZARVO_START_MAX_FRAME_CNT);
        return -1;
    }
    if (zarvo_stream_buf_module_init(static_cast<int>(buf_len), static_cast<int>(frame_cnt)) != 0) {
        DLOG(DLOG_ERROR, "zarvo_stream_buf_module_init failed [%s][%d]\r\n");
        return -1;
    }
    // One supervisor per process: a second start changes nothing.
    if (gs_started.exchange(true)) return 0;
    int ret = ipc_thread_start(nullptr, "zarvo_start_proc", IPC_THREAD_STACK_LARGE, IPC_THREAD_DETACHED,
                               zarvo_start_proc, nullptr);
    if (ret != 0) gs_started = false;
    return ret;
}

ZARVO_API int zarvo_exit(void) { return -1; }

ZARVO_API int zarvo_get_access_state(void) {
    const int state = gs_access_state.load();
    // A session whose link a worker thread found broken is offline at once;
    // the supervisor may still be busy with the platform exchange that
    // follows a login and only then take the session down.
    if (state == ZARVO_ACCESS_ONLINE && zarvo_get_zarvo_handle_addr()->link_broken.load() != 0)
        return ZARVO_ACCESS_OFFLINE;
    return state;
}

ZARVO_API void zarvo_notice_platform_addr_changed(void) {
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    pthread_mutex_lock(&h->lock);
    gs_addr_changed = true;
    h->link_broken = 1;
    zarvo_set_live_status(4);
    pthread_cond_signal(&h->session_cond);
    if (gs_access_state.load() == ZARVO_ACCESS_ONLINE) gs_access_state = ZARVO_ACCESS_OFFLINE;
    pthread_mutex_unlock(&h->lock);
}

ZARVO_API int zarvo_set_session_retry_seconds(unsigned seconds) {
    if (seconds == 0) return -1;
    gs_retry_seconds = seconds;
    return 0;
}

ZARVO_API int zarvo_set_session_retry_jitter(int on) {
    if (on != 0 && on != 1) return -1;
    gs_retry_jitter = on;
    return 0;
}

ZARVO_API void zarvo_get_timer_task(void *) {
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    pthread_mutex_lock(&h->send.send_lock);
    uint32_t closed = h->send.queue_closed;
    pthread_mutex_unlock(&h->send.send_lock);
    if (closed != 0) {
        DLOG(DLOG_ERROR, "zarvo ssl not avilable [%s][%d]\r\n");
        return;
    }
    zarvo_get_zarvo_platform_time();
}

ZARVO_API void *zarvo_start_proc(void *) {
    signal(SIGPIPE, SIG_IGN);
    gs_jitter_seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr));

    if (zarvo_cli_register() != 0) DLOG(DLOG_ERROR, "zarvo_cli_register failed [%s][%d]\r\n");
    ipc_init_timer(&gs_platform_time_timer, zarvo_get_timer_task, nullptr);

    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    wire_session(h);
    openapi_para *para = &gs_work_para;
    zarvo_openapi_para_copy(para);
    int ret;
    while ((ret = zarvo_init_handle(h)) != 0) {
        if (first_failure(STAGE_HANDLE)) DLOG(DLOG_ERROR, "zarvo_init_handle failed with error code %d [%s][%d]\r\n", ret);
        retry_pause();
    }

    gs_worker_arg.run = 1;
    gs_worker_arg.handle = h;
    gs_worker_arg.send = &h->send;
    gs_ping_arg.active = 0;
    gs_ping_arg.send = &h->send;
    gs_ping_arg.ping_pong_span = &h->login.ping_pong_span;

    start_workers();

    platform_state_info state;
    std::memset(&state, 0, sizeof(state));
    for (;;) {
        // An address change noticed between sessions needs no extra session.
        gs_addr_changed = false;
        if (!bring_up(h, para, &state)) continue;
        run_session(h, para);
    }
    return nullptr;
}

}  // extern "C"

