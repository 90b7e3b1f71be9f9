/*
 * Checks that the getter returns the last value set and that only 1 is logged as on. The start
 * value is tested first because the other test leaves 1 stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "zarvo/live_status.h"

namespace {

TEST(LiveStatus, StartsAtZero) { EXPECT_EQ(zarvo_get_live_status(), 0); }

TEST(LiveStatus, StoresValueAndLogsOnOrOff) {
    struct Case {
        int value;
        const char *line;
    };
    const Case cases[] = {
        {1, "live on ["},
        {0, "live off ["},
        {4, "live off ["},
        {-1, "live off ["},
        {1, "live on ["},
    };
    for (const Case &c : cases) {
        // Starts at a value other than the expected 0.
        int ret = -5;
        std::string out = zarvo_test::capture_stdout([&] { ret = zarvo_set_live_status(c.value); });
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(zarvo_get_live_status(), c.value);
        EXPECT_EQ(zarvo_test::count_of(out, c.line), 1u) << "value " << c.value << ": " << out;
        EXPECT_EQ(zarvo_test::count_of(out, "\n"), 1u) << out;
    }
}

}  // namespace
