// The 5-second plan check with full tables (7 weekdays x 10 periods, storage
// and capture), against the clock reading it starts with (localtime_r)
// measured in the same run, and the heap allocations per check (a counting
// malloc hook; goal 0).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "quiet_log.h"
#include "zarvo/media/cloud_plan.h"

#include "alloc_hook.h"

namespace {

// Ten periods on every weekday, 0:00-0:59, 2:00-2:59, ... 18:00-18:59, in
// both tables, both plans switched on; the checks look at 18:30 (the last
// slot) and at 23:30 (no slot).
void apply_full_plans() {
    static bool done = false;
    // The library calls each benchmark function several times to settle its iteration count and
    // for the repetitions, so only the first call builds the tables.
    if (done) return;
    done = true;
    cloud_storage_para storage;
    cloud_capture_para capture;
    std::memset(&storage, 0, sizeof(storage));
    std::memset(&capture, 0, sizeof(capture));
    storage.switch_ = 1;
    storage.video_time = 10;
    capture.switch_ = 1;
    capture.interval = 60;
    QuietLog quiet;
    zarvo_init_cloud_storage_plan(&storage);  // no entries: switches only
    zarvo_init_cloud_capture_plan(&capture);

    std::vector<schedule_entry> entries;
    std::vector<uint32_t> modes;
    for (uint32_t day = 0; day < PROT_WEEKDAY_CNT; ++day) {
        for (int slot = 0; slot < PROT_PERIOD_CNT; ++slot) {
            schedule_entry e;
            std::memset(&e, 0, sizeof(e));
            e.week = day;
            std::snprintf(e.start_time, sizeof(e.start_time), "%d:00", slot * 2);
            std::snprintf(e.end_time, sizeof(e.end_time), "%d:59", slot * 2);
            entries.push_back(e);
            // Entry i takes its mode from modes[i], so both vectors must grow together; the modes
            // alternate 0, 1 along the day.
            modes.push_back(static_cast<uint32_t>(slot % 2));
        }
    }
    zarvo_time_table full;
    zarvo_set_time_type_to_protocol(entries.data(), static_cast<int>(entries.size()), modes.data(), &full);
    for (int d = 0; d < PROT_WEEKDAY_CNT; ++d) {
        // A table that kept fewer periods would make the check look cheaper than the full case, so
        // the run stops here instead of reporting it.
        if (full.counts[d] != PROT_PERIOD_CNT) std::abort();
    }
    zarvo_cloud_plan_set_tables(&full, &full);
    // 18:30 falls in slot 9 (18:00 to 18:59). Every weekday has the same ten periods, so the
    // choice of weekday does not matter.
    const ipc_tm first = [] {
        ipc_tm t{};
        t.wday = 3;
        t.hour = 18;
        t.min = 30;
        return t;
    }();
    zarvo_cloud_plan_check_at(&first);  // arms the capture timer once
}

ipc_tm at(int hour, int min) {
    ipc_tm t{};
    t.year = 2026;
    t.mon = 12;
    t.mday = 16;
    t.wday = 3;
    t.hour = hour;
    t.min = min;
    return t;
}

// Times body through a function pointer, so every benchmark, the clock baseline included, pays the
// same indirect call. The thread and the zeroed counter are set before counting starts, and the
// log guard is built before that and destroyed after it stops, so neither adds to the figure.
void count(benchmark::State &state, void (*body)(const ipc_tm *), const ipc_tm &t) {
    QuietLog quiet;
    gs_counted_thread = pthread_self();
    gs_allocs = 0;
    gs_counting = true;
    for (auto _ : state) body(&t);
    gs_counting = false;
    // The total is divided by the iterations: 5 allocations in 1000 checks give 0.005, which still
    // misses the goal of 0.
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(gs_allocs.load()) / static_cast<double>(state.iterations()));
}

void check_at(const ipc_tm *t) { zarvo_cloud_plan_check_at(t); }
// The time passed in is ignored here, so which period applies depends on when the benchmark runs.
void check_with_clock(const ipc_tm *) { zarvo_cloud_inquire_fun(nullptr); }
void clock_only(const ipc_tm *) {
    time_t now = time(nullptr);
    struct tm out;
    localtime_r(&now, &out);
    benchmark::DoNotOptimize(out);
}

void BM_Clock(benchmark::State &state) { count(state, clock_only, at(0, 0)); }

void full_tables_check(benchmark::State &state, int hour) {
    apply_full_plans();
    count(state, check_at, at(hour, 30));
}

void BM_CheckInLastPeriod(benchmark::State &state) { full_tables_check(state, 18); }
void BM_CheckOutsideEveryPeriod(benchmark::State &state) { full_tables_check(state, 23); }
void BM_CheckWithClock(benchmark::State &state) {
    apply_full_plans();
    count(state, check_with_clock, at(0, 0));
}

BENCHMARK(BM_Clock)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CheckInLastPeriod)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CheckOutsideEveryPeriod)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CheckWithClock)->Repetitions(9)->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                ++errors_;
                continue;
            }
            // Repeated runs also report a mean and a deviation; only the median is kept, as it
            // resists a few disturbed repetitions.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            // The bare function name, without the repetition suffix of the full run name, so it
            // matches the keys PrintRatios looks up.
            std::string name = run.run_name.function_name;
            // Given in the benchmark's time unit, nanoseconds by default, which the "ns" printed
            // below relies on.
            medians_[name] = run.GetAdjustedRealTime();
            auto it = run.counters.find("allocs");
            if (it != run.counters.end()) allocs_[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Call after the runs have finished. Returns the number of failures: runs with errors, missing
    // medians and checks that allocated. The time ratio is only printed and never fails the run.
    int PrintRatios() {
        int bad = errors_;
        // If a filter left the clock benchmark out, this lookup yields 0, and the test below
        // counts each check as failed instead of dividing by it.
        const double base = medians_["BM_Clock"];
        for (const char *name : {"BM_CheckInLastPeriod", "BM_CheckOutsideEveryPeriod", "BM_CheckWithClock"}) {
            std::string n = name;
            if (medians_.count(n) == 0 || base <= 0) {
                ++bad;
                continue;
            }
            // A check of 90 ns against a clock reading of 60 ns prints 1.50; name + 3 skips the
            // "BM_" prefix.
            std::printf("plan check %s: median %.0f ns, %.2f of one localtime_r; %.2f allocations per check (goal 0)\n",
                        name + 3, medians_[n], medians_[n] / base, allocs_[n]);
            if (allocs_[n] != 0) ++bad;
        }
        return bad;
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, double> allocs_;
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
