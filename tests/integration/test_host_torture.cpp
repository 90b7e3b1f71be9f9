// Test host for the allocation-failure torture: the session host's start-up
// with an allocator that fails one chosen allocation made by the library
// (calls from libzarvo.so, and from libcjson.so on the library's behalf),
// and a leak check on demand. Results are JSON lines in the file named by
// --results:
//   {"ev":"access","state":1,"t":...}          access state changes
//   {"ev":"allocs","n":123,"failed":1}         counted allocations so far
//   {"ev":"leaks","n":0}                       LeakSanitizer's verdict
//   {"ev":"rc","op":"upload-log","rc":0}       result of a stdin command
// Commands on standard input:
//   count             emit the allocation count
//   arm N             count from 0 again and fail the Nth allocation
//   upload-log        zarvo_upload_log(2, 64 bytes)
//   leak-check        run LeakSanitizer now (reachable memory is no leak)
//   quit              exit 0
//
//   test_host_torture --results FILE [--fail-at N] [--ca-file PEM]
//                     [--retry-seconds N] [host options]
// --fail-at N fails the Nth allocation from before zarvo_init on. Every
// later allocation succeeds. Needs a GCC AddressSanitizer build (the
// allocator forwards to the sanitizer's, which keeps checking every block).
#include <cjson/cJSON.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_host.h"
#include "zarvo.h"
#include "zarvo/supervisor.h"
#include "zarvo_console.h"
#include "zarvo_device_control.h"
#include "zarvo_host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ZARVO_TORTURE 1
#else
#define ZARVO_TORTURE 0
#endif

namespace {

// The allocator: counts calls whose caller lies in the library's code and
// fails the armed one.
std::atomic<long> gs_count{0};
std::atomic<long> gs_fail_at{0};  // 0: none
std::atomic<int> gs_failed{0};
thread_local bool tl_host_code = false;  // the host's own cJSON use is not counted

struct CodeRange {
    uintptr_t begin, end;
};
CodeRange gs_ranges[8];
std::atomic<int> gs_range_cnt{0};

int note_object(dl_phdr_info *info, size_t, void *) {
    const char *name = info->dlpi_name;
    if (name == nullptr || (std::strstr(name, "libzarvo.so") == nullptr && std::strstr(name, "libcjson.so") == nullptr))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
        int k = gs_range_cnt.load();
        if (k == 8) return 0;
        gs_ranges[k] = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
        gs_range_cnt = k + 1;
    }
    return 0;
}

// The allocator runs before the sanitizer has set up its shadow memory:
// its own code is not instrumented.
#define ZARVO_UNCHECKED __attribute__((no_sanitize("address", "undefined")))

ZARVO_UNCHECKED bool from_library(const void *caller) {
    if (tl_host_code) return false;
    const auto a = reinterpret_cast<uintptr_t>(caller);
    for (int i = 0, n = gs_range_cnt.load(); i < n; ++i)
        if (a >= gs_ranges[i].begin && a < gs_ranges[i].end) return true;
    return false;
}

// true when this allocation is the one to fail.
[[maybe_unused]] ZARVO_UNCHECKED bool fail_now(const void *caller) {
    if (gs_range_cnt.load(std::memory_order_relaxed) == 0 || !from_library(caller)) return false;
    const long n = gs_count.fetch_add(1) + 1;
    long armed = n;
    if (!gs_fail_at.compare_exchange_strong(armed, 0)) return false;
    gs_failed = 1;
    return true;
}

}  // namespace

#if ZARVO_TORTURE
// The sanitizer's own allocator under its interceptor names: every block
// stays one it tracks, and no lookup is needed before the first call.
extern "C" void *__interceptor_malloc(size_t n);
extern "C" void *__interceptor_calloc(size_t a, size_t b);
extern "C" void *__interceptor_realloc(void *p, size_t n);

extern "C" ZARVO_UNCHECKED void *malloc(size_t n) {
    if (fail_now(__builtin_return_address(0))) return nullptr;
    return __interceptor_malloc(n);
}
extern "C" ZARVO_UNCHECKED void *calloc(size_t a, size_t b) {
    if (fail_now(__builtin_return_address(0))) return nullptr;
    return __interceptor_calloc(a, b);
}
extern "C" ZARVO_UNCHECKED void *realloc(void *p, size_t n) {
    if (n != 0 && fail_now(__builtin_return_address(0))) return nullptr;
    return __interceptor_realloc(p, n);
}
#endif

namespace {

FILE *gs_results = nullptr;
pthread_mutex_t gs_results_mutex = PTHREAD_MUTEX_INITIALIZER;
const auto gs_start = std::chrono::steady_clock::now();

// Host code: its allocations are never counted.
struct HostCode {
    bool saved = tl_host_code;
    HostCode() { tl_host_code = true; }
    ~HostCode() { tl_host_code = saved; }
};

void emit(cJSON *obj) {
    cJSON_AddNumberToObject(obj, "t", std::chrono::duration<double>(std::chrono::steady_clock::now() - gs_start).count());
    char *text = cJSON_PrintUnformatted(obj);
    pthread_mutex_lock(&gs_results_mutex);
    std::fprintf(gs_results, "%s\n", text != nullptr ? text : "{}");
    std::fflush(gs_results);
    pthread_mutex_unlock(&gs_results_mutex);
    cJSON_free(text);
    cJSON_Delete(obj);
}

void emit_number(const char *ev, const char *key, double value) {
    HostCode host;
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "ev", ev);
    cJSON_AddNumberToObject(o, key, value);
    if (std::strcmp(ev, "allocs") == 0) cJSON_AddNumberToObject(o, "failed", gs_failed.load());
    emit(o);
}

void emit_rc(const char *op, int rc) {
    HostCode host;
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "ev", "rc");
    cJSON_AddStringToObject(o, "op", op);
    cJSON_AddNumberToObject(o, "rc", rc);
    emit(o);
}

void *watch_access(void *) {
    int last = 0;
    for (;;) {
        int state = zarvo_get_access_state();
        if (state != last) {
            emit_number("access", "state", state);
            last = state;
        }
        usleep(20 * 1000);
    }
    return nullptr;
}

// The platform's log request reads this.
uint8_t gs_log[64] = "torture host log";
void dlog_upload_read(dlog_upload_info *info) {
    info->data = gs_log;
    info->len = sizeof(gs_log);
    info->free_fn = nullptr;
}
void dlog_upload_success_confirm(int) {}

bool take_option(int &argc, char **argv, const char *name, const char **value) {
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

}  // namespace

int main(int argc, char **argv) {
    const char *results = nullptr, *ca_file = nullptr, *retry = nullptr, *fail_at = nullptr;
    if (!take_option(argc, argv, "--results", &results)) {
        std::fprintf(stderr, "usage: %s --results FILE [options]\n", argv[0]);
        return 2;
    }
    take_option(argc, argv, "--ca-file", &ca_file);
    take_option(argc, argv, "--retry-seconds", &retry);
    take_option(argc, argv, "--fail-at", &fail_at);
    if (!ZARVO_TORTURE) {
        std::fprintf(stderr, "the torture host needs an AddressSanitizer build\n");
        return 6;
    }
    if (zarvo_it::parse_host_options(argc, argv) < 0) return 2;
    gs_results = std::fopen(results, "w");
    if (gs_results == nullptr) return 2;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    zarvo_it::install_host_tables(true);
    zarvo_debug_log_ops dlog = {dlog_upload_read, dlog_upload_success_confirm};
    zarvo_debug_log_ops_register(&dlog);
    if (ca_file != nullptr && zarvo_set_trusted_ca_file(ca_file) != 0) return 3;
    if (retry != nullptr && zarvo_set_session_retry_seconds(static_cast<unsigned>(atoi(retry))) != 0) return 3;
    if (zarvo_set_console_mode(ZARVO_CONSOLE_OFF) != 0) return 3;

    dl_iterate_phdr(note_object, nullptr);
    if (gs_range_cnt == 0) return 7;
    gs_count = 0;
    gs_fail_at = fail_at != nullptr ? atol(fail_at) : 0;
    // A host retries a start-up step that failed (the failed allocation is
    // the only one): the library must allow it.
    int init_rc = zarvo_init();
    for (int i = 0; init_rc != 0 && i < 3; ++i) init_rc = zarvo_init();
    int start_rc = zarvo_start(512 * 1024, 100);
    for (int i = 0; start_rc != 0 && i < 3; ++i) start_rc = zarvo_start(512 * 1024, 100);
    {
        HostCode host;
        pthread_t watcher;
        pthread_create(&watcher, nullptr, watch_access, nullptr);
        pthread_detach(watcher);
    }
    emit_rc("init", init_rc);
    emit_rc("start", start_rc);

    char line[256];
    while (std::fgets(line, sizeof(line), stdin) != nullptr) {
        line[strcspn(line, "\r\n")] = 0;
        if (std::strcmp(line, "quit") == 0) break;
        if (std::strcmp(line, "count") == 0) {
            emit_number("allocs", "n", static_cast<double>(gs_count.load()));
        } else if (std::strncmp(line, "arm ", 4) == 0) {
            gs_failed = 0;
            gs_count = 0;
            gs_fail_at = atol(line + 4);
            emit_rc("arm", 0);
        } else if (std::strcmp(line, "upload-log") == 0) {
            emit_rc("upload-log", zarvo_upload_log(2, gs_log, sizeof(gs_log)));
        } else if (std::strcmp(line, "leak-check") == 0) {
#if ZARVO_TORTURE
            emit_number("leaks", "n", __lsan_do_recoverable_leak_check());
#endif
        }
    }
    std::fflush(stdout);
    _exit(0);
}
