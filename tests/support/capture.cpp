/*
 * Brackets the body with flushes and GoogleTest's capture, so earlier buffered text stays out.
 */
#include "capture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace zarvo_test {

std::string capture_stdout(const std::function<void()> &body) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

size_t count_of(const std::string &haystack, const std::string &needle) {
    size_t n = 0;
    // Stepping by one counts overlapping hits: "aa" occurs twice in "aaa".
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
    return n;
}

}  // namespace zarvo_test
