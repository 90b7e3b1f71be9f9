// The main handle's link_up_cond, on which the parked worker threads wait:
// its time-outs must run on the monotonic clock, or setting the wall clock
// back would stretch a parked thread's short wait by as much.
//
// The wall clock cannot be set back in a test. Instead a deadline read on
// CLOCK_MONOTONIC is handed to the condition: on the monotonic clock it lies
// ahead and the wait lasts until then; on the wall clock it lies decades in
// the past and the wait ends at once.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "zarvo/handle.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr long long kWaitMs = 300;

long long ms_since(steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
}

timespec monotonic_in(unsigned ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

class HandleLinkUpWait : public testing::Test {
protected:
    void SetUp() override {
        h_ = zarvo_get_zarvo_handle_addr();
        h_->link_broken = 1;
    }
    zarvo_handle *h_ = nullptr;
};

TEST_F(HandleLinkUpWait, ConditionTimesOutOnTheMonotonicClock) {
    EXPECT_EQ(zarvo_link_up_clock(h_), CLOCK_MONOTONIC);
    const auto start = steady::now();
    const timespec until = monotonic_in(static_cast<unsigned>(kWaitMs));
    pthread_mutex_lock(&h_->lock);
    while (pthread_cond_timedwait(&h_->link_up_cond, &h_->lock, &until) != ETIMEDOUT) {
    }
    pthread_mutex_unlock(&h_->lock);
    EXPECT_GE(ms_since(start), kWaitMs);
}

// The wait's deadline is read on the condition's clock: read on another,
// the wait would end at once or last for decades.
TEST_F(HandleLinkUpWait, WaitLastsItsTimeOut) {
    const auto start = steady::now();
    pthread_mutex_lock(&h_->lock);
    zarvo_wait_link_up(h_, static_cast<unsigned>(kWaitMs));
    pthread_mutex_unlock(&h_->lock);
    EXPECT_GE(ms_since(start), kWaitMs);
}

// A session start, as the supervisor makes it, ends a long wait early.
TEST_F(HandleLinkUpWait, SessionStartEndsTheWait) {
    const auto start = steady::now();
    std::thread parked([this] {
        pthread_mutex_lock(&h_->lock);
        while (h_->link_broken == 1) zarvo_wait_link_up(h_, 60000);
        pthread_mutex_unlock(&h_->lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most likely waiting by now
    pthread_mutex_lock(&h_->lock);
    h_->link_broken = 0;
    pthread_cond_broadcast(&h_->link_up_cond);
    pthread_mutex_unlock(&h_->lock);
    parked.join();
    EXPECT_LT(ms_since(start), 30000);
}

}  // namespace
