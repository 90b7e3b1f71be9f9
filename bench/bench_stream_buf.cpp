// Stream buffer throughput: cache + take + free of one video frame, against a
// plain memcpy of the same bytes measured in the same run, and the heap
// allocations made per frame (a counting malloc hook).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zarvo/fifo.h"
#include "zarvo/media/stream_buf.h"

#include "alloc_hook.h"

namespace {

// Measures what one video frame costs on its way through the stream buffer, next to copying the
// same header and payload by hand. Setup runs once and leaves an empty, opened buffer; each
// iteration then queues one frame, takes it back and frees it on the same thread. Both benchmarks
// run over the same sizes and count bytes alike, so the reporter can pair them by size and divide
// their rates.
constexpr int kRingLen = 4 * 1024 * 1024;
constexpr int kFrameCnt = 100;
// The part of a VideoFrame ahead of its data pointer. Both benchmarks add it to the payload when
// they count bytes.
constexpr size_t kFixed = offsetof(VideoFrame, data);

struct Frame {
    std::vector<uint8_t> bytes;
    VideoFrame video{};
    explicit Frame(size_t len, uint32_t frame_type) : bytes(len) {
        for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        video.payload_type = 96;
        video.frame_type = frame_type;
        video.slice_num = 1;
        video.slices[0] = {0, 0, static_cast<uint32_t>(len)};
        video.data_len = static_cast<uint32_t>(len);
        // Points into this object's own vector, so bytes must not be resized afterwards.
        video.data = bytes.data();
    }
};

// The sender's send area, so that every insertion pays its real wake-up.
void setup_once() {
    // The library enters a benchmark function many times, for each size and while it settles the
    // iteration count, but the module is set up only the first time.
    static bool done = false;
    if (done) return;
    done = true;
    // Static because its address is handed over and must stay valid after this function returns.
    static zarvo_send_area area;
    zarvo_send_area_init(&area, zarvo_fifo_alloc(ZARVO_FIFO_SLOT_SIZE));
    zarvo_set_rtp_send_buf_addr(&area);
    zarvo_stream_buf_module_init(kRingLen, kFrameCnt);
    // A frame of type 5 comes first because the measured frames are of type 1 and need the gate
    // already open.
    Frame idr(64, 5);
    StreamPktDesc desc{SUB_USING_VIDEO, &idr.video};
    zarvo_cache_stream(0, 0, &desc);  // opens the gate (logs once)
    // Takes the opening frame out again, so that the first measured take returns the measured
    // frame.
    zarvo_free_stream_pkt(zarvo_get_cache_stream_pkt(0));
}

void BM_StreamBufVideo(benchmark::State &state) {
    setup_once();
    const size_t len = static_cast<size_t>(state.range(0));
    Frame frame(len, 1);
    StreamPktDesc desc{SUB_USING_VIDEO, &frame.video};
    long failures = 0;
    gs_counted_thread = pthread_self();
    gs_allocs = 0;
    gs_counting = true;
    for (auto _ : state) {
        zarvo_cache_stream(0, 0, &desc);
        StreamNode *node = zarvo_get_cache_stream_pkt(0);
        // A frame that did not come back is counted here and turned into an error after the loop,
        // which keeps reporting out of the timed part.
        if (node == nullptr) {
            ++failures;
            continue;
        }
        benchmark::DoNotOptimize(node->data);
        // Freeing in every iteration keeps frames from piling up in the ring.
        zarvo_free_stream_pkt(node);
    }
    gs_counting = false;
    if (failures > 0) state.SkipWithError("frame not queued");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFixed + len));
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(gs_allocs.load()) / static_cast<double>(state.iterations()));
}

void BM_Memcpy(benchmark::State &state) {
    const size_t len = static_cast<size_t>(state.range(0));
    Frame frame(len, 1);
    // Allocated and zeroed once, outside the timed loop. Its 4 MiB easily hold the largest case,
    // 204800 payload bytes plus the fixed part.
    static std::vector<uint8_t> dst(kRingLen);
    for (auto _ : state) {
        std::memcpy(dst.data(), &frame.video, kFixed);
        std::memcpy(dst.data() + kFixed, frame.video.data, len);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFixed + len));
}

void Sizes(benchmark::internal::Benchmark *b) {
    // The argument becomes part of the run name, so 4 gives BM_Memcpy/4096. PrintRatios builds its
    // lookup keys from the same list, and the two must stay in step.
    for (int64_t kb : {1, 4, 16, 64, 200}) b->Arg(kb * 1024);
}
BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_StreamBufVideo)->Apply(Sizes);

// Prints as usual and keeps each run's rate for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // Aggregate rows carry a suffix such as _median in this name, so the lookups pass them
            // by; with repetitions the last single run stands.
            std::string name = run.benchmark_name();
            auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end() || run.error_occurred) continue;
            rates_[name] = rate->second.value;
            auto allocs = run.counters.find("allocs_per_frame");
            if (allocs != run.counters.end()) allocs_[name] = allocs->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    int PrintRatios() const {
        int bad = 0;
        for (int64_t kb : {1, 4, 16, 64, 200}) {
            std::string arg = std::to_string(kb * 1024);
            auto base = rates_.find("BM_Memcpy/" + arg);
            auto ours = rates_.find("BM_StreamBufVideo/" + arg);
            // A size without both rates is left out and is not a miss, so a filtered run can still
            // succeed.
            if (base == rates_.end() || ours == rates_.end() || base->second <= 0) continue;
            double ratio = ours->second / base->second;
            // A missing count becomes -1, which the test below treats as a miss.
            double allocs = allocs_.count(ours->first) ? allocs_.at(ours->first) : -1;
            std::printf("stream_buf video %3lld KB: %.2f of memcpy (goal >= 0.8), %.2f allocations per frame (goal 0)\n",
                        static_cast<long long>(kb), ratio, allocs);
            if (allocs != 0) ++bad;
        }
        return bad;
    }

private:
    std::map<std::string, double> rates_;
    std::map<std::string, double> allocs_;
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
