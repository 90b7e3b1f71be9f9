// Test host for the media path: the fake host tables of support/fake_host.h
// plus an mpp table that reports the clip's codec, the library started with
// zarvo_init and zarvo_start, and a camera encoder played from an Annex-B
// file: each access unit becomes VideoFrame records (slice table from its
// NAL units) fed through the live (and optionally the cloud) feeder at the
// clip's frame rate, each followed by one G.711 A-law AudioFrame.
//
// Framing of the access units (--framing):
//   au     one VideoFrame per access unit: frame_type 5 (H.264) or 19
//          (H.265) when it holds an IDR slice, 7 or 32 when it starts with
//          an SPS or VPS but holds no IDR slice, 1 otherwise
//   split  the parameter sets and SEI in front of a picture go as a frame of
//          their own (frame_type 7 or 32), the picture's slices follow as a
//          frame of type 5/19 or 1
// An access unit of more than five NAL units is cut into frames of five.
// H.265 IDR_N_LP pictures are reported as 19, the library's IDR type.
//
// Events, one JSON line each, in the file named by --results:
//   {"ev":"access","state":1}                  access state changes
//   {"ev":"live","value":1,"fed":N}            after a live command; N frames
//                                              (access units) fed before it
//   {"ev":"frame","n":..,"au":..,"key":0|1,"type":..,"first":..,"nals":..,
//    "rc":..}                                  each VideoFrame fed; first is
//                                              the index of its first NAL
//                                              unit in the clip
//   {"ev":"stream_done","aus":..,"frames":..,"audio":..,"audio_refused":..}
// Commands, one per line on standard input:
//   live N            zarvo_set_live_status(N)
//   stream            start feeding (once)
//   stop              stop feeding after the current frame
//   cloud S T M       zarvo_set_cloud_status(S, T, M)
//   marks MS          a host thread of its own calls
//                     zarvo_send_cloud_data_section_mark every MS ms until
//                     quit; {"ev":"marks_done","queued":..,"refused":..}
//   quit              stop feeding and exit 0
// The library's log goes to standard output.
//
//   test_host_stream --results FILE --clip FILE [--codec h264|h265]
//       [--audio FILE] [--fps N] [--speed X (0: no pacing)] [--loops N]
//       [--framing au|split] [--chn N] [--cloud 0|1] [--buf-len N]
//       [--frame-cnt N] [--ca-file PEM] [--retry-seconds N] [host options]
#include <cjson/cJSON.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clip.h"
#include "fake_host.h"
#include "results.h"
#include "zarvo.h"
#include "zarvo/live_status.h"
#include "zarvo/supervisor.h"
#include "zarvo_stream.h"

namespace {

using zarvo_it::emit;
using zarvo_it::event;
using zarvo_it::start_thread;
using zarvo_it::take_option;

constexpr uint32_t kCodeH264 = 96;
constexpr uint32_t kCodeH265 = 265;
constexpr int kAudioRate = 8000;   // G.711 samples (bytes) per second
constexpr uint32_t kEncAlaw = 0;
// First pts: a fixed wall-clock base keeps the cloud feeder's clock check
// satisfied and the time stamps repeatable.
constexpr uint64_t kPtsBase = 1700000000000000ULL;

struct Options {
    const char *results = nullptr;
    const char *clip = nullptr;
    const char *audio = nullptr;
    const char *ca_file = nullptr;
    const char *retry = nullptr;
    bool h265 = false;
    bool split = false;
    bool cloud = false;
    int fps = 25;
    double speed = 1.0;
    int loops = 1;
    int chn = 0;
    unsigned buf_len = 512 * 1024;
    unsigned frame_cnt = 100;
};

Options gs_opt;
zarvo_it::Clip gs_clip;
std::vector<uint8_t> gs_audio;
std::atomic<bool> gs_stop{false};
std::atomic<long> gs_aus_fed{0};

// ---- the encoder thread ------------------------------------------------------

void sleep_until(const timespec &t0, double seconds) {
    timespec due = t0;
    const auto whole = static_cast<time_t>(seconds);
    due.tv_sec += whole;
    due.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    if (due.tv_nsec >= 1000000000L) {
        due.tv_sec += 1;
        due.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

void *feed_proc(void *) {
    prctl(PR_SET_NAME, "host_encoder", 0, 0, 0);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const uint64_t frame_us = 1000000ULL / static_cast<uint64_t>(gs_opt.fps);
    const size_t audio_bytes = static_cast<size_t>(kAudioRate / gs_opt.fps);
    long au = 0;
    long frames = 0;
    long audio_ok = 0;
    long audio_refused = 0;
    size_t audio_pos = 0;
    for (int loop = 0; loop < gs_opt.loops && !gs_stop.load(); ++loop) {
        for (size_t i = 0; i < gs_clip.frames.size() && !gs_stop.load(); ++i) {
            const zarvo_it::ClipFrame &hf = gs_clip.frames[i];
            if (gs_opt.speed > 0) {
                sleep_until(t0, static_cast<double>(au) / gs_opt.fps / gs_opt.speed);
            }
            const uint64_t pts = kPtsBase + static_cast<uint64_t>(au) * frame_us;
            VideoFrame vf;
            zarvo_it::fill_video_frame(gs_clip, hf, pts, &vf);
            int rc = zarvo_send_live_data(gs_opt.chn, &vf);
            if (gs_opt.cloud) {
                const int crc = zarvo_send_cloud_data(gs_opt.chn, &vf);
                if (rc == 0) rc = crc;
            }
            cJSON *o = event("frame");
            cJSON_AddNumberToObject(o, "n", static_cast<double>(frames));
            cJSON_AddNumberToObject(o, "au", static_cast<double>(au));
            cJSON_AddNumberToObject(o, "key", hf.key ? 1 : 0);
            cJSON_AddNumberToObject(o, "type", hf.frame_type);
            cJSON_AddNumberToObject(o, "first", hf.first);
            cJSON_AddNumberToObject(o, "nals", hf.count);
            cJSON_AddNumberToObject(o, "rc", rc);
            emit(o);
            ++frames;
            if (!hf.ends_au) continue;
            if (!gs_audio.empty() && audio_bytes > 0) {
                if (audio_pos + audio_bytes > gs_audio.size()) audio_pos = 0;
                AudioFrame af;
                std::memset(&af, 0, sizeof(af));
                af.enc_type = kEncAlaw;
                af.timestamp = pts / 1000;
                af.data_len = static_cast<uint32_t>(audio_bytes);
                af.data = gs_audio.data() + audio_pos;
                audio_pos += audio_bytes;
                int arc = zarvo_send_live_audio_data(&af);
                if (gs_opt.cloud && zarvo_send_cloud_audio_data(&af) != 0) arc = -1;
                (arc == 0 ? audio_ok : audio_refused) += 1;
            }
            ++au;
            gs_aus_fed.store(au);
        }
    }
    cJSON *o = event("stream_done");
    cJSON_AddNumberToObject(o, "aus", static_cast<double>(au));
    cJSON_AddNumberToObject(o, "frames", static_cast<double>(frames));
    cJSON_AddNumberToObject(o, "audio", static_cast<double>(audio_ok));
    cJSON_AddNumberToObject(o, "audio_refused", static_cast<double>(audio_refused));
    emit(o);
    return nullptr;
}

// ---- host tables and the rest ------------------------------------------------

int get_venc_conf(int stream, venc_conf *conf) {
    if (conf == nullptr || stream < 0 || stream > 1) return -1;
    std::memset(conf, 0, sizeof(*conf));
    conf->resolution = 16;
    conf->frame_rate = gs_opt.fps;
    conf->bit_rate = 600;
    conf->code_type = static_cast<int32_t>(gs_clip.h265 ? kCodeH265 : kCodeH264);
    return 0;
}

bool parse_options(int &argc, char **argv) {
    Options &o = gs_opt;
    const char *v = nullptr;
    if (!take_option(argc, argv, "--results", &o.results)) return false;
    if (!take_option(argc, argv, "--clip", &o.clip)) return false;
    take_option(argc, argv, "--audio", &o.audio);
    take_option(argc, argv, "--ca-file", &o.ca_file);
    take_option(argc, argv, "--retry-seconds", &o.retry);
    o.h265 = std::strstr(o.clip, ".h265") != nullptr || std::strstr(o.clip, ".hevc") != nullptr;
    if (take_option(argc, argv, "--codec", &v)) o.h265 = std::strcmp(v, "h265") == 0;
    if (take_option(argc, argv, "--framing", &v)) o.split = std::strcmp(v, "split") == 0;
    if (take_option(argc, argv, "--fps", &v)) o.fps = std::atoi(v);
    if (take_option(argc, argv, "--speed", &v)) o.speed = std::atof(v);
    if (take_option(argc, argv, "--loops", &v)) o.loops = std::atoi(v);
    if (take_option(argc, argv, "--chn", &v)) o.chn = std::atoi(v);
    if (take_option(argc, argv, "--cloud", &v)) o.cloud = std::atoi(v) != 0;
    if (take_option(argc, argv, "--buf-len", &v)) o.buf_len = static_cast<unsigned>(std::atol(v));
    if (take_option(argc, argv, "--frame-cnt", &v)) o.frame_cnt = static_cast<unsigned>(std::atol(v));
    return o.fps > 0 && o.fps <= 120 && o.loops > 0 && o.speed >= 0;
}

}  // namespace

// The host's own section marks, from a thread that is not the feeder.
std::atomic<int> gs_mark_every_ms{0};
std::atomic<bool> gs_marks_stop{false};

void *marks_proc(void *) {
    int queued = 0, refused = 0;
    while (!gs_marks_stop.load()) {
        if (zarvo_send_cloud_data_section_mark() == 0) {
            ++queued;
        } else {
            ++refused;
        }
        usleep(static_cast<useconds_t>(gs_mark_every_ms.load()) * 1000);
    }
    cJSON *o = event("marks_done");
    cJSON_AddNumberToObject(o, "queued", queued);
    cJSON_AddNumberToObject(o, "refused", refused);
    emit(o);
    return nullptr;
}

int main(int argc, char **argv) {
    if (!parse_options(argc, argv)) {
        std::fprintf(stderr, "usage: %s --results FILE --clip FILE [options]\n", argv[0]);
        return 2;
    }
    if (zarvo_it::parse_host_options(argc, argv) < 0) return 2;
    gs_clip.h265 = gs_opt.h265;
    if (!zarvo_it::read_file(gs_opt.clip, gs_clip.bytes)) {
        std::fprintf(stderr, "cannot read the clip %s\n", gs_opt.clip);
        return 2;
    }
    if (gs_opt.audio != nullptr && !zarvo_it::read_file(gs_opt.audio, gs_audio)) {
        std::fprintf(stderr, "cannot read the audio %s\n", gs_opt.audio);
        return 2;
    }
    if (!zarvo_it::build_clip(gs_clip, gs_opt.split)) {
        std::fprintf(stderr, "no NAL units in %s\n", gs_opt.clip);
        return 2;
    }
    if (!zarvo_it::open_results(gs_opt.results)) return 2;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    zarvo_it::install_host_tables(true);
    zarvo_mpp_ops mpp;
    std::memset(&mpp, 0, sizeof(mpp));
    mpp.get_venc_conf = get_venc_conf;
    zarvo_mpp_ops_register(&mpp);
    if (gs_opt.ca_file != nullptr && zarvo_set_trusted_ca_file(gs_opt.ca_file) != 0) return 3;
    if (gs_opt.retry != nullptr &&
        zarvo_set_session_retry_seconds(static_cast<unsigned>(std::atoi(gs_opt.retry))) != 0) {
        return 3;
    }
    // The console's UDP port is fixed; only tests holding its lock open it.
    if (zarvo_set_console_mode(ZARVO_CONSOLE_OFF) != 0) return 3;
    if (zarvo_init() != 0) return 4;
    if (zarvo_start(gs_opt.buf_len, gs_opt.frame_cnt) != 0) return 5;
    emit(event("started"));

    if (!zarvo_it::start_access_watch()) return 6;

    pthread_t feeder;
    pthread_t marker;
    bool feeding = false;
    bool marking = false;
    char line[256];
    while (std::fgets(line, sizeof(line), stdin) != nullptr) {
        line[strcspn(line, "\r\n")] = 0;
        if (std::strcmp(line, "quit") == 0) break;
        if (std::strncmp(line, "live ", 5) == 0) {
            const int value = std::atoi(line + 5);
            zarvo_set_live_status(value);
            cJSON *o = event("live");
            cJSON_AddNumberToObject(o, "value", value);
            cJSON_AddNumberToObject(o, "fed", static_cast<double>(gs_aus_fed.load()));
            emit(o);
            continue;
        }
        if (std::strcmp(line, "stream") == 0 && !feeding) {
            feeding = start_thread(&feeder, feed_proc);
        } else if (std::strcmp(line, "stop") == 0) {
            gs_stop.store(true);
        } else if (std::strncmp(line, "marks ", 6) == 0 && !marking) {
            gs_mark_every_ms = std::atoi(line + 6);
            marking = start_thread(&marker, marks_proc);
        } else if (std::strncmp(line, "cloud ", 6) == 0) {
            int sw = 0, minutes = 0, mode = 0;
            if (std::sscanf(line + 6, "%d %d %d", &sw, &minutes, &mode) == 3) {
                zarvo_set_cloud_status(sw, minutes, mode);
            }
        }
        emit(event(line));
    }
    gs_stop.store(true);
    gs_marks_stop.store(true);
    if (feeding) pthread_join(feeder, nullptr);
    if (marking) pthread_join(marker, nullptr);
    // The library cannot be stopped; leave without running static destructors
    // under its threads.
    std::fflush(stdout);
    _exit(0);
}
