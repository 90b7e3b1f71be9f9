/*
 * Checks how received frames are routed and how the dispatch and ping threads behave. The routing
 * tests pack a message, strip its frame header and pass the body straight to zarvo_parse_msg. The
 * dispatch thread tests run zarvo_dispose_msg_proc on a loopback link, write frames to the peer
 * socket and watch last_pong_id, link_broken and dispose_parked on the handle. The ping test takes
 * frames from a send area filled by zarvo_ping_proc. Work done by a thread is awaited with a
 * deadline, and a Session ends inside the stdout capture, so its log is complete when it is
 * counted.
 */
#include <gtest/gtest.h>

#include "loopback_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "zarvo/commands/envelope.h"
#include "zarvo/dispatch.h"
#include "zarvo/fifo.h"
#include "zarvo/frame.h"
#include "zarvo/live_status.h"
#include "zarvo/transport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zarvo_test::capture_stdout;
using zarvo_test::count_of;

// Packs into a malloc buffer, copies that into a vector and frees it. A failed pack is recorded as
// a test failure but does not stop the caller.
Bytes frame_of(const ZARVOMessage &msg) {
    size_t len = 0;
    uint8_t *buf = zarvo_frame_pack_alloc(&msg, &len);
    EXPECT_NE(buf, nullptr);
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

// Builds the length prefix alone, so a test can announce a length it never sends, or append bytes
// of its own choosing.
Bytes header(uint32_t len) {
    Bytes b(ZARVO_FRAME_HEADER_LEN);
    zarvo_frame_put_len(b.data(), len);
    return b;
}

// The message points at a local Pong, which is fine because frame_of serialises it before this
// function returns.
Bytes pong_frame(uint32_t id) {
    Pong pong = PONG__INIT;
    pong.id = id;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PONG;
    msg.pong = &pong;
    return frame_of(msg);
}

// Polls cond every 10 ms for at most timeout_ms.
bool eventually(const std::function<bool()> &cond, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping. It is not called again once it has returned true, which matters for conditions
    // with an effect, such as taking a frame from the send area.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// ---- routing -------------------------------------------------------------

// A received frame as the reader hands it over: a heap copy of the message.
zarvo_buf_recv received(const Bytes &body) {
    // The extra byte holds the closing zero and keeps the allocation non-empty for an empty body.
    // The size field does not count it: a body of 3 bytes gets 4 allocated and size 3.
    zarvo_buf_recv in{static_cast<uint32_t>(body.size()), static_cast<uint8_t *>(std::malloc(body.size() + 1))};
    // An empty vector may return a null data pointer, which memcpy does not allow even for zero
    // bytes.
    if (!body.empty()) std::memcpy(in.data, body.data(), body.size());
    in.data[body.size()] = 0;
    return in;
}

Bytes body_of(const ZARVOMessage &msg) {
    Bytes f = frame_of(msg);
    return Bytes(f.begin() + ZARVO_FRAME_HEADER_LEN, f.end());
}

TEST(ParseMsg, RoutesByMessageType) {
    DevServerCmd server = DEV_SERVER_CMD__INIT;
    server.type = 1;
    ZARVOMessage server_msg = ZARVOMESSAGE__INIT;
    server_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevServerCmd;
    server_msg.dev_server_cmd = &server;
    DevLoginResp resp = DEV_LOGIN_RESP__INIT;
    ZARVOMessage resp_msg = ZARVOMESSAGE__INIT;
    resp_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp;
    resp_msg.dev_login_resp = &resp;
    Pong pong = PONG__INIT;
    pong.id = 7;
    ZARVOMessage pong_msg = ZARVOMESSAGE__INIT;
    pong_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PONG;
    pong_msg.pong = &pong;
    // The type says PONG but the pong pointer stays null. The parser has to accept this with 0 and
    // leave last_pong_id at 3.
    ZARVOMessage bare_pong = ZARVOMESSAGE__INIT;
    bare_pong.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PONG;
    Ping ping = PING__INIT;
    ZARVOMessage ping_msg = ZARVOMESSAGE__INIT;
    ping_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PING;
    ping_msg.ping = &ping;
    ZARVOMessage event_msg = ZARVOMESSAGE__INIT;
    event_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevEventCmd;

    struct Case {
        const char *what;
        Bytes body;
        int ret;
        const char *log;  // the whole log, or a line it holds once
        bool whole_log;
        uint32_t pong_id_after;  // the handle starts with 3
    };
    // The undecodable body is three 0xff bytes: each sets the continuation bit of a protobuf
    // varint, so the first field tag runs past the end. Such bodies stop at the unpack line, while
    // well-formed types without a handler reach the zarvo_parse_msg line.
    const Case cases[] = {
        {"DevServerCmd", body_of(server_msg), 0, "", true, 3},
        {"DevLoginResp", body_of(resp_msg), 0, "", true, 3},
        {"PONG", body_of(pong_msg), 0, "", true, 7},
        {"PONG without its message", body_of(bare_pong), 0, "", true, 3},
        {"PING (no handler)", body_of(ping_msg), -1, "zarvo_parse_msg err! [", false, 3},
        {"DevEventCmd (no handler)", body_of(event_msg), -1, "zarvo_parse_msg err! [", false, 3},
        {"bytes that do not decode", {0xff, 0xff, 0xff}, -1, "zarvomessage__unpack err! [", false, 3},
        {"empty frame", {}, -1, "zarvomessage__unpack err! [", false, 3},
    };
    for (const Case &c : cases) {
        // A fresh handle for each case, so the 7 stored by the PONG case cannot leak into the
        // cases after it.
        std::unique_ptr<zarvo_handle> h(new zarvo_handle());
        h->last_pong_id = 3;
        zarvo_buf_recv in = received(c.body);
        int ret = 0;
        // The parser takes over the buffer. The null check on in.data below holds for failing
        // cases too, and nothing here frees it.
        std::string log = capture_stdout([&] { ret = zarvo_parse_msg(&in, h.get()); });
        EXPECT_EQ(ret, c.ret) << c.what;
        EXPECT_EQ(in.data, nullptr) << c.what;
        EXPECT_EQ(h->last_pong_id.load(), c.pong_id_after) << c.what;
        if (c.whole_log) {
            EXPECT_EQ(log, c.log) << c.what;
        } else {
            EXPECT_EQ(count_of(log, c.log), 1u) << c.what << ": " << log;
        }
    }
}

// The command types reach the dispatcher above the session only once it has
// registered itself; the types the dispatch thread serves cannot be taken over.
TEST(ParseMsg, CommandTypesGoToTheRegisteredHandler) {
    DevAppCmd app = DEV_APP_CMD__INIT;
    app.type = 0;
    // The generated field is a non-const pointer, hence the cast. The literal is just read while
    // packing.
    app.src_device_id = const_cast<char *>("app");
    ZARVOMessage app_msg = ZARVOMESSAGE__INIT;
    app_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd;
    app_msg.dev_app_cmd = &app;
    DevIpCamCmd ipc = DEV_IP_CAM_CMD__INIT;
    ipc.type = 99;  // ignored by the dispatcher
    ipc.src_device_id = const_cast<char *>("app");
    ZARVOMessage ipc_msg = ZARVOMESSAGE__INIT;
    ipc_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd;
    ipc_msg.dev_ipcam_cmd = &ipc;

    std::unique_ptr<zarvo_handle> h(new zarvo_handle());
    auto parse = [&](const ZARVOMessage &msg, std::string *log) {
        zarvo_buf_recv in = received(body_of(msg));
        int ret = 0;
        *log = capture_stdout([&] { ret = zarvo_parse_msg(&in, h.get()); });
        return ret;
    };
    std::string log;
    // Handlers are registered per message type and not per handle, so an earlier test may have
    // left one. Passing null clears it, and both types then have to fail like any type without a
    // handler.
    ASSERT_EQ(zarvo_set_message_handler(ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd, nullptr), 0);
    ASSERT_EQ(zarvo_set_message_handler(ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd, nullptr), 0);
    EXPECT_EQ(parse(app_msg, &log), -1);
    EXPECT_EQ(count_of(log, "zarvo_parse_msg err! ["), 1u) << log;
    EXPECT_EQ(parse(ipc_msg, &log), -1);

    // Static because a lambda that converts to a plain function pointer cannot capture locals.
    static int calls = 0;
    zarvo_message_handler fake = [](ZARVOMessage *msg, zarvo_handle *) {
        ++calls;
        return msg->message_type == ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd ? 0 : -1;
    };
    EXPECT_EQ(zarvo_set_message_handler(ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd, fake), 0);
    EXPECT_EQ(parse(app_msg, &log), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log, "");
    // Each of these types has to refuse the fake, including PING, which has no handler at all.
    for (ZARVOMessage__MessageType own : {ZARVOMESSAGE__MESSAGE_TYPE__PONG, ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp,
                                          ZARVOMESSAGE__MESSAGE_TYPE__DevServerCmd, ZARVOMESSAGE__MESSAGE_TYPE__PING})
        EXPECT_EQ(zarvo_set_message_handler(own, fake), -1) << own;
    // A PONG after the refused registration still updates the id and leaves calls at 1, so the
    // refusal left the built-in route in place.
    Pong pong = PONG__INIT;
    pong.id = 7;
    ZARVOMessage pong_msg = ZARVOMESSAGE__INIT;
    pong_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PONG;
    pong_msg.pong = &pong;
    EXPECT_EQ(parse(pong_msg, &log), 0);
    EXPECT_EQ(h->last_pong_id.load(), 7u);
    EXPECT_EQ(calls, 1);

    // The real dispatcher: DevAppCmd type 0 and an unknown DevIpCamCmd need nothing.
    ASSERT_EQ(zarvo_register_command_dispatcher(), 0);
    EXPECT_EQ(parse(app_msg, &log), 0) << log;
    EXPECT_EQ(parse(ipc_msg, &log), 0) << log;
    // Still 1 after app_msg was parsed again, which shows that the real dispatcher replaced the
    // fake for DevAppCmd.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(h->app_cmd_type, 0u);
    EXPECT_STREQ(h->app_cmd_src_device_id, "app");
    // The ids kept on the handle are heap strings that deleting the handle here does not release.
    // free accepts a null destination.
    std::free(h->app_cmd_src_device_id);
    std::free(h->app_cmd_dst_device_id);
}

// ---- dispatch thread -----------------------------------------------------

// A running session over loopback: the library's end in h with the dispatch
// thread reading it, the gateway's end in peer.
class Session {
public:
    // The link is opened and arg filled before the thread starts, because the thread uses both at
    // once. It keeps a pointer to arg, so a Session must stay at its address, hence the deleted
    // copies.
    explicit Session(uint32_t ping_pong_span) {
        h->login.ping_pong_span = ping_pong_span;
        peer = zarvo_test::open_loopback_link(h.get());

        arg.run = 1;
        arg.handle = h.get();
        arg.send = &h->send;
        h->link_broken = 0;
        thread = std::thread([this] { zarvo_dispose_msg_proc(&arg); });
    }
    // run is cleared before link_broken is raised, so a thread that leaves its read because of the
    // break finds run already 0. The join comes before the socket and the SSL state are closed, as
    // the thread may use them until then.
    ~Session() {
        arg.run = 0;
        pthread_mutex_lock(&h->lock);
        h->link_broken = 1;
        pthread_mutex_unlock(&h->lock);
        thread.join();
        if (peer >= 0) close(peer);
        zarvo_shut_down_ssl(h.get());
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void write(const Bytes &b) const { ASSERT_EQ(::write(peer, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

    // Waits on session_cond, as the supervisor does, until link_broken is 1.
    bool wait_session_end(int timeout_s) {
        timespec until;
        // pthread_cond_timedwait takes an absolute time, measured on the realtime clock unless the
        // condition was set up otherwise.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += timeout_s;
        pthread_mutex_lock(&h->lock);
        // The loop below rechecks link_broken after each wake-up, since a condition wait may
        // return without a signal. A non-zero ret, such as a timeout, ends it.
        int ret = 0;
        while (h->link_broken == 0 && ret == 0) ret = pthread_cond_timedwait(&h->session_cond, &h->lock, &until);
        // Read from the flag and not from ret, so a session that ends just as the wait times out
        // still counts as ended.
        bool ended = h->link_broken == 1;
        pthread_mutex_unlock(&h->lock);
        return ended;
    }

    std::unique_ptr<zarvo_handle> h{new zarvo_handle()};
    zarvo_thread_arg arg;
    int peer = -1;
    std::thread thread;
};

TEST(DispatchThread, FramesKeepTheSessionAndSilenceEndsIt) {
    // The live status is not part of the handle. Starting from 1 makes the LINK_LOST value checked
    // later the work of this session.
    zarvo_set_live_status(1);
    std::string log = capture_stdout([] {
        Session s(1);  // three seconds of silence end the session
        EXPECT_TRUE(eventually([&] { return s.h->dispose_parked == 0; }));
        // Frames 1.2 s apart: more than three seconds in all, never three
        // seconds without one.
        for (uint32_t id = 1; id <= 4; ++id) {
            // Three pauses of 1.2 s make 3.6 s between the first and last pong, so the session
            // survives only if each frame restarts the three second limit.
            if (id > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            s.write(pong_frame(id));
            EXPECT_TRUE(eventually([&] { return s.h->last_pong_id == id; })) << "pong " << id;
            EXPECT_EQ(s.h->link_broken.load(), 0u) << "pong " << id;
        }
        EXPECT_TRUE(s.wait_session_end(30));
        EXPECT_EQ(zarvo_get_live_status(), ZARVO_LIVE_STATUS_LINK_LOST);
        EXPECT_TRUE(eventually([&] { return s.h->dispose_parked == 1; }));
    });
    // Exactly one line of each kind: the thread reports the end of the session once and does not
    // repeat it while parked.
    EXPECT_EQ(count_of(log, "Read select time out! ["), 1u) << log;
    EXPECT_EQ(count_of(log, "zarvo_get_msg err ["), 1u) << log;
}

TEST(DispatchThread, ReadFailureEndsTheSession) {
    struct Case {
        const char *what;
        Bytes sent;
        bool close_after;
        const char *line;
    };
    // The first case sends a header and no body. 20000 exceeds the 10240 limit, so the thread has
    // to give up on the length alone instead of waiting for bytes that never come.
    const Case cases[] = {
        {"frame announcing 20000 bytes", header(20000), false, "zarvo data len bigger than GET_MSG_BUF_LEN 10240 ["},
        {"gateway closes the link", {}, true, "ssl read len err 0 ["},
    };
    for (const Case &c : cases) {
        std::string log = capture_stdout([&] {
            // A span of 30 allows 90 s of silence, far beyond the 10 s wait below, so a read
            // timeout cannot be what ends the session.
            Session s(30);
            if (!c.sent.empty()) s.write(c.sent);
            if (c.close_after) {
                // Resetting peer keeps the destructor from closing a descriptor number that may
                // have been reused by then.
                close(s.peer);
                s.peer = -1;
            }
            EXPECT_TRUE(s.wait_session_end(10)) << c.what;
            EXPECT_TRUE(eventually([&] { return s.h->dispose_parked == 1; })) << c.what;
        });
        EXPECT_EQ(count_of(log, c.line), 1u) << c.what << ": " << log;
        EXPECT_EQ(count_of(log, "zarvo_get_msg err ["), 1u) << c.what << ": " << log;
    }
}

TEST(DispatchThread, FramesItCannotHandleAreOnlyLogged) {
    Ping ping = PING__INIT;
    ZARVOMessage ping_msg = ZARVOMESSAGE__INIT;
    ping_msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PING;
    ping_msg.ping = &ping;
    // The announced length matches the three bytes that follow, so just the body is bad. The
    // reader stays aligned on frame boundaries and can find the pong behind it.
    Bytes garbage = header(3);
    garbage.insert(garbage.end(), {0xff, 0xff, 0xff});
    std::string log = capture_stdout([&] {
        Session s(30);
        s.write(frame_of(ping_msg));
        s.write(garbage);
        // Acts as an end marker. Frames are read in order, so once id 9 is seen the two before it
        // have been handled and their log lines written.
        s.write(pong_frame(9));
        EXPECT_TRUE(eventually([&] { return s.h->last_pong_id == 9; }));
        EXPECT_EQ(s.h->link_broken.load(), 0u);
    });
    EXPECT_EQ(count_of(log, "zarvo_parse_msg err! ["), 1u) << log;
    EXPECT_EQ(count_of(log, "zarvomessage__unpack err! ["), 1u) << log;
    EXPECT_EQ(count_of(log, "zarvo_get_msg err ["), 0u) << log;
}

TEST(DispatchThread, ParksWithinAboutASecondWhenAnotherThreadEndsTheSession) {
    std::string log = capture_stdout([] {
        Session s(30);  // its read would otherwise wait 90 seconds
        EXPECT_TRUE(eventually([&] { return s.h->dispose_parked == 0; }));
        zarvo_session_break(s.h.get());
        EXPECT_TRUE(eventually([&] { return s.h->dispose_parked == 1; }, 5000));
        // Called after the thread has parked, since until then it may be reading the link. The
        // Session destructor calls it again, so a second call on the same handle has to be
        // harmless.
        EXPECT_EQ(zarvo_shut_down_ssl(s.h.get()), 0);
    });
    EXPECT_EQ(count_of(log, "zarvo_get_msg err ["), 0u) << log;
}

// ---- ping thread ---------------------------------------------------------

TEST(PingThread, QueuesPingsWhileActive) {
    zarvo_fifo *fifo = zarvo_fifo_alloc(ZARVO_FIFO_SLOT_SIZE);
    ASSERT_NE(fifo, nullptr);
    zarvo_send_area area;
    ASSERT_EQ(zarvo_send_area_init(&area, fifo), 0);
    ASSERT_EQ(zarvo_set_rtp_send_buf_addr(&area), 0);
    zarvo_send_area_open(&area);

    // The thread gets the span by pointer and reads it while the test runs, hence the atomic. The
    // value 1 keeps the wait for the second ping short.
    std::atomic<uint32_t> span{1};
    zarvo_ping_arg arg;
    arg.active = 1;
    arg.send = &area;
    arg.ping_pong_span = &span;
    arg.stop = 0;
    std::thread t([&] { zarvo_ping_proc(&arg); });

    // One at once, the next a period later.
    for (int n = 0; n < 2; ++n) {
        uint8_t buf[ZARVO_FIFO_SLOT_SIZE];
        unsigned len = 0;
        // Each successful take removes one frame, and eventually stops at the first success, so
        // one pass of the loop consumes exactly one ping.
        EXPECT_TRUE(eventually([&] { return zarvo_send_area_take(&area, buf, sizeof(buf), nullptr, &len) == 1; }))
            << "ping " << n;
        uint32_t body_len = 0;
        ASSERT_EQ(zarvo_frame_get_len(buf, &body_len), 0);
        // The taken length covers header and body, so equality shows that the slot holds one whole
        // frame and nothing after it.
        ASSERT_EQ(body_len + ZARVO_FRAME_HEADER_LEN, len);
        ZARVOMessage *msg = zarvomessage__unpack(nullptr, body_len, buf + ZARVO_FRAME_HEADER_LEN);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->message_type, ZARVOMESSAGE__MESSAGE_TYPE__PING);
        ASSERT_NE(msg->ping, nullptr);
        // Both pings carry id 0; the id does not count up.
        EXPECT_EQ(msg->ping->id, 0u);
        zarvomessage__free_unpacked(msg, nullptr);
    }

    // The thread is told to stop and joined before the area and its fifo go away, because it
    // queues into them until it returns. The fifo is freed last, as the area was built on it.
    arg.active = 0;
    arg.stop = 1;
    t.join();
    zarvo_send_area_close(&area);
    zarvo_send_area_destroy(&area);
    zarvo_fifo_free(fifo);
}

}  // namespace
