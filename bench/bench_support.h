// Pieces the media benchmarks share: throw-away certificates made with the
// openssl command line, the frames of an Annex-B clip (or synthetic ones),
// and one end of a TLS connection over a connected descriptor.
#ifndef ZARVO_BENCH_SUPPORT_H
#define ZARVO_BENCH_SUPPORT_H

#include <stdlib.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zarvo/media/rtp.h"
#include "zarvo_media.h"

namespace bench {

// A CA and a server certificate for 127.0.0.1 in a temporary directory,
// removed with the object.
struct Certs {
    std::string dir, ca, cert, key;
    bool ok = false;
    Certs() {
        char tmpl[] = "/tmp/zarvo-bench-certs-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        ca = dir + "/ca.pem";
        cert = dir + "/gw.pem";
        key = dir + "/gw.key";
        std::ofstream(dir + "/gw.ext") << "subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                       << "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
        const std::string k = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 ";
        ok = run("req -x509" + k + "-days 2 -subj /CN=zarvo-bench-ca -keyout ca.key -out ca.pem") &&
             run("req" + k + "-subj /CN=127.0.0.1 -keyout gw.key -out gw.csr") &&
             run("x509 -req -in gw.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 -extfile gw.ext "
                 "-out gw.pem");
    }
    ~Certs() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    Certs(const Certs &) = delete;
    Certs &operator=(const Certs &) = delete;
    // ok, or false after a line on stderr.
    bool usable() const {
        if (!ok) std::fprintf(stderr, "cannot make certificates with openssl\n");
        return ok;
    }
    bool run(const std::string &args) const {
        return std::system(("cd '" + dir + "' && openssl " + args + " >/dev/null 2>&1").c_str()) == 0;
    }
};

struct Frame {
    std::vector<uint8_t> bytes;
    VideoFrame video{};
};

inline Frame h264_frame(std::vector<uint8_t> bytes, uint32_t frame_type, uint64_t pts) {
    Frame f;
    f.bytes = std::move(bytes);
    f.video.pts = pts;
    f.video.payload_type = ZARVO_PAYLOAD_H264;
    f.video.frame_type = frame_type;
    f.video.slice_num = 1;
    f.video.slices[0] = {0, 0, static_cast<uint32_t>(f.bytes.size())};
    f.video.data_len = static_cast<uint32_t>(f.bytes.size());
    return f;
}

// Annex-B clip to frames of one NAL unit each (the RTP path sends every NAL
// unit alike; grouping into access units does not change its cost).
inline std::vector<Frame> read_clip(const char *path) {
    std::vector<uint8_t> s;
    if (FILE *f = std::fopen(path, "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) s.insert(s.end(), buf, buf + n);
        std::fclose(f);
    }
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
    }
    std::vector<Frame> frames;
    uint64_t pts = 1700000000000000ULL;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        std::vector<uint8_t> unit(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
        const unsigned type = unit.size() > 3 ? (unit[3] & 0x1F) : 0;
        frames.push_back(h264_frame(std::move(unit), type == 5 || type == 7 ? type : 1, pts));
        if (type == 1 || type == 5) pts += 40000;
    }
    for (Frame &f : frames) f.video.data = f.bytes.data();
    return frames;
}

// An IDR frame of 120 KB every 25 frames, 25 KB otherwise.
inline std::vector<Frame> synthetic_frames() {
    std::vector<Frame> frames;
    uint64_t pts = 1700000000000000ULL;
    for (int i = 0; i < 250; ++i, pts += 40000) {
        const bool idr = i % 25 == 0;
        std::vector<uint8_t> bytes(idr ? 120000 : 25000);
        for (size_t k = 5; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 7 + 1);
        bytes[3] = 1;
        bytes[4] = idr ? 0x65 : 0x41;
        frames.push_back(h264_frame(std::move(bytes), idr ? 5 : 1, pts));
    }
    for (Frame &f : frames) f.video.data = f.bytes.data();
    return frames;
}

// The clip's frames (synthetic ones without a clip) repeated often enough
// for at least mbytes megabytes: the repeat count, or 0 (with a line on
// stderr) when there are no frames.
inline int rounds_for(const std::vector<Frame> &frames, double mbytes) {
    uint64_t bytes = 0;
    for (const Frame &f : frames) bytes += f.bytes.size();
    if (bytes == 0) {
        std::fprintf(stderr, "no frames\n");
        return 0;
    }
    return static_cast<int>(mbytes * 1e6 / static_cast<double>(bytes)) + 1;
}

// One end of a TLS connection on a connected descriptor (owned from then
// on). ok after a successful handshake.
class TlsEnd {
public:
    // Server with the certificate and key files.
    TlsEnd(int fd, const std::string &cert, const std::string &key) {
        init(fd);
        int ret = mbedtls_x509_crt_parse_file(&crt_, cert.c_str());
        if (ret == 0) ret = mbedtls_pk_parse_keyfile(&pk_, key.c_str(), nullptr);
        if (ret == 0) ret = defaults(MBEDTLS_SSL_IS_SERVER);
        if (ret == 0) ret = mbedtls_ssl_conf_own_cert(&conf_, &crt_, &pk_);
        ok = ret == 0 && handshake() == 0;
    }
    // Client trusting the CA file, offering one cipher suite (0: the default
    // list).
    TlsEnd(int fd, const std::string &ca, int suite) {
        init(fd);
        suites_[0] = suite;
        int ret = mbedtls_x509_crt_parse_file(&crt_, ca.c_str());
        if (ret == 0) ret = defaults(MBEDTLS_SSL_IS_CLIENT);
        if (ret == 0) {
            mbedtls_ssl_conf_authmode(&conf_, MBEDTLS_SSL_VERIFY_REQUIRED);
            mbedtls_ssl_conf_ca_chain(&conf_, &crt_, nullptr);
            if (suite != 0) mbedtls_ssl_conf_ciphersuites(&conf_, suites_);
            ret = mbedtls_ssl_set_hostname(&ssl_, "127.0.0.1");
        }
        ok = ret == 0 && handshake() == 0;
    }
    ~TlsEnd() {
        mbedtls_net_free(&net_);
        mbedtls_ssl_free(&ssl_);
        mbedtls_ssl_config_free(&conf_);
        mbedtls_x509_crt_free(&crt_);
        mbedtls_pk_free(&pk_);
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
    }
    TlsEnd(const TlsEnd &) = delete;
    TlsEnd &operator=(const TlsEnd &) = delete;

    mbedtls_ssl_context *ssl() { return &ssl_; }
    // Closes the descriptor without a close notification.
    void close_link() { mbedtls_net_free(&net_); }
    bool ok = false;

private:
    void init(int fd) {
        mbedtls_net_init(&net_);
        net_.fd = fd;
        mbedtls_ssl_init(&ssl_);
        mbedtls_ssl_config_init(&conf_);
        mbedtls_x509_crt_init(&crt_);
        mbedtls_pk_init(&pk_);
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&drbg_);
    }
    int defaults(int endpoint) {
        int ret = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0);
        if (ret == 0)
            ret = mbedtls_ssl_config_defaults(&conf_, endpoint, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
        if (ret == 0) mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
        return ret;
    }
    int handshake() {
        int ret = mbedtls_ssl_setup(&ssl_, &conf_);
        if (ret != 0) return ret;
        mbedtls_ssl_set_bio(&ssl_, &net_, mbedtls_net_send, mbedtls_net_recv, nullptr);
        return mbedtls_ssl_handshake(&ssl_);
    }

    mbedtls_net_context net_;
    mbedtls_ssl_context ssl_;
    mbedtls_ssl_config conf_;
    mbedtls_x509_crt crt_;
    mbedtls_pk_context pk_;
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    int suites_[2] = {0, 0};
};

// Writes bytes in pieces of piece_len (the last may be shorter), the pieces
// taken in turn from src, from its start again at its end. write(p, n)
// writes all n bytes and gives 0, or non-zero to stop. 0 when all went.
template <typename Write>
int write_pieces_from(uint64_t bytes, size_t piece_len, const std::vector<unsigned char> &src, Write write) {
    size_t at = 0;
    for (uint64_t left = bytes; left > 0;) {
        size_t n = left < piece_len ? static_cast<size_t>(left) : piece_len;
        if (n > src.size() - at) n = src.size() - at;
        const int ret = write(src.data() + at, n);
        if (ret != 0) return ret;
        left -= n;
        at = at + n == src.size() ? 0 : at + n;
    }
    return 0;
}

// Writes all n bytes over TLS (one mbedtls_ssl_write call unless it writes
// fewer). 0, or the mbedTLS error.
inline int tls_write_all(mbedtls_ssl_context *ssl, const unsigned char *p, size_t n) {
    for (size_t done = 0; done < n;) {
        const int w = mbedtls_ssl_write(ssl, p + done, n - done);
        if (w <= 0) return w < 0 ? w : -1;
        done += static_cast<size_t>(w);
    }
    return 0;
}

// The plain client's writes over TLS: one mbedtls_ssl_write call per piece,
// the bytes in memory as a camera's frames are. 0, or the mbedTLS error.
inline int tls_write_pieces_from(mbedtls_ssl_context *ssl, uint64_t bytes, size_t piece_len,
                                 const std::vector<unsigned char> &src) {
    return write_pieces_from(bytes, piece_len, src,
                             [ssl](const unsigned char *p, size_t n) { return tls_write_all(ssl, p, n); });
}

// Writes bytes over TLS in pieces of piece_len, all from one piece.
inline int tls_write_pieces(mbedtls_ssl_context *ssl, uint64_t bytes, size_t piece_len) {
    std::vector<unsigned char> piece(piece_len);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 13);
    return tls_write_pieces_from(ssl, bytes, piece_len, piece);
}

}  // namespace bench

#endif
