// Sends standard output (the library's log) to /dev/null while an instance
// lives, so that a benchmark's own lines stay readable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class QuietLog {
public:
    QuietLog() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
    ~QuietLog() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    QuietLog(const QuietLog &) = delete;
    QuietLog &operator=(const QuietLog &) = delete;

private:
    int saved_ = -1;
};
