/*
 * Reshapes the process's descriptor table from environment settings, then reports the result as an
 * event. The order matters: standard input moves while descriptors are still free, the limit is
 * set next, and filling runs under that limit. If a release path is given and something is held, a
 * detached thread waits for that path and closes the held descriptors.
 */
#include "fd_fill.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "results.h"

namespace zarvo_it {
namespace {

// Filled before the release thread starts and then read by it, so no lock is needed.
std::vector<int> gs_held;
std::string gs_release_path;

void *release_proc(void *) {
    prctl(PR_SET_NAME, "host_fd_release", 0, 0, 0);
    while (access(gs_release_path.c_str(), F_OK) != 0) usleep(50 * 1000);
    int closed = 0;
    for (int fd : gs_held) closed += close(fd) == 0 ? 1 : 0;
    cJSON *o = event("fds_released");
    cJSON_AddNumberToObject(o, "closed", closed);
    emit(o);
    return nullptr;
}

// The descriptor the next open would get, or -1 when none is left.
int next_free() {
    // dup returns the lowest free number, and closing it at once leaves the table as it was.
    const int fd = dup(2);
    if (fd >= 0) close(fd);
    return fd;
}

bool fail(const char *what) {
    std::fprintf(stderr, "fd plan: %s: %s\n", what, std::strerror(errno));
    return false;
}

}  // namespace

bool apply_fd_plan() {
    const char *zero = std::getenv("ZARVO_IT_FD_ZERO");
    const char *limit = std::getenv("ZARVO_IT_FD_LIMIT");
    const char *below = std::getenv("ZARVO_IT_FD_FILL_BELOW");
    const char *release = std::getenv("ZARVO_IT_FD_RELEASE");
    if (zero == nullptr && limit == nullptr && below == nullptr) return true;

    int stdin_fd = 0;
    if (zero != nullptr) {
        // Standard input goes on from a copy: the host's commands still arrive.
        stdin_fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
        FILE *in = stdin_fd < 0 ? nullptr : fdopen(stdin_fd, "r");
        if (in == nullptr) return fail("moving standard input");
        // The new stream has its own buffer, so this must run before anything is read from the old
        // one.
        stdin = in;
        close(0);
        if (std::strcmp(zero, "closed") != 0) {
            const int fd = open(zero, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // open takes the lowest free number, which is 0 after the close above.
            if (fd != 0) return fail("opening the file on descriptor 0");
        }
    }
    if (limit != nullptr) {
        rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return fail("getrlimit");
        rl.rlim_cur = static_cast<rlim_t>(std::atol(limit));
        // The hard limit is raised only when it is too low, which needs privilege; otherwise it
        // stays.
        if (rl.rlim_max < rl.rlim_cur) rl.rlim_max = rl.rlim_cur;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return fail("setrlimit");
    }
    if (below != nullptr) {
        const int bound = std::atoi(below);
        const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0) return fail("opening /dev/null");
        gs_held.push_back(null_fd);
        for (;;) {
            const int fd = fcntl(null_fd, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) break;  // the table is full
            // Duplicates take the lowest free number, so reaching bound proves nothing below is
            // free. With 0 to 2 open and bound 10, descriptors 3 to 9 are held, seven in all, and
            // 10 is closed again.
            if (fd >= bound) {
                close(fd);
                break;
            }
            gs_held.push_back(fd);
        }
        // Everything below bound was already taken, so null_fd is the sole entry and is given
        // back.
        if (null_fd >= bound) {
            close(null_fd);
            gs_held.clear();
        }
    }
    cJSON *o = event("fds");
    cJSON_AddNumberToObject(o, "filled", static_cast<double>(gs_held.size()));
    cJSON_AddNumberToObject(o, "stdin", stdin_fd);
    cJSON_AddNumberToObject(o, "next", next_free());
    emit(o);
    if (release != nullptr && !gs_held.empty()) {
        gs_release_path = release;
        pthread_t t;
        if (!start_thread(&t, release_proc)) return fail("starting the release thread");
        pthread_detach(t);
    }
    return true;
}

}  // namespace zarvo_it
