/*
 * Makes both ends of a TCP link in one thread: it listens on loopback, has the library connect,
 * then accepts. The connect can finish before the accept because the kernel completes the
 * handshake for the listen queue.
 */
#include "loopback_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zarvo_test {

int open_loopback_link(zarvo_handle *h) {
    h->net.fd = -1;
    h->dispose_parked = 1;
    h->sender_parked = 1;
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    // The zeroed port lets the kernel choose a free one; getsockname reads it back for the
    // connect.
    if (bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(lfd, 1) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        ADD_FAILURE() << "listener: " << std::strerror(errno);
    }
    openapi_para p;
    std::memset(&p, 0, sizeof(p));
    std::snprintf(p.server_addr, sizeof(p.server_addr), "127.0.0.1");
    p.server_port = ntohs(sa.sin_port);
    EXPECT_EQ(zarvo_create_connection(h, &p), 0);
    int peer = -1;
    pollfd pf{lfd, POLLIN, 0};
    // Bounded at 10 s, so a missing connection gives -1 instead of blocking in accept4.
    if (poll(&pf, 1, 10000) == 1) peer = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(peer, 0);
    close(lfd);
    int one = 1;
    if (peer >= 0) setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return peer;
}

}  // namespace zarvo_test
