// MP4 clip writing: a whole alarm clip (mp4_init, every frame, mp4_close)
// written to a tmpfs file, against what cp does with the same bytes (the
// clip as one file copied to another tmpfs file) in the same run; and the
// heap allocations made per frame once the clip has started.
//
//   bench_mp4 --clip FILE.h264 [benchmark flags]
//   bench_mp4 --clip FILE.h264 --once          write the clip once (callgrind,
//                                              function bench_mp4_write_clip)
//   bench_mp4 --clip FILE.h264 --once-memcpy   memcpy each frame once (callgrind,
//                                              function bench_mp4_memcpy_clip)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zarvo_mp4.h"

#include "alloc_hook.h"
#include "h264_stream.h"
#include "clip_args.h"

namespace {

// Times how fast a whole clip is muxed to a file in memory and sets that rate against a plain file
// copy of the same video bytes. main splits the stream into frames held in globals, points the
// writer at a temporary directory, then either does the work once for a profiler or runs both
// benchmarks. The reporter gathers their figures as they are printed, and its verdict becomes the
// exit status. The globals are filled before any measured function runs and only read afterwards.
constexpr uint64_t kClipTime = 1546272000000ULL;

struct Frame {
    std::vector<uint8_t> bytes;
    // Handed unchanged to write_fram_to_mp4_file; main picks the key-frame value for access units
    // marked idr and the other value for the rest.
    int kind;
};

std::vector<Frame> gs_frames;
uint64_t gs_clip_bytes;
std::string gs_dir;      // on tmpfs, ends with '/'
std::string gs_source;   // the clip as one file, for the cp baseline

bool write_clip() {
    if (mp4_init(kClipTime) != 0) return false;
    bool ok = true;
    // A failed frame does not end the loop; the failure is remembered in ok and the remaining
    // frames are still written.
    for (const Frame &f : gs_frames)
        ok &= write_fram_to_mp4_file(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()), f.kind) == 0;
    // mp4_close stands on the left of the && so that it runs even after a failed frame.
    return mp4_close() == 0 && ok;
}

// cp of a regular file: copy_file_range where the kernel offers it, else
// read and write in 128 KiB blocks.
bool copy_file(const char *from, const char *to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    bool fallback = false;
    while (ok && !fallback) {
        // Null offsets make the kernel use and advance both descriptors' own file positions. If a
        // later call fails, the read and write loop therefore carries on where the copied part
        // ended.
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) break;
        if (n < 0) fallback = true;
    }
    static uint8_t buf[128 * 1024];
    while (ok && fallback) {
        const ssize_t n = read(in, buf, sizeof(buf));
        // Zero is the end of the file and counts as success; a negative result is a failure.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A short write counts as a failure and ends the loop, since the rest of the block is not
        // retried.
        ok = write(out, buf, static_cast<size_t>(n)) == n;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

void BM_CopyFile(benchmark::State &state) {
    const std::string to = gs_dir + "copy.h264";
    for (auto _ : state) {
        if (!copy_file(gs_source.c_str(), to.c_str())) state.SkipWithError("copy failed");
    }
    unlink(to.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gs_clip_bytes));
}

void BM_Mp4Clip(benchmark::State &state) {
    long allocs_in_frames = 0, allocs_total = 0;
    for (auto _ : state) {
        // The counted thread and the zeroed counter are set before counting is switched on, so the
        // count starts from this iteration alone.
        gs_counted_thread = pthread_self();
        gs_allocs = 0;
        gs_counting = true;
        if (mp4_init(kClipTime) != 0) state.SkipWithError("mp4_init failed");
        // Allocations made by mp4_init are in this snapshot. Subtracting it after the last frame
        // leaves the frames' share, while the per-clip total also takes in init and close.
        const long after_init = gs_allocs.load();
        for (const Frame &f : gs_frames)
            write_fram_to_mp4_file(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()), f.kind);
        allocs_in_frames += gs_allocs.load() - after_init;
        if (mp4_close() != 0) state.SkipWithError("mp4_close failed");
        gs_counting = false;
        allocs_total += gs_allocs.load();
    }
    // The rate is based on video bytes, not on the size of the finished MP4, so it divides
    // directly by the copy benchmark's rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gs_clip_bytes));
    // For example, 10 iterations over 250 frames give 2500 frames to divide the allocations by.
    const double frames = static_cast<double>(state.iterations() * gs_frames.size());
    state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(allocs_in_frames) / frames);
    state.counters["allocs_per_clip"] =
        benchmark::Counter(static_cast<double>(allocs_total) / static_cast<double>(state.iterations()));
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // With repetitions the median arrives under the same run name after the single runs
            // and replaces their figures; mean and deviation rows are passed over.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) continue;
            for (const auto &c : run.counters) figures_[run.run_name.str() + "." + c.first] = c.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // One line per figure; 1 when a goal is missed.
    int PrintRatios() const {
        // An absent figure reads as -1, which no real rate or count can be.
        auto get = [&](const std::string &k) { return figures_.count(k) ? figures_.at(k) : -1.0; };
        const double ours = get("BM_Mp4Clip.bytes_per_second"), cp = get("BM_CopyFile.bytes_per_second");
        // Both rates are needed, so a filter that leaves out either benchmark also ends in status
        // 1.
        if (ours <= 0 || cp <= 0) return 1;
        const double allocs = get("BM_Mp4Clip.allocs_per_frame");
        std::printf("mp4 clip to tmpfs: %.2f of cp (%.0f MB/s vs %.0f MB/s), %.2f allocations per frame (goal 0), "
                    "%.0f per clip\n",
                    ours / cp, ours / 1e6, cp / 1e6, allocs, get("BM_Mp4Clip.allocs_per_clip"));
        // The comparison is exact: one allocation in 1000 frames prints as 0.00 but still misses
        // the goal. An absent figure, at -1, misses it too.
        return allocs == 0 ? 0 : 1;
    }

private:
    std::map<std::string, double> figures_;
};

}  // namespace

// The measured work, for callgrind's count.
extern "C" __attribute__((noinline)) int bench_mp4_write_clip(void) { return write_clip() ? 0 : 1; }

// C linkage and noinline keep this a separate function under a plain name that callgrind can
// select. dst must hold the longest frame, as each copy starts again at its beginning.
extern "C" __attribute__((noinline)) void bench_mp4_memcpy_clip(uint8_t *dst) {
    for (const Frame &f : gs_frames) {
        std::memcpy(dst, f.bytes.data(), f.bytes.size());
        // Without these two barriers the compiler could drop copies that the next frame
        // overwrites.
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
}

int main(int argc, char **argv) {
    bench::ClipArgs args = bench::parse_clip_args(argc, argv);
    const char *clip = args.clip;
    const bool once = args.once, once_memcpy = args.once_memcpy;
    std::vector<char *> &rest = args.rest;
    if (clip == nullptr) {
        std::fprintf(stderr, "usage: bench_mp4 --clip FILE.h264 [--once | --once-memcpy | benchmark flags]\n");
        return 2;
    }
    const std::vector<uint8_t> stream = zarvo_test::read_file(clip);
    for (auto &au : zarvo_test::split_access_units(stream)) {
        // The size has to be read before the next line moves the bytes out of the access unit.
        gs_clip_bytes += au.bytes.size();
        gs_frames.push_back({std::move(au.bytes), au.idr ? ZARVO_MP4_KEY_FRAME : ZARVO_MP4_OTHER_FRAME});
    }
    if (gs_frames.empty()) {
        std::fprintf(stderr, "no frames in %s\n", clip);
        return 2;
    }
    // mkdtemp replaces the trailing X characters in place, so this must be a writable array.
    char tmpl[] = "/dev/shm/zarvo-bench-mp4-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 2;
    gs_dir = std::string(tmpl) + "/";
    // The length passed includes the terminating zero byte.
    set_alarm_mp4_file_path(gs_dir.c_str(), static_cast<uint32_t>(gs_dir.size() + 1));
    // The path of the finished clip, built from the directory and the clip time, kept so that the
    // file can be unlinked at the end.
    const std::string made = gs_dir + std::to_string(kClipTime) + ".mp4";
    std::fprintf(stderr, "clip %s: %zu frames, %llu bytes\n", clip, gs_frames.size(),
                 static_cast<unsigned long long>(gs_clip_bytes));

    int status = 0;
    // When both flags are given, the clip write wins over the memcpy.
    if (once || once_memcpy) {
        if (once) {
            status = bench_mp4_write_clip();
        } else {
            size_t longest = 0;
            for (const Frame &f : gs_frames) longest = std::max(longest, f.bytes.size());
            std::vector<uint8_t> dst(longest);
            bench_mp4_memcpy_clip(dst.data());
        }
        std::printf("video bytes: %llu\n", static_cast<unsigned long long>(gs_clip_bytes));
    } else {
        gs_source = gs_dir + "source.h264";
        FILE *f = std::fopen(gs_source.c_str(), "wb");
        for (const Frame &fr : gs_frames) std::fwrite(fr.bytes.data(), 1, fr.bytes.size(), f);
        std::fclose(f);
        benchmark::RegisterBenchmark("BM_CopyFile", BM_CopyFile);
        benchmark::RegisterBenchmark("BM_Mp4Clip", BM_Mp4Clip);
        int rest_argc = static_cast<int>(rest.size());
        // Initialize takes the flags it knows out of rest and lowers rest_argc; whatever remains
        // is reported as unrecognized.
        benchmark::Initialize(&rest_argc, rest.data());
        if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        status = reporter.PrintRatios();
        unlink(gs_source.c_str());
    }
    // rmdir removes only an empty directory, so the files in it are unlinked first; BM_CopyFile
    // has already removed its own copy.
    unlink(made.c_str());
    rmdir(tmpl);
    return status;
}
