// Test host for the platform API client: registers fake host tables (see
// support/fake_host.h), then runs the operations named on its command line
// in order against the platform at --platform-addr, and writes one JSON line
// per operation to the file named by --results. The library's log goes to
// standard output.
//
//   test_host_openapi --results FILE [host options] OP...
//
// Operations:
//   init  reg  addr  version          the request of that name (rc)
//   alarm:TYPE:MS  event:ID:RESULT:MS the two pushes
//   ca:PATH  ca-null                  zarvo_set_trusted_ca_file
//   firmware:TEXT                     the host's firmware version from now on
//   drop-basic-info                   unregisters get_basic_info
//   para                              the fields of openapi_para
//   parallel:N:OP                     OP on N threads at once
//   repeat:N:OP                       OP N times, with the time of each
#include <cjson/cJSON.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"
#include "zarvo/openapi/openapi_notify.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/openapi/openapi_reg.h"
#include "zarvo.h"
#include "zarvo_settings.h"

namespace {

// Stack in bytes for each thread that run_parallel starts, set explicitly in place of the system
// default.
constexpr size_t THREAD_STACK_SIZE = 512 * 1024;
// Caps the threads of one "parallel" operation. Multiplied by 32 in run_op it also bounds the
// count accepted for both "parallel" and "repeat", which makes 1024.
constexpr int MAX_PARALLEL = 32;

FILE *gs_results = nullptr;
pthread_mutex_t gs_results_mutex = PTHREAD_MUTEX_INITIALIZER;

// Takes ownership of obj and deletes it, so a caller must not touch the object afterwards.
void write_result(cJSON *obj) {
    char *text = cJSON_PrintUnformatted(obj);
    pthread_mutex_lock(&gs_results_mutex);
    // Printing yields null when it fails; the "{}" still leaves one line for the operation.
    std::fprintf(gs_results, "%s\n", text != nullptr ? text : "{}");
    // Flushed per line, so finished results are in the file even if a later operation hangs or
    // crashes.
    std::fflush(gs_results);
    pthread_mutex_unlock(&gs_results_mutex);
    cJSON_free(text);
    cJSON_Delete(obj);
}

// Splits at colons into at most max_parts pieces; the last piece keeps its remaining colons. With
// 3 parts, "repeat:5:alarm:1:900" gives "repeat", "5" and "alarm:1:900", which is how an operation
// nests inside another.
std::vector<std::string> split(const std::string &op, size_t max_parts) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < max_parts) {
        size_t colon = op.find(':', start);
        if (colon == std::string::npos) break;
        parts.push_back(op.substr(start, colon - start));
        start = colon + 1;
    }
    parts.push_back(op.substr(start));
    return parts;
}

// Searching backwards from position 0 can match only at the very start of the string.
bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Runs one simple operation; its result code, or 99 for an unknown one.
int run_simple(const std::string &op) {
    // Each call fetches the library's one parameter block, so the threads of a "parallel"
    // operation all work on the same data.
    openapi_para *para = zarvo_get_openapi_para_addr();
    if (op == "init") return zarvo_openapi_init_para(para);
    if (op == "reg") return zarvo_openapi_reg(para);
    if (op == "addr") return zarvo_openapi_get_zarvo_addr(para);
    if (op == "version") return zarvo_openapi_update_version(para);
    if (op == "ca-null") return zarvo_set_trusted_ca_file(nullptr);
    if (op == "drop-basic-info") {
        zarvo_it::install_host_tables(false);
        return 0;
    }
    // A bare "ca:" passes an empty string, which differs from the null pointer that "ca-null"
    // passes.
    if (starts_with(op, "ca:")) return zarvo_set_trusted_ca_file(op.c_str() + 3);
    if (starts_with(op, "firmware:")) {
        // The lock is needed because "parallel:N:firmware:TEXT" can assign this string from
        // several threads at once.
        zarvo_it::config_lock();
        zarvo_it::host_config().firmware_version = op.substr(9);
        zarvo_it::config_unlock();
        return 0;
    }
    if (starts_with(op, "alarm:")) {
        std::vector<std::string> p = split(op, 3);
        // A missing field gives 99 before anything is pushed. A field that is present but not a
        // number is read as 0 and still pushed.
        if (p.size() != 3) return 99;
        return zarvo_openapi_push_alarm_event(std::atoi(p[1].c_str()), std::strtoull(p[2].c_str(), nullptr, 10));
    }
    if (starts_with(op, "event:")) {
        std::vector<std::string> p = split(op, 4);
        if (p.size() != 4) return 99;
        return zarvo_openapi_push_notification_event(std::atoi(p[1].c_str()), std::atoi(p[2].c_str()),
                                                     std::strtoull(p[3].c_str(), nullptr, 10));
    }
    // "para", "parallel" and "repeat" are known only to run_op, so nesting them ends here:
    // "repeat:2:para" reports 99 twice.
    return 99;
}

void report_para() {
    const openapi_para *p = zarvo_get_openapi_para_addr();
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "op", "para");
    cJSON_AddStringToObject(obj, "mac_addr", p->mac_addr);
    cJSON_AddStringToObject(obj, "device_id", p->device_id);
    cJSON_AddStringToObject(obj, "device_model_id", p->device_model_id);
    cJSON_AddStringToObject(obj, "device_token", p->device_token);
    cJSON_AddStringToObject(obj, "unified_id", p->unified_id);
    cJSON_AddStringToObject(obj, "server_addr", p->server_addr);
    cJSON_AddNumberToObject(obj, "server_port", p->server_port);
    cJSON_AddNumberToObject(obj, "platform_type", p->platform_type);
    cJSON_AddStringToObject(obj, "platform_addr", p->platform_addr);
    cJSON_AddStringToObject(obj, "access_key", p->access_key);
    cJSON_AddStringToObject(obj, "comment", p->comment);
    cJSON_AddStringToObject(obj, "iface_name", p->iface.iface_name);
    // Compares addresses, not contents: true only when the block points at the library's own
    // online configuration.
    cJSON_AddBoolToObject(obj, "openapi_config_set", p->openapi_config == zarvo_openapi_get_online_conf_addr());
    write_result(obj);
}

// One per thread. The thread writes rc, and run_parallel reads it only after the join, so it needs
// no lock.
struct ThreadJob {
    std::string op;
    int rc = 99;
};

void *thread_main(void *arg) {
    prctl(PR_SET_NAME, "it-request");
    ThreadJob *job = static_cast<ThreadJob *>(arg);
    job->rc = run_simple(job->op);
    return nullptr;
}

int run_parallel(int n, const std::string &op, cJSON *rcs) {
    // Sized once and not resized afterwards, because the running threads hold pointers to their
    // elements.
    std::vector<ThreadJob> jobs(static_cast<size_t>(n));
    std::vector<pthread_t> threads(static_cast<size_t>(n));
    std::vector<bool> started(static_cast<size_t>(n), false);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, THREAD_STACK_SIZE);
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].op = op;
        // All threads are created before the first join, so that the requests can overlap. A
        // failed creation leaves no valid handle, hence the started flag.
        started[i] = pthread_create(&threads[i], &attr, thread_main, &jobs[i]) == 0;
    }
    pthread_attr_destroy(&attr);
    int failures = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (started[i]) pthread_join(threads[i], nullptr);
        // Results follow the job index, not the order of finishing; -100 marks a thread that could
        // not be started.
        cJSON_AddItemToArray(rcs, cJSON_CreateNumber(started[i] ? jobs[i].rc : -100));
        if (!started[i] || jobs[i].rc != 0) ++failures;
    }
    return failures == 0 ? 0 : -1;
}

void run_op(const std::string &op) {
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "op", op.c_str());
    // report_para builds its own object, so the one begun here is dropped.
    if (op == "para") {
        cJSON_Delete(obj);
        report_para();
        return;
    }
    if (starts_with(op, "parallel:") || starts_with(op, "repeat:")) {
        std::vector<std::string> p = split(op, 3);
        int n = p.size() == 3 ? std::atoi(p[1].c_str()) : 0;
        // A missing part or a count that is not a number arrives as 0 and is rejected here with
        // 99.
        if (n < 1 || n > MAX_PARALLEL * 32) {
            cJSON_AddNumberToObject(obj, "rc", 99);
            write_result(obj);
            return;
        }
        // The array already belongs to obj and is freed with it in write_result.
        cJSON *rcs = cJSON_AddArrayToObject(obj, "rcs");
        if (p[0] == "parallel") {
            // "parallel:100:reg" runs 32 threads; "op" still shows 100, and the length of "rcs"
            // tells the real number.
            if (n > MAX_PARALLEL) n = MAX_PARALLEL;
            cJSON_AddNumberToObject(obj, "rc", run_parallel(n, p[2], rcs));
        } else {
            cJSON *ms = cJSON_AddArrayToObject(obj, "ms");
            int failures = 0;
            for (int i = 0; i < n; ++i) {
                // A monotonic clock, so a change of the system time cannot distort the figures.
                // Only run_simple lies between the two readings.
                auto t0 = std::chrono::steady_clock::now();
                int rc = run_simple(p[2]);
                auto t1 = std::chrono::steady_clock::now();
                cJSON_AddItemToArray(rcs, cJSON_CreateNumber(rc));
                cJSON_AddItemToArray(ms,
                                     cJSON_CreateNumber(std::chrono::duration<double, std::milli>(t1 - t0).count()));
                if (rc != 0) ++failures;
            }
            cJSON_AddNumberToObject(obj, "rc", failures == 0 ? 0 : -1);
        }
        write_result(obj);
        return;
    }
    cJSON_AddNumberToObject(obj, "rc", run_simple(op));
    write_result(obj);
}

}  // namespace

int main(int argc, char **argv) {
    // Line buffering makes log lines appear promptly when standard output is a file or pipe. It
    // has to be set before anything is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // "--results FILE" belongs to this program; the rest are host options.
    std::vector<char *> args(argv, argv + argc);
    const char *results_path = nullptr;
    // The bound guarantees that a value follows; "--results" as the last argument is not accepted
    // and leads to the usage message.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (std::strcmp(args[i], "--results") == 0) {
            results_path = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    if (results_path == nullptr) {
        std::fprintf(stderr, "usage: %s --results FILE [host options] OP...\n", argv[0]);
        return 2;
    }
    gs_results = std::fopen(results_path, "w");
    if (gs_results == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", results_path, std::strerror(errno));
        return 2;
    }
    // The return value is the index in args of the first operation; a negative one means the
    // options were refused.
    int first = zarvo_it::parse_host_options(static_cast<int>(args.size()), args.data());
    if (first < 0) return 2;

    zarvo_it::install_host_tables(true);
    for (size_t i = static_cast<size_t>(first); i < args.size(); ++i) run_op(args[i]);
    std::fclose(gs_results);
    // Failed operations do not change the exit status; they show only as "rc" in the results.
    return 0;
}
