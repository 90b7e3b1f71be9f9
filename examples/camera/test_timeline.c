/* Checks of the encoder's time line (camera_timeline.c): pts from the frame
 * count, exact after an hour and a day at any frame rate and deaf to jittery
 * clock readings; a step of the wall clock moves nothing until it passes
 * CAMERA_CLOCK_STEP_US, and then the time line restarts at a key frame. */
#include <inttypes.h>
#include <stdio.h>

#include "camera_timeline.h"
#include "test_check.h"

/* 2023-11-14 22:13:20 UTC, and a monotonic clock that started at boot. */
#define WALL0_US UINT64_C(1700000000000000)
#define MONO0_NS UINT64_C(5000000000)
#define HOUR_US INT64_C(3600000000)
/* Capture times before this are not recorded to the cloud. */
#define CLOUD_MIN_PTS UINT64_C(1546272000000000)

/* Exact frame time n at fps, in microseconds. */
static uint64_t exact_us(uint64_t n, unsigned fps) { return n * 1000000u / fps; }

/* ---- steady clocks and jittery readings --------------------------------- */

struct rate_case {
    const char *name;
    unsigned fps;
    uint64_t frames;
    unsigned jitter_us;  /* spread of the wall readings around the truth */
    unsigned late_us;    /* the feed runs up to this late */
};

static void test_rates(void) {
    static const struct rate_case cases[] = {
        {"25 fps", 25, 25u * 3600u, 0, 0},
        {"30 fps (a frame time of 33333.3 us)", 30, 30u * 3600u, 0, 0},
        {"7 fps", 7, 7u * 3600u, 0, 0},
        {"60 fps", 60, 60u * 3600u, 0, 0},
        {"30 fps, wall readings off by up to 80 ms", 30, 30u * 600u, 80000, 0},
        {"24 fps, the feed up to 40 ms late", 24, 24u * 600u, 0, 40000},
        {"15 fps, both", 15, 15u * 600u, 50000, 30000},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
        const struct rate_case *c = &cases[k];
        gs_case = c->name;
        camera_timeline t;
        camera_timeline_start(&t, c->fps, WALL0_US, MONO0_NS);
        int rising = 1, exact = 1, restarted = 0;
        uint64_t prev = 0;
        uint32_t seed = 12345;
        for (uint64_t n = 0; n <= c->frames; ++n) {
            seed = seed * 1103515245u + 12345u;
            unsigned late = c->late_us > 0 ? (seed >> 8) % c->late_us : 0;
            int64_t jitter = c->jitter_us > 0 ? (int64_t)((seed >> 4) % (2 * c->jitter_us)) - c->jitter_us : 0;
            uint64_t mono = camera_timeline_due_ns(&t, n) + (uint64_t)late * 1000u;
            uint64_t wall = (uint64_t)((int64_t)(WALL0_US + (mono - MONO0_NS) / 1000u) + jitter);
            int64_t step = 0;
            uint64_t pts = camera_timeline_pts(&t, n, n % 50 == 0, wall, mono, &step);
            if (step != 0) restarted = 1;
            if (pts != WALL0_US + exact_us(n, c->fps)) exact = 0;
            if (n > 0 && pts <= prev) rising = 0;
            prev = pts;
        }
        CHECK(exact);
        CHECK(rising);
        CHECK(!restarted);
        /* A day on, with the clocks still in step: exactly a day later. */
        uint64_t day = (uint64_t)c->fps * 86400u;
        uint64_t day_ns = camera_timeline_due_ns(&t, day);
        CHECK(day_ns == MONO0_NS + UINT64_C(86400000000000));
        CHECK(camera_timeline_pts(&t, day, 0, WALL0_US + (day_ns - MONO0_NS) / 1000u, day_ns, NULL) ==
              WALL0_US + UINT64_C(86400000000));
        CHECK(camera_timeline_due_ns(&t, c->frames) ==
              MONO0_NS + c->frames / c->fps * UINT64_C(1000000000) +
                  c->frames % c->fps * UINT64_C(1000000000) / c->fps);
    }
}

/* ---- steps of the wall clock ------------------------------------------ */

#define MAX_STEPS 2

struct step_case {
    const char *name;
    uint64_t start_wall;
    uint64_t at[MAX_STEPS];     /* access units from which each step holds */
    int64_t by[MAX_STEPS];      /* how far the wall clock steps */
    int64_t restart_at;         /* access unit where the time line restarts, -1: never */
};

#define FPS 25
#define KEY_EVERY 50   /* a key frame every 2 s */
#define UNITS 1000

static void test_steps(void) {
    static const struct step_case cases[] = {
        {"1.5 s forward is left alone", WALL0_US, {120, 0}, {1500000, 0}, -1},
        {"1.5 s back is left alone", WALL0_US, {120, 0}, {-1500000, 0}, -1},
        {"an hour forward restarts at the next key frame", WALL0_US, {120, 0}, {HOUR_US, 0}, 150},
        {"an hour back restarts at the next key frame", WALL0_US, {120, 0}, {-HOUR_US, 0}, 150},
        {"a step at a key frame restarts there", WALL0_US, {200, 0}, {-3 * 1000000, 0}, 200},
        {"two small steps that add up restart", WALL0_US, {120, 310}, {1500000, 1500000}, 350},
        {"a step undone before the next key frame is left alone", WALL0_US, {120, 140},
         {HOUR_US, -HOUR_US}, -1},
        {"the clock set after a boot in 1970", UINT64_C(12000000), {300, 0},
         {(int64_t)WALL0_US, 0}, 300},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
        const struct step_case *c = &cases[k];
        gs_case = c->name;
        camera_timeline t;
        camera_timeline_start(&t, FPS, c->start_wall, MONO0_NS);
        int64_t restarted_at = -1, reported = 0;
        int steady = 1, restarts = 0;
        uint64_t prev = 0, restart_pts = 0, restart_wall = 0;
        for (uint64_t n = 0; n < UNITS; ++n) {
            uint64_t mono = camera_timeline_due_ns(&t, n);
            int64_t moved = 0;
            for (int s = 0; s < MAX_STEPS; ++s) {
                if (c->by[s] != 0 && n >= c->at[s]) moved += c->by[s];
            }
            uint64_t wall = (uint64_t)((int64_t)(c->start_wall + (mono - MONO0_NS) / 1000u) + moved);
            int64_t step = 0;
            uint64_t pts = camera_timeline_pts(&t, n, n % KEY_EVERY == 0, wall, mono, &step);
            if (step != 0) {
                ++restarts;
                restarted_at = (int64_t)n;
                reported = step;
                restart_pts = pts;
                restart_wall = wall;
            } else if (n > 0 && pts - prev != exact_us(n, FPS) - exact_us(n - 1, FPS)) {
                steady = 0; /* off the time line without a restart */
            }
            prev = pts;
        }
        /* One frame time per access unit, except where it restarts. */
        CHECK(steady);
        CHECK(restarted_at == c->restart_at);
        CHECK(restarts == (c->restart_at >= 0 ? 1 : 0));
        if (c->restart_at >= 0) {
            int64_t total = c->by[0] + (c->at[1] <= (uint64_t)c->restart_at ? c->by[1] : 0);
            CHECK(reported == total);
            CHECK(restart_pts == restart_wall); /* the new line starts at the wall clock */
        }
        if (c->start_wall < CLOUD_MIN_PTS && c->restart_at >= 0) CHECK(prev >= CLOUD_MIN_PTS);
    }
}

int main(void) {
    test_rates();
    test_steps();
    return checks_result("time line");
}
