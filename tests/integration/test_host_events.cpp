// Test host for alarm events: the fake host tables of support/fake_host.h,
// an mpp table whose snap_picture hands out a prepared capture picture, the
// library started with zarvo_init and zarvo_start, and commands that raise
// picture events, video events with clips taken from an H.264 Annex-B file,
// and capture pictures.
//
// Clip frames: one VideoFrame per access unit of the file (looped), with
// 4-byte start codes; a key frame (frame_type 5) is laid out SPS, PPS, SEI,
// IDR (the file's first SEI is put in front of IDR pictures that have
// none, as a camera encoder sends them), other frames are frame_type 1.
// With "extra" a lone SPS frame (frame_type 7) goes in front of every key
// frame; it must not reach the clip.
//
// Commands, one per line on standard input:
//   picture TYPE LEN        zarvo_send_event_image_data with a LEN-byte
//                           picture (FF D8 ..., code_type 26), kept in
//                           OUT/picture-N.jpg
//   clip TYPE FRAMES [extra] a video event: stage 1 with the snapshot and
//                           the first frame, stage 2 frames, stage 3 the last
//   replaced TYPE FRAMES    stage 1 and FRAMES / 2 frames, then a new stage 1
//                           and FRAMES frames to stage 3 (the first clip is
//                           dropped)
//   capture LEN PTS         the next snap_picture returns a LEN-byte picture
//                           stamped PTS (microseconds); then
//                           zarvo_cloud_capture_send_jpeg; kept in
//                           OUT/capture-N.jpg
//   quit
// Results, one JSON line each, in --results: {"ev":"clip_dir","rc":..}
// (set_alarm_mp4_file_path), {"ev":"access","state":S},
// {"ev":"picture","n":N,"len":..,"path":..,"rc":..},
// {"ev":"clip","frames":..,"written":..,"rcs":[..]} (written: frames of
// type 5 or 1), {"ev":"capture","n":N,"path":..,"rc":..}, and each command
// line echoed as {"ev":"<line>"} when done.
//
//   test_host_events --results FILE --out DIR --clip FILE --clip-dir DIR
//       [--ca-file PEM] [--retry-seconds N] [host options]
#include <cjson/cJSON.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"
#include "clip.h"
#include "results.h"
#include "zarvo.h"
#include "zarvo/supervisor.h"

// The cloud-capture timer's call (exported by the library, internal header).
extern "C" int zarvo_cloud_capture_send_jpeg(struct zarvo_handle *handle);

namespace {

using zarvo_it::emit;
using zarvo_it::event;
using zarvo_it::take_option;

constexpr uint64_t kEventUs = 1700000000000000ULL;
constexpr uint32_t kCodeJpeg = 26;
constexpr unsigned kBufLen = 4 * 1024 * 1024;
constexpr unsigned kFrameCnt = 400;

struct Options {
    const char *results = nullptr;
    const char *out = nullptr;
    const char *clip = nullptr;
    const char *clip_dir = nullptr;
    const char *ca_file = nullptr;
    const char *retry = nullptr;
};

Options gs_opt;
std::vector<uint8_t> gs_file;
std::vector<std::vector<uint8_t>> gs_aus;     // access units, 4-byte start codes
std::vector<bool> gs_au_key;
std::vector<uint8_t> gs_sps_frame;            // the first SPS alone
std::vector<uint8_t> gs_capture;              // what snap_picture hands out
int gs_seq = 0;

bool write_file(const std::string &path, const uint8_t *data, size_t len) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = len == 0 || std::fwrite(data, 1, len, f) == len;
    return std::fclose(f) == 0 && ok;
}

// ---- the clip ---------------------------------------------------------------

// The clip's NAL units as zarvo_it::build_clip found them; the start code
// is not part of a unit here.
struct Nal {
    size_t start;  // first byte after the start code
    size_t end;
    uint32_t type;
};

std::vector<Nal> split_nals() {
    zarvo_it::Clip clip;
    clip.bytes = gs_file;
    std::vector<Nal> nals;
    if (!zarvo_it::build_clip(clip, false)) return nals;
    for (const zarvo_it::ClipNal &n : clip.nals) {
        const size_t sc = gs_file[n.offset + 2] == 1 ? 3 : 4;
        if (n.len > sc) nals.push_back({n.offset + sc, n.offset + n.len, n.type});
    }
    return nals;
}

void append_nal(std::vector<uint8_t> &out, const Nal &nal) {
    static const uint8_t kStart[] = {0, 0, 0, 1};
    out.insert(out.end(), kStart, kStart + 4);
    out.insert(out.end(), gs_file.begin() + static_cast<long>(nal.start), gs_file.begin() + static_cast<long>(nal.end));
}

// Access units end at each picture (the test clip has one slice per frame).
bool build_access_units() {
    const std::vector<Nal> nals = split_nals();
    const Nal *sei = nullptr;
    for (const Nal &n : nals) {
        if (n.type == 6 && sei == nullptr) sei = &n;
        if (n.type == 7 && gs_sps_frame.empty()) append_nal(gs_sps_frame, n);
    }
    if (sei == nullptr || gs_sps_frame.empty()) return false;
    std::vector<uint8_t> au;
    bool has_sei = false;
    for (const Nal &n : nals) {
        if (n.type == 5 && !has_sei) append_nal(au, *sei);
        if (n.type == 6) has_sei = true;
        append_nal(au, n);
        if (n.type == 1 || n.type == 5) {
            gs_aus.push_back(au);
            gs_au_key.push_back(n.type == 5);
            au.clear();
            has_sei = false;
        }
    }
    return !gs_aus.empty() && gs_au_key[0];
}

void fill_frame(const std::vector<uint8_t> &data, uint32_t frame_type, uint64_t pts, VideoFrame *vf) {
    std::memset(vf, 0, sizeof(*vf));
    vf->pts = pts;
    vf->payload_type = 96;
    vf->frame_type = frame_type;
    vf->slice_num = 1;
    vf->slices[0].len = static_cast<uint32_t>(data.size());
    vf->data_len = static_cast<uint32_t>(data.size());
    vf->data = const_cast<uint8_t *>(data.data());
}

std::vector<uint8_t> make_picture(uint32_t len, uint64_t pts, int salt) {
    std::vector<uint8_t> bytes(sizeof(SnapPicture) + len);
    SnapPicture *p = reinterpret_cast<SnapPicture *>(bytes.data());
    p->pts = pts;
    p->code_type = kCodeJpeg;
    p->data_len = len;
    for (uint32_t i = 0; i < len; ++i) p->data[i] = static_cast<uint8_t>(i * 131 + salt + (i >> 11));
    if (len > 0) p->data[0] = 0xFF;
    if (len > 1) p->data[1] = 0xD8;
    return bytes;
}

// Feeds frames [0, count) of the looped clip as stages from..3; returns the
// frames of type 5 or 1 it fed. rcs gets each call's result.
int feed_clip(uint32_t type, int count, bool extra, bool finish, cJSON *rcs) {
    std::vector<uint8_t> snap = make_picture(4000, kEventUs, 7);
    const AlarmEventInfo info{kEventUs + static_cast<uint64_t>(++gs_seq) * 1000000ULL, type};
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const size_t au = static_cast<size_t>(i) % gs_aus.size();
        const uint64_t pts = info.time + static_cast<uint64_t>(i) * 40000ULL;
        const int stage = i == 0 ? ZARVO_EVENT_CLIP_START : (finish && i == count - 1 ? ZARVO_EVENT_CLIP_END
                                                                                         : ZARVO_EVENT_CLIP_FRAME);
        VideoFrame vf;
        if (extra && gs_au_key[au] && i > 0) {
            fill_frame(gs_sps_frame, 7, pts, &vf);
            cJSON_AddItemToArray(rcs, cJSON_CreateNumber(zarvo_send_event_video_data(2, &vf, nullptr, nullptr)));
        }
        fill_frame(gs_aus[au], gs_au_key[au] ? 5 : 1, pts, &vf);
        const SnapPicture *pic = reinterpret_cast<const SnapPicture *>(snap.data());
        const int rc = zarvo_send_event_video_data(stage, &vf, pic, &info);
        cJSON_AddItemToArray(rcs, cJSON_CreateNumber(rc));
        ++written;
    }
    return written;
}

// ---- the mpp table ----------------------------------------------------------

pthread_mutex_t gs_capture_mutex = PTHREAD_MUTEX_INITIALIZER;

void snap_picture(SnapPicture **out) {
    pthread_mutex_lock(&gs_capture_mutex);
    *out = gs_capture.empty() ? nullptr : reinterpret_cast<SnapPicture *>(gs_capture.data());
}

void free_snap_picture(SnapPicture **) { pthread_mutex_unlock(&gs_capture_mutex); }

bool parse_options(int &argc, char **argv) {
    Options &o = gs_opt;
    take_option(argc, argv, "--ca-file", &o.ca_file);
    take_option(argc, argv, "--retry-seconds", &o.retry);
    return take_option(argc, argv, "--results", &o.results) && take_option(argc, argv, "--out", &o.out) &&
           take_option(argc, argv, "--clip", &o.clip) && take_option(argc, argv, "--clip-dir", &o.clip_dir);
}

void run_command(const char *line) {
    unsigned type = 0, len = 0;
    int frames = 0;
    unsigned long long pts = 0;
    char word[16] = {};
    if (std::sscanf(line, "picture %u %u", &type, &len) == 2) {
        std::vector<uint8_t> bytes = make_picture(len, kEventUs, ++gs_seq);
        const SnapPicture *pic = reinterpret_cast<const SnapPicture *>(bytes.data());
        const std::string path = std::string(gs_opt.out) + "/picture-" + std::to_string(gs_seq) + ".jpg";
        write_file(path, pic->data, len);
        const AlarmEventInfo info{kEventUs + static_cast<uint64_t>(gs_seq) * 1000000ULL, type};
        cJSON *o = event("picture");
        cJSON_AddNumberToObject(o, "rc", zarvo_send_event_image_data(pic, &info));
        cJSON_AddNumberToObject(o, "n", gs_seq);
        cJSON_AddNumberToObject(o, "len", len);
        cJSON_AddNumberToObject(o, "time_ms", static_cast<double>(info.time / 1000));
        cJSON_AddStringToObject(o, "path", path.c_str());
        emit(o);
    } else if (std::sscanf(line, "clip %u %d %15s", &type, &frames, word) >= 2 && frames > 0) {
        cJSON *o = event("clip");
        cJSON *rcs = cJSON_CreateArray();
        const int written = feed_clip(type, frames, std::strcmp(word, "extra") == 0, true, rcs);
        cJSON_AddNumberToObject(o, "written", written);
        cJSON_AddItemToObject(o, "rcs", rcs);
        emit(o);
    } else if (std::sscanf(line, "replaced %u %d", &type, &frames) == 2 && frames > 1) {
        cJSON *o = event("replaced");
        cJSON *rcs = cJSON_CreateArray();
        feed_clip(type, frames / 2, false, false, rcs);
        const int written = feed_clip(type, frames, false, true, rcs);
        cJSON_AddNumberToObject(o, "written", written);
        cJSON_AddItemToObject(o, "rcs", rcs);
        emit(o);
    } else if (std::sscanf(line, "capture %u %llu", &len, &pts) == 2) {
        pthread_mutex_lock(&gs_capture_mutex);
        gs_capture = make_picture(len, pts, ++gs_seq);
        const SnapPicture *pic = reinterpret_cast<const SnapPicture *>(gs_capture.data());
        const std::string path = std::string(gs_opt.out) + "/capture-" + std::to_string(gs_seq) + ".jpg";
        write_file(path, pic->data, len);
        pthread_mutex_unlock(&gs_capture_mutex);
        cJSON *o = event("capture");
        cJSON_AddNumberToObject(o, "rc", zarvo_cloud_capture_send_jpeg(nullptr));
        cJSON_AddNumberToObject(o, "n", gs_seq);
        cJSON_AddStringToObject(o, "path", path.c_str());
        emit(o);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (!parse_options(argc, argv)) {
        std::fprintf(stderr, "usage: %s --results FILE --out DIR --clip FILE --clip-dir DIR [options]\n", argv[0]);
        return 2;
    }
    if (zarvo_it::parse_host_options(argc, argv) < 0) return 2;
    if (!zarvo_it::read_file(gs_opt.clip, gs_file) || !build_access_units()) {
        std::fprintf(stderr, "cannot use the clip %s\n", gs_opt.clip);
        return 2;
    }
    if (!zarvo_it::open_results(gs_opt.results)) return 2;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    zarvo_it::install_host_tables(true);
    zarvo_mpp_ops mpp;
    std::memset(&mpp, 0, sizeof(mpp));
    mpp.snap_picture = snap_picture;
    mpp.free_snap_picture = free_snap_picture;
    zarvo_mpp_ops_register(&mpp);
    const std::string clip_dir = std::string(gs_opt.clip_dir) + "/";
    const int dir_rc = set_alarm_mp4_file_path(clip_dir.c_str(), static_cast<uint32_t>(clip_dir.size() + 1));
    if (gs_opt.ca_file != nullptr && zarvo_set_trusted_ca_file(gs_opt.ca_file) != 0) return 3;
    if (gs_opt.retry != nullptr &&
        zarvo_set_session_retry_seconds(static_cast<unsigned>(std::atoi(gs_opt.retry))) != 0) {
        return 3;
    }
    // The console's UDP port is fixed; only tests holding its lock open it.
    if (zarvo_set_console_mode(ZARVO_CONSOLE_OFF) != 0) return 3;
    if (zarvo_init() != 0) return 4;
    if (zarvo_start(kBufLen, kFrameCnt) != 0) return 5;

    cJSON *dir = event("clip_dir");
    cJSON_AddNumberToObject(dir, "rc", dir_rc);
    emit(dir);

    if (!zarvo_it::start_access_watch()) return 6;

    char line[256];
    while (std::fgets(line, sizeof(line), stdin) != nullptr) {
        line[strcspn(line, "\r\n")] = 0;
        if (std::strcmp(line, "quit") == 0) break;
        run_command(line);
        emit(event(line));
    }
    std::fflush(stdout);
    _exit(0);
}
