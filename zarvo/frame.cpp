// Gateway frame building and reading.
#include "zarvo/frame.h"

#include <cstdlib>
#include <cstring>

#include "zarvo_log.h"

namespace {

// Turns a message into a length-prefixed frame and back, keeping no state between calls. On the
// way out, zarvo_frame_size settles the size, zarvo_frame_pack encodes the body behind the space
// for the length and fills that in last, and zarvo_frame_pack_alloc does the same in memory it
// allocates. On the way in, the caller runs zarvo_frame_get_len on the first four bytes, then
// gives that many following bytes to zarvo_frame_unpack.
constexpr size_t kMaxMessageLen = UINT32_MAX - ZARVO_FRAME_HEADER_LEN;

}  // namespace

extern "C" {

ZARVO_API size_t zarvo_frame_size(const ZARVOMessage *msg) {
    if (msg == nullptr) return 0;
    size_t packed = zarvomessage__get_packed_size(msg);
    // The limit, 4294967291, keeps the sum below within UINT32_MAX, so it cannot wrap where size_t
    // has 32 bits.
    if (packed > kMaxMessageLen) return 0;
    return packed + ZARVO_FRAME_HEADER_LEN;
}

// Shifting makes the result independent of the CPU's byte order: 10240 (0x2800) becomes 00 00 28
// 00.
ZARVO_API void zarvo_frame_put_len(uint8_t *hdr, uint32_t len) {
    hdr[0] = static_cast<uint8_t>(len >> 24);
    hdr[1] = static_cast<uint8_t>(len >> 16);
    hdr[2] = static_cast<uint8_t>(len >> 8);
    hdr[3] = static_cast<uint8_t>(len);
}

ZARVO_API int zarvo_frame_pack(const ZARVOMessage *msg, uint8_t *buf, size_t cap, size_t *frame_len) {
    if (msg == nullptr || buf == nullptr || frame_len == nullptr) return -1;
    size_t size = zarvo_frame_size(msg);
    if (size == 0 || size > cap) return -1;
    // The encoder is given no capacity, so the check against cap has to come before this call.
    size_t packed = zarvomessage__pack(msg, buf + ZARVO_FRAME_HEADER_LEN);
    // The encoder writes exactly the size it reported.
    if (packed != size - ZARVO_FRAME_HEADER_LEN) return -1;
    // The length counts the body alone, without its own four bytes.
    zarvo_frame_put_len(buf, static_cast<uint32_t>(packed));
    *frame_len = size;
    return 0;
}

ZARVO_API uint8_t *zarvo_frame_pack_alloc(const ZARVOMessage *msg, size_t *frame_len) {
    if (msg == nullptr || frame_len == nullptr) return nullptr;
    size_t size = zarvo_frame_size(msg);
    if (size == 0) return nullptr;
    auto *buf = static_cast<uint8_t *>(std::malloc(size));
    if (buf == nullptr) return nullptr;
    // On failure *frame_len keeps its old value.
    if (zarvo_frame_pack(msg, buf, size, frame_len) != 0) {
        std::free(buf);
        return nullptr;
    }
    return buf;
}

ZARVO_API int zarvo_frame_get_len(const uint8_t *hdr, uint32_t *len) {
    if (hdr == nullptr || len == nullptr) return -2;
    *len = (static_cast<uint32_t>(hdr[0]) << 24) | (static_cast<uint32_t>(hdr[1]) << 16) |
           (static_cast<uint32_t>(hdr[2]) << 8) | static_cast<uint32_t>(hdr[3]);
    // The limit is inclusive: 10240 passes, 10241 is refused.
    if (*len > GET_MSG_BUF_LEN) {
        DLOG(DLOG_ERROR, "zarvo data len bigger than GET_MSG_BUF_LEN %d [%s][%d]\r\n", GET_MSG_BUF_LEN);
        return -1;
    }
    return 0;
}

ZARVO_API ZARVOMessage *zarvo_frame_unpack(const uint8_t *data, size_t len) {
    // protobuf-c reads nothing for an empty range, but wants a valid pointer.
    static const uint8_t kEmpty = 0;
    if (data == nullptr) {
        if (len != 0) {
            DLOG(DLOG_ERROR, "zarvomessage__unpack err! [%s][%d]\r\n");
            return nullptr;
        }
        data = &kEmpty;
    }
    ZARVOMessage *msg = zarvomessage__unpack(nullptr, len, data);
    if (msg == nullptr) {
        DLOG(DLOG_ERROR, "zarvomessage__unpack err! [%s][%d]\r\n");
        return nullptr;
    }
    // protobuf-c stores any int32 in the enum field: a value outside the
    // enumeration must not be read as the enum type.
    const int32_t type = zarvo_frame_message_type(msg);
    if (!zarvo_frame_type_known(type)) {
        DLOG(DLOG_ERROR, "unknown message_type %d, message dropped [%s][%d]\r\n", static_cast<int>(type));
        // The caller sees only null, so the decoded message has to be released here.
        zarvomessage__free_unpacked(msg, nullptr);
        return nullptr;
    }
    return msg;
}

int32_t zarvo_frame_message_type(const ZARVOMessage *msg) {
    static_assert(sizeof(msg->message_type) == sizeof(int32_t), "protobuf-c enums are int32");
    int32_t type = 0;
    std::memcpy(&type, &msg->message_type, sizeof(type));
    return type;
}

// Looks the value up in the generated descriptor, so there is no separate list to maintain here.
bool zarvo_frame_type_known(int32_t type) {
    return protobuf_c_enum_descriptor_get_value(&zarvomessage__message_type__descriptor, type) != nullptr;
}

}  // extern "C"
