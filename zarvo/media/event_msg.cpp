// Event, file-piece and capture-picture messages for the gateway.
#include "zarvo/media/event_msg.h"

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zarvo/media/media_package.h"
#include "zarvo/json.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"
#include "zarvo_log.h"

namespace {

using zarvo_json::Builder;
using zarvo_json::JsonText;

// The length put in these bytes leaves them out: a message of 100 packed bytes is written as 104
// with 100 in front.
constexpr uint32_t kFrameLenField = 4;
constexpr uint32_t kPictureHeaderLen = offsetof(SnapPicture, data);
constexpr const char *kMsgCategory = "camera";

// Messages that fit are packed here; the media pump runs on the sender
// thread only.
uint8_t gs_event_msg_buf[RTP_PLAYBACK_PD_BUF_LEN];

struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

// The buffer one message is packed into: the static one when it fits,
// otherwise one allocated for it.
class MessageBuffer {
public:
    // The static buffer is shared by all instances, so a message must be written before the next
    // one is packed, and two small messages cannot be held at once. A failed malloc leaves data()
    // null while len() still gives the wanted size for the log.
    explicit MessageBuffer(size_t len) : len_(len) {
        if (len <= sizeof(gs_event_msg_buf)) {
            data_ = gs_event_msg_buf;
        } else {
            heap_.reset(static_cast<uint8_t *>(std::malloc(len)));
            data_ = heap_.get();
        }
    }
    uint8_t *data() const { return data_; }
    size_t len() const { return len_; }

private:
    size_t len_;
    uint8_t *data_ = nullptr;
    std::unique_ptr<uint8_t, FreeDeleter> heap_;
};

// Works byte by byte, so neither the host's byte order nor the alignment of p matters: 356 (0x164)
// becomes 00 00 01 64.
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// fetch_add returns the value before the increment and is atomic, so no two messages get the same
// number until a counter wraps. Relaxed order is enough because the counters publish no other
// data.
void take_ids(zarvo_handle *h, int32_t *session, int32_t *sequence) {
    *session = h->msg_session_cnt.fetch_add(1, std::memory_order_relaxed);
    *sequence = h->msg_sequence_cnt.fetch_add(1, std::memory_order_relaxed);
}

// The three objects of a device text, {..., "msgContent": {"requestParams":
// {...}}}: members go into root and params, and print() links the objects in
// the order given and prints the text.
struct DeviceText {
    enum Part { kRoot, kContent, kParams, kNone };

    Builder root = Builder::object();
    Builder content = Builder::object();
    Builder params = Builder::object();

    // The first object that could not be created, or kNone.
    Part missing() const {
        return !root.created() ? kRoot : !content.created() ? kContent : !params.created() ? kParams : kNone;
    }
    // 0 and *out (cJSON_free), or -1 when any member failed.
    int print(char **out) {
        // The order matters: params goes into content before content goes into root. Each take()
        // gives the object away, so a DeviceText can be printed once.
        content.item("requestParams", params.take().release());
        root.item("msgContent", content.take().release());
        *out = root.print();
        return *out != nullptr ? 0 : -1;
    }
};

// A DevIpCamCmd of type with text and data, framed and written on the
// gateway link. The send result, or -1 when it could not be packed.
int send_ipc_cmd(uint32_t type, const char *text, const uint8_t *data, uint32_t data_len) {
    char device_id[OPENAPI_DEVICE_ID_LEN + 1];
    zarvo_openapi_para_device_id(device_id);
    if (device_id[0] == '\0') {
        DLOG(DLOG_ERROR, "has no required string src_device_id [%s][%d]\r\n");
        return -1;
    }
    // The protobuf structs only borrow device_id, text and data, which must stay valid until the
    // pack call below. The const_casts satisfy the generated field types; packing reads the bytes
    // without changing them.
    DevIpCamCmd cmd = DEV_IP_CAM_CMD__INIT;
    cmd.type = type;
    cmd.src_device_id = device_id;
    cmd.msg = const_cast<char *>(text);
    // An optional field is packed only when its has_ flag is set, so an empty payload leaves out
    // both data_size and data.
    if (data_len != 0) {
        cmd.has_data_size = 1;
        cmd.data_size = data_len;
        cmd.has_data = 1;
        cmd.data.len = data_len;
        cmd.data.data = const_cast<uint8_t *>(data);
    }
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd;
    msg.dev_ipcam_cmd = &cmd;

    // Packing does no bounds check, so the size must be taken from the finished message and
    // nothing in it may change before zarvomessage__pack.
    const size_t packed = zarvomessage__get_packed_size(&msg);
    MessageBuffer buf(packed + kFrameLenField);
    if (buf.data() == nullptr) {
        DLOG(DLOG_ERROR, "malloc for pack_info err, malloc len %d [%s][%d]\r\n", static_cast<int>(buf.len()));
        return -1;
    }
    zarvomessage__pack(&msg, buf.data() + kFrameLenField);
    put_be32(buf.data(), static_cast<uint32_t>(packed));
    return zarvo_media_link_write(zarvo_media_gateway_link(), buf.data(), static_cast<unsigned>(buf.len()));
}

}  // namespace

extern "C" {

// The objects are checked before the ids are taken, so a failed creation uses up no session or
// sequence number; a failed print does.
ZARVO_API int zarvo_pack_send_evnet_info(zarvo_handle *handle, const zarvo_event_text_para *para, char **out) {
    if (handle == nullptr || para == nullptr || out == nullptr) return -1;
    DeviceText text;
    switch (text.missing()) {
        case DeviceText::kRoot: DLOG(DLOG_ERROR, "cJSON create pJsonUpdata error! [%s][%d]\r\n"); return -1;
        case DeviceText::kContent: DLOG(DLOG_ERROR, "cJSON create pJsonmsgContent error! [%s][%d]\r\n"); return -1;
        case DeviceText::kParams: DLOG(DLOG_ERROR, "cJSON create pJsonrequestParams error! [%s][%d]\r\n"); return -1;
        case DeviceText::kNone: break;
    }
    // Exactly one of isPicture and isRecord is 1: a clip gives 0 and 1, and any other media value
    // counts as a picture.
    const bool video = para->media == ZARVO_EVENT_MEDIA_VIDEO;
    int pic_type = 1;
    if (para->code_type != ZARVO_CODE_TYPE_JPEG) {
        DLOG(DLOG_ERROR, "Code type is incorrect [%s][%d]\r\n");
        pic_type = 0;
    }
    int32_t session = 0;
    int32_t sequence = 0;
    take_ids(handle, &session, &sequence);

    text.root.number("msgTimeStamp", static_cast<double>(para->time_ms))
        .number("msgSession", session)
        .number("msgSequence", sequence)
        .string("msgCategory", kMsgCategory);
    text.params.number("alarmType", para->alarm_type)
        .number("channel", 0)
        .number("isPicture", video ? 0 : 1)
        .number("picType", pic_type)
        .number("isRecord", video ? 1 : 0);
    return text.print(out);
}

int zarvo_pack_event_file_info(zarvo_handle *handle, const EventFileRecord *record, char **out) {
    if (handle == nullptr || record == nullptr || out == nullptr) return -1;
    DeviceText text;
    switch (text.missing()) {
        case DeviceText::kRoot: std::printf("cJSON create json_event_file error!\r\n"); return -1;
        case DeviceText::kContent: std::printf("cJSON create json_msg_content error!\r\n"); return -1;
        case DeviceText::kParams: std::printf("cJSON create pJsonresponseParams error!\r\n"); return -1;
        case DeviceText::kNone: break;
    }
    int32_t session = 0;
    int32_t sequence = 0;
    take_ids(handle, &session, &sequence);

    text.root.number("msgTimeStamp", static_cast<double>(record->time))
        .number("msgSequence", sequence)
        .number("msgSession", session)
        .string("msgCategory", kMsgCategory);
    text.params.number("totalPackets", record->totalPackets)
        .number("currentPacketNo", record->currentPacketNo)
        .number("fileType", record->fileType);
    return text.print(out);
}

// The copy holds three parts in a row: the EventRecord fields before data, the SnapPicture header,
// then the JPEG bytes. record.data is left unset here because the payload is found by position,
// not by pointer.
ZARVO_API int zarvo_send_event(const uint8_t *copy) {
    if (copy == nullptr) return -1;
    EventRecord record;
    // Copied to a local because the ring guarantees only 4-byte alignment, which may be too little
    // for the 64-bit fields.
    std::memcpy(&record, copy, offsetof(EventRecord, data));
    const uint8_t *snap = copy + offsetof(EventRecord, data);
    SnapPicture picture;
    std::memcpy(&picture, snap, kPictureHeaderLen);
    // The first test keeps the unsigned subtraction from wrapping. With a 24-byte header, a
    // data_len of 1024 must come with a picture of exactly 1000 bytes. Returning 0 drops this
    // record without ending the session.
    if (record.data_len < kPictureHeaderLen || picture.data_len != record.data_len - kPictureHeaderLen) {
        DLOG(DLOG_ERROR, "event record does not hold its picture, drop it [%s][%d]\r\n");
        return 0;
    }
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    const zarvo_event_text_para para{record.time, record.alarm_type, record.media, picture.code_type};
    char *raw = nullptr;
    if (zarvo_pack_send_evnet_info(h, &para, &raw) != 0) return -1;
    JsonText text(raw);
    return send_ipc_cmd(ZARVO_IPC_ALARM_EVENT_TYPE, text.get(), snap + kPictureHeaderLen, picture.data_len);
}

ZARVO_API int zarvo_send_event_file(const uint8_t *copy) {
    if (copy == nullptr) return -1;
    EventFileRecord record;
    std::memcpy(&record, copy, offsetof(EventFileRecord, data));
    // This bound keeps every piece small enough for the static message buffer. A piece of 0 bytes
    // passes and is sent without data.
    if (record.data_len > ZARVO_EVENT_PIECE_LEN) {
        DLOG(DLOG_ERROR, "file piece of %u bytes, drop it [%s][%d]\r\n", record.data_len);
        return 0;
    }
    zarvo_handle *h = zarvo_get_zarvo_handle_addr();
    char *raw = nullptr;
    if (zarvo_pack_event_file_info(h, &record, &raw) != 0) return -1;
    JsonText text(raw);
    return send_ipc_cmd(ZARVO_IPC_ALARM_FILE_TYPE, text.get(), copy + offsetof(EventFileRecord, data),
                        record.data_len);
}

ZARVO_API int zarvo_send_cloud_snap_data(const uint8_t *copy) {
    if (copy == nullptr) return -1;
    SnapPicture picture;
    std::memcpy(&picture, copy, kPictureHeaderLen);
    const uint64_t time_ms = picture.pts / 1000;
    // The length is worked out from the same type, data length and time that are passed to the
    // write below; the two calls must stay in step or the buffer has the wrong size.
    const uint64_t frame_len = zarvo_media_package_frame_len(ZARVO_PKG_CLOUD_PICTURE, picture.data_len, time_ms);
    zarvo_media_link *link = zarvo_media_gateway_link();
    // Asked before the buffer is made, so no picture-sized allocation happens while the link is
    // down.
    if (!zarvo_media_link_ready(link)) {
        DLOG(DLOG_ERROR, " [%s][%d]\r\n");
        return -1;
    }
    MessageBuffer buf(static_cast<size_t>(frame_len));
    if (buf.data() == nullptr) {
        DLOG(DLOG_ERROR, "malloc for pack_info err, malloc len %d [%s][%d]\r\n", static_cast<int>(buf.len()));
        return -1;
    }
    zarvo_media_package_write(buf.data(), buf.len(), ZARVO_PKG_CLOUD_PICTURE, time_ms, nullptr, 0,
                              copy + kPictureHeaderLen, picture.data_len);
    const int ret = zarvo_media_link_write(link, buf.data(), static_cast<unsigned>(buf.len()));
    if (ret != 0) DLOG(DLOG_ERROR, "zarvo_send_data err [%s][%d]\r\n");
    return ret;
}

}  // extern "C"
