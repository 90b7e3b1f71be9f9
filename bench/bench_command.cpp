// One platform command parsed, dispatched and answered into the outgoing
// fifo (the sender's take included), against parsing the same text and
// printing an answer of the same size with cJSON alone, measured in the same
// run. Counts the heap allocations per command, cJSON's own apart from the
// rest, and checks that a long run leaves no allocation behind.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quiet_log.h"
#include "zarvo/commands/envelope.h"
#include "zarvo/fifo.h"
#include "zarvo/handle.h"
#include "zarvo/live_status.h"
#include "zarvo/openapi/openapi_para.h"

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {

// Counting is for the benchmark's own thread only; cJSON's hooks count its
// own allocations a second time, apart.
std::atomic<bool> gs_counting{false};
pthread_t gs_counted_thread;
long gs_allocs = 0;
long gs_frees = 0;
long gs_cjson_allocs = 0;

bool counted() { return gs_counting.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), gs_counted_thread); }

void *cjson_malloc(size_t n) {
    if (counted()) ++gs_cjson_allocs;
    return malloc(n);
}
void cjson_free(void *p) { free(p); }

}  // namespace

extern "C" void *malloc(size_t n) {
    if (counted()) ++gs_allocs;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t a, size_t b) {
    if (counted()) ++gs_allocs;
    return __libc_calloc(a, b);
}
extern "C" void *realloc(void *p, size_t n) {
    if (counted() && p == nullptr) ++gs_allocs;
    return __libc_realloc(p, n);
}
extern "C" void free(void *p) {
    if (p != nullptr && counted()) ++gs_frees;
    __libc_free(p);
}

namespace {

// A generic-answer command as the platform sends it, and the live switch,
// which is answered with nothing.
const char kAckText[] =
    "{\"msgCategory\":\"camera\",\"msgSession\":123456,\"msgSequence\":123457,\"msgTimeStamp\":1700000000,"
    "\"msgContent\":{\"request\":1793,\"subRequest\":1012,\"requestParams\":{}}}";
const char kLiveText[] =
    "{\"msgCategory\":\"camera\",\"msgSession\":123456,\"msgSequence\":123457,\"msgTimeStamp\":1700000000,"
    "\"msgContent\":{\"request\":1815,\"subRequest\":-1,\"requestParams\":{\"value\":0}}}";

zarvo_handle *setup_once() {
    static zarvo_handle *h = nullptr;
    if (h != nullptr) return h;
    cJSON_Hooks hooks{cjson_malloc, cjson_free};
    cJSON_InitHooks(&hooks);
    h = zarvo_get_zarvo_handle_addr();
    zarvo_init_handle(h);
    zarvo_send_area_open(&h->send);
    std::snprintf(zarvo_get_openapi_para_addr()->device_id, OPENAPI_DEVICE_ID_LEN + 1, "%s", "ZV00BENCH0001");
    return h;
}

// Empties the fifo the way the sender does; the number of slots taken.
int drain(zarvo_handle *h) {
    static uint8_t slot[ZARVO_FIFO_SLOT_SIZE];
    unsigned len = 0;
    int n = 0;
    while (zarvo_send_area_take(&h->send, slot, sizeof(slot), nullptr, &len) == 1) ++n;
    return n;
}

void run_command(benchmark::State &state, const char *text, int answers) {
    zarvo_handle *h = setup_once();
    DevAppCmd cmd = DEV_APP_CMD__INIT;
    cmd.type = 33;
    cmd.src_device_id = const_cast<char *>("sim-app");
    cmd.msg = const_cast<char *>(text);
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd;
    msg.dev_app_cmd = &cmd;
    long wrong = 0;
    gs_counted_thread = pthread_self();
    gs_allocs = gs_frees = gs_cjson_allocs = 0;
    {
        QuietLog quiet;
        gs_counting = true;
        for (auto _ : state) {
            zarvo_parse_dev_app(&msg, h);
            if (drain(h) != answers) ++wrong;
        }
        gs_counting = false;
    }
    if (wrong != 0) state.SkipWithError("unexpected answers");
    double n = static_cast<double>(state.iterations());
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(gs_allocs) / n);
    state.counters["cjson_allocs"] = benchmark::Counter(static_cast<double>(gs_cjson_allocs) / n);
    // Blocks still held after the run, per command (the kept ids are
    // replaced, not added: 0 once the first command ran).
    state.counters["kept_blocks"] = benchmark::Counter(static_cast<double>(gs_allocs - gs_frees) / n);
}

void BM_CommandAck(benchmark::State &state) { run_command(state, kAckText, 1); }
void BM_CommandLiveSwitch(benchmark::State &state) { run_command(state, kLiveText, 0); }

// The unavoidable part: parse the text, print an answer of the same shape.
void BM_CjsonBaseline(benchmark::State &state) {
    setup_once();
    for (auto _ : state) {
        cJSON *root = cJSON_Parse(kAckText);
        cJSON *answer = cJSON_CreateObject();
        cJSON *content = cJSON_AddObjectToObject(answer, "msgContent");
        cJSON_AddNumberToObject(content, "result", 0);
        cJSON_AddNumberToObject(content, "subResponse", 1012);
        cJSON_AddNumberToObject(content, "response", 1793);
        cJSON_AddNumberToObject(answer, "msgSession", 123456);
        cJSON_AddNumberToObject(answer, "msgSequence", 123457);
        cJSON_AddNumberToObject(answer, "msgTimeStamp", 1700000000);
        cJSON_AddStringToObject(answer, "msgCategory", "camera");
        char *text = cJSON_Print(answer);
        benchmark::DoNotOptimize(text);
        cJSON_free(text);
        cJSON_Delete(answer);
        cJSON_Delete(root);
    }
}

BENCHMARK(BM_CjsonBaseline)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CommandAck)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CommandLiveSwitch)->Repetitions(9)->ReportAggregatesOnly(true);

// Prints as usual and keeps each benchmark's median for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                ++errors_;
                continue;
            }
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            std::string name = run.run_name.function_name;
            medians_[name] = run.GetAdjustedRealTime();
            for (const char *c : {"allocs", "cjson_allocs", "kept_blocks"}) {
                auto it = run.counters.find(c);
                if (it != run.counters.end()) counters_[name + "." + c] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // 0 when nothing but cJSON allocates per command and nothing is kept.
    int PrintRatios() {
        int bad = errors_;
        double base = medians_["BM_CjsonBaseline"];
        for (const char *name : {"BM_CommandAck", "BM_CommandLiveSwitch"}) {
            std::string n = name;
            if (medians_.count(n) == 0 || base <= 0) {
                ++bad;
                continue;
            }
            double all = counters_[n + ".allocs"];
            double cjson = counters_[n + ".cjson_allocs"];
            double kept = counters_[n + ".kept_blocks"];
            std::printf("command %s: median %.2f us, %.2f of cJSON parse+print; %.1f allocations per command, "
                        "%.1f of them cJSON's; %.4f blocks kept per command (goal 0)\n",
                        name + 3, medians_[n] / 1000.0, medians_[n] / base, all, cjson, kept);
            if (kept > 0.001) ++bad;
        }
        return bad;
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, double> counters_;
    int errors_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.PrintRatios() == 0 ? 0 : 1;
}
