/*
 * Plays the gateway against the library over a loopback link and checks its frame reader, the
 * login request it builds and the whole login exchange. In most tests the gateway's bytes are
 * written before the library is called, so they wait in the socket and one thread can play both
 * ends. What the fake encoder answers travels through globals set by register_venc, which the
 * tests that pack a login call first. The product secret is also shared by the whole process, so
 * the tests that change it finish by putting the usual value back. Failures are told apart by the
 * log lines captured from stdout, as the return value is -1 for each of them.
 */
#include <gtest/gtest.h>

#include "loopback_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "zarvo/frame.h"
#include "zarvo/login.h"
#include "zarvo/transport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// Pairs zarvomessage__unpack with its own free function; null selects protobuf-c's default
// allocator, the same one read_message unpacks with.
struct MessageDeleter {
    void operator()(ZARVOMessage *m) const { zarvomessage__free_unpacked(m, nullptr); }
};
using Unpacked = std::unique_ptr<ZARVOMessage, MessageDeleter>;

// A plain gateway link over loopback: the library's end in h, the gateway's
// end in peer.
class Gateway {
public:
    // The member initialisers have run by now, so the handle exists when it is handed over.
    Gateway() {
        peer = zarvo_test::open_loopback_link(h.get());
    }
    // Peer is -1 after close_peer and must not be closed again. The wakeup data of a login stays
    // allocated in the handle, so it is freed here, before the member h releases the handle
    // itself; freeing null does nothing.
    ~Gateway() {
        if (peer >= 0) close(peer);
        zarvo_shut_down_ssl(h.get());
        std::free(h->login.wakeup_data);
    }
    // A copy would close the same descriptor a second time.
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // A short write counts as a failure. ASSERT_EQ leaves only this method, so the calling test
    // runs on and fails at its end.
    void write(const Bytes &b) const { ASSERT_EQ(::write(peer, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Resetting peer keeps the destructor from closing a number that the system may have given to
    // another socket since.
    void close_peer() {
        close(peer);
        peer = -1;
    }
    // The next frame the library wrote, decoded; null when none comes.
    Unpacked read_message() const {
        // Reads the fixed header first, then exactly as many bytes as it announces, so a following
        // frame stays in the socket. Null also stands for a stream that ends inside a frame and
        // for a body that protobuf-c cannot decode.
        uint8_t hdr[ZARVO_FRAME_HEADER_LEN];
        if (!read_exactly(hdr, sizeof(hdr))) return nullptr;
        uint32_t len = 0;
        if (zarvo_frame_get_len(hdr, &len) != 0) return nullptr;
        Bytes body(len);
        if (!read_exactly(body.data(), len)) return nullptr;
        return Unpacked(zarvomessage__unpack(nullptr, len, body.data()));
    }

    std::unique_ptr<zarvo_handle> h{new zarvo_handle()};
    int peer = -1;

private:
    // TCP keeps no message boundaries, so one recv may return only part of what was asked for; the
    // loop adds the parts up. With n 0 it succeeds without touching the socket.
    bool read_exactly(uint8_t *buf, size_t n) const {
        size_t got = 0;
        while (got < n) {
            pollfd p{peer, POLLIN, 0};
            // The limit of 10 seconds applies to each wait, not to the whole read, and turns a
            // missing frame into a failed check instead of a hanging test.
            if (poll(&p, 1, 10000) != 1) return false;
            ssize_t r = recv(peer, buf + got, n - got, 0);
            // 0 means the other end has closed, a negative value an error; either way the bytes
            // read so far are given up.
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
};

// The packed buffer belongs to the caller, so it is copied into a vector and freed here.
Bytes frame_of(const ZARVOMessage &msg) {
    size_t len = 0;
    uint8_t *buf = zarvo_frame_pack_alloc(&msg, &len);
    EXPECT_NE(buf, nullptr);
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

// Only announces len bytes of body. Tests add the body themselves, or leave it short or out to see
// how the reader copes.
Bytes header(uint32_t len) {
    Bytes b(ZARVO_FRAME_HEADER_LEN);
    zarvo_frame_put_len(b.data(), len);
    return b;
}

// ---- frame reader --------------------------------------------------------

TEST(GetMsg, ReadsFramesWhoseBytesArriveInPiecesWithGaps) {
    struct Case {
        uint32_t len;
        std::vector<size_t> pieces;  // sizes of the gateway's writes
    };
    // The pieces of a case must add up to the 4 header bytes plus len: 1+1+1+1+10+40+20+20+10 is
    // 104 for len 100, and 4+3000+3000+3000+1240 is 10244 for the largest body taken. Cases one,
    // two and four also split the length field itself.
    const Case cases[] = {
        {100, {1, 1, 1, 1, 10, 40, 20, 20, 10}},
        {100, {2, 2, 100}},
        {GET_MSG_BUF_LEN, {4, 3000, 3000, 3000, 1240}},
        {0, {1, 3}},
    };
    for (const Case &c : cases) {
        Gateway gw;
        Bytes frame = header(c.len);
        // Neighbouring bytes differ and the values repeat only after 256 bytes (1, 8, 15 and so
        // on), so a lost, doubled or shifted piece shows in the comparison.
        for (uint32_t i = 0; i < c.len; ++i) frame.push_back(static_cast<uint8_t>(i * 7 + 1));
        std::thread writer([&] {
            size_t off = 0;
            for (size_t piece : c.pieces) {
                gw.write(Bytes(frame.begin() + off, frame.begin() + off + piece));
                off += piece;
                // The pause gives the reader time to empty the socket, so it has to carry a partly
                // read length or body over to the next piece.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        zarvo_buf_recv out{0, nullptr};
        EXPECT_EQ(zarvo_get_msg(5, 0, gw.h.get(), &out), 0) << "len " << c.len;
        // Must come before the ASSERT below, which leaves the test on failure: destroying a thread
        // that is still joinable ends the process.
        writer.join();
        ASSERT_NE(out.data, nullptr);
        EXPECT_EQ(out.len, c.len);
        EXPECT_EQ(Bytes(out.data, out.data + out.len), Bytes(frame.begin() + ZARVO_FRAME_HEADER_LEN, frame.end()));
        // Looks one byte past the body: the reader's buffer holds at least len + 1 bytes and ends
        // in a zero. That is why data is not null even for a frame of length 0.
        EXPECT_EQ(out.data[out.len], 0);
        std::free(out.data);
    }
}

TEST(GetMsg, RefusesFramesOverTheLimit) {
    // 10241 is the first length refused, and 0xffffffff would become -1 as a signed number or wrap
    // to 0 when one is added. Only the header is sent, so the refusal has to come from the length
    // alone.
    for (uint32_t len : {GET_MSG_BUF_LEN + 1u, 20000u, 0xffffffffu}) {
        Gateway gw;
        gw.write(header(len));
        zarvo_buf_recv out{0, nullptr};
        int ret = 0;
        std::string log = capture_stdout([&] { ret = zarvo_get_msg(5, 0, gw.h.get(), &out); });
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(count_of(log, "zarvo data len bigger than GET_MSG_BUF_LEN 10240 ["), 1u) << log;
    }
}

TEST(GetMsg, FailsWhenTheLinkStallsOrCloses) {
    struct Case {
        const char *what;
        Bytes sent;
        bool close_after;
        const char *line;
    };
    Bytes part_body = header(100);
    // 100 bytes are announced but only 3 follow.
    part_body.insert(part_body.end(), {1, 2, 3});
    const Case cases[] = {
        {"nothing arrives", {}, false, "Read select time out! ["},
        {"length stops half-way", {0, 0}, false, "zarvo_ssl_read could not read msg len ["},
        {"body stops half-way", part_body, false, "zarvo_ssl_read could not read msg ["},
        {"peer closes before the length", {}, true, "ssl read len err 0 ["},
        {"peer closes inside the body", part_body, true, "ssl read len err 0 ["},
    };
    for (const Case &c : cases) {
        Gateway gw;
        if (!c.sent.empty()) gw.write(c.sent);
        // Bytes written before the close are still delivered, so the reader gets the partial body
        // first and the end of the stream after it.
        if (c.close_after) gw.close_peer();
        zarvo_buf_recv out{0, nullptr};
        int ret = 0;
        std::string log = capture_stdout([&] { ret = zarvo_get_msg(0, 300000, gw.h.get(), &out); });
        EXPECT_EQ(ret, -1) << c.what;
        // A body that was begun is not handed out, so the caller has nothing to free after a
        // failure.
        EXPECT_EQ(out.data, nullptr) << c.what;
        EXPECT_EQ(count_of(log, c.line), 1u) << c.what << ": " << log;
    }
}

// ---- login request -------------------------------------------------------

int g_venc_ret;
int g_venc_code_type;
// Stream number of the last call, or -1 if the encoder was not asked since register_venc.
int g_venc_stream;

// The slot is a plain function pointer without a context argument, hence the globals. The record
// is filled even when the result reports an error, so a caller that used it regardless would be
// noticed.
int fake_get_venc_conf(int stream, venc_conf *conf) {
    g_venc_stream = stream;
    conf->code_type = g_venc_code_type;
    return g_venc_ret;
}

// Clearing the structure leaves the other slots null; with present false get_venc_conf is null
// too, which stands for a platform that cannot tell its encoding.
void register_venc(bool present, int ret = 0, int code_type = 0) {
    zarvo_mpp_ops ops;
    std::memset(&ops, 0, sizeof(ops));
    if (present) ops.get_venc_conf = fake_get_venc_conf;
    ASSERT_EQ(zarvo_mpp_ops_register(&ops), 0);
    g_venc_ret = ret;
    g_venc_code_type = code_type;
    g_venc_stream = -1;
}

openapi_para device_para() {
    openapi_para p;
    std::memset(&p, 0, sizeof(p));
    std::snprintf(p.device_model_id, sizeof(p.device_model_id), "MODEL-7");
    std::snprintf(p.device_token, sizeof(p.device_token), "token-abc");
    std::snprintf(p.unified_id, sizeof(p.unified_id), "unified-42");
    std::snprintf(p.mac_addr, sizeof(p.mac_addr), "DEV0001");
    std::snprintf(p.device_id, sizeof(p.device_id), "DEV0001");
    std::snprintf(reinterpret_cast<char *>(p.head), sizeof(p.head), "alice");
    // With this type the head filled in above stays out of the request; the user name test sets
    // type 3 to see it used.
    p.iface.connection_type = 1;
    return p;
}

TEST(PackLogin, FillsTheRequestFromParametersAndHandle) {
    register_venc(true, 0, 96);
    std::unique_ptr<zarvo_handle> h(new zarvo_handle());
    h->mpp_ops = zarvo_get_mpp_ops();
    // The six values all differ, so two fields swapped on the way into the request would show.
    h->stream = zarvo_stream_desc{1, 1920, 1080, 3, 16, 2};
    openapi_para p = device_para();
    DevLoginReq req = DEV_LOGIN_REQ__INIT;
    EXPECT_EQ(zarvo_pack_login(&req, h.get(), &p), 0);
    EXPECT_STREQ(req.product_key, "MODEL-7");
    EXPECT_STREQ(req.product_secret, ZARVO_DEFAULT_PRODUCT_SECRET);
    EXPECT_STREQ(req.user_name, "");
    EXPECT_STREQ(req.device_token, "token-abc");
    EXPECT_STREQ(req.unified_id, "unified-42");
    EXPECT_STREQ(req.device_mac, "DEV0001");
    // Compares addresses, not text: the handle ends up pointing into p, which must therefore
    // outlive its use. Both fields hold the same text, so only the addresses can tell them apart.
    EXPECT_EQ(h->device_mac, p.mac_addr);
    EXPECT_EQ(h->device_id, p.device_id);
    EXPECT_EQ(req.channel_id, 1u);
    EXPECT_EQ(req.video_width, 1920u);
    EXPECT_EQ(req.video_height, 1080u);
    EXPECT_EQ(req.audio_type, 3u);
    EXPECT_EQ(req.audio_khz, 16u);
    EXPECT_EQ(req.audio_channel, 2u);
    EXPECT_TRUE(req.has_video_type);
    // The handle's channel is 1 but the encoder is asked about stream 0. As register_venc left -1
    // here, this also proves that the call was made.
    EXPECT_EQ(g_venc_stream, 0);
}

TEST(PackLogin, VideoTypeFollowsTheEncoder) {
    struct Case {
        bool slot;
        int ret;
        int code_type;
        uint32_t video_type;
        // Null means that nothing at all may be logged.
        const char *line;
    };
    // Code type 96 becomes video type 1, 265 becomes 2, and another value such as 100 becomes 0. A
    // result of -1 gives 0 although the record says 96, while a missing slot gives 1 and just an
    // info line.
    const Case cases[] = {
        {true, 0, 96, 1, nullptr},
        {true, 0, 265, 2, nullptr},
        {true, 0, 100, 0, nullptr},
        {true, -1, 96, 0, "[error] get_venc_code_type err ["},
        // Only -1 is an error here: another result still leaves the record read.
        {true, 1, 265, 2, nullptr},
        {true, -2, 96, 1, nullptr},
        {false, 0, 0, 1, "[info] no get_venc_code_type fun ["},
    };
    for (const Case &c : cases) {
        register_venc(c.slot, c.ret, c.code_type);
        std::unique_ptr<zarvo_handle> h(new zarvo_handle());
        h->mpp_ops = zarvo_get_mpp_ops();
        openapi_para p = device_para();
        DevLoginReq req = DEV_LOGIN_REQ__INIT;
        std::string log = capture_stdout([&] { zarvo_pack_login(&req, h.get(), &p); });
        EXPECT_TRUE(req.has_video_type);
        EXPECT_EQ(req.video_type, c.video_type) << "code_type " << c.code_type << " ret " << c.ret;
        if (c.line != nullptr) {
            EXPECT_EQ(count_of(log, c.line), 1u) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST(PackLogin, UserNameOnlyForConnectionTypeThree) {
    // Exactly as long as the array, which leaves no room for a terminator.
    const std::string full(sizeof(openapi_para::head), 'u');
    struct Case {
        uint32_t connection_type;
        std::string head;
        std::string user_name;
    };
    const Case cases[] = {
        {3, "alice", "alice"},
        {1, "alice", ""},
        {2, "alice", ""},
        {3, full, full},  // a head without terminator is cut at its size
    };
    register_venc(true, 0, 96);
    for (const Case &c : cases) {
        std::unique_ptr<zarvo_handle> h(new zarvo_handle());
        openapi_para p = device_para();
        // The extra byte is the string's terminator: "alice" copies 6 bytes. For the full-length
        // name the minimum cuts it off again, so the head really ends unterminated.
        std::memcpy(p.head, c.head.data(), std::min(c.head.size() + 1, sizeof(p.head)));
        p.iface.connection_type = c.connection_type;
        DevLoginReq req = DEV_LOGIN_REQ__INIT;
        zarvo_pack_login(&req, h.get(), &p);
        EXPECT_EQ(std::string(req.user_name), c.user_name) << "type " << c.connection_type;
    }
}

// Uses a new handle that was never given a secret, so what comes back is the value the library
// holds for the whole process.
std::string packed_secret() {
    std::unique_ptr<zarvo_handle> h(new zarvo_handle());
    openapi_para p = device_para();
    DevLoginReq req = DEV_LOGIN_REQ__INIT;
    zarvo_pack_login(&req, h.get(), &p);
    // The text is copied into the returned string before h and p are destroyed, so it does not
    // matter where the request's pointer leads.
    return req.product_secret;
}

TEST(ProductSecret, OnlySixDigitsAreTaken) {
    register_venc(true, 0, 96);
    struct Case {
        const char *secret;
        int ret;
        const char *packed;
    };
    // The order of the rows matters: a refused value leaves the last accepted one in place, so the
    // rows after "123456" still expect it. The first row sees the value in force before any was
    // set, and the last row puts that back. " 23456" and "-12345" have the right length and would
    // pass a number parser, but are not six digits.
    const Case cases[] = {
        {nullptr, -1, "907518"},   {"123456", 0, "123456"}, {"12345", -1, "123456"},
        {"1234567", -1, "123456"}, {"12a456", -1, "123456"}, {"", -1, "123456"},
        {" 23456", -1, "123456"},  {"-12345", -1, "123456"}, {"000000", 0, "000000"},
        {"907518", 0, "907518"},
    };
    for (const Case &c : cases) {
        capture_stdout([&] { EXPECT_EQ(zarvo_set_product_secret(c.secret), c.ret) << (c.secret ? c.secret : "null"); });
        EXPECT_EQ(packed_secret(), c.packed);
    }
}

TEST(ProductSecret, ChangesWhileLoggingInNeverMixTwoValues) {
    register_venc(true, 0, 96);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; i < 2000; ++i) zarvo_set_product_secret(i % 2 ? "111111" : "222222");
        done = true;
    });
    while (!done) {
        std::string s = packed_secret();
        // The third value is what is packed before the setter's first call takes effect. A mixture
        // such as "112222" fails.
        ASSERT_TRUE(s == "111111" || s == "222222" || s == "907518") << s;
    }
    setter.join();
    // The login tests below expect the default secret in their requests.
    EXPECT_EQ(zarvo_set_product_secret(ZARVO_DEFAULT_PRODUCT_SECRET), 0);
}

// ---- login exchange ------------------------------------------------------

struct LoginAnswer {
    // The defaults make an answer that is accepted, so each case changes just the field it is
    // about. The has_ flags are separate because protobuf-c sends an optional field only when its
    // flag is set.
    uint32_t result = 0;
    bool has_status = true;
    bool has_span = true;
    uint32_t span = 30;
    bool has_sd_mode = false;
    Bytes wakeup;
    bool has_wakeup = false;
};

Bytes answer_frame(const LoginAnswer &a) {
    DevLoginResp resp = DEV_LOGIN_RESP__INIT;
    resp.result = a.result;
    resp.has_device_status = a.has_status;
    resp.device_status = 1;
    resp.has_ping_pong_span = a.has_span;
    resp.ping_pong_span = a.span;
    resp.has_sd_upload_mode = a.has_sd_mode;
    resp.sd_upload_mode = 2;
    // The response needs a pointer to non-const bytes, hence the copy. It points at this local and
    // msg points at resp, so both must live until frame_of has packed them.
    Bytes wakeup = a.wakeup;
    resp.has_wakeup_data = a.has_wakeup;
    resp.wakeup_data.data = wakeup.data();
    resp.wakeup_data.len = wakeup.size();
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp;
    msg.dev_login_resp = &resp;
    return frame_of(msg);
}

TEST(Login, AnswerDecidesTheResultAndTheStoredState) {
    register_venc(true, 0, 265);
    struct Case {
        const char *what;
        LoginAnswer answer;
        int ret;
        const char *line;
        uint32_t span_after;  // the handle starts with 77
    };
    LoginAnswer accepted;
    LoginAnswer with_wakeup;
    with_wakeup.has_sd_mode = true;
    with_wakeup.has_wakeup = true;
    // Zero bytes at both ends show that the data is stored by its length and not as a C string.
    with_wakeup.wakeup = {0x00, 0x01, 0xfe, 0xff, 0x00};
    LoginAnswer refused;
    refused.result = 3;
    LoginAnswer no_span;
    no_span.has_span = false;
    LoginAnswer zero_span;
    zero_span.span = 0;
    LoginAnswer no_status;
    no_status.has_status = false;
    // A refused answer must leave the stored span at 77; only an accepted one replaces it with 30.
    // A span that is present but 0 is refused like a missing one.
    const Case cases[] = {
        {"accepted", accepted, 0, "result is 0 [", 30},
        {"accepted with wakeup data", with_wakeup, 0, "result is 0 [", 30},
        {"result 3", refused, -1, "dev_login_resp->result data 3, err! [", 77},
        {"no ping_pong_span", no_span, -1, "Msg has no ping_pong_span [", 77},
        {"ping_pong_span 0", zero_span, -1, "Msg ping_pong_span is 0", 77},
        {"no device_status", no_status, -1, "Msg has no device_status [", 77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gateway gw;
        gw.h->login.ping_pong_span = 77;
        gw.h->mpp_ops = zarvo_get_mpp_ops();
        openapi_para p = device_para();
        // The answer goes out first and waits in the socket while the login, on this same thread,
        // sends its request and then reads.
        gw.write(answer_frame(c.answer));
        int ret = 0;
        std::string log = capture_stdout([&] { ret = zarvo_login(gw.h.get(), &p, gw.h.get()); });
        EXPECT_EQ(ret, c.ret);
        EXPECT_EQ(count_of(log, c.line), 1u) << log;
        EXPECT_EQ(gw.h->login.ping_pong_span.load(), c.span_after);
        if (c.ret == 0) {
            EXPECT_EQ(gw.h->login.result, 0u);
            EXPECT_EQ(gw.h->login.device_status, 1u);
            EXPECT_EQ(gw.h->login.sd_upload_mode, c.answer.has_sd_mode ? 2u : 0u);
            // Without wakeup data the stored length has to be 0, which makes this an empty range.
            Bytes stored(gw.h->login.wakeup_data, gw.h->login.wakeup_data + gw.h->login.wakeup_data_len);
            EXPECT_EQ(stored, c.answer.wakeup);
        }

        // What went out: one DevLoginReq frame.
        Unpacked req = gw.read_message();
        // Checked for the refused answers too, as the request is sent before the answer is read.
        ASSERT_TRUE(req);
        EXPECT_EQ(req->message_type, ZARVOMESSAGE__MESSAGE_TYPE__DevLoginReq);
        ASSERT_NE(req->dev_login_req, nullptr);
        EXPECT_STREQ(req->dev_login_req->product_key, "MODEL-7");
        EXPECT_STREQ(req->dev_login_req->product_secret, ZARVO_DEFAULT_PRODUCT_SECRET);
        EXPECT_STREQ(req->dev_login_req->device_token, "token-abc");
        EXPECT_STREQ(req->dev_login_req->unified_id, "unified-42");
        EXPECT_STREQ(req->dev_login_req->device_mac, "DEV0001");
        // Follows from the code type 265 registered at the start of the test.
        EXPECT_EQ(req->dev_login_req->video_type, 2u);
    }
}

TEST(Login, SecondLoginReplacesTheWakeupData) {
    register_venc(true, 0, 96);
    Gateway gw;
    openapi_para p = device_para();
    LoginAnswer first;
    first.has_wakeup = true;
    first.wakeup = {1, 2, 3, 4, 5, 6, 7, 8};
    LoginAnswer second;
    second.has_wakeup = true;
    second.wakeup = {9};
    // The same handle logs in twice, and the second answer is the shorter one, 1 byte after 8, so
    // a length or bytes left from the first would show.
    for (const LoginAnswer &a : {first, second}) {
        gw.write(answer_frame(a));
        capture_stdout([&] { EXPECT_EQ(zarvo_login(gw.h.get(), &p, gw.h.get()), 0); });
        EXPECT_EQ(Bytes(gw.h->login.wakeup_data, gw.h->login.wakeup_data + gw.h->login.wakeup_data_len), a.wakeup);
    }
}

TEST(Login, AnswersThatAreNoLoginAnswerAreRefused) {
    register_venc(true, 0, 96);
    Pong pong = PONG__INIT;
    ZARVOMessage pong_msg = ZARVOMESSAGE__INIT;
    pong_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PONG;
    pong_msg.pong = &pong;
    // The type announces a login answer but the pointer to it stays null, so the login must check
    // the pointer as well as the type.
    ZARVOMessage bare_resp = ZARVOMESSAGE__INIT;
    bare_resp.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp;
    struct Case {
        const char *what;
        Bytes frame;
        const char *log;  // the whole log of the login
    };
    Bytes garbage = header(3);
    garbage.insert(garbage.end(), {0xff, 0xff, 0xff});
    // message_type -1, which protobuf-c keeps in the enum field.
    Bytes negative_type = header(11);
    // One key byte and ten bytes of value make the 11 announced: protobuf extends a negative enum
    // to 64 bits, which takes the longest varint.
    negative_type.insert(negative_type.end(), {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
    const Case cases[] = {
        {"a PONG", frame_of(pong_msg), ""},
        {"a DevLoginResp type without its message", frame_of(bare_resp), ""},
        {"bytes that do not decode", garbage, ""},
        {"a message type outside the enumeration", negative_type, nullptr},
        {"an empty frame", header(0), nullptr},
    };
    for (const Case &c : cases) {
        Gateway gw;
        openapi_para p = device_para();
        gw.write(c.frame);
        int ret = 0;
        std::string log = capture_stdout([&] { ret = zarvo_login(gw.h.get(), &p, gw.h.get()); });
        EXPECT_EQ(ret, -1) << c.what;
        // An empty expected log means the answer is refused silently. The two rows with null are
        // told apart by size: the empty frame is just its 4 header bytes. The frame reader accepts
        // length 0, but the login reports it as a failed read.
        if (c.log != nullptr) {
            EXPECT_EQ(log, c.log) << c.what;
        } else if (c.frame.size() > 4) {
            EXPECT_EQ(count_of(log, "unknown message_type -1, message dropped [zarvo_login]["), 1u) << c.what << log;
        } else {
            EXPECT_EQ(count_of(log, "zarvo_get_msg err! ["), 1u) << c.what << ": " << log;
        }
    }
}

// Either the send or the read may fail, depending on timing. The login stops at the first failure,
// so the two counts add up to exactly one.
TEST(Login, GatewayThatHangsUpFailsTheLogin) {
    register_venc(true, 0, 96);
    Gateway gw;
    openapi_para p = device_para();
    gw.close_peer();
    int ret = 0;
    std::string log = capture_stdout([&] { ret = zarvo_login(gw.h.get(), &p, gw.h.get()); });
    EXPECT_EQ(ret, -1);
    // The request may or may not reach the kernel before the reset.
    EXPECT_EQ(count_of(log, "zarvo_get_msg err! [") + count_of(log, "zarvo_send_data err! ["), 1u) << log;
}

}  // namespace
