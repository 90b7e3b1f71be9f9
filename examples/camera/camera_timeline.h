/* The encoder's time line: when each access unit is due and which pts it
 * carries. Pure functions of the frame count, the frame rate and the clock
 * readings handed in, so that they can be checked without a clock.
 *
 * Access unit n is due start + n / fps on CLOCK_MONOTONIC and carries
 * pts = base + (n - base_n) * 1000000 / fps microseconds: computed from the
 * count, never accumulated and never read from a clock per frame, so the
 * time stamps neither jitter nor drift, whatever the frame rate.
 *
 * The base is the wall clock (CLOCK_REALTIME) when the stream starts, since
 * the pts is a capture time in microseconds since 1970. A step of the wall
 * clock (NTP, the platform's time, a manual setting) does not move the pts:
 * the stream keeps its time line. Only once the wall clock stands more than
 * CAMERA_CLOCK_STEP_US away from where the time line puts it (measured
 * against the monotonic clock, so that the encoder running late is not
 * mistaken for a step) does the time line restart from the wall clock, and
 * then at a key frame: the new time line starts with a picture that decodes
 * on its own, and within one time line the pts rises by exactly one frame
 * time per access unit. Smaller steps are left alone; the pts then stays
 * within CAMERA_CLOCK_STEP_US of the wall clock. Slewing (NTP's gradual
 * correction) moves both clocks alike and is never seen as a step. */
#ifndef CAMERA_TIMELINE_H
#define CAMERA_TIMELINE_H

#include <stdint.h>

/* How far the wall clock may move against the monotonic clock before the
 * time line restarts from it. */
#define CAMERA_CLOCK_STEP_US 2000000

typedef struct camera_timeline {
    unsigned fps;
    uint64_t start_ns;       /* monotonic time access unit 0 was due */
    uint64_t base_n;         /* access unit that starts the current time line */
    uint64_t base_pts;       /* its pts, microseconds since 1970 */
    int64_t base_offset_us;  /* wall clock minus monotonic clock then */
} camera_timeline;

/* Starts a time line at access unit 0 for fps (> 0) frames per second, with
 * the clocks read now: wall_us (CLOCK_REALTIME, microseconds) and mono_ns
 * (CLOCK_MONOTONIC, nanoseconds). */
void camera_timeline_start(camera_timeline *t, unsigned fps, uint64_t wall_us, uint64_t mono_ns);

/* Monotonic time, in nanoseconds, at which access unit n is due. */
uint64_t camera_timeline_due_ns(const camera_timeline *t, uint64_t n);

/* The pts of access unit n (the units come in order), fed with the clocks
 * read now; key: it starts with a key frame. When the time line restarts
 * here, *step_us (if not null) is set to how far the wall clock had moved
 * against it, otherwise to 0. */
uint64_t camera_timeline_pts(camera_timeline *t, uint64_t n, int key, uint64_t wall_us,
                             uint64_t mono_ns, int64_t *step_us);

#endif
