// MP4 writer instances for the host's own recordings: the same file layout
// as an alarm clip, fed with Annex-B buffers of any cut (a NAL unit, a frame
// or several frames per call).
#include <cstdlib>
#include <cstring>

#include "zarvo/media/mp4/mp4_writer.h"

namespace {

constexpr int kInstanceMax = 32;
constexpr uint32_t kNalSlice = 1;
constexpr uint32_t kNalIdr = 5;

// Allocated on first use of each index, released with it.
Mp4Context *gs_instances[kInstanceMax];

Mp4Context *instance(int index, uint8_t state) {
    if (index < 0 || index >= kInstanceMax) return nullptr;
    Mp4Context *ctx = gs_instances[index];
    return ctx != nullptr && ctx->state == state ? ctx : nullptr;
}

// A slice with first_mb_in_slice 0 starts a picture; other slices belong to
// the picture of the slice before. ue(v) 0 is the single bit 1.
bool starts_picture(const NalUnit &unit) { return unit.len < 2 || (unit.data[1] & 0x80) != 0; }

}  // namespace

extern "C" {

ZARVO_API int GetInstance(void) {
    for (int i = 0; i < kInstanceMax; ++i) {
        if (gs_instances[i] != nullptr) continue;
        Mp4Context *ctx = static_cast<Mp4Context *>(std::calloc(1, sizeof(Mp4Context)));
        if (ctx == nullptr) return -1;
        ctx->file.fd = -1;
        ctx->state = MP4_ALLOCATED;
        ctx->sample_duration = MP4_SAMPLE_DURATION;
        gs_instances[i] = ctx;
        return i;
    }
    return -1;
}

ZARVO_API int ReleaseInstance(int index) {
    Mp4Context *ctx = instance(index, MP4_ALLOCATED);
    if (ctx == nullptr) return -1;
    nal_list_free(&ctx->samples);
    std::free(ctx);
    gs_instances[index] = nullptr;
    return 0;
}

ZARVO_API int SetVideoFrameRate(int index, uint32_t fps) {
    Mp4Context *ctx = instance(index, MP4_ALLOCATED);
    if (ctx == nullptr) ctx = instance(index, MP4_WRITING);
    if (ctx == nullptr || fps == 0 || fps > MP4_TIMESCALE) return -1;
    return mp4_set_sample_duration(ctx, MP4_TIMESCALE / fps) ? 0 : -1;
}

ZARVO_API int StartWrite(int index, const char *path) {
    Mp4Context *ctx = instance(index, MP4_ALLOCATED);
    if (ctx == nullptr || path == nullptr) return -1;
    mp4_context_reset(ctx);
    if (!mp4_fopen(&ctx->file, path)) return -1;
    ctx->creation_time = MP4_FIXED_CREATION_TIME;
    if (mov_write_header(ctx) != 0) {
        mp4_fclose(&ctx->file);
        nal_list_free(&ctx->samples);
        return -1;
    }
    ctx->state = MP4_WRITING;
    return 0;
}

ZARVO_API int InsertVideoBuffer(int index, const uint8_t *data, uint32_t len) {
    Mp4Context *ctx = instance(index, MP4_WRITING);
    if (ctx == nullptr || data == nullptr) return -1;
    const uint8_t *pos = data;
    const uint8_t *end = data + len;
    NalUnit unit;
    while (nal_next_unit(&pos, end, &unit)) {
        if (unit.len == 0) return -1;
        const uint32_t type = unit.data[0] & 0x1F;
        if (type != kNalSlice && type != kNalIdr) {
            mp4_store_param_set(ctx, unit.data, unit.len);
            continue;
        }
        const bool append = !starts_picture(unit);
        if (mp4_write_sample(ctx, &unit, 1, type == kNalIdr ? 1 : 0, append) != 0) return -1;
    }
    return 0;
}

ZARVO_API int InsertAudioBuffer(int, const uint8_t *, uint32_t) { return 0; }

ZARVO_API int StartRead(int, const char *) { return 0; }

ZARVO_API int Stop(int index) {
    Mp4Context *ctx = instance(index, MP4_WRITING);
    if (ctx == nullptr) return -1;
    ctx->state = MP4_ALLOCATED;
    const bool written = mov_write_tail(ctx) == 0;
    const bool closed = mp4_fclose(&ctx->file);
    return written && closed ? 0 : -1;
}

}  // extern "C"
