// A playback frame as the host hands it over: the VideoFrame's fixed part
// followed at once by the frame data (its data member is not read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zarvo_media.h"

namespace zarvo_test {

inline std::vector<uint8_t> inline_record(const VideoFrame &frame, const uint8_t *data, size_t len) {
    std::vector<uint8_t> rec(offsetof(VideoFrame, data) + len);
    std::memcpy(rec.data(), &frame, offsetof(VideoFrame, data));
    if (len > 0) std::memcpy(rec.data() + offsetof(VideoFrame, data), data, len);
    return rec;
}

}  // namespace zarvo_test
