// Gateway transport: bounded TCP connect, TLS client with a verified peer,
// piece-wise writes and bounded reads on a non-blocking descriptor.
//
// mbedTLS runs on the non-blocking socket without a receive-with-time-out
// callback (that callback blocks without bound when no read time-out is
// configured); every WANT_READ/WANT_WRITE is answered with a select on the
// descriptor until the operation's deadline.
#include "zarvo/transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <mbedtls/error.h>

#include "runtime/clock.h"
#include "runtime/lock.h"
#include "zarvo/trusted_ca.h"
#include "zarvo_log.h"

namespace {

// Longest single select, so that an abort flag is seen within a second.
constexpr uint64_t WAIT_SLICE_MS = 1000;
// Longest port text ("%d").
constexpr size_t PORT_TEXT_LEN = 16;

pthread_mutex_t gs_cert_name_mutex = PTHREAD_MUTEX_INITIALIZER;
char gs_gateway_cert_name[ZARVO_GATEWAY_CERT_NAME_LEN];  // "" = the gateway address

enum class wait_for { read, write };

// Waits until fd is ready, the deadline passes or *abort is raised.
// 1 ready, 0 deadline, -1 select failed (or fd unusable), ZARVO_READ_ABORTED.
int wait_fd(int fd, wait_for what, uint64_t deadline_ms, const std::atomic<uint32_t> *abort) {
    if (fd < 0 || fd >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        if (abort != nullptr && abort->load() != 0) return ZARVO_READ_ABORTED;
        uint64_t now = ipc_get_jiffies();
        uint64_t left = deadline_ms > now ? deadline_ms - now : 0;
        uint64_t slice = left < WAIT_SLICE_MS ? left : WAIT_SLICE_MS;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv;
        tv.tv_sec = static_cast<time_t>(slice / 1000);
        tv.tv_usec = static_cast<suseconds_t>((slice % 1000) * 1000);
        int ret = what == wait_for::read ? select(fd + 1, &set, nullptr, nullptr, &tv)
                                         : select(fd + 1, nullptr, &set, nullptr, &tv);
        if (ret > 0) return 1;
        if (ret < 0 && errno != EINTR) return -1;
        if (ret == 0 && slice == left) return 0;
    }
}

void log_mbedtls_err(int ret, const char *func, int line) {
    char text[ZARVO_TLS_ERR_STR_LEN];
    mbedtls_strerror(ret, text, sizeof(text));
    dlog_print(DLOG_ERROR, "mbedtls_erno_str: %s [%s][%d]\r\n", text, func, line);
}

// Connects the non-blocking socket fd within timeout_ms, or until *abort is
// raised (ECANCELED). 0, or an errno value.
int connect_bounded(int fd, const char *ip, unsigned short port, unsigned timeout_ms,
                    const std::atomic<uint32_t> *abort) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (ip == nullptr || inet_pton(AF_INET, ip, &sa.sin_addr) != 1) return EINVAL;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0) return 0;
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    int ready = wait_fd(fd, wait_for::write, ipc_get_jiffies() + timeout_ms, abort);
    if (ready == ZARVO_READ_ABORTED) return ECANCELED;
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno != 0 ? errno : EIO;
    int err = 0;
    socklen_t err_len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return errno;
    return err;
}

// New IPv4 stream socket usable with select; -1 with errno set. Descriptor 0
// is moved up, since a closed link is recognised by a descriptor of 0 or -1.
int open_socket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == 0) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        fd = moved;
    }
    if (fd >= FD_SETSIZE) {
        close(fd);
        errno = EMFILE;
        return -1;
    }
    return fd;
}

bool want_io(int ret) { return ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE; }

// Waits for what mbedTLS asked for. 1 ready, 0 deadline, -1 select failed,
// ZARVO_READ_ABORTED.
int wait_tls(zarvo_handle *h, int want, uint64_t deadline_ms, const std::atomic<uint32_t> *abort) {
    return wait_fd(h->net.fd, want == MBEDTLS_ERR_SSL_WANT_READ ? wait_for::read : wait_for::write, deadline_ms, abort);
}

// One call into the TLS context under tls_io_lock: the dispatch thread reads
// while the sender writes, and an mbedTLS context is not safe for two
// threads at once.
template <typename Call>
int tls_call(zarvo_handle *h, Call call) {
    if (h->tls_initialised == 0) return MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
    pthread_mutex_lock(&h->tls_io_lock);
    int ret = call();
    pthread_mutex_unlock(&h->tls_io_lock);
    return ret;
}

void free_tls(zarvo_handle *h) {
    mbedtls_net_free(&h->net);
    mbedtls_x509_crt_free(&h->cacert);
    mbedtls_ssl_free(&h->ssl);
    mbedtls_ssl_config_free(&h->conf);
    mbedtls_ctr_drbg_free(&h->ctr_drbg);
    mbedtls_entropy_free(&h->entropy);
    pthread_mutex_destroy(&h->tls_io_lock);
    h->tls_initialised = 0;
}

void close_plain(zarvo_handle *h) {
    int fd = h->net.fd;
    if (fd == -1 || fd == 0) return;
    int ret = shutdown(fd, SHUT_RDWR);
    if (ret != 0) DLOG(DLOG_ERROR, "shutdown socket %d, ret %d [%s][%d]\r\n", fd, ret);
    ret = close(fd);
    if (ret != 0) DLOG(DLOG_ERROR, "ret %d [%s][%d]\r\n", ret);
    h->net.fd = -1;
}

bool both_parked(zarvo_handle *h) {
    pthread_mutex_lock(&h->lock);
    bool parked = h->dispose_parked != 0 && h->sender_parked != 0;
    pthread_mutex_unlock(&h->lock);
    return parked;
}

// Loads the trust store into h->cacert. 0, or an mbedTLS error (logged).
int load_trust_store(zarvo_handle *h) {
    char path[ZARVO_TRUSTED_CA_PATH_LEN];
    if (zarvo_get_trusted_ca_file(path, sizeof(path)) != 0) path[0] = '\0';
    int ret = mbedtls_x509_crt_parse_file(&h->cacert, path);
    // A bundle may hold some certificates mbedTLS cannot read; it is usable
    // as long as one authority was loaded.
    if (ret >= 0 && h->cacert.version == 0) ret = MBEDTLS_ERR_X509_INVALID_FORMAT;
    if (ret < 0) {
        log_mbedtls_err(ret, __func__, __LINE__);
        DLOG(DLOG_ERROR, "mbedtls_x509_crt_parse_file [%s] err, errno: %d [%s][%d]\r\n", path, ret);
        return ret;
    }
    return 0;
}

// Handshake on the non-blocking socket within ZARVO_HANDSHAKE_TIMEOUT_MS (a
// raised setup_abort ends it as a time-out would).
int handshake_bounded(zarvo_handle *h) {
    uint64_t deadline = ipc_get_jiffies() + ZARVO_HANDSHAKE_TIMEOUT_MS;
    for (;;) {
        int ret = mbedtls_ssl_handshake(&h->ssl);
        if (!want_io(ret)) return ret;
        int ready = wait_tls(h, ret, deadline, h->setup_abort);
        if (ready == 0 || ready == ZARVO_READ_ABORTED) return MBEDTLS_ERR_SSL_TIMEOUT;
        if (ready < 0) return MBEDTLS_ERR_NET_POLL_FAILED;
    }
}

int create_tls_connection(zarvo_handle *h, const openapi_para *p) {
    static const unsigned char pers[] = ZARVO_TLS_PERSONALISATION;
    static_assert(sizeof(pers) - 1 == 11, "personalisation text of 11 characters");
    const char *addr = p->server_addr;
    char port[PORT_TEXT_LEN];
    snprintf(port, sizeof(port), "%d", static_cast<int>(p->server_port));

    int ret = zarvo_mbed_tls_client_init(h, pers, sizeof(pers) - 1);

    int fd = open_socket();
    int err = fd < 0 ? errno : connect_bounded(fd, addr, p->server_port, ZARVO_CONNECT_TIMEOUT_MS, h->setup_abort);
    if (fd < 0 || err != 0) {
        if (fd >= 0) close(fd);
        ret = fd < 0 ? MBEDTLS_ERR_NET_SOCKET_FAILED : MBEDTLS_ERR_NET_CONNECT_FAILED;
        log_mbedtls_err(ret, __func__, __LINE__);
        DLOG(DLOG_ERROR, "mbedtls_net_connect [%s, %s] err, errno: %d [%s][%d]\r\n", addr, port, ret);
        return ret;
    }
    h->net.fd = fd;

    ret = mbedtls_net_set_nonblock(&h->net);
    if (ret != 0) {
        log_mbedtls_err(ret, __func__, __LINE__);
        DLOG(DLOG_ERROR, "mbedtls_net_set_nonblock [%s, %s] err, errno: %d [%s][%d]\r\n", addr, port, ret);
        return ret;
    }
    FD_ZERO(&h->read_set);
    FD_ZERO(&h->write_set);

    ret = mbedtls_ssl_config_defaults(&h->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret != 0) {
        log_mbedtls_err(ret, __func__, __LINE__);
        DLOG(DLOG_ERROR, "mbedtls_ssl_config_defaults [%s, %s] err, errno: %d [%s][%d]\r\n", addr, port, ret);
        return ret;
    }

    ret = load_trust_store(h);
    if (ret != 0) return ret;
    mbedtls_ssl_conf_authmode(&h->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&h->conf, &h->cacert, nullptr);
    mbedtls_ssl_conf_rng(&h->conf, mbedtls_ctr_drbg_random, &h->ctr_drbg);

    ret = mbedtls_ssl_setup(&h->ssl, &h->conf);
    if (ret != 0) {
        log_mbedtls_err(ret, __func__, __LINE__);
        DLOG(DLOG_ERROR, "mbedtls_ssl_setup [%s, %s] err, errno: %d [%s][%d]\r\n", addr, port, ret);
        return ret;
    }

    char name[ZARVO_GATEWAY_CERT_NAME_LEN];
    zarvo_get_gateway_cert_name(addr, name, sizeof(name));
    ret = mbedtls_ssl_set_hostname(&h->ssl, name);
    if (ret != 0) {
        log_mbedtls_err(ret, __func__, __LINE__);
        DLOG(DLOG_ERROR, "mbedtls_ssl_set_hostname [%s, %s] err, errno: %d [%s][%d]\r\n", addr, name, ret);
        return ret;
    }

    mbedtls_ssl_set_bio(&h->ssl, &h->net, mbedtls_net_send, mbedtls_net_recv, nullptr);

    ret = handshake_bounded(h);
    if (ret != 0) {
        log_mbedtls_err(ret, __func__, __LINE__);
        DLOG(DLOG_ERROR, "mbedtls_ssl_handshake [%s, %s] err, errno: %d [%s][%d]\r\n", addr, port, ret);
        uint32_t flags = mbedtls_ssl_get_verify_result(&h->ssl);
        if (ret == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED && flags != 0) {
            char info[ZARVO_TLS_ERR_STR_LEN];
            mbedtls_x509_crt_verify_info(info, sizeof(info), "", flags);
            char ca_file[ZARVO_TRUSTED_CA_PATH_LEN];
            if (zarvo_get_trusted_ca_file(ca_file, sizeof(ca_file)) != 0) ca_file[0] = '\0';
            DLOG(DLOG_ERROR, "gateway certificate not trusted (name %s, trusted CA file %s): %s [%s][%d]\r\n", name,
                 ca_file, info);
        }
        return ret;
    }
    DLOG(DLOG_INFO, "fd is %d, Protocol is %s , Ciphersuite is %s  [%s][%d]\r\n", h->net.fd,
         mbedtls_ssl_get_version(&h->ssl), mbedtls_ssl_get_ciphersuite(&h->ssl));
    return 0;
}

// The abort flag of the plain connection being made on this thread: the
// exported zarvo_connet_server has no parameter for it.
thread_local const std::atomic<uint32_t> *tl_connect_abort = nullptr;

int create_plain_connection(zarvo_handle *h, const openapi_para *p) {
    tl_connect_abort = h->setup_abort;
    int fd = zarvo_connet_server(p->server_addr, p->server_port);
    tl_connect_abort = nullptr;
    if (fd == -1) {
        DLOG(DLOG_ERROR, "Connet_Server error!, addr %s, port %d [%s][%d]\r\n", p->server_addr,
             static_cast<int>(p->server_port));
        return -1;
    }
    h->net.fd = fd;
    h->tls_enabled = 0;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    FD_ZERO(&h->read_set);
    FD_ZERO(&h->write_set);
    return 0;
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_set_gateway_cert_name(const char *name) {
    size_t len = name == nullptr ? 0 : strnlen(name, ZARVO_GATEWAY_CERT_NAME_LEN);
    if (len >= ZARVO_GATEWAY_CERT_NAME_LEN) {
        DLOG(DLOG_ERROR, "gateway cert name too long [%s][%d]\r\n");
        return -1;
    }
    ipc_lock_guard lock(&gs_cert_name_mutex);
    if (len > 0) std::memcpy(gs_gateway_cert_name, name, len);
    gs_gateway_cert_name[len] = '\0';
    return 0;
}

ZARVO_API int zarvo_connet_server(const char *ip, unsigned short port) {
    int fd = open_socket();
    if (fd < 0) {
        perror("create socket error!");
        return -1;
    }
    DLOG(DLOG_INFO, "Success to create socket %d [%s][%d]\r\n", fd);
    int err = connect_bounded(fd, ip, port, ZARVO_CONNECT_TIMEOUT_MS, tl_connect_abort);
    if (err != 0) {
        errno = err;
        perror("connect() error!\n");
        close(fd);
        DLOG(DLOG_ERROR, "close sock_fd %d [%s][%d]\r\n", fd);
        return -1;
    }
    return fd;
}

ZARVO_API int zarvo_mbed_tls_client_init(zarvo_handle *h, const unsigned char *pers, size_t len) {
    mbedtls_net_init(&h->net);
    mbedtls_ssl_init(&h->ssl);
    mbedtls_ssl_config_init(&h->conf);
    mbedtls_ctr_drbg_init(&h->ctr_drbg);
    mbedtls_x509_crt_init(&h->cacert);
    mbedtls_entropy_init(&h->entropy);
    if (h->tls_initialised == 0) pthread_mutex_init(&h->tls_io_lock, nullptr);
    h->tls_initialised = 1;
    int ret = mbedtls_ctr_drbg_seed(&h->ctr_drbg, mbedtls_entropy_func, &h->entropy, pers, len);
    if (ret != 0) DLOG(DLOG_ERROR, "mbedtls_ctr_drbg_seed err, errno:%d [%s][%d]\r\n", ret);
    return ret;
}

ZARVO_API int zarvo_create_connection(zarvo_handle *h, openapi_para *p) {
    if (h == nullptr || p == nullptr) return -1;
    // A link left open by a caller that skipped the shutdown is not leaked.
    if (h->tls_initialised != 0) {
        free_tls(h);
    } else {
        close_plain(h);
    }
    h->net.fd = -1;
    if (p->platform_type != 1) return create_plain_connection(h, p);
    // Set on failure too: the shutdown then frees the mbedTLS contexts.
    h->tls_enabled = 1;
    return create_tls_connection(h, p);
}

ZARVO_API int zarvo_shut_down_ssl(zarvo_handle *h) {
    // The worker threads park within a second or two of link_broken (their
    // reads and writes are bounded); only then is the link theirs no more.
    while (!both_parked(h)) ipc_msleep(100);
    if (h->tls_initialised != 0) {
        free_tls(h);  // closes the socket; no close notification is sent
    } else {
        close_plain(h);
    }
    return 0;
}

}  // extern "C"

namespace {

// Writes go out at once; the socket is waited for only when it is full
// (WANT_WRITE or EAGAIN), each piece within ZARVO_WRITE_TIMEOUT_MS of its
// first wait, or until *abort (if set) is raised: then the session is over
// and ZARVO_READ_ABORTED is returned without a log line. A select before every
// piece would cost a system call per 1500 bytes of media, and so would
// reading the clock before every piece.
int ssl_write_until(zarvo_handle *h, const unsigned char *buf, size_t len, const std::atomic<uint32_t> *abort) {
    uint64_t deadline = 0;
    int ready = 1;
    size_t done = 0;
    while (ready == 1) {
        int ret = tls_call(h, [&] { return mbedtls_ssl_write(&h->ssl, buf + done, len - done); });
        if (ret > 0) {
            done += static_cast<size_t>(ret);
            if (done == len) return static_cast<int>(len);
            continue;
        }
        if (!want_io(ret)) {
            log_mbedtls_err(ret, __func__, __LINE__);
            DLOG(DLOG_ERROR, "mbedtls_ssl_write returned -0x%x [%s][%d]\r\n", static_cast<unsigned>(-ret));
            return ret < 0 ? ret : -1;
        }
        if (deadline == 0) deadline = ipc_get_jiffies() + ZARVO_WRITE_TIMEOUT_MS;
        ready = wait_tls(h, ret, deadline, abort);
    }
    if (ready == ZARVO_READ_ABORTED) return ZARVO_READ_ABORTED;
    if (ready == 0) {
        DLOG(DLOG_ERROR, "Write select time out! [%s][%d]\r\n");
    } else {
        DLOG(DLOG_ERROR, "Write fail to select! [%s][%d]\r\n");
    }
    return -1;
}

int socket_send_until(zarvo_handle *h, const unsigned char *buf, size_t len, const std::atomic<uint32_t> *abort) {
    uint64_t deadline = 0;  // read at the first wait, as in ssl_write_until
    size_t done = 0;
    while (done < len) {
        // MSG_NOSIGNAL: a closed peer gives EPIPE even if the host never
        // ignored SIGPIPE.
        ssize_t n = send(h->net.fd, buf + done, len - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            DLOG(DLOG_ERROR, "socket send err, errno %d [%s][%d]\r\n", errno);
            return -1;
        }
        if (deadline == 0) deadline = ipc_get_jiffies() + ZARVO_WRITE_TIMEOUT_MS;
        int ready = wait_fd(h->net.fd, wait_for::write, deadline, abort);
        if (ready == ZARVO_READ_ABORTED) return ZARVO_READ_ABORTED;
        if (ready == 0) {
            DLOG(DLOG_ERROR, "Write select time out! [%s][%d]\r\n");
            return -1;
        }
        if (ready < 0) {
            DLOG(DLOG_ERROR, "Write fail to select! [%s][%d]\r\n");
            return -1;
        }
    }
    return static_cast<int>(len);
}

}  // namespace

int zarvo_send_data_until(zarvo_handle *h, const void *data, unsigned len, const std::atomic<uint32_t> *abort) {
    if (h == nullptr || (data == nullptr && len != 0)) return -1;
    if (h->net.fd < 0) {
        DLOG(DLOG_ERROR, "zarvo_send_data without a link [%s][%d]\r\n");
        return -1;
    }
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (unsigned off = 0; off < len; off += ZARVO_SEND_PIECE_LEN) {
        if (abort != nullptr && abort->load() != 0) return ZARVO_READ_ABORTED;
        unsigned piece = len - off < ZARVO_SEND_PIECE_LEN ? len - off : ZARVO_SEND_PIECE_LEN;
        int ret = h->tls_enabled == 1 ? ssl_write_until(h, bytes + off, piece, abort)
                                      : socket_send_until(h, bytes + off, piece, abort);
        if (ret == ZARVO_READ_ABORTED) return ret;
        if (ret < 0 || static_cast<unsigned>(ret) != piece) {
            DLOG(DLOG_ERROR, "zarvo_send_data err [%s][%d]\r\n");
            return ret < 0 ? ret : -1;
        }
    }
    return 0;
}

extern "C" {

ZARVO_API int zarvo_ssl_write(zarvo_handle *h, const unsigned char *buf, size_t len) {
    return ssl_write_until(h, buf, len, nullptr);
}

ZARVO_API int zarvo_socket_send(zarvo_handle *h, const unsigned char *buf, size_t len) {
    return socket_send_until(h, buf, len, nullptr);
}

ZARVO_API int zarvo_send_data(zarvo_handle *h, const void *data, unsigned len) {
    return zarvo_send_data_until(h, data, len, nullptr);
}

ZARVO_API int zarvo_ssl_read(zarvo_handle *h, unsigned char *buf, size_t len) {
    return zarvo_ssl_read_until(h, buf, len, zarvo_read_bound{ipc_get_jiffies() + ZARVO_READ_TIMEOUT_MS, nullptr});
}

ZARVO_API int zarvo_socket_recv(zarvo_handle *h, unsigned char *buf, size_t len) {
    return zarvo_socket_recv_until(h, buf, len, zarvo_read_bound{ipc_get_jiffies() + ZARVO_READ_TIMEOUT_MS, nullptr});
}

}  // extern "C"

int zarvo_ssl_read_until(zarvo_handle *h, unsigned char *buf, size_t len, const zarvo_read_bound &bound) {
    int ret;
    for (;;) {
        ret = tls_call(h, [&] { return mbedtls_ssl_read(&h->ssl, buf, len); });
        if (ret > 0) return ret;
        if (!want_io(ret)) break;
        int ready = wait_tls(h, ret, bound.deadline_ms, bound.abort);
        if (ready == ZARVO_READ_ABORTED) return ZARVO_READ_ABORTED;
        if (ready == 0) {
            ret = MBEDTLS_ERR_SSL_TIMEOUT;
            break;
        }
        if (ready < 0) {
            ret = MBEDTLS_ERR_NET_POLL_FAILED;
            break;
        }
    }
    log_mbedtls_err(ret, __func__, __LINE__);
    if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
        DLOG(DLOG_ERROR, "mbedtls_ssl_read connection was closed gracefully [%s][%d]\r\n");
    } else if (ret == MBEDTLS_ERR_SSL_TIMEOUT) {
        DLOG(DLOG_ERROR, "mbedtls_ssl_read timeout [%s][%d]\r\n");
    } else {
        DLOG(DLOG_ERROR, "mbedtls_ssl_read returned -0x%x [%s][%d]\r\n", static_cast<unsigned>(-ret));
    }
    return ret;
}

int zarvo_socket_recv_until(zarvo_handle *h, unsigned char *buf, size_t len, const zarvo_read_bound &bound) {
    for (;;) {
        ssize_t n = recv(h->net.fd, buf, len, 0);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            int ready = wait_fd(h->net.fd, wait_for::read, bound.deadline_ms, bound.abort);
            if (ready == 1) continue;
            if (ready == 0) return ZARVO_READ_TIMED_OUT;
            if (ready == ZARVO_READ_ABORTED) return ZARVO_READ_ABORTED;
        }
        DLOG(DLOG_ERROR, "ssl read len err %d [%s][%d]\r\n", static_cast<int>(n));
        return -1;
    }
}

int zarvo_link_wait_readable(zarvo_handle *h, const zarvo_read_bound &bound) {
    // Decrypted bytes waiting inside mbedTLS leave the socket silent.
    if (h->tls_enabled == 1 && tls_call(h, [h] { return static_cast<int>(mbedtls_ssl_get_bytes_avail(&h->ssl) > 0); }) == 1)
        return 1;
    return wait_fd(h->net.fd, wait_for::read, bound.deadline_ms, bound.abort);
}

int zarvo_get_gateway_cert_name(const char *server_addr, char *out, size_t out_len) {
    if (out == nullptr || out_len == 0) return -1;
    ipc_lock_guard lock(&gs_cert_name_mutex);
    const char *name = gs_gateway_cert_name[0] != '\0' ? gs_gateway_cert_name : server_addr;
    if (name == nullptr) name = "";
    size_t len = strnlen(name, out_len);
    if (len >= out_len) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, name, len + 1);
    return 0;
}
