// Live-view status behind its own mutex.
#include "zarvo/live_status.h"

#include <pthread.h>

#include "zarvo_log.h"

namespace {

// Keeps one process-wide number that the setter and the getter both reach under the same mutex, so
// a reader on another thread gets the last value stored.
pthread_mutex_t gs_live_status_mutex = PTHREAD_MUTEX_INITIALIZER;
int gs_live_status = 0;

}  // namespace

extern "C" {

ZARVO_API int zarvo_set_live_status(int value) {
    pthread_mutex_lock(&gs_live_status_mutex);
    gs_live_status = value;
    if (value == 1) {
        DLOG(DLOG_INFO, "live on [%s][%d]\r\n");
    } else {
        DLOG(DLOG_INFO, "live off [%s][%d]\r\n");
    }
    // Held past the log call, so the on and off lines are issued in the order the values were
    // stored.
    pthread_mutex_unlock(&gs_live_status_mutex);
    return 0;
}

ZARVO_API int zarvo_get_live_status(void) {
    pthread_mutex_lock(&gs_live_status_mutex);
    int value = gs_live_status;
    pthread_mutex_unlock(&gs_live_status_mutex);
    return value;
}

}  // extern "C"
