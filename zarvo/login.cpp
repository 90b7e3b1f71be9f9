// Gateway login and the frame reader.
#include "zarvo/login.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/clock.h"
#include "zarvo/host_ops.h"
#include "zarvo/transport.h"
#include "zarvo_log.h"

namespace {

// Packs the device's identity, the product secret and the stream settings into a login request,
// sends it as one frame, waits for the answer and stores the login state it carries in the handle.
// Incoming frames go through a common reader: wait for data, read the fixed header, check the
// length, then read that many bytes into a fresh buffer that the caller frees. The product secret
// is shared between threads under its mutex; a new one takes effect with the next login packed,
// because a request works on a per-thread copy.
pthread_mutex_t gs_product_secret_mutex = PTHREAD_MUTEX_INITIALIZER;
char gs_product_secret[ZARVO_PRODUCT_SECRET_LEN + 1] = ZARVO_DEFAULT_PRODUCT_SECRET;
static_assert(sizeof(ZARVO_DEFAULT_PRODUCT_SECRET) == ZARVO_PRODUCT_SECRET_LEN + 1, "default secret has six digits");

// Texts a packed request points at that do not live in openapi_para: one set
// per thread, so that logins on two threads do not share them.
thread_local char tl_login_secret[ZARVO_PRODUCT_SECRET_LEN + 1];
thread_local char tl_login_user_name[ZARVO_LOGIN_USER_NAME_LEN + 1];
// A writable array because the request's text fields are plain char pointers. Requests on several
// threads can point here at once, so nothing may write through those fields.
char gs_empty_text[1] = {'\0'};

// Connection type whose login carries a user name.
constexpr uint32_t USER_NAME_CONNECTION_TYPE = 3;

// The message was unpacked with protobuf-c's default allocator (null), so it must go back the same
// way; this call also frees the nested messages and texts.
struct message_free {
    void operator()(ZARVOMessage *msg) const { zarvomessage__free_unpacked(msg, nullptr); }
};
using message_ptr = std::unique_ptr<ZARVOMessage, message_free>;

// A fixed field of openapi_para as text; "" when it lacks its terminator.
template <size_t N>
char *field_text(char (&field)[N]) {
    // The search stops at the field's size, so a field filled to its last byte is not read past
    // its end: it gives N and is replaced by the empty text.
    return strnlen(field, N) < N ? field : gs_empty_text;
}

// The handle's own host functions win over the global set. A host without a reader gives 1, the
// same as code 96, while a failed read or a code not listed below gives 0.
uint32_t login_video_type(zarvo_handle *h) {
    const zarvo_mpp_ops mpp_copy = zarvo_host_ops_copy(h->mpp_ops != nullptr ? h->mpp_ops : zarvo_get_mpp_ops());
    const zarvo_mpp_ops *mpp = &mpp_copy;
    if (mpp->get_venc_conf == nullptr) {
        DLOG(DLOG_INFO, "no get_venc_code_type fun [%s][%d]\r\n");
        return 1;
    }
    venc_conf conf;
    // Zeroed first, so a host that reports success without writing code_type ends at the final
    // return 0 instead of on stack leftovers.
    std::memset(&conf, 0, sizeof(conf));
    // Hosts report a failed read with -1; any other result leaves the record valid.
    if (mpp->get_venc_conf(0, &conf) == -1) {
        DLOG(DLOG_ERROR, "get_venc_code_type err [%s][%d]\r\n");
        return 0;
    }
    if (conf.code_type == 96) return 1;
    if (conf.code_type == 265) return 2;
    return 0;
}

// Reads exactly len bytes. 0; or the failing read's result (below 1).
int read_full(zarvo_handle *h, uint8_t *buf, size_t len, const zarvo_read_bound &bound) {
    // A read may deliver less than was asked for, so the loop goes on from got. The bound is one
    // deadline for the whole run: data trickling in does not extend it.
    size_t got = 0;
    while (got < len) {
        int n = h->tls_enabled == 1 ? zarvo_ssl_read_until(h, buf + got, len - got, bound)
                                    : zarvo_socket_recv_until(h, buf + got, len - got, bound);
        // A read of 0 bytes becomes -1, because 0 is this function's success. Negative results
        // pass unchanged, which lets the caller tell an abort from a time-out.
        if (n < 1) return n < 0 ? n : -1;
        got += static_cast<size_t>(n);
    }
    return 0;
}

// Keeps a copy of the login's wakeup data; without memory the login goes on
// without it.
void store_wakeup_data(zarvo_login_state *login, const ProtobufCBinaryData &data) {
    // The old copy goes first, so every way out leaves pointer and length in step: either the new
    // data or null with 0.
    std::free(login->wakeup_data);
    login->wakeup_data = nullptr;
    login->wakeup_data_len = 0;
    // At least one byte, since malloc(0) may return null and empty data would then be taken for a
    // lack of memory.
    auto *copy = static_cast<uint8_t *>(std::malloc(data.len > 0 ? data.len : 1));
    if (copy == nullptr) {
        DLOG(DLOG_ERROR, "malloc for wakeup_data failed, len %u [%s][%d]\r\n", static_cast<unsigned>(data.len));
        return;
    }
    if (data.len > 0) std::memcpy(copy, data.data, data.len);
    login->wakeup_data = copy;
    login->wakeup_data_len = static_cast<uint32_t>(data.len);
}

}  // namespace

// h and out must not be null here; zarvo_get_msg checks them for its callers. Waiting for the
// start and reading the rest have separate deadlines, so a timeout of 5000 ms can last almost 10
// seconds in all.
int zarvo_get_msg_until(uint64_t timeout_ms, zarvo_handle *h, zarvo_buf_recv *out, const std::atomic<uint32_t> *abort) {
    // Cleared before anything can fail, so the caller may free out->data after any result, as
    // zarvo_login does.
    out->len = 0;
    out->data = nullptr;
    int ready = zarvo_link_wait_readable(h, zarvo_read_bound{ipc_get_jiffies() + timeout_ms, abort});
    if (ready == ZARVO_READ_ABORTED) return -2;
    if (ready == 0) {
        DLOG(DLOG_ERROR, "Read select time out! [%s][%d]\r\n");
        return -1;
    }
    if (ready < 0) {
        DLOG(DLOG_ERROR, "Read fail to select! [%s][%d]\r\n");
        return -1;
    }

    // The rest of a started frame may be in transit: it gets the same time
    // again, however many reads it takes.
    const zarvo_read_bound rest{ipc_get_jiffies() + timeout_ms, abort};
    uint8_t hdr[ZARVO_FRAME_HEADER_LEN];
    int ret = read_full(h, hdr, sizeof(hdr), rest);
    if (ret == ZARVO_READ_ABORTED) return -2;
    if (ret == ZARVO_READ_TIMED_OUT) DLOG(DLOG_ERROR, "zarvo_ssl_read could not read msg len [%s][%d]\r\n");
    if (ret != 0) return -1;

    uint32_t len = 0;
    // The length is the sender's claim and has to pass this check before it sizes the buffer.
    if (zarvo_frame_get_len(hdr, &len) != 0) return -1;

    auto *data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(len) + 1));
    if (data == nullptr) {
        DLOG(DLOG_ERROR, "malloc for buf_recv->data failed! [%s][%d]\r\n");
        return -1;
    }
    ret = read_full(h, data, len, rest);
    if (ret != 0) {
        std::free(data);
        if (ret == ZARVO_READ_ABORTED) return -2;
        if (ret == ZARVO_READ_TIMED_OUT) DLOG(DLOG_ERROR, "zarvo_ssl_read could not read msg [%s][%d]\r\n");
        return -1;
    }
    data[len] = 0;
    out->len = len;
    out->data = data;
    return 0;
}

extern "C" {

ZARVO_API int zarvo_set_product_secret(const char *secret) {
    // Looks one character past the required length: a longer text is refused without being read to
    // its end. Passing also proves the terminator, which the copy below takes along.
    bool valid = secret != nullptr && strnlen(secret, ZARVO_PRODUCT_SECRET_LEN + 1) == ZARVO_PRODUCT_SECRET_LEN;
    for (size_t i = 0; valid && i < ZARVO_PRODUCT_SECRET_LEN; ++i) valid = secret[i] >= '0' && secret[i] <= '9';
    if (!valid) {
        DLOG(DLOG_ERROR, "product secret must be %d decimal digits [%s][%d]\r\n", ZARVO_PRODUCT_SECRET_LEN);
        return -1;
    }
    pthread_mutex_lock(&gs_product_secret_mutex);
    std::memcpy(gs_product_secret, secret, ZARVO_PRODUCT_SECRET_LEN + 1);
    pthread_mutex_unlock(&gs_product_secret_mutex);
    return 0;
}

ZARVO_API int zarvo_get_msg(unsigned seconds, unsigned microseconds, zarvo_handle *h, zarvo_buf_recv *out) {
    if (h == nullptr || out == nullptr) return -1;
    // Microseconds round up, so a short wait does not shrink to 0: 1 gives 1 ms and 1500 gives 2
    // ms. Widening first keeps large values of seconds from overflowing.
    uint64_t timeout_ms = static_cast<uint64_t>(seconds) * 1000 + (static_cast<uint64_t>(microseconds) + 999) / 1000;
    return zarvo_get_msg_until(timeout_ms, h, out, h->setup_abort) == 0 ? 0 : -1;
}

// Most texts are not copied: req and h keep pointers into p, so p must outlive the request and any
// later use of h->device_mac and h->device_id.
ZARVO_API int zarvo_pack_login(DevLoginReq *req, zarvo_handle *h, openapi_para *p) {
    h->device_mac = p->mac_addr;
    h->device_id = p->device_id;

    req->product_key = field_text(p->device_model_id);

    pthread_mutex_lock(&gs_product_secret_mutex);
    // Copied under the lock, so a secret being set on another thread cannot mix with the old one
    // in the request.
    std::memcpy(tl_login_secret, gs_product_secret, sizeof(tl_login_secret));
    pthread_mutex_unlock(&gs_product_secret_mutex);
    req->product_secret = tl_login_secret;

    if (p->iface.connection_type == USER_NAME_CONNECTION_TYPE) {
        const char *head = reinterpret_cast<const char *>(p->head);
        // The field need not be terminated: the length is bounded by the field's size, then cut to
        // the longest user name, and the copy gets its own terminator.
        size_t len = strnlen(head, sizeof(p->head));
        if (len > ZARVO_LOGIN_USER_NAME_LEN) len = ZARVO_LOGIN_USER_NAME_LEN;
        std::memcpy(tl_login_user_name, head, len);
        tl_login_user_name[len] = '\0';
        req->user_name = tl_login_user_name;
    } else {
        req->user_name = gs_empty_text;
    }

    req->device_token = field_text(p->device_token);
    req->unified_id = field_text(p->unified_id);
    req->device_mac = field_text(p->mac_addr);
    req->channel_id = h->stream.channel_id;
    // protobuf-c packs an optional number only when its has_ flag is set; without this line the
    // video type would not be sent.
    req->has_video_type = 1;
    req->video_type = login_video_type(h);
    req->video_width = h->stream.video_width;
    req->video_height = h->stream.video_height;
    req->audio_type = h->stream.audio_type;
    req->audio_khz = h->stream.audio_kHZ;
    req->audio_channel = h->stream.audio_channel;
    return 0;
}

// The two handles have separate parts: h supplies the stream settings and receives the login
// state, while link carries the bytes and its setup_abort can end the wait.
ZARVO_API int zarvo_login(zarvo_handle *h, openapi_para *p, zarvo_handle *link) {
    if (h == nullptr || p == nullptr || link == nullptr) return -1;
    DevLoginReq req = DEV_LOGIN_REQ__INIT;
    zarvo_pack_login(&req, h, p);
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevLoginReq;
    msg.dev_login_req = &req;

    size_t frame_len = 0;
    uint8_t *frame = zarvo_frame_pack_alloc(&msg, &frame_len);
    if (frame == nullptr) {
        DLOG(DLOG_ERROR, "malloc failed! [%s][%d]\r\n");
        return -1;
    }
    int ret = zarvo_send_data(link, frame, static_cast<unsigned>(frame_len));
    std::free(frame);
    if (ret != 0) {
        DLOG(DLOG_ERROR, "zarvo_send_data err! [%s][%d]\r\n");
        return -1;
    }

    zarvo_buf_recv answer{0, nullptr};
    if (zarvo_get_msg(ZARVO_LOGIN_RESP_TIMEOUT_S, 0, link, &answer) != 0 || answer.data == nullptr || answer.len == 0) {
        std::free(answer.data);
        DLOG(DLOG_ERROR, "zarvo_get_msg err! [%s][%d]\r\n");
        return -1;
    }
    // Unpacking copies what it needs, so the buffer can go at once, whether decoding worked or
    // not. The owner frees the message on each return below.
    message_ptr resp(zarvomessage__unpack(nullptr, answer.len, answer.data));
    std::free(answer.data);
    if (!resp) return -1;
    const int32_t type = zarvo_frame_message_type(resp.get());
    if (!zarvo_frame_type_known(type)) {
        DLOG(DLOG_ERROR, "unknown message_type %d, message dropped [%s][%d]\r\n", static_cast<int>(type));
        return -1;
    }
    // Type and body are separate fields of the message, so the right type does not prove that the
    // body is there.
    if (type != ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp || resp->dev_login_resp == nullptr) return -1;

    const DevLoginResp *r = resp->dev_login_resp;
    DLOG(DLOG_INFO, "result is %d [%s][%d]\r\n", static_cast<int>(r->result));
    if (r->result != 0) {
        DLOG(DLOG_ERROR, "dev_login_resp->result data %d, err! [%s][%d]\r\n", static_cast<int>(r->result));
        return -1;
    }
    // State is stored as the checks pass, so a refusal further down leaves the earlier fields
    // written. The return value decides whether the login counts.
    h->login.result = r->result;
    if (!r->has_device_status) {
        DLOG(DLOG_ERROR, "Msg has no device_status [%s][%d]\r\n");
        return -1;
    }
    h->login.device_status = r->device_status;
    if (!r->has_ping_pong_span) {
        DLOG(DLOG_ERROR, "Msg has no ping_pong_span [%s][%d]\r\n");
        return -1;
    }
    // A period of 0 would make the keep-alive read time out at once and the
    // pings go out without pause.
    if (r->ping_pong_span == 0) {
        DLOG(DLOG_ERROR, "Msg ping_pong_span is 0, login refused [%s][%d]\r\n");
        return -1;
    }
    h->login.ping_pong_span = r->ping_pong_span;
    // Optional parts: an answer without them is still accepted and leaves the handle's earlier
    // values in place.
    if (r->has_sd_upload_mode) h->login.sd_upload_mode = r->sd_upload_mode;
    if (r->has_wakeup_data) store_wakeup_data(&h->login, r->wakeup_data);
    return 0;
}

}  // extern "C"
