/*
 * Writes a test host's events as JSON lines and brings the library up for it. An object from
 * result_event goes to results_emit, which stamps it, prints it under gs_results_mutex and frees
 * it, so the caller must not use it afterwards. results_open comes first: it sets the zero of the
 * clock, and lines emitted while no file is open are dropped. start_library applies its settings
 * before zarvo_init and zarvo_start, and the access watcher feeds the same file from its own
 * thread.
 */
#include "host_results.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zarvo.h"
#include "zarvo/supervisor.h"

namespace zarvo_it {
namespace {

FILE *gs_results = nullptr;
pthread_mutex_t gs_results_mutex = PTHREAD_MUTEX_INITIALIZER;
std::chrono::steady_clock::time_point gs_opened = std::chrono::steady_clock::now();

constexpr useconds_t kWatchPollUs = 20 * 1000;

void *watch_access(void *) {
    prctl(PR_SET_NAME, "host_watch", 0, 0, 0);
    // A state of 0 is not reported until some other state has been seen.
    int last = 0;
    for (;;) {
        const int state = zarvo_get_access_state();
        if (state != last) {
            cJSON *o = result_event("access");
            cJSON_AddNumberToObject(o, "state", state);
            results_emit(o);
            last = state;
        }
        usleep(kWatchPollUs);
    }
    return nullptr;
}

}  // namespace

bool results_open(const char *path) {
    gs_opened = std::chrono::steady_clock::now();
    gs_results = std::fopen(path, "w");
    return gs_results != nullptr;
}

cJSON *result_event(const char *ev) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "ev", ev);
    return o;
}

void results_emit(cJSON *obj) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - gs_opened).count();
    cJSON_AddNumberToObject(obj, "t", t);
    char *text = cJSON_PrintUnformatted(obj);
    pthread_mutex_lock(&gs_results_mutex);
    if (gs_results != nullptr) {
        std::fprintf(gs_results, "%s\n", text != nullptr ? text : "{}");
        // Flushed line by line, so a host that ends abruptly keeps what it reported.
        std::fflush(gs_results);
    }
    pthread_mutex_unlock(&gs_results_mutex);
    cJSON_free(text);
    cJSON_Delete(obj);
}

bool read_whole_file(const char *path, std::vector<uint8_t> &out, size_t max) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::array<uint8_t, 65536> chunk;
    size_t n = 0;
    bool ok = true;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        // The limit counts what out held before the call: with 10 bytes there and max 100, a file
        // of 91 bytes is refused.
        if (out.size() + n > max) {
            ok = false;
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    }
    std::fclose(f);
    return ok && !out.empty();
}

bool take_option(int &argc, char **argv, const char *name, const char **value) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            *value = argv[i + 1];
            // Moves the tail down by two, including the null at argv[argc]: with argc 5 and a
            // match at 1, entries 3, 4 and 5 go to 1, 2 and 3.
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            return true;
        }
    }
    return false;
}

bool start_thread(pthread_t *t, void *(*fn)(void *), size_t stack_size) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    const bool ok = pthread_create(t, &attr, fn, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

bool start_access_watch() {
    pthread_t t;
    if (!start_thread(&t, watch_access)) return false;
    pthread_detach(t);
    return true;
}

int start_library(const char *ca_file, const char *retry_seconds, unsigned buf_len, unsigned frame_cnt) {
    if (ca_file != nullptr && zarvo_set_trusted_ca_file(ca_file) != 0) return 3;
    if (retry_seconds != nullptr &&
        zarvo_set_session_retry_seconds(static_cast<unsigned>(std::atoi(retry_seconds))) != 0) {
        return 3;
    }
    if (zarvo_set_console_mode(ZARVO_CONSOLE_OFF) != 0) return 3;
    if (zarvo_init() != 0) return 4;
    if (zarvo_start(buf_len, frame_cnt) != 0) return 5;
    return 0;
}

}  // namespace zarvo_it
