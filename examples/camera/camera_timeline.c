#include "camera_timeline.h"

static int64_t offset_us(uint64_t wall_us, uint64_t mono_ns) {
    return (int64_t)wall_us - (int64_t)(mono_ns / 1000u);
}

void camera_timeline_start(camera_timeline *t, unsigned fps, uint64_t wall_us, uint64_t mono_ns) {
    t->fps = fps > 0 ? fps : 1;
    t->start_ns = mono_ns;
    t->base_n = 0;
    t->base_pts = wall_us;
    t->base_offset_us = offset_us(wall_us, mono_ns);
}

uint64_t camera_timeline_due_ns(const camera_timeline *t, uint64_t n) {
    return t->start_ns + n * 1000000000u / t->fps;
}

uint64_t camera_timeline_pts(camera_timeline *t, uint64_t n, int key, uint64_t wall_us,
                             uint64_t mono_ns, int64_t *step_us) {
    if (step_us != 0) *step_us = 0;
    if (key) {
        int64_t moved = offset_us(wall_us, mono_ns) - t->base_offset_us;
        if (moved > CAMERA_CLOCK_STEP_US || moved < -CAMERA_CLOCK_STEP_US) {
            /* The new time line puts this unit where the wall clock now says
             * its due time was, so a late feed does not shift it. */
            uint64_t due_us = camera_timeline_due_ns(t, n) / 1000u;
            t->base_offset_us += moved;
            t->base_n = n;
            t->base_pts = (uint64_t)((int64_t)due_us + t->base_offset_us);
            if (step_us != 0) *step_us = moved;
        }
    }
    return t->base_pts + (n - t->base_n) * 1000000u / t->fps;
}
