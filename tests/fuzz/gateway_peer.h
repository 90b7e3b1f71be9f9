// The main session handle on one end of a socket pair, standing in for a
// plain gateway link, with its outgoing queue open; the fuzz target plays
// the gateway on the other end.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zarvo/fifo.h"
#include "zarvo/frame.h"
#include "zarvo/handle.h"
#include "zarvo/openapi/openapi_para.h"

namespace zarvo_fuzz {

constexpr const char *kDeviceId = "ZV00FUZZ0001";

struct MessageFree {
    void operator()(ZARVOMessage *m) const { zarvomessage__free_unpacked(m, nullptr); }
};
// A decoded gateway message, freed with it.
using Message = std::unique_ptr<ZARVOMessage, MessageFree>;

struct GatewayPeer {
    zarvo_handle *h = nullptr;
    int gateway_fd = -1;

    // false when the handle or the pair cannot be set up.
    bool open() {
        h = zarvo_get_zarvo_handle_addr();
        if (zarvo_init_handle(h) != 0) return false;
        openapi_para *para = zarvo_get_openapi_para_addr();
        std::strncpy(para->device_id, kDeviceId, sizeof(para->device_id) - 1);
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
        h->net.fd = sv[0];
        h->tls_enabled = 0;
        gateway_fd = sv[1];
        zarvo_send_area_open(&h->send);
        return true;
    }

    // Writes one frame (length field and body) for the library to read.
    void send_frame(const uint8_t *body, uint32_t len) {
        uint8_t hdr[ZARVO_FRAME_HEADER_LEN];
        zarvo_frame_put_len(hdr, len);
        write_all(hdr, sizeof(hdr));
        write_all(body, len);
    }

    // Everything the library wrote on the link so far.
    std::vector<uint8_t> take_written() {
        std::vector<uint8_t> out;
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = read(gateway_fd, buf, sizeof(buf));
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // Frames queued for the sender thread, whole (joined across slots).
    std::vector<std::vector<uint8_t>> take_queued() {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> pending, slot(ZARVO_FIFO_SLOT_SIZE);
        unsigned len = 0;
        while (zarvo_send_area_take(&h->send, slot.data(), static_cast<unsigned>(slot.size()), nullptr, &len) == 1) {
            pending.insert(pending.end(), slot.begin(), slot.begin() + len);
            while (pending.size() >= ZARVO_FRAME_HEADER_LEN) {
                uint32_t n = 0;
                zarvo_frame_get_len(pending.data(), &n);
                if (pending.size() < ZARVO_FRAME_HEADER_LEN + static_cast<size_t>(n)) break;
                out.emplace_back(pending.begin() + ZARVO_FRAME_HEADER_LEN, pending.begin() + ZARVO_FRAME_HEADER_LEN + n);
                pending.erase(pending.begin(), pending.begin() + ZARVO_FRAME_HEADER_LEN + n);
            }
        }
        if (!pending.empty()) out.push_back({});  // a partial frame: never a valid message
        return out;
    }

private:
    void write_all(const uint8_t *p, size_t n) {
        while (n > 0) {
            ssize_t k = write(gateway_fd, p, n);
            if (k <= 0) return;
            p += k;
            n -= static_cast<size_t>(k);
        }
    }
};

}  // namespace zarvo_fuzz
