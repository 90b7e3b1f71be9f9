// Test host for the gateway session: registers the fake host tables of
// support/fake_host.h, starts the library with zarvo_init and zarvo_start,
// and reports what the library does to the host as JSON lines in the file
// named by --results:
//   {"ev":"access","state":1,"t":1.234}        access state changes
//   {"ev":"platform_state","registered":1,"token":"...","t":...}
//   {"ev":"network_recover","t":...}
//   {"ev":"started","t":...}
// Commands are read one per line from standard input:
//   addr-changed      zarvo_notice_platform_addr_changed
//   registered N      the stored registration flag from now on
//   wifi-ssid TEXT    writes TEXT as the Wi-Fi name into the library's
//                     platform parameters, as a host does once it knows it
//   quit              exit 0
// The library's log goes to standard output.
//
//   test_host_session --results FILE [--ca-file PEM] [--retry-seconds N]
//                     [--product-secret S] [--console MODE]
//                     [--fail-thread-starts N] [host options]
// --fail-thread-starts N makes the first N thread starts of the library's
// supervisor thread fail with EAGAIN, as under memory pressure.
// The debug console is off unless --console names a mode: its UDP port is
// fixed, so only tests that hold the console lock may open it.
#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <errno.h>
#include <sys/prctl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_host.h"
#include "results.h"
#include "zarvo.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/supervisor.h"
#include "zarvo_console.h"
#include "zarvo_gateway_settings.h"
#include "zarvo_settings.h"

namespace {

std::atomic<int> gs_thread_starts_to_fail{0};

using zarvo_it::emit;
using zarvo_it::take_option;

void (*gs_fake_set_platform_state)(platform_state_info *) = nullptr;

void emit_event(const char *ev) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "ev", ev);
    emit(o);
}

void set_platform_state(platform_state_info *s) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "ev", "platform_state");
    cJSON_AddNumberToObject(o, "registered", s->registered);
    std::string token(s->device_token, strnlen(s->device_token, sizeof(s->device_token)));
    std::string uid(s->unified_id, strnlen(s->unified_id, sizeof(s->unified_id)));
    cJSON_AddStringToObject(o, "token", token.c_str());
    cJSON_AddNumberToObject(o, "token_len", s->device_token_len);
    cJSON_AddStringToObject(o, "unified_id", uid.c_str());
    cJSON_AddNumberToObject(o, "unified_id_len", s->unified_id_len);
    cJSON_AddNumberToObject(o, "platform_type", s->platform_type);
    emit(o);
    if (gs_fake_set_platform_state != nullptr) gs_fake_set_platform_state(s);
}

int network_recover(void *) {
    emit_event("network_recover");
    return 0;
}

}  // namespace

// Thread starts of the whole process come here first (the executable's
// definition wins over the C library's); those the supervisor makes may be
// refused.
extern "C" int pthread_create(pthread_t *tid, const pthread_attr_t *attr, void *(*body)(void *), void *arg) {
    using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    char name[16] = "";
    prctl(PR_GET_NAME, name, 0, 0, 0);
    if (std::strncmp(name, "zarvo_start_proc", sizeof(name) - 1) == 0) {
        int left = gs_thread_starts_to_fail.load();
        while (left > 0 && !gs_thread_starts_to_fail.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) return EAGAIN;
    }
    return real(tid, attr, body, arg);
}

int main(int argc, char **argv) {
    const char *results = nullptr;
    const char *ca_file = nullptr;
    const char *retry = nullptr;
    const char *secret = nullptr;
    const char *console = nullptr;
    if (!take_option(argc, argv, "--results", &results)) {
        std::fprintf(stderr, "usage: %s --results FILE [options]\n", argv[0]);
        return 2;
    }
    take_option(argc, argv, "--ca-file", &ca_file);
    take_option(argc, argv, "--retry-seconds", &retry);
    take_option(argc, argv, "--product-secret", &secret);
    take_option(argc, argv, "--console", &console);
    const char *fail_starts = nullptr;
    if (take_option(argc, argv, "--fail-thread-starts", &fail_starts)) gs_thread_starts_to_fail = atoi(fail_starts);
    if (zarvo_it::parse_host_options(argc, argv) < 0) return 2;
    if (!zarvo_it::open_results(results)) return 2;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    zarvo_it::install_host_tables(true);
    // Watch the registration results and network recoveries.
    zarvo_platform_conf_ops conf = *zarvo_get_platform_conf_ops();
    gs_fake_set_platform_state = conf.set_platform_state;
    conf.set_platform_state = set_platform_state;
    zarvo_platform_conf_ops_register(&conf);
    zarvo_network_ops net = *zarvo_get_network_ops();
    net.network_recover = network_recover;
    zarvo_network_ops_register(&net);

    if (ca_file != nullptr && zarvo_set_trusted_ca_file(ca_file) != 0) return 3;
    if (retry != nullptr && zarvo_set_session_retry_seconds(static_cast<unsigned>(atoi(retry))) != 0) return 3;
    if (secret != nullptr && zarvo_set_product_secret(secret) != 0) return 3;

    if (zarvo_set_console_mode(console != nullptr ? atoi(console) : ZARVO_CONSOLE_OFF) != 0) return 3;
    if (zarvo_init() != 0) return 4;
    if (zarvo_start(512 * 1024, 100) != 0) return 5;
    emit_event("started");

    if (!zarvo_it::start_access_watch()) return 6;

    char line[256];
    while (std::fgets(line, sizeof(line), stdin) != nullptr) {
        line[strcspn(line, "\r\n")] = 0;
        if (std::strcmp(line, "quit") == 0) break;
        if (std::strcmp(line, "addr-changed") == 0) {
            zarvo_notice_platform_addr_changed();
        } else if (std::strncmp(line, "wifi-ssid ", 10) == 0) {
            openapi_para *para = zarvo_get_openapi_para_addr();
            const size_t len = std::min(std::strlen(line + 10), sizeof(para->wifi_ssid) - 1);
            std::memset(para->wifi_ssid, 0, sizeof(para->wifi_ssid));
            std::memcpy(para->wifi_ssid, line + 10, len);
        } else if (std::strncmp(line, "registered ", 11) == 0) {
            zarvo_it::config_lock();
            zarvo_it::host_config().registered = static_cast<uint32_t>(atoi(line + 11));
            zarvo_it::config_unlock();
        }
        emit_event(line);
    }
    // The library cannot be stopped; leave without running static destructors
    // under its threads.
    std::fflush(stdout);
    _exit(0);
}
