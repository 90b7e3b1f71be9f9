// Timer list and its thread. All fields of an active timer are read and
// written under gs_timer_mutex. The thread schedules expired work while it
// holds that mutex, so the lock order is timer mutex, then queue mutex.
#include "runtime/timer.h"

#include <pthread.h>

#include <mutex>

#include "runtime/clock.h"
#include "runtime/thread.h"
#include "zarvo_log.h"

namespace {

// Keeps active timers in one linked list that a detached thread walks once per tick. A timer has
// to go through ipc_init_timer before ipc_add_timer links it; from then on tick counts it until it
// expires or is deleted, and a periodic one starts over. Expiry only queues the timer's work item,
// so a slow callback does not hold up the counting.
constexpr size_t TIMER_THREAD_STACK_SIZE = 64 * 1024;
constexpr uint32_t TIMER_TICK_MS = 1000;

// Points at itself, which is an empty circular list, so timers can be added before the thread
// exists.
ipc_list_head gs_timer_list = {&gs_timer_list, &gs_timer_list};
std::mutex gs_timer_mutex;

std::mutex gs_timer_init_mutex;
bool gs_timer_started = false;
pthread_t gs_timer_tid;

// Caller holds gs_timer_mutex.
bool active(const ipc_timer *t) {
    const ipc_list_head *pos;
    // Compares addresses and reads nothing from t, so a timer that was never linked can be looked
    // up too.
    ipc_list_for_each(pos, &gs_timer_list) {
        if (pos == &t->link) return true;
    }
    return false;
}

void tick() {
    std::lock_guard<std::mutex> lock(gs_timer_mutex);
    ipc_list_head *pos;
    ipc_list_head *n;
    ipc_list_for_each_safe(pos, n, &gs_timer_list) {
        ipc_timer *t = ipc_list_entry(pos, ipc_timer, link);
        // Counts first, then compares: with expires 3 the ticks give 1, 2 and 3, and the third one
        // fires.
        ++t->elapsed;
        if (t->elapsed < t->expires) continue;
        if (t->periodic != 0) {
            t->elapsed = 0;
        } else {
            ipc_list_del_init(&t->link);
        }
        // Queued under the mutex, so after ipc_del_timer has returned, no tick queues this work
        // unless the timer is added again.
        ipc_schedule_work(&t->work);
    }
}

void *ipc_timer_thread(void *) {
    for (;;) {
        tick();
        ipc_msleep(TIMER_TICK_MS);
    }
    return nullptr;
}

}  // namespace

extern "C" {

ZARVO_API int ipc_timer_module_init(void) {
    std::lock_guard<std::mutex> init_lock(gs_timer_init_mutex);
    // The flag is set only after a successful start, so a failed call can be repeated.
    if (gs_timer_started) return 0;
    int ret = ipc_thread_start(&gs_timer_tid, "common_timer", TIMER_THREAD_STACK_SIZE, IPC_THREAD_DETACHED,
                               ipc_timer_thread, nullptr);
    if (ret != 0) {
        DLOG(DLOG_ERROR, "Create timer thread failed, ret(%d) [%s][%d]\r\n", ret);
        return -1;
    }
    gs_timer_started = true;
    return 0;
}

ZARVO_API void ipc_init_timer(ipc_timer *t, ipc_work_func func, void *arg) {
    if (t == nullptr || func == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, timer(%p), function(%p) [%s][%d]\r\n", static_cast<void *>(t),
             reinterpret_cast<void *>(func));
        return;
    }
    ipc_init_list_head(&t->link);
    ipc_init_work(&t->work, func, arg);
    t->expires = 0;
    t->elapsed = 0;
    t->periodic = 0;
}

ZARVO_API void ipc_add_timer(ipc_timer *t, unsigned seconds, int periodic) {
    if (t == nullptr) {
        DLOG(DLOG_ERROR, "Timer is NULL. [%s][%d]\r\n");
        return;
    }
    if (seconds == 0) {
        DLOG(DLOG_ERROR, "Timer expires is 0. [%s][%d]\r\n");
        return;
    }
    std::lock_guard<std::mutex> lock(gs_timer_mutex);
    // Stored under the mutex: the timer thread may be counting this timer.
    t->elapsed = 0;
    t->expires = seconds;
    t->periodic = periodic != 0 ? 1u : 0u;
    // Checked after the stores: an active timer keeps its place and takes the new values, while
    // linking it twice would corrupt the list.
    if (active(t)) {
        DLOG(DLOG_ERROR, "The timer(%p) is exist [%s][%d]\r\n", static_cast<void *>(t));
        return;
    }
    ipc_list_add_tail(&t->link, &gs_timer_list);
}

ZARVO_API void ipc_del_timer(ipc_timer *t) {
    if (t == nullptr) {
        DLOG(DLOG_ERROR, "Timer is NULL when del. [%s][%d]\r\n");
        return;
    }
    std::lock_guard<std::mutex> lock(gs_timer_mutex);
    // A one-shot timer that has fired was unlinked by tick and ends here, with nothing changed.
    if (!active(t)) {
        DLOG(DLOG_ERROR, "Can not found this timer when del, pointer(%p). [%s][%d]\r\n", static_cast<void *>(t));
        return;
    }
    ipc_list_del_init(&t->link);
}

ZARVO_API void ipc_mod_timer(ipc_timer *t, unsigned seconds) {
    if (t == nullptr || seconds == 0) {
        DLOG(DLOG_ERROR, "Invalid para, timer(%p), expires(%u) [%s][%d]\r\n", static_cast<void *>(t), seconds);
        return;
    }
    std::lock_guard<std::mutex> lock(gs_timer_mutex);
    if (!active(t)) {
        DLOG(DLOG_ERROR, "Can not found this timer when mod timer(%p). [%s][%d]\r\n", static_cast<void *>(t));
        return;
    }
    DLOG(DLOG_INFO, "Mod timer success, old time(%u), new time(%u), pointer(%p). [%s][%d]\r\n", t->expires, seconds,
         static_cast<void *>(t));
    // With 7 ticks counted and a new period of 5, the next tick makes 8 and fires.
    t->expires = seconds;
}

}  // extern "C"
