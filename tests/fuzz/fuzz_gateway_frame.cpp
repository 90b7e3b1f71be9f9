// Gateway frames as the access gateway sends them: the login answer read by
// zarvo_login over a socket pair, and frames handed to the per-frame
// dispatch. Input: one mode byte, then frames, each a 2-byte length and its
// body. Oracles: the login succeeds exactly when the answer is a known
// DevLoginResp with result 0, a device status and a non-zero ping period,
// and it stores that period; the dispatch refuses every frame that does not
// decode or has no handler, records a PONG's id, and everything the library
// queues in answer is a whole frame that decodes; a decoded frame without
// unknown fields packs and decodes again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "gateway_peer.h"
#include "zarvo/commands/envelope.h"
#include "zarvo/dispatch.h"
#include "zarvo/login.h"

namespace {

zarvo_fuzz::GatewayPeer gs_peer;

std::vector<uint8_t> packed(const ZARVOMessage *m) {
    std::vector<uint8_t> out(zarvomessage__get_packed_size(m));
    zarvomessage__pack(m, out.data());
    return out;
}

// True when m or a message inside it kept fields its schema does not name.
bool has_unknown_fields(const ProtobufCMessage *m) {
    if (m->n_unknown_fields > 0) return true;
    const ProtobufCMessageDescriptor *d = m->descriptor;
    for (unsigned i = 0; i < d->n_fields; ++i) {
        const ProtobufCFieldDescriptor &f = d->fields[i];
        if (f.type != PROTOBUF_C_TYPE_MESSAGE || f.label == PROTOBUF_C_LABEL_REPEATED) continue;
        const auto *sub = *reinterpret_cast<ProtobufCMessage *const *>(reinterpret_cast<const char *>(m) + f.offset);
        if (sub != nullptr && has_unknown_fields(sub)) return true;
    }
    return false;
}

// Packing what was decoded, and decoding that again, is stable. protobuf-c
// keeps unknown fields, even one numbered 0, and packs them back in a form
// that need not decode: such messages are only packed.
void check_round_trip(const ZARVOMessage *m) {
    const std::vector<uint8_t> once = packed(m);
    if (has_unknown_fields(&m->base)) return;
    zarvo_fuzz::Message again(zarvo_frame_unpack(once.data(), once.size()));
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(packed(again.get()) == once);
}

void check_queued() {
    for (const std::vector<uint8_t> &f : gs_peer.take_queued()) {
        zarvo_fuzz::Message m(zarvo_frame_unpack(f.data(), f.size()));
        FUZZ_CHECK(m != nullptr);
        const int32_t type = zarvo_frame_message_type(m.get());
        FUZZ_CHECK(type == ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd || type == ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd);
    }
}

void login(const std::string &body) {
    zarvo_fuzz::Message model(zarvo_frame_unpack(reinterpret_cast<const uint8_t *>(body.data()), body.size()));
    const DevLoginResp *r = model && zarvo_frame_message_type(model.get()) == ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp
                                ? model->dev_login_resp
                                : nullptr;
    const bool accepted = r != nullptr && r->result == 0 && r->has_device_status && r->has_ping_pong_span &&
                          r->ping_pong_span != 0;
    gs_peer.send_frame(reinterpret_cast<const uint8_t *>(body.data()), static_cast<uint32_t>(body.size()));
    openapi_para para;
    std::memset(&para, 0, sizeof(para));
    gs_peer.h->login.ping_pong_span = 12345;
    const int ret = zarvo_login(gs_peer.h, &para, gs_peer.h);
    FUZZ_CHECK(ret == (accepted ? 0 : -1));
    if (accepted) FUZZ_CHECK(gs_peer.h->login.ping_pong_span == r->ping_pong_span);

    // The request went out as one whole DevLoginReq frame.
    const std::vector<uint8_t> req = gs_peer.take_written();
    uint32_t len = 0;
    FUZZ_CHECK(req.size() >= ZARVO_FRAME_HEADER_LEN && zarvo_frame_get_len(req.data(), &len) == 0);
    FUZZ_CHECK(req.size() == ZARVO_FRAME_HEADER_LEN + static_cast<size_t>(len));
    zarvo_fuzz::Message sent(zarvo_frame_unpack(req.data() + ZARVO_FRAME_HEADER_LEN, len));
    FUZZ_CHECK(sent != nullptr && zarvo_frame_message_type(sent.get()) == ZARVOMESSAGE__MESSAGE_TYPE__DevLoginReq);
    if (model) check_round_trip(model.get());
}

void dispatch(const std::string &body) {
    zarvo_fuzz::Message model(zarvo_frame_unpack(reinterpret_cast<const uint8_t *>(body.data()), body.size()));
    zarvo_buf_recv in{static_cast<uint32_t>(body.size()), static_cast<uint8_t *>(std::malloc(body.size() + 1))};
    std::memcpy(in.data, body.data(), body.size());
    in.data[body.size()] = 0;
    gs_peer.h->last_pong_id = 77;
    const int ret = zarvo_parse_msg(&in, gs_peer.h);
    FUZZ_CHECK(in.data == nullptr);
    if (!model) {
        FUZZ_CHECK(ret == -1);
        return;
    }
    const int32_t type = zarvo_frame_message_type(model.get());
    const bool routed = type == ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp ||
                        type == ZARVOMESSAGE__MESSAGE_TYPE__DevServerCmd || type == ZARVOMESSAGE__MESSAGE_TYPE__PONG ||
                        type == ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd || type == ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd;
    if (!routed) FUZZ_CHECK(ret == -1);
    if (type == ZARVOMESSAGE__MESSAGE_TYPE__PONG) {
        FUZZ_CHECK(ret == 0);
        FUZZ_CHECK(gs_peer.h->last_pong_id == (model->pong != nullptr ? model->pong->id : 77u));
    }
    if (type == ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp || type == ZARVOMESSAGE__MESSAGE_TYPE__DevServerCmd)
        FUZZ_CHECK(ret == 0);
    check_queued();
    check_round_trip(model.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    FUZZ_CHECK(gs_peer.open());
    FUZZ_CHECK(zarvo_register_command_dispatcher() == 0);  // as the start-up does
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zarvo_fuzz::Reader in(data, size);
    const bool is_login = (in.u8() & 1) == 0;
    if (is_login) {
        login(in.bytes(GET_MSG_BUF_LEN));
        return 0;
    }
    while (in.left() > 0) dispatch(in.bytes(in.u16() % (GET_MSG_BUF_LEN + 1)));
    return 0;
}
