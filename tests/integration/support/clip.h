// A camera encoder's output read from an Annex-B clip: its NAL units, cut
// into access units and into the VideoFrame records a host hands the
// library (at most five NAL units per frame).
#pragma once

#include <cstdint>
#include <vector>

#include "zarvo_media.h"

namespace zarvo_it {

struct ClipNal {
    uint32_t offset;  // of its start code in the clip
    uint32_t len;     // start code included
    uint32_t type;
};

// One VideoFrame: a run of NAL units of one access unit.
struct ClipFrame {
    uint32_t first;  // index of its first NAL unit
    uint32_t count;
    uint32_t frame_type;  // 5/19 with an IDR slice, 7/32 led by parameter sets, else 1
    bool key;
    bool ends_au;  // the last frame of its access unit
};

struct Clip {
    bool h265 = false;
    std::vector<uint8_t> bytes;
    std::vector<ClipNal> nals;
    std::vector<ClipFrame> frames;
};

// Reads a whole file of at most 64 MiB; false when it is missing, empty or
// larger.
bool read_file(const char *path, std::vector<uint8_t> &out);

// Splits clip.bytes into NAL units and frames. Without split, one frame per
// access unit; with split, the parameter sets and SEI in front of a picture
// go as a frame of their own. false when the clip holds no NAL unit.
bool build_clip(Clip &clip, bool split);

// Fills vf for frame hf with time stamp pts; its data point into clip.bytes.
void fill_video_frame(const Clip &clip, const ClipFrame &hf, uint64_t pts, VideoFrame *vf);

}  // namespace zarvo_it
