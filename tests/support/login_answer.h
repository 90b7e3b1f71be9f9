// The frame a gateway answers an accepted login with (result 0, device
// status 0, the given ping period).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zarvo/frame.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"

namespace zarvo_test {

inline std::vector<uint8_t> accepted_login_frame(uint32_t ping_pong_span) {
    DevLoginResp resp = DEV_LOGIN_RESP__INIT;
    resp.has_device_status = 1;
    resp.has_ping_pong_span = 1;
    resp.ping_pong_span = ping_pong_span;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp;
    msg.dev_login_resp = &resp;
    size_t n = 0;
    uint8_t *frame = zarvo_frame_pack_alloc(&msg, &n);
    std::vector<uint8_t> out;
    if (frame != nullptr) out.assign(frame, frame + n);
    std::free(frame);
    return out;
}

}  // namespace zarvo_test
