// End to end over TLS: live video through the library (feeder, stream
// buffer, pump, zarvo_send_data) to a loopback TLS sink, against a plain
// mbedTLS client writing the same number of bytes in 1500-byte pieces with
// the same cipher suite. Both runs are timed at the sink, from its first
// byte to its last, and the best of a few runs of each is compared.
//
// Playback: the same frames pushed over the playback link
// (zarvo_playback_setup, zarvo_playback_push_stream on this thread) to a
// sink that answers the link's login, timed at the sink from the first
// media byte; its throughput as a ratio to the live path's, and the heap
// allocations of the pushing thread per frame.
//
//   bench_tls_media [--clip FILE.h264] [--mbytes N] [--runs N]
//
// Without a clip the frames are synthetic (an IDR frame of 120 KB every 25
// frames, 25 KB otherwise). Certificates are made with the openssl command
// line in a temporary directory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <mbedtls/x509_crt.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "alloc_hook.h"
#include "bench_support.h"
#include "inline_frame.h"
#include "login_answer.h"
#include "zarvo/frame.h"
#include "zarvo/handle.h"
#include "zarvo/live_status.h"
#include "zarvo/media/media_package.h"
#include "zarvo/media/media_pump.h"
#include "zarvo/media/rtp.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo_playback.h"
#include "zarvo_settings.h"
#include "zarvo_stream.h"

namespace {

using bench::Certs;
using bench::Frame;
using Clock = std::chrono::steady_clock;

constexpr int kRingLen = 4 * 1024 * 1024;
constexpr int kFrameCnt = 100;
constexpr size_t kPiece = 1500;

// The TLS sink: accepts one connection and reads until the peer closes.
// With answer_login, the first frame is taken as a login and answered, and
// counting starts after it.
class Sink {
public:
    explicit Sink(const Certs &certs, bool answer_login = false) : certs_(certs), answer_login_(answer_login) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
        listen(fd_, 1);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Sink() {
        join();
        close(fd_);
    }
    unsigned short port() const { return port_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    uint64_t bytes() const { return bytes_; }
    double seconds() const { return std::chrono::duration<double>(last_ - first_).count(); }

private:
    void serve() {
        int fd = accept(fd_, nullptr, nullptr);
        if (fd < 0) return;
        bench::TlsEnd tls_end(fd, certs_.cert, certs_.key);
        static unsigned char buf[16384];
        int ret = tls_end.ok ? 0 : -1;
        if (ret == 0 && answer_login_) ret = answer_login(tls_end.ssl());
        while (ret == 0) {
            const int n = mbedtls_ssl_read(tls_end.ssl(), buf, sizeof(buf));
            if (n <= 0) break;
            const auto now = Clock::now();
            if (bytes_ == 0) first_ = now;
            last_ = now;
            bytes_ += static_cast<uint64_t>(n);
        }
    }

    // Reads one frame and answers it with an accepted login. 0 or an error.
    static int answer_login(mbedtls_ssl_context *ssl) {
        unsigned char hdr[ZARVO_FRAME_HEADER_LEN];
        size_t got = 0;
        uint32_t len = 0;
        while (got < sizeof(hdr)) {
            const int n = mbedtls_ssl_read(ssl, hdr + got, sizeof(hdr) - got);
            if (n <= 0) return -1;
            got += static_cast<size_t>(n);
        }
        zarvo_frame_get_len(hdr, &len);
        std::vector<unsigned char> body(len);
        for (got = 0; got < len;) {
            const int n = mbedtls_ssl_read(ssl, body.data() + got, len - got);
            if (n <= 0) return -1;
            got += static_cast<size_t>(n);
        }
        const std::vector<uint8_t> answer = zarvo_test::accepted_login_frame(30);
        if (answer.empty()) return -1;
        return mbedtls_ssl_write(ssl, answer.data(), answer.size()) == static_cast<int>(answer.size()) ? 0 : -1;
    }

    const Certs &certs_;
    const bool answer_login_;
    int fd_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    uint64_t bytes_ = 0;
    Clock::time_point first_, last_;
};

struct Result {
    uint64_t bytes = 0;
    double seconds = 0;
    std::string suite;
    bool ok = false;
};

// Streams the frames `rounds` times through the library to a fresh sink.
Result library_run(const Certs &certs, const std::vector<Frame> &frames, int rounds) {
    Result r;
    Sink sink(certs);
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    h->net.fd = -1;
    h->dispose_parked = 1;
    h->sender_parked = 1;
    openapi_para para;
    std::memset(&para, 0, sizeof(para));
    std::snprintf(para.server_addr, sizeof(para.server_addr), "127.0.0.1");
    para.server_port = sink.port();
    para.platform_type = 1;
    if (zarvo_create_connection(h, &para) != 0) return r;
    r.suite = mbedtls_ssl_get_ciphersuite(&h->ssl);
    bool failed = false;
    for (int k = 0; k < rounds && !failed; ++k) {
        for (const Frame &f : frames) {
            zarvo_send_live_data(0, &f.video);
            if (zarvo_send_stream() != 0) {
                failed = true;
                break;
            }
        }
    }
    zarvo_shut_down_ssl(h);
    sink.join();
    r.bytes = sink.bytes();
    r.seconds = sink.seconds();
    r.ok = !failed;
    return r;
}

// Frames as the playback link takes them: the fixed part, then the data.
std::vector<std::vector<uint8_t>> inline_frames(const std::vector<Frame> &frames) {
    std::vector<std::vector<uint8_t>> out;
    for (const Frame &f : frames) out.push_back(zarvo_test::inline_record(f.video, f.bytes.data(), f.bytes.size()));
    return out;
}

struct PlaybackResult {
    Result result;
    long frames = 0;
    long allocs = 0;
};

// Pushes the frames `rounds` times over the playback link to a fresh sink.
PlaybackResult playback_run(const Certs &certs, std::vector<std::vector<uint8_t>> &records, int rounds) {
    PlaybackResult pr;
    Sink sink(certs, true);
    openapi_para *para = zarvo_get_openapi_para_addr();
    std::snprintf(para->server_addr, sizeof(para->server_addr), "127.0.0.1");
    para->server_port = sink.port();
    para->platform_type = 1;
    if (zarvo_playback_setup() != 0) return pr;
    bool failed = false;
    gs_counted_thread = pthread_self();
    gs_allocs = 0;
    gs_counting = true;
    uint32_t time = 0;
    for (int k = 0; k < rounds && !failed; ++k) {
        for (std::vector<uint8_t> &rec : records) {
            if (zarvo_playback_push_stream(reinterpret_cast<VideoFrame *>(rec.data()), time) != 0) {
                failed = true;
                break;
            }
            time += 40;
            ++pr.frames;
        }
    }
    gs_counting = false;
    pr.allocs = gs_allocs.load();
    zarvo_playback_stop();
    sink.join();
    pr.result.bytes = sink.bytes();
    pr.result.seconds = sink.seconds();
    pr.result.ok = !failed;
    return pr;
}

// A plain mbedTLS client: same suite, `bytes` bytes in 1500-byte writes.
Result plain_run(const Certs &certs, uint64_t bytes, const std::string &suite) {
    Result r;
    Sink sink(certs);
    mbedtls_net_context net;
    mbedtls_net_init(&net);
    const std::string port = std::to_string(sink.port());
    if (mbedtls_net_connect(&net, "127.0.0.1", port.c_str(), MBEDTLS_NET_PROTO_TCP) != 0) return r;
    bench::TlsEnd tls_end(net.fd, certs.ca, mbedtls_ssl_get_ciphersuite_id(suite.c_str()));
    int ret = tls_end.ok ? 0 : -1;
    if (ret == 0) r.suite = mbedtls_ssl_get_ciphersuite(tls_end.ssl());
    if (ret == 0) ret = bench::tls_write_pieces(tls_end.ssl(), bytes, kPiece);
    tls_end.close_link();  // closes without a close notification, as the library does
    sink.join();
    r.ok = ret == 0;
    r.bytes = sink.bytes();
    r.seconds = sink.seconds();
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    const char *clip = nullptr;
    double mbytes = 200;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clip") == 0) clip = argv[i + 1];
        if (std::strcmp(argv[i], "--mbytes") == 0) mbytes = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    }
    Certs certs;
    if (!certs.usable()) return 2;
    const std::vector<Frame> frames = clip != nullptr ? bench::read_clip(clip) : bench::synthetic_frames();
    const int rounds = bench::rounds_for(frames, mbytes);
    if (rounds == 0) return 2;

    zarvo_set_trusted_ca_file(certs.ca.c_str());
    zarvo_stream_buf_module_init(kRingLen, kFrameCnt);
    zarvo_set_live_status(1);

    std::vector<std::vector<uint8_t>> records = inline_frames(frames);
    Result best_lib, best_plain, best_playback;
    long playback_frames = 0, playback_allocs = 0;
    for (int k = 0; k < runs; ++k) {
        const Result lib = library_run(certs, frames, rounds);
        if (!lib.ok || lib.seconds <= 0) {
            std::fprintf(stderr, "library run failed\n");
            return 1;
        }
        const Result plain = plain_run(certs, lib.bytes, lib.suite);
        if (!plain.ok || plain.seconds <= 0 || plain.suite != lib.suite) {
            std::fprintf(stderr, "plain run failed (suite %s / %s)\n", plain.suite.c_str(), lib.suite.c_str());
            return 1;
        }
        std::printf("run %d: library %.1f MB/s, plain mbedTLS %.1f MB/s (%s, %.1f MB)\n", k + 1,
                    static_cast<double>(lib.bytes) / lib.seconds / 1e6,
                    static_cast<double>(plain.bytes) / plain.seconds / 1e6, lib.suite.c_str(),
                    static_cast<double>(lib.bytes) / 1e6);
        const PlaybackResult pb = playback_run(certs, records, rounds);
        if (!pb.result.ok || pb.result.seconds <= 0) {
            std::fprintf(stderr, "playback run failed\n");
            return 1;
        }
        std::printf("run %d: playback %.1f MB/s, %ld frames, %ld allocations\n", k + 1,
                    static_cast<double>(pb.result.bytes) / pb.result.seconds / 1e6, pb.frames, pb.allocs);
        playback_frames += pb.frames;
        playback_allocs += pb.allocs;
        if (best_lib.seconds == 0 || lib.seconds < best_lib.seconds) best_lib = lib;
        if (best_plain.seconds == 0 || plain.seconds < best_plain.seconds) best_plain = plain;
        if (best_playback.seconds == 0 || pb.result.seconds < best_playback.seconds) best_playback = pb.result;
    }
    const double ratio = best_plain.seconds / best_lib.seconds * static_cast<double>(best_lib.bytes) /
                         static_cast<double>(best_plain.bytes);
    std::printf("tls media: %.2f of a plain mbedTLS client (goal >= 0.9)\n", ratio);
    const double pb_ratio = (static_cast<double>(best_playback.bytes) / best_playback.seconds) /
                            (static_cast<double>(best_lib.bytes) / best_lib.seconds);
    std::printf("tls playback: %.2f of the live path end to end (goal >= 0.9)\n", pb_ratio);
    const double per_frame = static_cast<double>(playback_allocs) / static_cast<double>(playback_frames);
    std::printf("tls playback: %.3f heap allocations per frame (goal 0)\n", per_frame);
    return ratio >= 0.9 && pb_ratio >= 0.9 && playback_allocs == 0 ? 0 : 1;
}
