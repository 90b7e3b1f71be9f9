// Work queue. Each push appends under gs_wq_mutex and posts gs_wq_sem once;
// a thread woken by the semaphore drains the queue item by item and, when it
// takes an item and more remain, posts once more so that an idle thread can
// help. Surplus posts only cause a wake-up that finds the queue empty.
#include "runtime/workqueue.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/sem.h"
#include "runtime/thread.h"
#include "zarvo_log.h"

namespace {

// Work items may call the platform over HTTPS, so the threads get room for a
// TLS handshake and a JSON tree on the stack.
constexpr size_t WQ_THREAD_STACK_SIZE = 256 * 1024;
constexpr long WQ_START_RECHECK_NS = 100L * 1000 * 1000;

struct wq_thread_rec {
    pthread_t tid;
    int index;
};

ipc_list_head gs_wq_list = {&gs_wq_list, &gs_wq_list};
std::mutex gs_wq_mutex;
sem_t gs_wq_sem;

// Serialises module init; guards the two fields below.
std::mutex gs_wq_init_mutex;
bool gs_wq_sem_ready = false;
int gs_wq_created = 0;

// Plain pthread objects: they have no destructor, so nothing tears them down
// at process exit under the still-running workers.
pthread_mutex_t gs_wq_started_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gs_wq_started_cond = PTHREAD_COND_INITIALIZER;
int gs_wq_started = 0;

std::array<wq_thread_rec, IPC_WORKQUEUE_THREAD_CNT> gs_wq_threads;

std::mutex gs_system_mutex;

// Caller holds gs_wq_mutex.
bool queued(const ipc_work *w) {
    const ipc_list_head *pos;
    ipc_list_for_each(pos, &gs_wq_list) {
        if (pos == &w->link) return true;
    }
    return false;
}

void ipc_push_work(ipc_work *w) {
    std::lock_guard<std::mutex> lock(gs_wq_mutex);
    if (queued(w)) {
        DLOG(DLOG_ERROR, "Repeat schedule, address(%p) [%s][%d]\r\n", static_cast<void *>(w));
        return;
    }
    ipc_list_add_tail(&w->link, &gs_wq_list);
    ipc_sem_up(&gs_wq_sem);
}

// Takes the first item; func and arg are read under the mutex, so the
// caller may queue the item again (or re-initialise it) once it runs.
bool ipc_pop_work(ipc_work_func *func, void **arg) {
    std::lock_guard<std::mutex> lock(gs_wq_mutex);
    if (ipc_list_empty(&gs_wq_list)) return false;
    ipc_list_head *first = gs_wq_list.next;
    ipc_list_del_init(first);
    const ipc_work *w = ipc_list_entry(first, ipc_work, link);
    *func = w->func;
    *arg = w->arg;
    if (!ipc_list_empty(&gs_wq_list)) ipc_sem_up(&gs_wq_sem);
    return true;
}

void *ipc_workqueue_thread(void *) {
    pthread_mutex_lock(&gs_wq_started_mutex);
    ++gs_wq_started;
    pthread_cond_broadcast(&gs_wq_started_cond);
    pthread_mutex_unlock(&gs_wq_started_mutex);

    for (;;) {
        // Woken by every push, and by a thread that left items behind.
        ipc_sem_down(&gs_wq_sem);
        ipc_work_func func;
        void *arg;
        while (ipc_pop_work(&func, &arg)) {
            if (func != nullptr) func(arg);
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

ZARVO_API int ipc_workqueue_module_init(void) {
    std::lock_guard<std::mutex> init_lock(gs_wq_init_mutex);
    if (!gs_wq_sem_ready) {
        ipc_init_sem(&gs_wq_sem);
        gs_wq_sem_ready = true;
    }
    for (; gs_wq_created < IPC_WORKQUEUE_THREAD_CNT; ++gs_wq_created) {
        wq_thread_rec &rec = gs_wq_threads[static_cast<size_t>(gs_wq_created)];
        rec.index = gs_wq_created;
        char name[24];  // room for any int; the start keeps IPC_THREAD_NAME_LEN - 1 characters
        snprintf(name, sizeof(name), "wq-thread-%d", rec.index);
        if (ipc_thread_start(&rec.tid, name, WQ_THREAD_STACK_SIZE, IPC_THREAD_DETACHED, ipc_workqueue_thread,
                             nullptr) != 0) {
            DLOG(DLOG_ERROR, "Create ipc_workqueue_thread failed, thread id(%d) [%s][%d]\r\n", rec.index);
            return -1;
        }
    }
    // A created thread always gets to its increment; the timed wait only
    // guards against a lost notification.
    pthread_mutex_lock(&gs_wq_started_mutex);
    while (gs_wq_started < gs_wq_created) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += WQ_START_RECHECK_NS;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&gs_wq_started_cond, &gs_wq_started_mutex, &until);
    }
    pthread_mutex_unlock(&gs_wq_started_mutex);
    return 0;
}

ZARVO_API void ipc_init_work(ipc_work *w, ipc_work_func func, void *arg) {
    if (w == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, work(%p) [%s][%d]\r\n", static_cast<void *>(w));
        return;
    }
    ipc_init_list_head(&w->link);
    w->func = func;
    w->arg = arg;
}

ZARVO_API void ipc_schedule_work(ipc_work *w) {
    if (w == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, work(%p) [%s][%d]\r\n", static_cast<void *>(w));
        return;
    }
    if (w->func == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, func(%p) [%s][%d]\r\n", reinterpret_cast<void *>(w->func));
        return;
    }
    ipc_push_work(w);
}

ZARVO_API int ipc_system(const char *command) {
    if (command == nullptr) {
        DLOG(DLOG_WARNING, "Invalid para, cmd_line(%p) [%s][%d]\r\n", static_cast<const void *>(command));
        return -1;
    }
    // The disposition is process-wide: one caller at a time saves, swaps and
    // restores it, so no caller restores another's temporary default.
    std::lock_guard<std::mutex> lock(gs_system_mutex);
    struct sigaction dfl;
    struct sigaction old;
    sigemptyset(&dfl.sa_mask);
    dfl.sa_flags = 0;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, &old);
    int status = system(command);
    sigaction(SIGCHLD, &old, nullptr);
    return status;
}

}  // extern "C"
