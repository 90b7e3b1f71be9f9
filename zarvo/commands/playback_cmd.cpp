// Start and control of a playback: the platform's members to the host's
// records.
#include "zarvo/commands/playback_cmd.h"

#include <array>
#include <cstddef>

#include "zarvo/json.h"
#include "zarvo/host_ops.h"
#include "zarvo_log.h"

#if defined(__arm__)
static_assert(sizeof(PlaybackRequest) == 24, "PlaybackRequest layout");
static_assert(offsetof(PlaybackRequest, playSpeed) == 4, "PlaybackRequest layout");
static_assert(offsetof(PlaybackRequest, start) == 8, "PlaybackRequest layout");
static_assert(offsetof(PlaybackRequest, end) == 16, "PlaybackRequest layout");
static_assert(sizeof(PlaybackControl) == 24, "PlaybackControl layout");
static_assert(offsetof(PlaybackControl, playControl) == 4, "PlaybackControl layout");
static_assert(offsetof(PlaybackControl, playSpeed) == 8, "PlaybackControl layout");
static_assert(offsetof(PlaybackControl, reserved) == 12, "PlaybackControl layout");
static_assert(offsetof(PlaybackControl, drag) == 16, "PlaybackControl layout");
#endif

namespace {

// Platform speed -> host speed code; the host has one code for 3 and 4.
constexpr std::array<uint32_t, ZARVO_PLAYBACK_SPEED_MAX + 1> gs_playback_speeds = {{0, 1, 2, 3, 3, 4, 5, 6}};

constexpr int64_t US_PER_S = 1000000;

// Reads the number members keys[i] into values[i], in order; false (logged)
// at the first one that is missing or not a number.
template <size_t N>
bool read_numbers(const cJSON *params, const char *const (&keys)[N], int32_t (&values)[N]) {
    for (size_t i = 0; i < N; ++i) {
        json_content content;
        if (zarvo_get_json_content(params, keys[i], cJSON_Number, &content) != 0) {
            DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
            return false;
        }
        values[i] = content.value_int;
    }
    return true;
}

// Seconds as the platform sends them (32-bit, signed) to microseconds.
uint64_t seconds_to_us(int32_t seconds) { return static_cast<uint64_t>(static_cast<int64_t>(seconds) * US_PER_S); }

// A whole copy of the host's playback table.
zarvo_playback_ops playback_ops_of(const zarvo_handle *h) {
    return zarvo_host_ops_copy(h != nullptr && h->playback_ops != nullptr ? h->playback_ops : zarvo_get_playback_ops());
}

}  // namespace

int zarvo_playback_speed_of(int32_t play_speed) {
    if (play_speed < 0 || play_speed > ZARVO_PLAYBACK_SPEED_MAX) return -1;
    return static_cast<int>(gs_playback_speeds[static_cast<size_t>(play_speed)]);
}

extern "C" {

ZARVO_API int zarvo_set_playback(cJSON *requestParams, zarvo_handle *handle) {
    // "resolution", "channel" and "VAType" must be there but are not passed on.
    static const char *const keys[] = {"startDateTime", "endDateTime", "resolution", "channel", "VAType", "playSpeed"};
    int32_t v[6] = {};
    if (!read_numbers(requestParams, keys, v)) return -1;
    const int32_t start = v[0], end = v[1], speed = v[5];
    const int host_speed = zarvo_playback_speed_of(speed);
    if (host_speed < 0) {
        DLOG(DLOG_ERROR, "playSpeed %d out of range 0 to %d, playback not started [%s][%d]\r\n", speed,
             ZARVO_PLAYBACK_SPEED_MAX);
        return -1;
    }
    PlaybackRequest req;
    req.flag = 1;
    req.playSpeed = static_cast<uint32_t>(host_speed);
    req.start = seconds_to_us(start);
    req.end = seconds_to_us(end);
    const zarvo_playback_ops ops = playback_ops_of(handle);
    if (ops.playback_request != nullptr) {
        ops.playback_request(&req);
    } else {
        DLOG(DLOG_ERROR, "no zarvo_playback_request_fun [%s][%d]\r\n");
    }
    return 0;
}

ZARVO_API int zarvo_set_playback_ctl(cJSON *requestParams, zarvo_handle *handle) {
    static const char *const keys[] = {"playControl", "playSpeed", "dragTime"};
    int32_t v[3] = {};
    if (!read_numbers(requestParams, keys, v)) return -1;
    const int32_t control = v[0], speed = v[1], drag = v[2];
    PlaybackControl ctl;
    ctl.flag = 1;
    ctl.playControl = static_cast<uint32_t>(control);
    ctl.playSpeed = static_cast<uint32_t>(speed);
    ctl.reserved = 0;
    ctl.drag = seconds_to_us(drag);
    const zarvo_playback_ops ops = playback_ops_of(handle);
    if (ops.playback_control != nullptr) {
        ops.playback_control(&ctl);
    } else {
        DLOG(DLOG_ERROR, "no zarvo_playback_control_fun [%s][%d]\r\n");
    }
    return 0;
}

}  // extern "C"
