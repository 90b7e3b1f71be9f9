// The command line the clip benchmarks share: --clip FILE, --once (the
// measured work once, for callgrind), --once-memcpy (its memcpy baseline
// once); everything else is left for Google Benchmark.
#ifndef ZARVO_BENCH_CLIP_ARGS_H
#define ZARVO_BENCH_CLIP_ARGS_H

#include <cstring>
#include <vector>

namespace bench {

struct ClipArgs {
    const char *clip = nullptr;
    bool once = false;
    bool once_memcpy = false;
    std::vector<char *> rest;  // argv[0] and the arguments not taken here
};

inline ClipArgs parse_clip_args(int argc, char **argv) {
    ClipArgs a;
    a.rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--clip") == 0 && i + 1 < argc) {
            a.clip = argv[++i];
        } else if (std::strcmp(argv[i], "--once") == 0) {
            a.once = true;
        } else if (std::strcmp(argv[i], "--once-memcpy") == 0) {
            a.once_memcpy = true;
        } else {
            a.rest.push_back(argv[i]);
        }
    }
    return a;
}

}  // namespace bench

#endif
