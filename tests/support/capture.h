// Runs a piece of code with standard output captured, so tests can check the
// exact log lines it printed.
#pragma once

#include <functional>
#include <string>

namespace zarvo_test {

std::string capture_stdout(const std::function<void()> &body);

// Number of times needle occurs in haystack.
size_t count_of(const std::string &haystack, const std::string &needle);

}  // namespace zarvo_test
