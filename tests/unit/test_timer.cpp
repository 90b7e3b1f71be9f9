#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "capture.h"
#include "runtime/timer.h"
#include "runtime/workqueue.h"

namespace {

using zarvo_test::capture_stdout;
using zarvo_test::count_of;

constexpr auto kFireDeadline = std::chrono::seconds(5);

// A timer and what its callback saw. Probes live until the process ends and
// their timer is initialised once: a periodic timer's work may still be queued
// when a test deletes the timer, and a queued item must not be re-initialised.
struct probe {
    std::mutex m;
    std::condition_variable cv;
    int fired = 0;
    std::string thread;
    ipc_timer timer;

    probe() { ipc_init_timer(&timer, on_fire, this); }

    void reset() {
        std::lock_guard<std::mutex> lock(m);
        fired = 0;
        thread.clear();
    }

    static void on_fire(void *p) {
        probe *self = static_cast<probe *>(p);
        char name[17] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        std::lock_guard<std::mutex> lock(self->m);
        ++self->fired;
        self->thread = name;
        self->cv.notify_all();
    }

    bool wait_fired(int n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kFireDeadline, [&] { return fired >= n; });
    }

    int count() {
        std::lock_guard<std::mutex> lock(m);
        return fired;
    }
};

std::string pointer_text(const void *p) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

std::string not_found_on_del(ipc_timer *t) {
    return "Can not found this timer when del, pointer(" + pointer_text(t) + "). [ipc_del_timer][";
}

class Timer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, ipc_workqueue_module_init());
        ASSERT_EQ(0, ipc_timer_module_init());
        ASSERT_EQ(0, ipc_timer_module_init());  // a second call starts nothing
    }
};

TEST_F(Timer, OneShotFiresOnceOnAWorkQueueThread) {
    static probe &p = *new probe;  // never destroyed: late work may still use it
    p.reset();
    ipc_add_timer(&p.timer, 1, 0);
    ASSERT_TRUE(p.wait_fired(1));
    {
        std::lock_guard<std::mutex> lock(p.m);
        EXPECT_EQ(0u, p.thread.rfind("wq-thread-", 0)) << p.thread;
    }
    // Fired one-shot timers leave the list, so deleting one finds nothing.
    std::string out = capture_stdout([] { ipc_del_timer(&p.timer); });
    EXPECT_EQ(1u, count_of(out, not_found_on_del(&p.timer))) << out;
    EXPECT_EQ(1, p.count());
}

TEST_F(Timer, AddingAnActiveTimerRestartsItWithTheNewValues) {
    static probe &p = *new probe;  // never destroyed: late work may still use it
    p.reset();
    ipc_add_timer(&p.timer, 100, 1);
    std::string out = capture_stdout([] { ipc_add_timer(&p.timer, 1, 0); });
    EXPECT_EQ(1u, count_of(out, "The timer(" + pointer_text(&p.timer) + ") is exist [ipc_add_timer][")) << out;
    // Only the new one-second one-shot period can fire within the deadline.
    ASSERT_TRUE(p.wait_fired(1));
    out = capture_stdout([] { ipc_del_timer(&p.timer); });
    EXPECT_EQ(1u, count_of(out, not_found_on_del(&p.timer))) << out;
}

TEST_F(Timer, ModChangesThePeriodOfAnActiveTimer) {
    static probe &p = *new probe;  // never destroyed: late work may still use it
    p.reset();
    std::string out = capture_stdout([] { ipc_mod_timer(&p.timer, 1); });
    EXPECT_EQ(1u, count_of(out, "Can not found this timer when mod timer(" + pointer_text(&p.timer) +
                                    "). [ipc_mod_timer]["))
        << out;

    ipc_add_timer(&p.timer, 100, 0);
    out = capture_stdout([] { ipc_mod_timer(&p.timer, 1); });
    EXPECT_EQ(1u, count_of(out, "[info] Mod timer success, old time(100), new time(1), pointer(" +
                                    pointer_text(&p.timer) + "). [ipc_mod_timer]["))
        << out;
    ASSERT_TRUE(p.wait_fired(1));
}

TEST_F(Timer, PeriodicTimerFiresAgainUntilDeleted) {
    static probe &p = *new probe;  // never destroyed: late work may still use it
    p.reset();
    ipc_add_timer(&p.timer, 1, 1);
    ASSERT_TRUE(p.wait_fired(2));
    std::string out = capture_stdout([] { ipc_del_timer(&p.timer); });
    EXPECT_EQ(0u, count_of(out, "Can not found")) << out;
    out = capture_stdout([] { ipc_del_timer(&p.timer); });
    EXPECT_EQ(1u, count_of(out, not_found_on_del(&p.timer))) << out;
}

void unused_callback(void *) {}

TEST_F(Timer, InvalidArgumentsAreLoggedAndChangeNothing) {
    static ipc_timer t;
    ipc_init_timer(&t, unused_callback, nullptr);
    const std::string self = pointer_text(&t);
    const std::string func = pointer_text(reinterpret_cast<void *>(unused_callback));
    struct {
        std::function<void()> call;
        std::string expected;
    } const cases[] = {
        {[] { ipc_add_timer(nullptr, 1, 0); }, "Timer is NULL. [ipc_add_timer]["},
        {[] { ipc_add_timer(&t, 0, 1); }, "Timer expires is 0. [ipc_add_timer]["},
        {[] { ipc_del_timer(nullptr); }, "Timer is NULL when del. [ipc_del_timer]["},
        {[] { ipc_mod_timer(nullptr, 1); }, "Invalid para, timer((nil)), expires(1) [ipc_mod_timer]["},
        {[] { ipc_mod_timer(&t, 0); }, "Invalid para, timer(" + self + "), expires(0) [ipc_mod_timer]["},
        {[] { ipc_init_timer(nullptr, unused_callback, nullptr); },
         "Invalid para, timer((nil)), function(" + func + ") [ipc_init_timer]["},
        {[] { ipc_init_timer(&t, nullptr, nullptr); },
         "Invalid para, timer(" + self + "), function((nil)) [ipc_init_timer]["},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        std::string out = capture_stdout(c.call);
        EXPECT_EQ(1u, count_of(out, c.expected)) << out;
    }
    // The zero period did not start the timer, and the null function kept
    // the old one.
    std::string out = capture_stdout([] { ipc_del_timer(&t); });
    EXPECT_EQ(1u, count_of(out, not_found_on_del(&t))) << out;
    EXPECT_EQ(t.work.func, unused_callback);
}

}  // namespace
