// Packetiser and framing throughput: video frames to framed MediaPackage
// bytes written to a sink that only counts, against memcpy of the same bytes
// in the same run; and the whole media path (feeder, stream buffer, pump)
// with the heap allocations it makes per frame (a counting malloc hook).
//
//   bench_packetiser [benchmark flags]            synthetic 1 KB .. 200 KB frames
//   bench_packetiser --clip FILE.h264 [flags]     also the frames of an Annex-B clip
//   bench_packetiser --clip FILE.h264 --once      packetise the clip once, print its
//                                                 video bytes (for callgrind, function
//                                                 zarvo_send_live_rtp_data)
//   bench_packetiser --clip FILE.h264 --once-memcpy   memcpy each frame of the clip once
//                                                 (callgrind, function bench_memcpy_clip)
//   bench_packetiser --frames-1k N [--pieces]     packetise a synthetic 1 KB frame N times
//                                                 (callgrind, function zarvo_send_live_rtp_data:
//                                                 the fixed cost per frame is the count / N);
//                                                 --pieces: without the writer, gathered in
//                                                 pieces and written on a socket as the sender
//                                                 does (zarvo_send_data's share counted apart)
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zarvo/handle.h"
#include "zarvo/live_status.h"
#include "zarvo/media/media_package.h"
#include "zarvo/media/media_pump.h"
#include "zarvo/media/rtp.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo_stream.h"

#include "alloc_hook.h"
#include "clip_args.h"

namespace {

constexpr int kRingLen = 4 * 1024 * 1024;
constexpr int kFrameCnt = 100;
constexpr uint64_t kPts = 1700000000000000ULL;

uint64_t gs_sink_bytes;

int counting_sink(void *, const uint8_t *, unsigned len) {
    gs_sink_bytes += len;
    return 0;
}

// A frame with its Annex-B bytes and slice table.
struct Frame {
    std::vector<uint8_t> bytes;
    VideoFrame video{};
    void finish(uint32_t frame_type) {
        video.payload_type = ZARVO_PAYLOAD_H264;
        video.frame_type = frame_type;
        video.pts = kPts;
        video.data_len = static_cast<uint32_t>(bytes.size());
        video.data = bytes.data();
    }
};

// One IDR NAL unit of len bytes, start code included.
Frame synthetic_frame(size_t len) {
    Frame f;
    f.bytes.resize(len);
    for (size_t i = 4; i < len; ++i) f.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    f.bytes[0] = f.bytes[1] = f.bytes[2] = 0;
    f.bytes[3] = 1;
    f.bytes[4] = 0x65;
    f.video.slice_num = 1;
    f.video.slices[0] = {0, 0, static_cast<uint32_t>(len)};
    f.finish(5);
    return f;
}

// Splits an H.264 Annex-B stream into frames: a frame begins with an access
// unit delimiter or SPS, or with a slice whose first_mb_in_slice is 0 once
// the frame already has a slice. Frames of more than ZARVO_MAX_SLICES NAL
// units are skipped.
std::vector<Frame> read_clip(const char *path, size_t *skipped) {
    std::vector<uint8_t> s;
    if (FILE *f = std::fopen(path, "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) s.insert(s.end(), buf, buf + n);
        std::fclose(f);
    }
    struct Nal {
        size_t begin, end;  // start code included
        unsigned type;
        bool first_slice;
    };
    std::vector<Nal> nals;
    for (size_t i = 0; i + 3 <= s.size();) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            const size_t begin = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            if (!nals.empty()) nals.back().end = begin;
            const size_t h = i + 3;
            const unsigned type = h < s.size() ? (s[h] & 0x1F) : 0;
            const bool first = h + 1 < s.size() && (s[h + 1] & 0x80) != 0;
            nals.push_back({begin, s.size(), type, first});
            i = h;
        } else {
            ++i;
        }
    }
    std::vector<Frame> frames;
    std::vector<Nal> cur;
    bool has_slice = false;
    auto flush = [&] {
        if (cur.empty()) return;
        if (cur.size() > ZARVO_MAX_SLICES) {
            ++*skipped;
        } else {
            Frame f;
            uint32_t frame_type = 1;
            for (const Nal &n : cur) {
                f.video.slices[f.video.slice_num++] = {0, static_cast<uint32_t>(f.bytes.size()),
                                                        static_cast<uint32_t>(n.end - n.begin)};
                f.bytes.insert(f.bytes.end(), s.begin() + static_cast<long>(n.begin),
                               s.begin() + static_cast<long>(n.end));
                if (n.type == 7) {
                    frame_type = 7;
                } else if (n.type == 5 && frame_type != 7) {
                    frame_type = 5;
                }
            }
            f.finish(frame_type);
            frames.push_back(std::move(f));
        }
        cur.clear();
        has_slice = false;
    };
    for (const Nal &n : nals) {
        const bool slice = n.type == 1 || n.type == 5;
        if (n.type == 9 || n.type == 7 || (slice && n.first_slice && has_slice)) flush();
        cur.push_back(n);
        has_slice = has_slice || slice;
    }
    flush();
    for (Frame &f : frames) f.video.data = f.bytes.data();
    return frames;
}

std::vector<Frame> gs_clip;
uint64_t gs_clip_bytes;

void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    zarvo_media_set_gateway_writer(counting_sink, nullptr);
    zarvo_stream_buf_module_init(kRingLen, kFrameCnt);
    zarvo_set_live_status(1);
}

void count_allocs_begin() {
    gs_counted_thread = pthread_self();
    gs_allocs = 0;
    gs_counting = true;
}

void count_allocs_end(benchmark::State &state, long frames) {
    gs_counting = false;
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(gs_allocs.load()) / static_cast<double>(frames > 0 ? frames : 1));
}

void BM_Memcpy(benchmark::State &state) {
    const Frame f = synthetic_frame(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> dst(f.bytes.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), f.bytes.data(), f.bytes.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// Frame to framed messages, as the pump does with a ring copy.
void BM_Packetise(benchmark::State &state) {
    setup_once();
    const Frame f = synthetic_frame(static_cast<size_t>(state.range(0)));
    long failures = 0;
    count_allocs_begin();
    for (auto _ : state) failures += zarvo_send_live_rtp_data(&f.video) != 0;
    count_allocs_end(state, static_cast<long>(state.iterations()));
    if (failures > 0) state.SkipWithError("packetiser failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// Feeder, stream buffer and pump: two copies of every byte.
void BM_MediaPath(benchmark::State &state) {
    setup_once();
    const Frame f = synthetic_frame(static_cast<size_t>(state.range(0)));
    long failures = 0;
    count_allocs_begin();
    for (auto _ : state) {
        zarvo_send_live_data(0, &f.video);
        failures += zarvo_send_stream() != 0;
    }
    count_allocs_end(state, static_cast<long>(state.iterations()));
    if (failures > 0) state.SkipWithError("pump failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void BM_MemcpyClip(benchmark::State &state) {
    std::vector<uint8_t> dst;
    for (const Frame &f : gs_clip) dst.resize(std::max(dst.size(), f.bytes.size()));
    for (auto _ : state) {
        for (const Frame &f : gs_clip) {
            std::memcpy(dst.data(), f.bytes.data(), f.bytes.size());
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gs_clip_bytes));
}

void BM_PacketiseClip(benchmark::State &state) {
    setup_once();
    long failures = 0;
    count_allocs_begin();
    for (auto _ : state) {
        for (const Frame &f : gs_clip) failures += zarvo_send_live_rtp_data(&f.video) != 0;
    }
    count_allocs_end(state, static_cast<long>(state.iterations() * gs_clip.size()));
    if (failures > 0) state.SkipWithError("packetiser failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gs_clip_bytes));
}

void Sizes(benchmark::internal::Benchmark *b) {
    for (int64_t kb : {1, 4, 16, 64, 200}) b->Arg(kb * 1024);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // With repetitions the median stands for the benchmark.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) continue;
            const std::string name = run.run_name.str();
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) rates_[name] = rate->second.value;
            auto allocs = run.counters.find("allocs_per_frame");
            if (allocs != run.counters.end()) allocs_[name] = allocs->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // One line per figure; the number of goals missed.
    int PrintRatios() const {
        int bad = 0;
        auto line = [&](const char *what, const std::string &ours, const std::string &base, double goal) {
            auto o = rates_.find(ours), b = rates_.find(base);
            if (o == rates_.end() || b == rates_.end() || b->second <= 0) return;
            const double ratio = o->second / b->second;
            const double allocs = allocs_.count(ours) ? allocs_.at(ours) : 0;
            std::printf("%s: %.2f of memcpy", what, ratio);
            if (goal > 0) std::printf(" (goal >= %.1f)", goal);
            std::printf(", %.2f allocations per frame (goal 0)\n", allocs);
            if ((goal > 0 && ratio < goal) || allocs != 0) ++bad;
        };
        for (int64_t kb : {1, 4, 16, 64, 200}) {
            const std::string arg = std::to_string(kb * 1024);
            const std::string name = "packetiser " + std::to_string(kb) + " KB";
            line(name.c_str(), "BM_Packetise/" + arg, "BM_Memcpy/" + arg, 0.6);
            const std::string path = "media path (feeder, ring, pump) " + std::to_string(kb) + " KB";
            line(path.c_str(), "BM_MediaPath/" + arg, "BM_Memcpy/" + arg, 0);
        }
        line("packetiser clip", "BM_PacketiseClip", "BM_MemcpyClip", 0.6);
        return bad;
    }

private:
    std::map<std::string, double> rates_;
    std::map<std::string, double> allocs_;
};

// A synthetic 1 KB frame packetised n times, through the writer or, with
// pieces, on the gateway handle over a socket whose other end is drained.
int frames_1k(long n, bool pieces) {
    setup_once();
    int sv[2] = {-1, -1};
    pthread_t drain{};
    if (pieces) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 2;
        zarvo_media_set_gateway_writer(nullptr, nullptr);
        zarvo_handle *h = zarvo_get_zarvo_handle_addr();
        h->net.fd = sv[0];
        h->tls_enabled = 0;
        pthread_create(&drain, nullptr, [](void *arg) -> void * {
            uint8_t buf[65536];
            for (ssize_t r; (r = read(*static_cast<int *>(arg), buf, sizeof(buf))) > 0;) gs_sink_bytes += r;
            return nullptr;
        }, &sv[1]);
    }
    const Frame f = synthetic_frame(1024);
    long failures = 0;
    for (long k = 0; k < n; ++k) failures += zarvo_send_live_rtp_data(&f.video) != 0;
    if (pieces) {
        failures += zarvo_media_flush() != 0;
        zarvo_get_zarvo_handle_addr()->net.fd = -1;
        shutdown(sv[0], SHUT_WR);
        pthread_join(drain, nullptr);
        close(sv[0]);
        close(sv[1]);
    }
    std::printf("frames: %ld\nframed bytes: %llu\n", n, static_cast<unsigned long long>(gs_sink_bytes));
    return failures == 0 ? 0 : 1;
}

}  // namespace

// The copy every path must make at least once, for callgrind's count.
extern "C" __attribute__((noinline)) void bench_memcpy_clip(uint8_t *dst) {
    for (const Frame &f : gs_clip) {
        std::memcpy(dst, f.bytes.data(), f.bytes.size());
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
}

int main(int argc, char **argv) {
    bench::ClipArgs args = bench::parse_clip_args(argc, argv);
    const char *clip = args.clip;
    const bool once = args.once, once_memcpy = args.once_memcpy;
    std::vector<char *> &rest = args.rest;
    for (size_t i = 1; i + 1 < rest.size(); ++i) {
        if (std::strcmp(rest[i], "--frames-1k") != 0) continue;
        const long n = std::atol(rest[i + 1]);
        const bool pieces = i + 2 < rest.size() && std::strcmp(rest[i + 2], "--pieces") == 0;
        return frames_1k(n, pieces);
    }
    if (clip != nullptr) {
        size_t skipped = 0;
        gs_clip = read_clip(clip, &skipped);
        for (const Frame &f : gs_clip) gs_clip_bytes += f.bytes.size();
        if (gs_clip.empty()) {
            std::fprintf(stderr, "no frames in %s\n", clip);
            return 2;
        }
        std::fprintf(stderr, "clip %s: %zu frames, %llu bytes, %zu skipped\n", clip, gs_clip.size(),
                     static_cast<unsigned long long>(gs_clip_bytes), skipped);
    }
    if (once_memcpy) {
        if (clip == nullptr) return 2;
        size_t longest = 0;
        for (const Frame &f : gs_clip) longest = std::max(longest, f.bytes.size());
        std::vector<uint8_t> dst(longest);
        bench_memcpy_clip(dst.data());
        std::printf("video bytes: %llu\n", static_cast<unsigned long long>(gs_clip_bytes));
        return 0;
    }
    if (once) {
        if (clip == nullptr) return 2;
        setup_once();
        long failures = 0;
        for (const Frame &f : gs_clip) failures += zarvo_send_live_rtp_data(&f.video) != 0;
        std::printf("video bytes: %llu\nframed bytes: %llu\n", static_cast<unsigned long long>(gs_clip_bytes),
                    static_cast<unsigned long long>(gs_sink_bytes));
        return failures == 0 ? 0 : 1;
    }

    benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)->Apply(Sizes);
    benchmark::RegisterBenchmark("BM_Packetise", BM_Packetise)->Apply(Sizes);
    benchmark::RegisterBenchmark("BM_MediaPath", BM_MediaPath)->Apply(Sizes);
    if (!gs_clip.empty()) {
        benchmark::RegisterBenchmark("BM_MemcpyClip", BM_MemcpyClip);
        benchmark::RegisterBenchmark("BM_PacketiseClip", BM_PacketiseClip);
    }
    int rest_argc = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_argc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.PrintRatios() == 0 ? 0 : 1;
}
