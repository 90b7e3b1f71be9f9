/*
 * Collects events from several threads into one results file. event makes an object; emit adds the
 * time, prints it under gs_results_mutex and deletes it, so the caller gives up ownership. Time
 * runs from gs_start, set during static initialisation and not by open_results, and events emitted
 * before the file is open are freed without being written. The access watcher is one more caller
 * of emit, on a detached thread.
 */
#include "results.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "zarvo.h"

namespace zarvo_it {
namespace {

FILE *gs_results = nullptr;
pthread_mutex_t gs_results_mutex = PTHREAD_MUTEX_INITIALIZER;
const auto gs_start = std::chrono::steady_clock::now();

void *watch_access(void *) {
    prctl(PR_SET_NAME, "host_watch", 0, 0, 0);
    // The first poll reports nothing while the state is still 0.
    int last = 0;
    for (;;) {
        const int state = zarvo_get_access_state();
        if (state != last) {
            cJSON *o = event("access");
            cJSON_AddNumberToObject(o, "state", state);
            emit(o);
            last = state;
        }
        usleep(20 * 1000);
    }
    return nullptr;
}

}  // namespace

bool open_results(const char *path) {
    gs_results = std::fopen(path, "w");
    return gs_results != nullptr;
}

cJSON *event(const char *ev) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "ev", ev);
    return o;
}

void emit(cJSON *obj) {
    cJSON_AddNumberToObject(obj, "t",
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - gs_start).count());
    char *text = cJSON_PrintUnformatted(obj);
    pthread_mutex_lock(&gs_results_mutex);
    if (gs_results != nullptr) {
        std::fprintf(gs_results, "%s\n", text != nullptr ? text : "{}");
        // The flush lets a host leave through _exit without losing lines.
        std::fflush(gs_results);
    }
    pthread_mutex_unlock(&gs_results_mutex);
    cJSON_free(text);
    cJSON_Delete(obj);
}

bool start_thread(pthread_t *t, void *(*fn)(void *), void *arg, size_t stack_size) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    const bool ok = pthread_create(t, &attr, fn, arg) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

bool start_access_watch() {
    pthread_t t;
    if (!start_thread(&t, watch_access)) return false;
    pthread_detach(t);
    return true;
}

bool take_option(int &argc, char **argv, const char *name, const char **value) {
    // The bound requires an entry after the name, so a name that comes last stays in argv.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            *value = argv[i + 1];
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            return true;
        }
    }
    return false;
}

}  // namespace zarvo_it
