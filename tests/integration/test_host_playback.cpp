// Test host for playback: the fake host tables of support/fake_host.h, an
// mpp table that reports H.264, and a playback table whose
// playback_request and playback_control slots report what they received.
// A live feeder plays the clip in a loop through zarvo_send_live_data at
// 25 frames per second; the playback functions run on the command thread
// (or, for "race", on a pushing thread of their own).
//
// Events, one JSON line each, in the file named by --results:
//   {"ev":"access","state":N}                      access state changes
//   {"ev":"playback_request","flag":..,"speed":..,"start":..,"end":..}
//   {"ev":"playback_control","flag":..,"control":..,"speed":..,"drag":..}
//   {"ev":"setup","rc":..}  {"ev":"stop","rc":..}
//   {"ev":"push","count":N,"sent":N,"first_error":I,"rc":RC}
//                                                  after "push": frames
//                                                  sent, the index and
//                                                  result of the first
//                                                  failed one (-1, 0)
//   {"ev":"race","sent":N,"failed":N}              after "race"
// Commands, one per line on standard input:
//   live N           zarvo_set_live_status(N)
//   feed             start the live feeder (loops the clip until quit)
//   setup            zarvo_playback_setup()
//   push N T0 STEP   push the first N access units of the clip (looped),
//                    time T0 + i * STEP ms, pts 1000 x time
//   stop             zarvo_playback_stop()
//   race MS          push the clip in a loop on a thread of its own and
//                    call zarvo_playback_stop after MS milliseconds
//   quit             exit 0
// The library's log goes to standard output.
//
//   test_host_playback --results FILE --clip FILE [--ca-file PEM]
//       [--retry-seconds N] [host options]
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clip.h"
#include "fake_host.h"
#include "results.h"
#include "tests/support/inline_frame.h"
#include "zarvo.h"
#include "zarvo/live_status.h"
#include "zarvo/supervisor.h"

namespace {

using zarvo_it::emit;
using zarvo_it::event;

constexpr int kFps = 25;
constexpr uint64_t kPtsBase = 1700000000000000ULL;

zarvo_it::Clip gs_clip;
std::atomic<bool> gs_quit{false};
// The frames of one access unit, with their data inline, for the pushes.
std::vector<std::vector<uint8_t>> gs_playback_frames;

void build_playback_frames() {
    for (const zarvo_it::ClipFrame &hf : gs_clip.frames) {
        VideoFrame vf;
        zarvo_it::fill_video_frame(gs_clip, hf, 0, &vf);
        gs_playback_frames.push_back(zarvo_test::inline_record(vf, vf.data, vf.data_len));
    }
}

// Pushes access unit i of the looped clip at time ms.
int push_one(size_t i, uint32_t time) {
    std::vector<uint8_t> &rec = gs_playback_frames[i % gs_playback_frames.size()];
    auto *vf = reinterpret_cast<VideoFrame *>(rec.data());
    vf->pts = static_cast<uint64_t>(time) * 1000;
    return zarvo_playback_push_stream(vf, time);
}

void *live_proc(void *) {
    prctl(PR_SET_NAME, "host_live", 0, 0, 0);
    for (uint64_t n = 0; !gs_quit.load(); ++n) {
        const zarvo_it::ClipFrame &hf = gs_clip.frames[n % gs_clip.frames.size()];
        VideoFrame vf;
        zarvo_it::fill_video_frame(gs_clip, hf, kPtsBase + n * 1000000 / kFps, &vf);
        zarvo_send_live_data(0, &vf);
        usleep(1000000 / kFps);
    }
    return nullptr;
}

struct Race {
    std::atomic<bool> done{false};
    std::atomic<long> sent{0};
    std::atomic<long> failed{0};
};

void *race_proc(void *arg) {
    auto *r = static_cast<Race *>(arg);
    for (size_t i = 0; !r->done.load(); ++i) {
        (push_one(i, static_cast<uint32_t>(i * 40)) == 0 ? r->sent : r->failed)++;
    }
    return nullptr;
}

void playback_request(PlaybackRequest *req) {
    cJSON *o = event("playback_request");
    cJSON_AddNumberToObject(o, "flag", req->flag);
    cJSON_AddNumberToObject(o, "speed", req->playSpeed);
    cJSON_AddNumberToObject(o, "start", static_cast<double>(req->start));
    cJSON_AddNumberToObject(o, "end", static_cast<double>(req->end));
    emit(o);
}

void playback_control(PlaybackControl *ctl) {
    cJSON *o = event("playback_control");
    cJSON_AddNumberToObject(o, "flag", ctl->flag);
    cJSON_AddNumberToObject(o, "control", ctl->playControl);
    cJSON_AddNumberToObject(o, "speed", ctl->playSpeed);
    cJSON_AddNumberToObject(o, "drag", static_cast<double>(ctl->drag));
    emit(o);
}

int get_venc_conf(int stream, venc_conf *conf) {
    if (conf == nullptr || stream < 0 || stream > 1) return -1;
    std::memset(conf, 0, sizeof(*conf));
    conf->frame_rate = kFps;
    conf->code_type = 96;
    return 0;
}

void push_command(const char *args) {
    long count = 0, t0 = 0, step = 0;
    if (std::sscanf(args, "%ld %ld %ld", &count, &t0, &step) != 3 || count < 0) return;
    long sent = 0, first_error = -1;
    int first_rc = 0;
    for (long i = 0; i < count; ++i) {
        const int rc = push_one(static_cast<size_t>(i), static_cast<uint32_t>(t0 + i * step));
        if (rc == 0) {
            ++sent;
        } else if (first_error < 0) {
            first_error = i;
            first_rc = rc;
        }
    }
    cJSON *o = event("push");
    cJSON_AddNumberToObject(o, "count", static_cast<double>(count));
    cJSON_AddNumberToObject(o, "sent", static_cast<double>(sent));
    cJSON_AddNumberToObject(o, "first_error", static_cast<double>(first_error));
    cJSON_AddNumberToObject(o, "rc", first_rc);
    emit(o);
}

void race_command(const char *args) {
    const long ms = std::atol(args);
    Race race;
    pthread_t pusher;
    if (!zarvo_it::start_thread(&pusher, race_proc, &race)) return;
    usleep(static_cast<useconds_t>(ms) * 1000);
    const int rc = zarvo_playback_stop();
    race.done.store(true);
    pthread_join(pusher, nullptr);
    cJSON *o = event("race");
    cJSON_AddNumberToObject(o, "sent", static_cast<double>(race.sent.load()));
    cJSON_AddNumberToObject(o, "failed", static_cast<double>(race.failed.load()));
    cJSON_AddNumberToObject(o, "rc", rc);
    emit(o);
}

}  // namespace

int main(int argc, char **argv) {
    const char *results = nullptr, *clip = nullptr, *ca_file = nullptr, *retry = nullptr;
    if (!zarvo_it::take_option(argc, argv, "--results", &results) ||
        !zarvo_it::take_option(argc, argv, "--clip", &clip)) {
        std::fprintf(stderr, "usage: %s --results FILE --clip FILE [options]\n", argv[0]);
        return 2;
    }
    zarvo_it::take_option(argc, argv, "--ca-file", &ca_file);
    zarvo_it::take_option(argc, argv, "--retry-seconds", &retry);
    if (zarvo_it::parse_host_options(argc, argv) < 0) return 2;
    if (!zarvo_it::read_file(clip, gs_clip.bytes) || !zarvo_it::build_clip(gs_clip, false)) {
        std::fprintf(stderr, "cannot read the clip %s\n", clip);
        return 2;
    }
    build_playback_frames();
    if (!zarvo_it::open_results(results)) return 2;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    zarvo_it::install_host_tables(true);
    zarvo_mpp_ops mpp{};
    mpp.get_venc_conf = get_venc_conf;
    zarvo_mpp_ops_register(&mpp);
    zarvo_playback_ops playback{};
    playback.playback_request = playback_request;
    playback.playback_control = playback_control;
    zarvo_playback_ops_register(&playback);
    if (ca_file != nullptr && zarvo_set_trusted_ca_file(ca_file) != 0) return 3;
    if (retry != nullptr && zarvo_set_session_retry_seconds(static_cast<unsigned>(std::atoi(retry))) != 0) return 3;
    if (zarvo_set_console_mode(ZARVO_CONSOLE_OFF) != 0) return 3;
    if (zarvo_init() != 0) return 4;
    if (zarvo_start(4 * 1024 * 1024, 400) != 0) return 5;
    emit(event("started"));

    pthread_t live;
    if (!zarvo_it::start_access_watch()) return 6;
    bool feeding = false;

    char line[256];
    while (std::fgets(line, sizeof(line), stdin) != nullptr) {
        line[std::strcspn(line, "\r\n")] = 0;
        if (std::strcmp(line, "quit") == 0) break;
        if (std::strncmp(line, "live ", 5) == 0) {
            zarvo_set_live_status(std::atoi(line + 5));
        } else if (std::strcmp(line, "feed") == 0 && !feeding) {
            feeding = zarvo_it::start_thread(&live, live_proc);
        } else if (std::strcmp(line, "setup") == 0) {
            cJSON *o = event("setup");
            cJSON_AddNumberToObject(o, "rc", zarvo_playback_setup());
            emit(o);
            continue;
        } else if (std::strncmp(line, "push ", 5) == 0) {
            push_command(line + 5);
            continue;
        } else if (std::strcmp(line, "stop") == 0) {
            cJSON *o = event("stop");
            cJSON_AddNumberToObject(o, "rc", zarvo_playback_stop());
            emit(o);
            continue;
        } else if (std::strncmp(line, "race ", 5) == 0) {
            race_command(line + 5);
            continue;
        }
        emit(event(line));
    }
    gs_quit.store(true);
    if (feeding) pthread_join(live, nullptr);
    std::fflush(stdout);
    _exit(0);
}
