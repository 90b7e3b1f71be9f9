/*
 * Exercises the link functions against real loopback sockets, first in plain TCP and then in TLS,
 * judging them by return values, printed log lines, the link record's fields and the bytes that
 * reach the peer. Each connection test starts a listener on a port picked by the kernel, puts that
 * port into an openapi_para, connects a fresh link record and then sends, reads or shuts down.
 * Plain tests play both ends on one thread, while TLS tests run the gateway end on a second thread
 * that must be joined before its results are read. The trust store and expected certificate name
 * are process-wide settings, so they are set before each connect and put back afterwards. An
 * interposed send() records the sizes passed to the kernel on one chosen descriptor.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "zarvo/frame.h"
#include "zarvo/login.h"
#include "zarvo/transport.h"
#include "zarvo_settings.h"

// Every send() of the process passes here, so that a test can see the pieces
// the transport hands to the kernel on the descriptor it watches.
namespace {
// Guards the two variables below, since the TLS server thread passes through send() at the same
// time as the test thread.
std::mutex g_send_mutex;
int g_watched_fd = -1;
std::vector<size_t> g_send_sizes;
}  // namespace

// C linkage gives this definition the plain symbol name, so calls bound by the dynamic linker find
// it ahead of the C library's. The signature has to stay identical to the library's.
extern "C" ssize_t send(int fd, const void *buf, size_t len, int flags) {
    using send_fn = ssize_t (*)(int, const void *, size_t, int);
    // RTLD_NEXT looks the symbol up in the objects after this one; an ordinary lookup could find
    // this very function and recurse without end. The static is initialised once, even when two
    // threads arrive together.
    static const send_fn real_send = reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
    {
        std::lock_guard<std::mutex> lock(g_send_mutex);
        // The length asked for is stored, before the kernel answers, so a short or failed send is
        // recorded in full as well.
        if (fd == g_watched_fd) g_send_sizes.push_back(len);
    }
    // Called with the mutex released, because a send that blocks would otherwise hold up sends on
    // every other thread.
    return real_send(fd, buf, len, flags);
}

namespace {

using Bytes = std::vector<uint8_t>;
using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// Changing the descriptor and clearing the list under one lock keeps sizes of two descriptors from
// mixing. Passing -1 ends the recording, as no real descriptor has that number.
void watch_sends(int fd) {
    std::lock_guard<std::mutex> lock(g_send_mutex);
    g_watched_fd = fd;
    g_send_sizes.clear();
}

// Returns a copy made under the lock, so the caller can compare it while other threads go on
// sending.
std::vector<size_t> watched_sends() {
    std::lock_guard<std::mutex> lock(g_send_mutex);
    return g_send_sizes;
}

// A TCP listener on 127.0.0.1 with a port of the kernel's choice.
class Listener {
public:
    explicit Listener(int backlog = 8, int rcvbuf = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The buffer size must be set before listen(), because accepted sockets inherit it from
        // the listener.
        if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        // sin_port is still zero from the memset, which makes bind() pick a free port;
        // getsockname() then writes the chosen one back into sa.
        if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(fd_, backlog) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
            // Records a failure without leaving the test: port_ stays 0, and a later connect to it
            // fails too.
            ADD_FAILURE() << "listener: " << std::strerror(errno);
            return;
        }
        port_ = ntohs(sa.sin_port);
    }
    ~Listener() { close_now(); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    unsigned short port() const { return port_; }
    // The next connection, or -1 when none comes within timeout_ms.
    int accept_one(int timeout_ms = 10000) {
        pollfd p{fd_, POLLIN, 0};
        // An error or interrupted wait gives -1 just like a timeout, so callers need only test for
        // a negative descriptor.
        if (poll(&p, 1, timeout_ms) != 1) return -1;
        // Close-on-exec keeps the connection out of child processes such as the openssl commands;
        // a copy held there would delay the end of stream.
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // Resetting fd_ makes a second call, for instance from the destructor, harmless.
    void close_now() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// Takes the one place in the accept queue of a Listener(0), so that further
// connection requests to port are dropped; the caller closes the socket.
int fill_accept_queue(unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    // The kernel completes this connect without any accept(), and the connection then sits in the
    // queue. With a backlog of 0, Linux still admits one such connection, which is the place taken
    // here.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The tests use platform_type 0 for a plain link and 1 for a TLS link. The memset leaves the
// remaining fields zero, and snprintf cuts an overlong address while keeping its terminator.
openapi_para gateway_para(unsigned short port, uint32_t platform_type, const char *addr = "127.0.0.1") {
    openapi_para p;
    std::memset(&p, 0, sizeof(p));
    std::snprintf(p.server_addr, sizeof(p.server_addr), "%s", addr);
    p.server_port = port;
    p.platform_type = platform_type;
    return p;
}

// A link record as the supervisor leaves it between sessions: closed, both
// worker threads parked. Its link is shut down on destruction.
struct LinkHandle {
    std::unique_ptr<zarvo_handle> h{new zarvo_handle()};
    LinkHandle() {
        // A zeroed record would hold 0, which is a real descriptor number, so "no link" has to be
        // written explicitly as -1.
        h->net.fd = -1;
        h->dispose_parked = 1;
        h->sender_parked = 1;
    }
    // Also runs after a test has shut the link down itself, so shutdown has to bear being
    // repeated. Where a TlsServer is declared before the link, this closes the connection first
    // and lets the server thread finish before it is joined.
    ~LinkHandle() { zarvo_shut_down_ssl(h.get()); }
};

// Reads exactly n bytes from fd, or fewer when nothing arrives for 10 s.
Bytes read_exactly(int fd, size_t n) {
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // The 10 seconds apply to each wait, not to the whole read, so a slow but steady sender is
        // never cut off.
        if (poll(&p, 1, 10000) != 1) break;
        ssize_t r = recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    // Trimming to what arrived makes a short read differ in length from the expected data, instead
    // of matching on zero padding.
    out.resize(got);
    return out;
}

// With seed 7 the bytes run 7, 138, 13 (269 - 256), and so on. As 131 is odd, the sequence repeats
// only every 256 bytes; 1500 is no multiple of that, so swapped or shifted 1500-byte pieces show
// up in a comparison.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + seed);
    return b;
}

// Connects a plain link to a listener of its own and keeps the accepted end in peer_. One thread
// is enough, because the kernel completes the connection in the listen queue before accept_one()
// is called.
class PlainLink : public ::testing::Test {
protected:
    void SetUp() override {
        openapi_para p = gateway_para(listener_.port(), 0);
        ASSERT_EQ(zarvo_create_connection(link_.h.get(), &p), 0);
        EXPECT_EQ(link_.h->tls_enabled, 0u);
        peer_ = listener_.accept_one();
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override {
        // Recording stops before descriptors are closed, since the kernel may hand the same number
        // to an unrelated socket next.
        watch_sends(-1);
        if (peer_ >= 0) close(peer_);
    }

    Listener listener_;
    LinkHandle link_;
    int peer_ = -1;
};

TEST_F(PlainLink, WritesPiecesOfAtMost1500BytesInOrder) {
    struct Case {
        unsigned len;
        std::vector<size_t> pieces;
    };
    // The lengths sit on both sides of the 1500-byte limit: 1500 stays whole, 1501 splits into
    // 1500 + 1, and 3001 into 1500 + 1500 + 1. A length of 0 must cause no send() call.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {1500, {1500}},
        {1501, {1500, 1}},
        {3001, {1500, 1500, 1}},
    };
    for (const Case &c : cases) {
        Bytes data = pattern(c.len, c.len);
        // Starts an empty list for each case, so the sizes of earlier cases do not add up.
        watch_sends(link_.h->net.fd);
        EXPECT_EQ(zarvo_send_data(link_.h.get(), data.data(), c.len), 0);
        EXPECT_EQ(watched_sends(), c.pieces) << "len " << c.len;
        // Besides checking content and order, this drains the socket, so the next case begins with
        // nothing left over.
        EXPECT_EQ(read_exactly(peer_, c.len), data) << "len " << c.len;
    }
}

TEST_F(PlainLink, PeerThatClosedFailsTheWrite) {
    close(peer_);
    // Keeps TearDown from closing the same number a second time.
    peer_ = -1;
    // The first piece may still be taken by the kernel; the reset that
    // answers it fails a later one (without a SIGPIPE ending the process).
    Bytes data(1 << 20);
    int ret = 0;
    std::string out = capture_stdout([&] { ret = zarvo_send_data(link_.h.get(), data.data(), data.size()); });
    EXPECT_LT(ret, 0);
    // One megabyte makes 700 pieces, yet just one error line is expected: the write has to stop at
    // the first piece that fails.
    EXPECT_EQ(count_of(out, "zarvo_send_data err ["), 1u) << out;
}

TEST_F(PlainLink, ShutdownClosesTheLink) {
    EXPECT_EQ(zarvo_shut_down_ssl(link_.h.get()), 0);
    EXPECT_EQ(link_.h->net.fd, -1);
    char byte;
    pollfd p{peer_, POLLIN, 0};
    // Waiting with a limit first means a link that was left open fails the test here instead of
    // hanging in recv().
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    EXPECT_EQ(recv(peer_, &byte, 1, 0), 0);  // end of stream
}

TEST(PlainTransport, PeerThatReadsNothingFailsTheWriteWithinTheBound) {
    // Small buffers on both sides fill quickly.
    Listener listener(8, 4096);
    LinkHandle link;
    openapi_para p = gateway_para(listener.port(), 0);
    ASSERT_EQ(zarvo_create_connection(link.h.get(), &p), 0);
    int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    // The descriptor exists only once the connect has returned, so the sending side is shrunk
    // here, while the receiving side was shrunk through the listener.
    int small = 4096;
    setsockopt(link.h->net.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));

    // Four megabytes are far more than both small buffers can hold, so the writer is bound to
    // stall.
    Bytes data(4 << 20);
    int ret = 0;
    std::string out = capture_stdout([&] { ret = zarvo_send_data(link.h.get(), data.data(), data.size()); });
    EXPECT_LT(ret, 0);
    EXPECT_EQ(count_of(out, "Write select time out! ["), 1u) << out;
    EXPECT_EQ(count_of(out, "zarvo_send_data err ["), 1u) << out;
    // The peer stays open until the send has returned; closing it earlier would produce a reset
    // instead of a stalled write.
    close(peer);
}

TEST(PlainTransport, ShutdownOfALinkWithoutDescriptorDoesNothing) {
    for (int fd : {-1, 0}) {
        // F_GETFD gives -1 for a closed descriptor, so comparing the value before and after
        // reveals whether shutdown closed descriptor 0.
        int fd0_flags = fcntl(0, F_GETFD);
        LinkHandle link;
        link.h->net.fd = fd;
        // A value the call is not expected to return, so that the 0 checked below must come from
        // the call.
        int ret = -5;
        std::string out = capture_stdout([&] { ret = zarvo_shut_down_ssl(link.h.get()); });
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(link.h->net.fd, fd);
        EXPECT_EQ(out, "");
        EXPECT_EQ(fcntl(0, F_GETFD), fd0_flags) << "descriptor 0 must stay as it was";
        link.h->net.fd = -1;
    }
}

TEST(PlainTransport, ConnectFailuresAreReported) {
    unsigned short closed_port;
    {
        Listener gone;
        // The listener is destroyed at the end of this block, which leaves a port number where
        // nobody listens and a connect is refused.
        closed_port = gone.port();
    }
    struct Case {
        const char *addr;
        unsigned short port;
    };
    const Case cases[] = {
        {"127.0.0.1", closed_port},
        {"not-an-address", 80},
        {"", 80},
    };
    for (const Case &c : cases) {
        LinkHandle link;
        openapi_para p = gateway_para(c.port, 0, c.addr);
        int ret = 0;
        std::string out = capture_stdout([&] { ret = zarvo_create_connection(link.h.get(), &p); });
        EXPECT_EQ(ret, -1) << c.addr;
        // For the second case this builds "Connet_Server error!, addr not-an-address, port 80 [".
        // The spelling has to match the transport's log text exactly.
        std::string line = std::string("Connet_Server error!, addr ") + c.addr + ", port " + std::to_string(c.port) + " [";
        EXPECT_EQ(count_of(out, line), 1u) << out;
        EXPECT_EQ(count_of(out, "close sock_fd "), 1u) << out;
        EXPECT_EQ(link.h->net.fd, -1);
    }
}

TEST(PlainTransport, ConnectToAnUnansweringPeerGivesUpAfterTheBound) {
    // A listener with a full accept queue drops further connection requests.
    Listener listener(0);
    // Must come before the link's own connect, which would otherwise take the free place and
    // succeed.
    int filler = fill_accept_queue(listener.port());
    ASSERT_GE(filler, 0);

    LinkHandle link;
    openapi_para p = gateway_para(listener.port(), 0);
    int ret = 0;
    std::string out = capture_stdout([&] { ret = zarvo_create_connection(link.h.get(), &p); });
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(count_of(out, "Connet_Server error!"), 1u) << out;
    close(filler);
}

// ---- TLS ----------------------------------------------------------------

// Certificates made with the openssl command line for this process: two
// unrelated authorities, a gateway certificate for 127.0.0.1 and one for a
// DNS name, both from the first authority.
struct TestCerts {
    std::string dir, ca1, ca2, ip_cert, ip_key, dns_cert, dns_key, garbage;
    // Becomes true only when all four certificates were made; the TLS fixture skips its tests
    // otherwise.
    bool ok = false;

    static constexpr const char *kDnsName = "gateway.zarvo.test";

    // The files are made on the first call and shared by all later ones, then removed when the
    // static is destroyed at process exit.
    static const TestCerts &get() {
        static TestCerts certs;
        return certs;
    }

private:
    TestCerts() {
        // Has to be a writable array, because mkdtemp() replaces the X characters in place with
        // the name it chose.
        char tmpl[] = "/tmp/zarvo-transport-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        ca1 = dir + "/ca1.pem";
        ca2 = dir + "/ca2.pem";
        ip_cert = dir + "/ip.pem";
        ip_key = dir + "/ip.key";
        dns_cert = dir + "/dns.pem";
        dns_key = dir + "/dns.key";
        garbage = dir + "/garbage.pem";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before anyone opens it.
        std::ofstream(garbage) << "not a certificate\n";
        // The order matters: make_leaf signs with ca1's key, so that authority must exist first,
        // and && stops at the first failing command. The address is listed both as a DNS and as an
        // IP entry, so it matches whether a verifier compares names as text or as addresses.
        ok = make_ca("ca1") && make_ca("ca2") && make_leaf("ip", "127.0.0.1", "DNS:127.0.0.1,IP:127.0.0.1") &&
             make_leaf("dns", kDnsName, std::string("DNS:") + kDnsName);
    }
    ~TestCerts() {
        if (!dir.empty()) {
            std::error_code ec;
            // The error_code overload reports failure without throwing, which a destructor must
            // not do.
            std::filesystem::remove_all(dir, ec);
        }
    }

    // Changing into the directory first lets the arguments use bare file names such as ca1.pem. A
    // failing cd or a failing openssl both give false.
    bool run(const std::string &args) {
        std::string cmd = "cd '" + dir + "' && openssl " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
    // The -nodes option writes the key without a passphrase, which the server relies on when it
    // parses the key file with a null password.
    static std::string new_ec_key() { return "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"; }
    bool make_ca(const std::string &name) {
        return run("req -x509 " + new_ec_key() + " -sha256 -days 2 -subj /CN=zarvo-test-" + name + " -keyout " + name +
                   ".key -out " + name + ".pem");
    }
    bool make_leaf(const std::string &name, const std::string &cn, const std::string &san) {
        // The extensions go through a file because openssl x509 -req does not carry them over from
        // the request by default. The file is closed before openssl starts.
        std::ofstream(dir + "/" + name + ".ext") << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n"
                                                 << "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
        return run("req " + new_ec_key() + " -sha256 -subj /CN=" + cn + " -keyout " + name + ".key -out " + name +
                   ".csr") &&
               run("x509 -req -in " + name + ".csr -CA ca1.pem -CAkey ca1.key -CAcreateserial -days 2 -sha256 -extfile " +
                   name + ".ext -out " + name + ".pem");
    }
};

// Stands in for mbedtls_net_send so that MSG_NOSIGNAL can be passed: a client that has already
// closed then gives an error code instead of a SIGPIPE that ends the process.
int server_send(void *ctx, const unsigned char *buf, size_t len) {
    int fd = static_cast<mbedtls_net_context *>(ctx)->fd;
    ssize_t n = ::send(fd, buf, len, MSG_NOSIGNAL);
    return n >= 0 ? static_cast<int>(n) : MBEDTLS_ERR_NET_SEND_FAILED;
}

// A TLS gateway on its own thread: accepts one connection, shakes hands with
// the given certificate and then runs session on the established context.
class TlsServer {
public:
    using Session = std::function<void(mbedtls_ssl_context *)>;

    TlsServer(const std::string &cert, const std::string &key, Session session = nullptr)
        : session_(std::move(session)) {
        // Paths are captured by value, as the thread may outlive the caller's strings. It starts
        // in the constructor body, when all members it uses have been constructed.
        thread_ = std::thread([this, cert, key] { serve(cert, key); });
    }
    ~TlsServer() { join(); }

    unsigned short port() const { return listener_.port(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Settled only after join(). It keeps its initial 1 when no client connected, so that case
    // does not look like a successful handshake.
    int handshake_result() const { return handshake_ret_; }

private:
    void serve(const std::string &cert, const std::string &key) {
        int fd = listener_.accept_one();
        if (fd < 0) return;
        // Limits each blocking read or write to 10 seconds, so a silent client cannot keep join()
        // waiting forever.
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        mbedtls_net_context net;
        mbedtls_net_init(&net);
        net.fd = fd;
        mbedtls_ssl_context ssl;
        mbedtls_ssl_config conf;
        mbedtls_x509_crt crt;
        mbedtls_pk_context pk;
        mbedtls_entropy_context entropy;
        mbedtls_ctr_drbg_context drbg;
        // Every context is initialised before the first step that can fail, so the frees at the
        // end are valid whichever step broke the chain.
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&conf);
        mbedtls_x509_crt_init(&crt);
        mbedtls_pk_init(&pk);
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        int ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
        if (ret == 0) ret = mbedtls_x509_crt_parse_file(&crt, cert.c_str());
        if (ret == 0) ret = mbedtls_pk_parse_keyfile(&pk, key.c_str(), nullptr);
        if (ret == 0)
            ret = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                              MBEDTLS_SSL_PRESET_DEFAULT);
        if (ret == 0) {
            mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
            ret = mbedtls_ssl_conf_own_cert(&conf, &crt, &pk);
        }
        if (ret == 0) ret = mbedtls_ssl_setup(&ssl, &conf);
        if (ret == 0) {
            // No receive-with-timeout callback is given; the socket's own timeouts set above do
            // that job.
            mbedtls_ssl_set_bio(&ssl, &net, server_send, mbedtls_net_recv, nullptr);
            ret = mbedtls_ssl_handshake(&ssl);
        }
        handshake_ret_ = ret;
        // Runs on the server thread, so whatever the session writes may be read by the test only
        // after join().
        if (ret == 0 && session_) session_(&ssl);
        // The session context refers to the configuration, which refers to the certificate and
        // key, so they are released in that order. The last call closes the accepted descriptor.
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&conf);
        mbedtls_x509_crt_free(&crt);
        mbedtls_pk_free(&pk);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
        mbedtls_net_free(&net);
    }

    Listener listener_;
    Session session_;
    std::atomic<int> handshake_ret_{1};
    // Declared last so that the listener, session and result exist before a thread can be running.
    std::thread thread_;
};

class TlsLink : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestCerts::get().ok) GTEST_SKIP() << "the openssl command line cannot make test certificates here";
    }
    void TearDown() override {
        // Both settings outlive a test, so they are put back here rather than leaking into the
        // next one.
        zarvo_set_gateway_cert_name(nullptr);
        zarvo_set_trusted_ca_file("/etc/ssl/certs/ca-certificates.crt");
    }
    const TestCerts &certs() const { return TestCerts::get(); }
};

TEST_F(TlsLink, HandshakeVerifiesAuthorityAndName) {
    struct Case {
        const char *what;
        bool other_ca;
        bool dns_cert;
        const char *cert_name;
        bool accepted;
    };
    const Case cases[] = {
        {"right authority and address", false, false, nullptr, true},
        {"another authority", true, false, nullptr, false},
        {"certificate for another name", false, true, nullptr, false},
        {"expected DNS name set", false, true, TestCerts::kDnsName, true},
        {"expected DNS name set, certificate for the address", false, false, TestCerts::kDnsName, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The settings have to be in place before the connect, which is where they are used.
        ASSERT_EQ(zarvo_set_trusted_ca_file((c.other_ca ? certs().ca2 : certs().ca1).c_str()), 0);
        ASSERT_EQ(zarvo_set_gateway_cert_name(c.cert_name), 0);
        TlsServer server(c.dns_cert ? certs().dns_cert : certs().ip_cert, c.dns_cert ? certs().dns_key : certs().ip_key);
        LinkHandle link;
        openapi_para p = gateway_para(server.port(), 1);
        int ret = 0;
        std::string out = capture_stdout([&] { ret = zarvo_create_connection(link.h.get(), &p); });
        EXPECT_EQ(link.h->tls_enabled, 1u);
        std::string port = std::to_string(server.port());
        if (c.accepted) {
            EXPECT_EQ(ret, 0) << out;
            EXPECT_EQ(count_of(out, "fd is " + std::to_string(link.h->net.fd) + ", Protocol is "), 1u) << out;
        } else {
            EXPECT_EQ(ret, MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) << out;
            EXPECT_EQ(count_of(out, "mbedtls_ssl_handshake [127.0.0.1, " + port + "] err, errno: "), 1u) << out;
            EXPECT_EQ(count_of(out, "mbedtls_erno_str: "), 1u) << out;
            // The refusal names the trust store it was judged by.
            const std::string &ca = c.other_ca ? certs().ca2 : certs().ca1;
            EXPECT_EQ(count_of(out, ", trusted CA file " + ca + "): "), 1u) << out;
        }
        EXPECT_EQ(zarvo_shut_down_ssl(link.h.get()), 0);
        EXPECT_EQ(link.h->tls_initialised, 0u);
        EXPECT_EQ(link.h->net.fd, -1);
        server.join();
        // Both ends must agree: when the client refuses the certificate, the server's handshake
        // has to fail as well.
        EXPECT_EQ(server.handshake_result() == 0, c.accepted);
    }
}

TEST_F(TlsLink, UnreadableTrustStoreFailsTheConnection) {
    ASSERT_EQ(zarvo_set_trusted_ca_file(certs().garbage.c_str()), 0);
    TlsServer server(certs().ip_cert, certs().ip_key);
    LinkHandle link;
    openapi_para p = gateway_para(server.port(), 1);
    int ret = 0;
    std::string out = capture_stdout([&] { ret = zarvo_create_connection(link.h.get(), &p); });
    EXPECT_LT(ret, 0);
    EXPECT_EQ(count_of(out, "mbedtls_x509_crt_parse_file [" + certs().garbage + "] err"), 1u) << out;
    // This line is printed for an established TLS link, so it must be absent here.
    EXPECT_EQ(count_of(out, "fd is "), 0u) << out;
    zarvo_shut_down_ssl(link.h.get());
}

TEST_F(TlsLink, SilentPeerFailsTheHandshakeWithinTheBound) {
    ASSERT_EQ(zarvo_set_trusted_ca_file(certs().ca1.c_str()), 0);
    // Never accepts, but the kernel still completes the TCP connection, so the connect succeeds
    // and only the handshake is left without an answer.
    Listener silent;
    LinkHandle link;
    openapi_para p = gateway_para(silent.port(), 1);
    int ret = 0;
    std::string out = capture_stdout([&] { ret = zarvo_create_connection(link.h.get(), &p); });
    EXPECT_EQ(ret, MBEDTLS_ERR_SSL_TIMEOUT);
    EXPECT_EQ(count_of(out, "mbedtls_ssl_handshake [127.0.0.1, "), 1u) << out;
}

// A raised setup_abort ends a connect (to a listener that drops further
// connection requests) or a handshake (with a silent peer) long before their
// 10-second bounds, as a playback stop needs.
TEST_F(TlsLink, RaisedAbortEndsConnectAndHandshakeEarly) {
    ASSERT_EQ(zarvo_set_trusted_ca_file(certs().ca1.c_str()), 0);
    struct Case {
        const char *what;
        uint32_t platform_type;
        bool full_queue;
        const char *failure;  // the log line of the failed step
    } cases[] = {
        {"plain connect", 0, true, "Connet_Server error!"},
        {"tls connect", 1, true, "mbedtls_net_connect [127.0.0.1, "},
        {"tls handshake", 1, false, "mbedtls_ssl_handshake [127.0.0.1, "},
    };
    for (const Case &c : cases) {
        // The backlog of 0 serves both kinds of case: the filler takes the single place to block a
        // connect, while in the handshake case the link itself takes it and connects.
        Listener listener(0);
        int filler = -1;
        if (c.full_queue) {
            filler = fill_accept_queue(listener.port());
            ASSERT_GE(filler, 0) << c.what;
        }
        // Declared before the link so that it outlives it, since the record holds a pointer to it.
        std::atomic<uint32_t> abort{0};
        LinkHandle link;
        link.h->setup_abort = &abort;
        openapi_para p = gateway_para(listener.port(), c.platform_type);
        // Started after the ASSERT above, because returning from the test with an unjoined thread
        // would terminate the process. The 200 ms let the connect get into its wait before the
        // flag rises.
        std::thread raiser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            abort = 1;
        });
        int ret = 0;
        const auto t0 = std::chrono::steady_clock::now();
        std::string out = capture_stdout([&] { ret = zarvo_create_connection(link.h.get(), &p); });
        const auto waited = std::chrono::steady_clock::now() - t0;
        raiser.join();
        EXPECT_NE(ret, 0) << c.what;
        // The flag is looked at every second at least; 10 s would be the bound.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 5000) << c.what;
        EXPECT_EQ(count_of(out, c.failure), 1u) << c.what << out;
        if (filler >= 0) close(filler);
    }
}

// Two PONG frames, for the gateway to write in a single TLS record.
Bytes two_pong_frames() {
    Bytes out;
    for (uint32_t id : {11u, 12u}) {
        Pong pong = PONG__INIT;
        pong.id = id;
        ZARVOMessage msg = ZARVOMESSAGE__INIT;
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PONG;
        msg.pong = &pong;
        uint8_t buf[64];
        size_t len = 0;
        // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void. If
        // packing fails, len is still 0 unless the call changed it.
        EXPECT_EQ(zarvo_frame_pack(&msg, buf, sizeof(buf), &len), 0);
        out.insert(out.end(), buf, buf + len);
    }
    return out;
}

TEST_F(TlsLink, PiecesBecomeRecordsAndBufferedFramesAreRead) {
    ASSERT_EQ(zarvo_set_trusted_ca_file(certs().ca1.c_str()), 0);
    const Bytes data = pattern(3001, 7);
    const Bytes frames = two_pong_frames();
    // These two are filled by the server thread through references, so they are declared before
    // the server and read only after join().
    std::vector<int> records;
    Bytes received;
    TlsServer server(certs().ip_cert, certs().ip_key, [&](mbedtls_ssl_context *ssl) {
        // mbedTLS hands out one record per read.
        unsigned char buf[16384];
        while (received.size() < data.size()) {
            int n = mbedtls_ssl_read(ssl, buf, sizeof(buf));
            if (n <= 0) return;
            records.push_back(n);
            received.insert(received.end(), buf, buf + n);
        }
        // Both frames go out in one write, which is what puts them into one record.
        if (mbedtls_ssl_write(ssl, frames.data(), frames.size()) != static_cast<int>(frames.size())) return;
        // Keeps the connection open until the link shuts down; returning at once would close it
        // while the link may still be reading.
        while (mbedtls_ssl_read(ssl, buf, sizeof(buf)) > 0) {
        }
    });
    LinkHandle link;
    openapi_para p = gateway_para(server.port(), 1);
    ASSERT_EQ(zarvo_create_connection(link.h.get(), &p), 0);

    EXPECT_EQ(zarvo_send_data(link.h.get(), data.data(), static_cast<unsigned>(data.size())), 0);
    // The second frame arrives inside the first one's record: it waits in
    // mbedTLS, not in the socket.
    for (uint32_t id : {11u, 12u}) {
        zarvo_buf_recv frame{0, nullptr};
        ASSERT_EQ(zarvo_get_msg(5, 0, link.h.get(), &frame), 0) << "frame " << id;
        // Unpacking builds a separate message, so the frame buffer and the message are released
        // independently, each with its own function.
        ZARVOMessage *msg = zarvomessage__unpack(nullptr, frame.len, frame.data);
        ASSERT_NE(msg, nullptr);
        ASSERT_NE(msg->pong, nullptr);
        EXPECT_EQ(msg->pong->id, id);
        zarvomessage__free_unpacked(msg, nullptr);
        std::free(frame.data);
    }
    // Ends the server's last read loop, without which join() would wait for the socket timeout.
    EXPECT_EQ(zarvo_shut_down_ssl(link.h.get()), 0);
    server.join();
    // Each write arrived as its own record, and 1500 + 1500 + 1 gives back the 3001 bytes sent.
    EXPECT_EQ(records, (std::vector<int>{1500, 1500, 1}));
    EXPECT_EQ(received, data);
}

TEST(GatewayCertName, SettingKeepsItsValueOnRefusal) {
    // The length constant includes the terminating zero, so one character less is the longest
    // accepted name and a name of the full length is refused.
    const std::string longest(ZARVO_GATEWAY_CERT_NAME_LEN - 1, 'a');
    const std::string too_long(ZARVO_GATEWAY_CERT_NAME_LEN, 'b');
    struct Case {
        const char *name;
        int ret;
        std::string expected;
    };
    // The rows build on each other: the refused name must leave "gw.example.test" from the row
    // before it in force. A null name goes back to the address passed to the getter.
    const Case cases[] = {
        {nullptr, 0, "10.1.2.3"},
        {"gw.example.test", 0, "gw.example.test"},
        {too_long.c_str(), -1, "gw.example.test"},
        {"", 0, "10.1.2.3"},
        {longest.c_str(), 0, longest},
        {nullptr, 0, "10.1.2.3"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zarvo_set_gateway_cert_name(c.name), c.ret);
        char name[ZARVO_GATEWAY_CERT_NAME_LEN];
        ASSERT_EQ(zarvo_get_gateway_cert_name("10.1.2.3", name, sizeof(name)), 0);
        EXPECT_EQ(name, c.expected);
    }
}

// Before the supervisor has connected anything, the main handle has no link:
// a send must not land on the host's descriptor 0.
TEST(Handle, MainHandleHasNoLinkBeforeTheFirstConnection) {
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    EXPECT_EQ(h->net.fd, -1);
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    // Keeps the real standard input so that it can be put back before any further checks run.
    const int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(0, dup2(pipe_fds[1], 0));  // descriptor 0 now writes into the pipe
    // Sixteen bytes fit easily in the pipe, so a stray write would be caught below and not block.
    std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(-1, zarvo_send_data(h, "0123456789abcdef", 16)); });
    dup2(saved_stdin, 0);
    close(saved_stdin);
    // Restoring descriptor 0 dropped one write end and this drops the other. With none left,
    // read() on an empty pipe returns 0 instead of waiting.
    close(pipe_fds[1]);
    char byte;
    EXPECT_EQ(0, read(pipe_fds[0], &byte, 1)) << "nothing was written to descriptor 0";
    close(pipe_fds[0]);
    EXPECT_NE(log.find("zarvo_send_data without a link ["), std::string::npos) << log;
}

}  // namespace
