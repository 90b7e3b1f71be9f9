// Byte transport of the gateway link beneath the frames: bounded connect,
// TLS set-up with a verified peer, writes in pieces and bounded reads. The
// public entry points (zarvo_create_connection, zarvo_shut_down_ssl,
// zarvo_send_data) are declared in zarvo/handle.h.
//
// Every wait is a select on the link's descriptor with a deadline; the TLS
// path never spins on WANT_READ/WANT_WRITE. The functions take no lock: one
// thread writes and one thread reads a link at a time.
#ifndef ZARVO_TRANSPORT_H
#define ZARVO_TRANSPORT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "zarvo/handle.h"
#include "zarvo_gateway_settings.h"

// Bound of a TCP connect.
#define ZARVO_CONNECT_TIMEOUT_MS 10000
// Bound of the TLS handshake.
#define ZARVO_HANDSHAKE_TIMEOUT_MS 10000
// Bound of writing one piece.
#define ZARVO_WRITE_TIMEOUT_MS 5000
// Bound of zarvo_ssl_read and zarvo_socket_recv, which take no deadline.
#define ZARVO_READ_TIMEOUT_MS 5000
// Personalisation text of the link's random generator (11 characters).
#define ZARVO_TLS_PERSONALISATION "zarvo_gwlnk"
// Buffer for mbedtls_strerror texts.
#define ZARVO_TLS_ERR_STR_LEN 256

// A bounded read ran out of time before a byte arrived.
#define ZARVO_READ_TIMED_OUT MBEDTLS_ERR_SSL_TIMEOUT
// A bounded read gave up because its abort flag was raised.
#define ZARVO_READ_ABORTED (-2)

// How long a read may wait: until deadline_ms (ipc_get_jiffies scale), and
// not after *abort becomes non-zero (abort may be null). Waits are cut into
// slices of at most a second so that a raised flag is seen within a second.
struct zarvo_read_bound {
    uint64_t deadline_ms;
    const std::atomic<uint32_t> *abort;
};

extern "C" {

// Opens a TCP connection to the dotted IPv4 address ip within
// ZARVO_CONNECT_TIMEOUT_MS. Returns the connected, non-blocking descriptor,
// or -1 (logged).
ZARVO_API int zarvo_connet_server(const char *ip, unsigned short port);

// Initialises the link's mbedTLS contexts and seeds the random generator
// with pers (len bytes). Returns the seeding result (0 on success); the
// contexts are initialised and need zarvo_shut_down_ssl either way.
ZARVO_API int zarvo_mbed_tls_client_init(zarvo_handle *h, const unsigned char *pers, size_t len);

// Write one piece of len bytes completely within ZARVO_WRITE_TIMEOUT_MS:
// len, or a negative value (logged).
ZARVO_API int zarvo_ssl_write(zarvo_handle *h, const unsigned char *buf, size_t len);
ZARVO_API int zarvo_socket_send(zarvo_handle *h, const unsigned char *buf, size_t len);

// Read up to len bytes, waiting at most ZARVO_READ_TIMEOUT_MS for the first:
// the count, or a value below 1 (logged).
ZARVO_API int zarvo_ssl_read(zarvo_handle *h, unsigned char *buf, size_t len);
ZARVO_API int zarvo_socket_recv(zarvo_handle *h, unsigned char *buf, size_t len);

}  // extern "C"

// zarvo_send_data that also gives up, with ZARVO_READ_ABORTED and no log
// line, once *abort (if set) is raised: before each piece, and within a
// second while a piece waits for room on a full socket.
int zarvo_send_data_until(zarvo_handle *h, const void *data, unsigned len, const std::atomic<uint32_t> *abort);

// The reads above with an explicit bound. A count > 0; ZARVO_READ_TIMED_OUT
// when the deadline passed (the TLS read logs it, the plain one does not);
// ZARVO_READ_ABORTED (not logged) when the abort flag was raised; another
// value below 1 (logged) on a closed or failed link.
int zarvo_ssl_read_until(zarvo_handle *h, unsigned char *buf, size_t len, const zarvo_read_bound &bound);
int zarvo_socket_recv_until(zarvo_handle *h, unsigned char *buf, size_t len, const zarvo_read_bound &bound);

// Waits until the link has data to read, also data mbedTLS already holds.
// 1 ready, 0 deadline passed, -1 select failed, ZARVO_READ_ABORTED. Nothing
// is logged.
int zarvo_link_wait_readable(zarvo_handle *h, const zarvo_read_bound &bound);

// Copies the certificate name the gateway must present for a link to
// server_addr into out (out_len bytes, ZARVO_GATEWAY_CERT_NAME_LEN always
// suffice): the zarvo_set_gateway_cert_name setting, else server_addr.
// 0, or -1 when it does not fit (out then holds "").
int zarvo_get_gateway_cert_name(const char *server_addr, char *out, size_t out_len);

#endif
