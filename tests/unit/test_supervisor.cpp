// zarvo_start's argument bounds: a start asked for more than the named limits
// allocates nothing and starts no thread.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo_lifecycle.h"

namespace {

TEST(Start, ArgumentsOutsideTheLimitsAreRefused) {
    struct Case {
        unsigned buf_len;
        unsigned frame_cnt;
    };
    const Case cases[] = {
        {0, 100},
        {ZARVO_START_MAX_BUF_LEN + 1, 100},
        {1024 * 1024, ZARVO_START_MAX_FRAME_CNT + 1},
        {1024 * 1024, 1000000000u},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(-1, zarvo_start(c.buf_len, c.frame_cnt)); });
        EXPECT_NE(log.find("out of range [zarvo_start]["), std::string::npos) << c.buf_len << " " << c.frame_cnt << log;
        StreamBufStat stat;
        EXPECT_EQ(-1, zarvo_get_stream_buf_stat(ZARVO_STREAM_BUF_LIVE, &stat)) << "no stream buffer was allocated";
    }
}

}  // namespace
