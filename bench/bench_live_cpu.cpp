// CPU the live path adds to the link's own cost, for the whole host: a host
// thread feeds the frames of a clip through zarvo_send_live_data, the
// library's own sender thread takes them from the stream buffer and writes
// them on a loopback link (TLS or plain TCP). The baseline is a plain client
// in the same kind of process writing as many bytes in 1500-byte pieces
// (mbedTLS with the same cipher suite, or send()), taken in turn from the
// clip's bytes in memory (the frames a camera sends are in memory too, not
// in the cache). The sink is a
// child process (this program with --sink), so the process's CPU time
// (getrusage) is the sending side's alone.
//
// The host thread stands in for a camera's encoder: when it is a full lead
// ahead of the sender it waits for the buffer to drain to half of it (a
// camera waits for its encoder), which costs the camera whatever library it
// links. That waiting is taken out of the library's figure: the library is
// charged the whole process less the host thread's CPU while it waits. The
// host waits in bursts, not before every frame: a host that woke thousands
// of times a second would preempt the sender and cool its own caches, which
// a camera, waking once per frame, does not.
//
// A second baseline is the same client taking its bytes through a ring: it
// copies each frame in first, the one copy the library's design requires
// (a buffer that drops rather than blocks owns its bytes once the host's
// call returns), so what the library adds beyond that copy shows too.
//
// Rounds alternate library and baselines; the figure is the median of the
// rounds' ratios, with its 95 % interval:
//   live cpu tls: library X CPU s/GB, plain mbedTLS client Y (medians); per round R x (interval) ...
//   live cpu tcp: ...
//
//   bench_live_cpu [--clip FILE.h264] [--mbytes N] [--rounds N] [--only tls|tcp]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "runtime/thread.h"
#include "zarvo/dispatch.h"
#include "zarvo/fifo.h"
#include "zarvo/handle.h"
#include "zarvo/live_status.h"
#include "zarvo/media/media_pump.h"
#include "zarvo/media/rtp.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/sender.h"
#include "zarvo_settings.h"
#include "zarvo_stream.h"

namespace {

using bench::Certs;
using bench::Frame;
using Clock = std::chrono::steady_clock;
constexpr int kRingLen = 4 * 1024 * 1024;
constexpr int kFrameCnt = 100;
// The host feeds ahead of the sender by at most this many bytes (a camera
// feeds at its frame rate; a full buffer would only drop frames), and then
// waits until the buffer holds half of that.
constexpr int kAheadBytes = kRingLen / 2;
constexpr int kResumeBytes = kAheadBytes / 2;
constexpr useconds_t kWaitStepUs = 500;
constexpr size_t kPiece = 1500;

std::string gs_self;

// ---- the sink process -------------------------------------------------------

// Prints its port, accepts one connection, reads to the end and prints
// "bytes seconds" (first to last byte).
int sink_main(bool tls, const char *cert, const char *key) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(lfd, 1) != 0) return 1;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len);
    std::printf("%u\n", ntohs(sa.sin_port));
    std::fflush(stdout);
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return 1;
    uint64_t bytes = 0;
    Clock::time_point first, last;
    static unsigned char buf[65536];
    auto count = [&](int n) {
        const auto now = Clock::now();
        if (bytes == 0) first = now;
        last = now;
        bytes += static_cast<uint64_t>(n);
    };
    if (!tls) {
        for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) count(static_cast<int>(n));
    } else {
        bench::TlsEnd tls_end(fd, cert, key);
        while (tls_end.ok) {
            const int n = mbedtls_ssl_read(tls_end.ssl(), buf, sizeof(buf));
            if (n <= 0) break;
            count(n);
        }
    }
    std::printf("%llu %.6f\n", static_cast<unsigned long long>(bytes),
                std::chrono::duration<double>(last - first).count());
    return 0;
}

class SinkProcess {
public:
    SinkProcess(bool tls, const Certs &certs) {
        const std::string cmd = "'" + gs_self + "' --sink " + (tls ? "tls" : "tcp") + " '" + certs.cert + "' '" +
                                certs.key + "'";
        pipe_ = popen(cmd.c_str(), "r");
        unsigned p = 0;
        if (pipe_ != nullptr && std::fscanf(pipe_, "%u", &p) == 1) port = static_cast<unsigned short>(p);
    }
    // Bytes received and seconds from the first to the last, after the
    // sender closed.
    bool finish(uint64_t *bytes, double *seconds) {
        unsigned long long b = 0;
        bool ok = pipe_ != nullptr && std::fscanf(pipe_, "%llu %lf", &b, seconds) == 2;
        if (pipe_ != nullptr) pclose(pipe_);
        pipe_ = nullptr;
        *bytes = b;
        return ok;
    }
    ~SinkProcess() {
        if (pipe_ != nullptr) pclose(pipe_);
    }
    unsigned short port = 0;

private:
    FILE *pipe_ = nullptr;
};

double seconds_of(const rusage &ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return seconds_of(ru);
}

// CPU time of the calling thread.
double thread_clock_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ---- the runs ------------------------------------------------------------------

struct Result {
    bool ok = false;
    uint64_t bytes = 0;
    double wall = 0;  // at the sink
    double cpu = 0;   // of this process while sending (the host's waiting taken out)
    double host_wait = 0;  // the host thread's CPU outside the feed calls
    double feed = 0;       // ... inside them (the copy into the stream buffer)
    std::string suite;
    double per_gb(double seconds) const { return seconds / (static_cast<double>(bytes) / 1e9); }
    double cpu_per_gb() const { return per_gb(cpu); }
    double mbps() const { return static_cast<double>(bytes) / wall / 1e6; }
};

zarvo_thread_arg gs_sender_arg;

void start_sender_once() {
    static bool started = false;
    if (started) return;
    started = true;
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    zarvo_register_media_pump();
    zarvo_init_handle(h);
    gs_sender_arg.run = 1;
    gs_sender_arg.handle = h;
    gs_sender_arg.send = &h->send;
    ipc_thread_start(nullptr, "zarvo_send_buf_proc", IPC_THREAD_STACK_SMALL * 2, IPC_THREAD_DETACHED,
                     zarvo_send_buf_proc, &gs_sender_arg);
}

void wait_drained() {
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    while (zarvo_get_chaced_frames_len(ZARVO_STREAM_BUF_LIVE) > 0 || zarvo_fifo_len(h->send.fifo) > 0) {
        usleep(kWaitStepUs);
    }
}

// The host thread feeds, the library's sender sends.
Result library_run(bool tls, const Certs &certs, const std::vector<Frame> &frames, int rounds) {
    Result r;
    start_sender_once();
    SinkProcess sink(tls, certs);
    if (sink.port == 0) return r;
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    openapi_para para;
    std::memset(&para, 0, sizeof(para));
    std::snprintf(para.server_addr, sizeof(para.server_addr), "127.0.0.1");
    para.server_port = sink.port;
    para.platform_type = tls ? 1 : 0;
    if (zarvo_create_connection(h, &para) != 0) return r;
    if (tls) r.suite = mbedtls_ssl_get_ciphersuite(&h->ssl);
    h->dispose_parked = 1;
    zarvo_set_live_status(1);  // the last run's session end switched it off
    const double cpu0 = cpu_seconds();
    const double host0 = thread_clock_seconds();
    double waiting = 0;
    pthread_mutex_lock(&h->lock);
    h->link_broken = 0;
    zarvo_send_area_open(&h->send);
    pthread_cond_broadcast(&h->link_up_cond);
    pthread_mutex_unlock(&h->lock);
    for (int k = 0; k < rounds; ++k) {
        for (const Frame &f : frames) {
            if (zarvo_get_chaced_frames_len(ZARVO_STREAM_BUF_LIVE) >= kAheadBytes) {
                const double t0 = thread_clock_seconds();
                while (zarvo_get_chaced_frames_len(ZARVO_STREAM_BUF_LIVE) > kResumeBytes) usleep(kWaitStepUs);
                waiting += thread_clock_seconds() - t0;
            }
            zarvo_send_live_data(0, &f.video);
        }
    }
    const double t0 = thread_clock_seconds();
    wait_drained();
    waiting += thread_clock_seconds() - t0;
    const double host = thread_clock_seconds() - host0;
    zarvo_session_break(h);
    zarvo_shut_down_ssl(h);
    r.host_wait = waiting;
    r.feed = std::max(0.0, host - waiting);
    r.cpu = cpu_seconds() - cpu0 - r.host_wait;
    r.ok = sink.finish(&r.bytes, &r.wall) && r.bytes > 0 && r.wall > 0;
    return r;
}

// The clip's bytes one after another: what the baselines write.
std::vector<unsigned char> clip_bytes(const std::vector<Frame> &frames) {
    std::vector<unsigned char> out;
    for (const Frame &f : frames) out.insert(out.end(), f.video.data, f.video.data + f.video.data_len);
    return out;
}

// The client's bytes taken through a ring instead: each frame of the clip is
// first copied in at the ring's head (as the host's call copies it into the
// stream buffer), and the pieces are written from there, in one thread. What
// the library adds beyond the one copy its design requires shows against it.
template <typename Write>
int write_pieces_after_copy(uint64_t bytes, const std::vector<Frame> &frames, Write write) {
    static std::vector<unsigned char> ring(kRingLen);
    size_t head = 0, tail = 0;
    uint64_t left = bytes;
    // Writes the whole pieces between tail and head, and with all the short
    // rest as well.
    auto write_ready = [&](bool all) {
        while (left > 0 && (head - tail >= kPiece || (all && head > tail))) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(std::min(head - tail, kPiece), left));
            const int ret = write(ring.data() + tail, n);
            if (ret != 0) return ret;
            tail += n;
            left -= n;
        }
        return 0;
    };
    for (size_t i = 0; left > 0; i = (i + 1) % frames.size()) {
        const VideoFrame &v = frames[i].video;
        if (head + v.data_len > ring.size()) {
            const int ret = write_ready(true);
            if (ret != 0) return ret;
            head = tail = 0;
        }
        std::memcpy(ring.data() + head, v.data, v.data_len);
        head += v.data_len;
        const int ret = write_ready(false);
        if (ret != 0) return ret;
    }
    return 0;
}

// The baselines' bytes: the clip's in turn, or through the ring.
struct Source {
    const std::vector<unsigned char> &clip;
    const std::vector<Frame> &frames;
    bool copy;
    template <typename Write>
    int write(uint64_t bytes, Write w) const {
        return copy ? write_pieces_after_copy(bytes, frames, w) : bench::write_pieces_from(bytes, kPiece, clip, w);
    }
};

Result plain_tcp_run(uint64_t bytes, const Certs &certs, const Source &src) {
    Result r;
    SinkProcess sink(false, certs);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(sink.port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) return r;
    const double cpu0 = cpu_seconds();
    const int ret = src.write(bytes, [fd](const unsigned char *p, size_t n) {
        return send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n) ? 0 : -1;
    });
    if (ret != 0) return r;
    close(fd);
    r.cpu = cpu_seconds() - cpu0;
    r.ok = sink.finish(&r.bytes, &r.wall) && r.bytes > 0 && r.wall > 0;
    return r;
}

Result plain_tls_run(uint64_t bytes, const Certs &certs, const std::string &suite, const Source &src) {
    Result r;
    SinkProcess sink(true, certs);
    mbedtls_net_context net;
    mbedtls_net_init(&net);
    const std::string port = std::to_string(sink.port);
    if (mbedtls_net_connect(&net, "127.0.0.1", port.c_str(), MBEDTLS_NET_PROTO_TCP) != 0) return r;
    bench::TlsEnd tls_end(net.fd, certs.ca, mbedtls_ssl_get_ciphersuite_id(suite.c_str()));
    if (!tls_end.ok) return r;
    const double cpu0 = cpu_seconds();
    mbedtls_ssl_context *ssl = tls_end.ssl();
    const int ret = src.write(bytes, [ssl](const unsigned char *p, size_t n) { return bench::tls_write_all(ssl, p, n); });
    tls_end.close_link();
    r.cpu = cpu_seconds() - cpu0;
    r.ok = ret == 0 && sink.finish(&r.bytes, &r.wall) && r.bytes > 0 && r.wall > 0;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The median of per-round ratios and a distribution-free 95 % interval for
// it: the order statistics n/2 - 0.98 sqrt(n) and 1 + n/2 + 0.98 sqrt(n),
// counted from 1 (the binomial's normal bound). A round's library run and
// baseline run a second apart, so their ratio cancels the slower changes in
// what else a shared machine runs; the faster noise (often 10 % from one
// run to the next) is why the figure is a median over many rounds.
struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread spread_of(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double half = 0.98 * std::sqrt(static_cast<double>(n));
    const auto rank = [&](double r) {
        return static_cast<size_t>(std::clamp(r, 0.0, static_cast<double>(n - 1)));
    };
    s.median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v[rank(std::floor(static_cast<double>(n) / 2 - half) - 1)];
    s.high = v[rank(std::ceil(1 + static_cast<double>(n) / 2 + half) - 1)];
    return s;
}

// Rounds of library and baseline, alternating; prints each round and the
// figures. true when every run succeeded.
bool compare(bool tls, const Certs &certs, const std::vector<Frame> &frames, int rounds_per_run, int rounds,
             double goal) {
    const std::vector<unsigned char> clip = clip_bytes(frames);
    std::vector<double> lib_cpu, base_cpu, ratio, copy_ratio, lib_tp, base_tp, lib_feed;
    auto baseline = [&](const Result &lib, bool copy) {
        const Source src{clip, frames, copy};
        return tls ? plain_tls_run(lib.bytes, certs, lib.suite, src) : plain_tcp_run(lib.bytes, certs, src);
    };
    for (int k = 0; k < rounds; ++k) {
        const Result lib = library_run(tls, certs, frames, rounds_per_run);
        if (!lib.ok) {
            std::fprintf(stderr, "library run failed\n");
            return false;
        }
        const Result base = baseline(lib, false);
        const Result with_copy = baseline(lib, true);
        if (!base.ok || !with_copy.ok) {
            std::fprintf(stderr, "baseline run failed\n");
            return false;
        }
        lib_cpu.push_back(lib.cpu_per_gb());
        base_cpu.push_back(base.cpu_per_gb());
        ratio.push_back(lib.cpu_per_gb() / base.cpu_per_gb());
        copy_ratio.push_back(lib.cpu_per_gb() / with_copy.cpu_per_gb());
        lib_tp.push_back(lib.mbps());
        base_tp.push_back(base.mbps());
        lib_feed.push_back(lib.per_gb(lib.feed) / base.cpu_per_gb());
        std::printf("%s round %d: library %.2f CPU s/GB %.0f MB/s (feeding %.2f of it; host waiting %.2f left out), "
                    "baseline %.2f CPU s/GB %.0f MB/s, with the copy %.2f (%.0f MB): %.3f x\n",
                    tls ? "tls" : "tcp", k + 1, lib.cpu_per_gb(), lib.mbps(), lib.per_gb(lib.feed),
                    lib.per_gb(lib.host_wait), base.cpu_per_gb(), base.mbps(), with_copy.cpu_per_gb(),
                    static_cast<double>(lib.bytes) / 1e6, ratio.back());
    }
    const Spread r = spread_of(ratio), c = spread_of(copy_ratio);
    const double fc = median(lib_feed);
    std::printf("live cpu %s: library %.2f CPU s/GB, plain %s client %.2f (medians); per round %.3f x "
                "(95 %% interval %.3f-%.3f, %d rounds; goal <= %.2f); throughput %.0f MB/s vs %.0f; feeding "
                "(the copy into the stream buffer) %.3f x the client; the client copying each frame into a ring "
                "first: library %.3f x that (%.3f-%.3f)\n",
                tls ? "tls" : "tcp", median(lib_cpu), tls ? "mbedTLS" : "TCP", median(base_cpu), r.median, r.low,
                r.high, rounds, goal, median(lib_tp), median(base_tp), fc, c.median, c.low, c.high);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "--sink") == 0) return sink_main(std::strcmp(argv[2], "tls") == 0, argv[3], argv[4]);
    gs_self = std::filesystem::canonical("/proc/self/exe").string();
    const char *clip = nullptr;
    const char *only = nullptr;
    double mbytes = 200;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clip") == 0) clip = argv[i + 1];
        if (std::strcmp(argv[i], "--mbytes") == 0) mbytes = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    }
    Certs certs;
    if (!certs.usable()) return 2;
    const std::vector<Frame> frames = clip != nullptr ? bench::read_clip(clip) : bench::synthetic_frames();
    const int per_run = bench::rounds_for(frames, mbytes);
    if (per_run == 0) return 2;

    zarvo_set_trusted_ca_file(certs.ca.c_str());
    zarvo_stream_buf_module_init(kRingLen, kFrameCnt);
    zarvo_set_live_status(1);
    bool ok = true;
    if (only == nullptr || std::strcmp(only, "tls") == 0) ok = compare(true, certs, frames, per_run, rounds, 1.05) && ok;
    if (only == nullptr || std::strcmp(only, "tcp") == 0) ok = compare(false, certs, frames, per_run, rounds, 1.2) && ok;
    return ok ? 0 : 1;
}
