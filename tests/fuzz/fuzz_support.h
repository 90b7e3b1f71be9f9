// Shared pieces of the fuzz targets: a byte reader over the fuzzer's input,
// a check that stops the run with a message, quiet library logs, and the
// escaping of generated H.264/H.265 units.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

// Stops the run (libFuzzer saves the input) when cond is false.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

namespace zarvo_fuzz {

// The library logs to standard output; a run prints only libFuzzer's own
// lines unless ZARVO_FUZZ_LOG is set (when reproducing a finding).
inline void quiet_logs() {
    if (std::getenv("ZARVO_FUZZ_LOG") != nullptr) return;
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

// Appends raw to out with emulation-prevention bytes inserted: no 00 00 0x
// (x <= 3) stays inside the unit, so no start code either.
inline void put_escaped(std::vector<uint8_t> &out, const std::vector<uint8_t> &raw) {
    out.reserve(out.size() + raw.size() + raw.size() / 64);
    int zeros = 0;
    for (uint8_t c : raw) {
        if (zeros == 2 && c <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
}

// Takes values off the front of the input; reads past the end give zeros.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    size_t left() const { return n_; }
    uint8_t u8() { return n_ > 0 ? (--n_, *p_++) : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    uint64_t u64() { return static_cast<uint64_t>(u32()) | static_cast<uint64_t>(u32()) << 32; }
    bool flag() { return (u8() & 1) != 0; }
    // Up to max bytes.
    std::string bytes(size_t max) {
        size_t k = max < n_ ? max : n_;
        std::string out(reinterpret_cast<const char *>(p_), k);
        p_ += k;
        n_ -= k;
        return out;
    }
    std::string rest() { return bytes(n_); }

private:
    const uint8_t *p_;
    size_t n_;
};

}  // namespace zarvo_fuzz
