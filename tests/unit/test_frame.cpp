/*
 * Checks the framing of ZARVOMessage protobufs, a four-byte big-endian length followed by the
 * packed message, from both directions. Sample structs build messages in memory, frame_of packs
 * one into a byte vector, and read_frames walks a stream of such vectors back into unpacked
 * messages. The Frame tests pin exact bytes, return codes and log lines, including for lengths and
 * messages that must be refused. The HostTools tests exchange files in a temporary directory with
 * protoc and a Python script, so agreement with the schema does not rest on protobuf-c alone.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture.h"
#include "zarvo/frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr release a message together with its sub-messages, strings and byte fields. The
// null second argument selects protobuf-c's default allocator. This is only for messages that came
// from unpacking: the sample structs below point at literals and their own members, which must not
// be freed.
struct MessageDeleter {
    void operator()(ZARVOMessage *m) const { zarvomessage__free_unpacked(m, nullptr); }
};
using Unpacked = std::unique_ptr<ZARVOMessage, MessageDeleter>;

// The sample messages of the cross-checks, built the way the library fills
// them. Each owns the sub-message and the bytes it points to.
struct LoginReqMsg {
    DevLoginReq req = DEV_LOGIN_REQ__INIT;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    LoginReqMsg() {
        // The generated struct has plain char pointers, so the literals need a cast. Packing only
        // reads through them; nothing may write to these strings.
        req.product_key = const_cast<char *>("pk-1");
        req.product_secret = const_cast<char *>("secret");
        req.user_name = const_cast<char *>("user");
        req.device_token = const_cast<char *>("token-42");
        req.unified_id = const_cast<char *>("uid-7");
        req.device_mac = const_cast<char *>("AA:BB:CC:00:11:22");
        req.channel_id = 1;
        // An optional scalar is packed only when its has_ flag is set. Without this line the value
        // 2 would be left out and the expected dump further down would lack video_type.
        req.has_video_type = 1;
        req.video_type = 2;
        req.video_width = 1920;
        req.video_height = 1080;
        req.audio_type = 3;
        req.audio_khz = 16;
        req.audio_channel = 1;
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevLoginReq;
        // This points into the same object, so a copy of the struct would still refer to the
        // original's req. Use the sample in place and keep it alive while msg is in use; the other
        // samples have the same rule.
        msg.dev_login_req = &req;
    }
};

struct PingMsg {
    Ping ping = PING__INIT;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    explicit PingMsg(uint32_t id = 0) {
        ping.id = id;
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__PING;
        msg.ping = &ping;
    }
};

// Zero bytes and high bytes in the payload, a time beyond 32 bits.
const Bytes kMediaBytes = {0x80, 0x60, 0x00, 0x01, 0xff, 0x00, 0x7f, 0xfe};
constexpr uint64_t kIpcamTime = 1700000000123ULL;

struct MediaMsg {
    MediaPackage pkg = MEDIA_PACKAGE__INIT;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    MediaMsg() {
        pkg.package_type = 1;
        // data_size is an ordinary field of the message, while data.len is what protobuf-c uses to
        // pack the bytes. Both are 8 here, but neither is derived from the other.
        pkg.data_size = static_cast<uint32_t>(kMediaBytes.size());
        pkg.data.len = kMediaBytes.size();
        pkg.data.data = const_cast<uint8_t *>(kMediaBytes.data());
        pkg.has_ipcam_time = 1;
        pkg.ipcam_time = kIpcamTime;
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__MediaPackage;
        msg.media_package = &pkg;
    }
};

// The escaped quotes and the three-byte UTF-8 character show whether the command text passes
// through unchanged. The final hex escape has to be followed by something other than a hex digit,
// since C++ would otherwise read that digit as part of it.
const char kJson[] = "{\"msgSession\":12,\"request\":1815,\"text\":\"a \\\"quoted\\\" \xe4\xb8\xad\"}";

struct AppCmdMsg {
    DevAppCmd cmd = DEV_APP_CMD__INIT;
    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    AppCmdMsg() {
        cmd.type = 2;
        cmd.src_device_id = const_cast<char *>("dev-1");
        cmd.dst_device_id = const_cast<char *>("app-9");
        cmd.msg = const_cast<char *>(kJson);
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd;
        msg.dev_app_cmd = &cmd;
    }
};

// Copies the allocated frame into a vector and frees the buffer, so callers have nothing to
// release. A failed pack gives an empty vector, which cannot be mistaken for a frame because even
// an empty message has a four-byte header.
Bytes frame_of(const ZARVOMessage &msg) {
    size_t len = 0;
    uint8_t *buf = zarvo_frame_pack_alloc(&msg, &len);
    if (buf == nullptr) return {};
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

// Reads the frames of a byte stream the way the link reader does.
std::vector<Unpacked> read_frames(const Bytes &stream) {
    std::vector<Unpacked> out;
    size_t off = 0;
    // For the 10-byte ping frame the header says 6, so off goes from 0 to 4, the check 4 + 6 <= 10
    // passes, and off ends at 10. Another header would need 14 bytes, so the loop stops with the
    // stream used up.
    while (off + ZARVO_FRAME_HEADER_LEN <= stream.size()) {
        uint32_t n = 0;
        if (zarvo_frame_get_len(&stream[off], &n) != 0) break;
        off += ZARVO_FRAME_HEADER_LEN;
        if (off + n > stream.size()) break;
        // The address is formed with data() + off rather than by indexing, because a zero-length
        // message at the end of the stream puts off equal to the size, where indexing is not
        // allowed.
        Unpacked m(zarvo_frame_unpack(stream.data() + off, n));
        if (!m) break;
        out.push_back(std::move(m));
        off += n;
    }
    // One to three stray bytes after the last frame are too few for a header and show up here. It
    // is an EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(off, stream.size()) << "stream does not end on a whole frame";
    return out;
}

TEST(Frame, PacksLengthThenMessageAndRoundTrips) {
    LoginReqMsg login;
    Bytes f = frame_of(login.msg);
    ASSERT_EQ(f.size(), zarvo_frame_size(&login.msg));
    ASSERT_EQ(f.size(), zarvomessage__get_packed_size(&login.msg) + 4);

    // The caller-buffer variant writes the same bytes, and only when they fit.
    Bytes buf(f.size());
    size_t len = 0;
    ASSERT_EQ(0, zarvo_frame_pack(&login.msg, buf.data(), buf.size(), &len));
    EXPECT_EQ(len, f.size());
    EXPECT_EQ(buf, f);
    // One byte less than the frame needs is refused, so the capacity must cover the header as well
    // as the message. A null message gives the same -1.
    EXPECT_EQ(-1, zarvo_frame_pack(&login.msg, buf.data(), buf.size() - 1, &len));
    EXPECT_EQ(-1, zarvo_frame_pack(nullptr, buf.data(), buf.size(), &len));

    std::vector<Unpacked> got = read_frames(f);
    ASSERT_EQ(got.size(), 1u);
    const DevLoginReq *r = got[0]->dev_login_req;
    ASSERT_EQ(got[0]->message_type, ZARVOMESSAGE__MESSAGE_TYPE__DevLoginReq);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->product_key, "pk-1");
    EXPECT_STREQ(r->device_mac, "AA:BB:CC:00:11:22");
    EXPECT_TRUE(r->has_video_type);
    EXPECT_EQ(r->video_type, 2u);
    EXPECT_EQ(r->video_width, 1920u);
    EXPECT_EQ(r->audio_khz, 16u);

    MediaMsg media;
    // Assigning to got frees the login message, so r dangles from here on. Any further check of
    // the login fields has to go above this line.
    got = read_frames(frame_of(media.msg));
    ASSERT_EQ(got.size(), 1u);
    const MediaPackage *p = got[0]->media_package;
    ASSERT_NE(p, nullptr);
    // The payload holds zero bytes, so it is compared by its stored length and not as a C string.
    EXPECT_EQ(Bytes(p->data.data, p->data.data + p->data.len), kMediaBytes);
    EXPECT_TRUE(p->has_ipcam_time);
    EXPECT_EQ(p->ipcam_time, kIpcamTime);
}

// The leading length counts the six message bytes and not itself. Each key byte is the field
// number shifted left by three plus the wire type: field 1 as varint is 1 * 8 + 0 = 0x08, and
// field 9 with a length is 9 * 8 + 2 = 0x4a.
TEST(Frame, PingFrameBytes) {
    // message_type 8 (field 1, varint), ping (field 9, length 2) holding id 0
    // (field 1, varint): the required id goes out although it is the default.
    const Bytes expected = {0x00, 0x00, 0x00, 0x06, 0x08, 0x08, 0x4a, 0x02, 0x08, 0x00};
    PingMsg ping;
    EXPECT_EQ(frame_of(ping.msg), expected);
}

TEST(Frame, LengthField) {
    struct Case {
        Bytes hdr;
        int result;
        uint32_t len;
    };
    // The limit is inclusive: 0x2800 is 10240 and passes, 0x2801 is 10241 and fails. A refused
    // length is still stored through the pointer, so the caller can see what the header asked for.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0, 0},
        {{0x00, 0x00, 0x00, 0x06}, 0, 6},
        {{0x00, 0x00, 0x28, 0x00}, 0, 10240},
        {{0x00, 0x00, 0x28, 0x01}, -1, 10241},
        {{0x00, 0x00, 0x4e, 0x20}, -1, 20000},
        {{0xff, 0xff, 0xff, 0xff}, -1, 0xffffffffu},
    };
    for (const Case &c : cases) {
        uint32_t len = 0;
        int ret = 0;
        // The call runs inside the capture so that its log text can be counted afterwards; the
        // lambda hands the return value out through ret.
        std::string out = zarvo_test::capture_stdout([&] { ret = zarvo_frame_get_len(c.hdr.data(), &len); });
        EXPECT_EQ(ret, c.result) << c.len;
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(zarvo_test::count_of(out, "zarvo data len bigger than GET_MSG_BUF_LEN 10240 [zarvo_frame_get_len]["),
                  c.result == 0 ? 0u : 1u)
            << out;
    }
    uint8_t hdr[4];
    // Four different bytes make the order visible: the most significant byte, 0x01, must come
    // first. Equal or zero bytes would hide a swap.
    zarvo_frame_put_len(hdr, 0x01020304u);
    EXPECT_EQ(Bytes(hdr, hdr + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
    uint32_t len = 0;
    // A missing header has its own code, -2, which callers can tell from the -1 of a length that
    // is too big.
    EXPECT_EQ(-2, zarvo_frame_get_len(nullptr, &len));
}

// protobuf-c keeps any int32 in the enum field: such a message is dropped
// before anyone reads the field as the enum type.
TEST(Frame, MessageTypesOutsideTheEnumerationAreDropped) {
    struct Case {
        const char *name;
        Bytes data;
        const char *log;
    };
    // A negative int32 is sign-extended to 64 bits before it becomes a varint, which takes ten
    // bytes. So -1 is nine 0xff bytes and a 0x01, and INT32_MIN has four 0x80 bytes for its 28 low
    // zero bits before the fifth byte brings in bit 31.
    const Case cases[] = {
        {"negative", {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, "unknown message_type -1, message dropped"},
        {"zero", {0x08, 0x00}, "unknown message_type 0, message dropped"},
        {"one above the last", {0x08, 0x0b}, "unknown message_type 11, message dropped"},
        {"INT32_MIN", {0x08, 0x80, 0x80, 0x80, 0x80, 0xf8, 0xff, 0xff, 0xff, 0xff, 0x01},
         "unknown message_type -2147483648, message dropped"},
    };
    for (const Case &c : cases) {
        // The pointer starts at a non-null dummy value, so the null check below can only pass if
        // the call itself returned null. It is never dereferenced.
        ZARVOMessage *m = reinterpret_cast<ZARVOMessage *>(1);
        std::string out = zarvo_test::capture_stdout([&] { m = zarvo_frame_unpack(c.data.data(), c.data.size()); });
        EXPECT_EQ(m, nullptr) << c.name;
        EXPECT_EQ(zarvo_test::count_of(out, c.log), 1u) << c.name << out;
    }
    // Only the type is present here, with no sub-message, and the message is still accepted. A
    // known type therefore does not prove that a sub-message pointer is set.
    const Bytes pong = {0x08, 0x09};
    ZARVOMessage *m = zarvo_frame_unpack(pong.data(), pong.size());
    ASSERT_NE(m, nullptr) << "the last known type still decodes";
    EXPECT_EQ(zarvo_frame_message_type(m), 9);
    zarvomessage__free_unpacked(m, nullptr);
}

TEST(Frame, UndecodableMessagesAreRefusedAndLogged) {
    PingMsg ping;
    Bytes good = frame_of(ping.msg);
    // zarvo_frame_unpack takes the message without its length field, so the four header bytes are
    // cut off first.
    Bytes payload(good.begin() + 4, good.end());
    struct Case {
        const char *name;
        Bytes data;
    };
    // The empty and the second case lack the required message_type. The truncated one announces a
    // two-byte ping and has one byte left; the next claims 0x7f, or 127, bytes with two remaining.
    // In 0x0f the low three bits give wire type 7, which protobuf does not define.
    const Case cases[] = {
        {"empty message (frame length 0)", {}},
        {"message_type missing", {0x4a, 0x02, 0x08, 0x00}},
        {"truncated", Bytes(payload.begin(), payload.end() - 1)},
        {"sub-message length beyond the data", {0x08, 0x08, 0x4a, 0x7f, 0x08, 0x00}},
        {"invalid wire type", {0x0f, 0x00}},
    };
    for (const Case &c : cases) {
        ZARVOMessage *m = reinterpret_cast<ZARVOMessage *>(1);
        // data() of an empty vector may or may not be null. Passing null explicitly fixes the case
        // that a frame of length 0 is refused in the ordinary way even without a buffer.
        const uint8_t *data = c.data.empty() ? nullptr : c.data.data();
        std::string out = zarvo_test::capture_stdout([&] { m = zarvo_frame_unpack(data, c.data.size()); });
        EXPECT_EQ(m, nullptr) << c.name;
        EXPECT_EQ(zarvo_test::count_of(out, "zarvomessage__unpack err! [zarvo_frame_unpack]["), 1u) << c.name << out;
    }
}

// Host tools (protoc, Debian's python3 with google.protobuf) decoding and
// encoding the same schema independently of protobuf-c.
class HostTools : public testing::Test {
protected:
    void SetUp() override {
#if defined(__arm__)
        GTEST_SKIP() << "host tools are not run under the ARM emulator";
#else
        // The checks run from cheap to costly and stop at the first failure. A command the shell
        // cannot find also gives a non-zero status, so a missing tool skips the test instead of
        // failing it.
        if (access("/usr/bin/python3", X_OK) != 0 || run("protoc --version") != 0 ||
            run("/usr/bin/python3 -c 'import google.protobuf'") != 0)
            GTEST_SKIP() << "protoc or python3-protobuf missing";
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/zarvo_frame_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
#endif
    }
    void TearDown() override {
        // gtest calls TearDown after a skipped SetUp as well, when no directory was made. Without
        // this check an empty path would be handed to remove_all.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Runs cmd through the shell and collects its output, with stderr joined in so that a failing
    // test can show the tool's message. The result is the wait status and not the exit code, an
    // exit code of 1 typically reading as 256, so compare it only with 0. A shell that cannot be
    // started gives -1.
    static int run(const std::string &cmd, std::string *out = nullptr) {
        FILE *p = popen((cmd + " 2>&1").c_str(), "r");
        if (p == nullptr) return -1;
        std::string text;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
        // The pipe is read to its end before this call. Closing it earlier could cut off a child
        // that is still writing and turn its success into a failure.
        int status = pclose(p);
        if (out != nullptr) *out = text;
        return status;
    }

    std::string path(const char *name) const { return dir_ + "/" + name; }

    void write_file(const char *name, const Bytes &data) const {
        FILE *f = std::fopen(path(name).c_str(), "wb");
        // A failing ASSERT leaves only this helper. The calling test carries on and will fail at
        // its own comparison.
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        std::fclose(f);
    }

    Bytes read_file(const char *name) const {
        Bytes data;
        FILE *f = std::fopen(path(name).c_str(), "rb");
        // A file that cannot be opened reads as empty, so callers notice it through their size or
        // content checks.
        if (f == nullptr) return data;
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
        return data;
    }

    std::string protoc(const std::string &mode, const char *input) const {
        std::string out;
        // protoc works on a bare message on stdin, without the length field, so inputs must have
        // the header removed. Decoded text comes back as the return value; encoded bytes go to
        // encoded.bin, and the returned text is then empty.
        EXPECT_EQ(0, run("protoc " + mode + "=ZARVOMessage -I " + kProtoDir + " zvmessage.proto < " + path(input) +
                             (mode == "--encode" ? " > " + path("encoded.bin") : ""),
                         &out))
            << out;
        return out;
    }

    // Generates the Python classes and runs the helper script with args.
    std::string python(const std::string &args) const {
        std::string out;
        // The generated module has to exist before the script runs, since the script imports it
        // from dir_.
        EXPECT_EQ(0, run("protoc --python_out=" + dir_ + " -I " + kProtoDir + " zvmessage.proto", &out)) << out;
        FILE *f = std::fopen(path("peer.py").c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return out;
        std::fputs(kPeerScript, f);
        // Closing flushes the script to disk, which must happen before Python opens it.
        std::fclose(f);
        // run overwrites out, so what is returned is the script's output alone, without anything
        // protoc printed before.
        EXPECT_EQ(0, run("/usr/bin/python3 " + path("peer.py") + " " + dir_ + " " + args, &out)) << out;
        return out;
    }

    // The pieces are joined at compile time, so the build has to define ZARVO_SOURCE_DIR as a
    // string literal.
    static constexpr const char *kProtoDir = ZARVO_SOURCE_DIR "/zarvo/protobuf_c";
    // "dump FILE": prints every present field of each frame in FILE, one
    // "path=value" line each, bytes in hex, "--" after each frame.
    // "encode FILE": writes the gateway's frames (a login answer, a command).
    static constexpr const char *kPeerScript = R"PY(
import struct, sys
sys.path.insert(0, sys.argv[1])
import zvmessage_pb2 as pb

def dump(m, prefix, out):
    for fd, v in m.ListFields():
        name = prefix + fd.name
        if fd.type == fd.TYPE_MESSAGE:
            dump(v, name + ".", out)
        elif fd.type == fd.TYPE_BYTES:
            out.append("%s=hex:%s" % (name, v.hex()))
        elif fd.type == fd.TYPE_ENUM:
            out.append("%s=%s" % (name, fd.enum_type.values_by_number[v].name))
        else:
            out.append("%s=%s" % (name, v))

mode, path = sys.argv[2], sys.argv[3]
if mode == "dump":
    data = open(path, "rb").read()
    off = 0
    while off < len(data):
        (n,) = struct.unpack(">I", data[off:off + 4])
        m = pb.ZARVOMessage()
        m.ParseFromString(data[off + 4:off + 4 + n])
        off += 4 + n
        lines = []
        dump(m, "", lines)
        sys.stdout.write("\n".join(lines) + "\n--\n")
else:
    resp = pb.ZARVOMessage(message_type=pb.ZARVOMessage.DevLoginResp)
    r = resp.dev_login_resp
    r.result = 0
    r.server_time = "2024-05-01 12:00:00"
    r.device_status = 1
    r.ping_pong_span = 30
    r.sd_upload_mode = 2
    r.wakeup_data = bytes([0x00, 0x01, 0xfe, 0xff, 0x00])
    cmd = pb.ZARVOMessage(message_type=pb.ZARVOMessage.DevAppCmd)
    cmd.dev_app_cmd.type = 1
    cmd.dev_app_cmd.src_device_id = "platform"
    cmd.dev_app_cmd.msg = '{"request":1815}'
    cmd.dev_app_cmd.id = 0
    with open(path, "wb") as f:
        for m in (resp, cmd):
            body = m.SerializeToString()
            f.write(struct.pack(">I", len(body)) + body)
)PY";

    // Stays empty unless SetUp succeeded in making the directory. Files written by the helpers all
    // land here and go away with it.
    std::string dir_;
};

TEST_F(HostTools, PythonDecodesOurFrames) {
    LoginReqMsg login;
    PingMsg ping;
    MediaMsg media;
    AppCmdMsg app;
    Bytes stream;
    // The four frames are joined without separators, so the script can find each start only
    // through the previous length. The order here must match the expected text below.
    for (const ZARVOMessage *m : {&login.msg, &ping.msg, &media.msg, &app.msg}) {
        Bytes f = frame_of(*m);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    write_file("frames.bin", stream);
    // ListFields returns only the fields that are present, ordered by field number. The command's
    // optional id is not set and has no line, whereas the ping's id 0 was sent and is printed. The
    // payload appears as hex, two digits for each of its 8 bytes.
    const std::string expected = std::string(
                                     "message_type=DevLoginReq\n"
                                     "dev_login_req.product_key=pk-1\n"
                                     "dev_login_req.product_secret=secret\n"
                                     "dev_login_req.user_name=user\n"
                                     "dev_login_req.device_token=token-42\n"
                                     "dev_login_req.unified_id=uid-7\n"
                                     "dev_login_req.device_mac=AA:BB:CC:00:11:22\n"
                                     "dev_login_req.channel_id=1\n"
                                     "dev_login_req.video_type=2\n"
                                     "dev_login_req.video_width=1920\n"
                                     "dev_login_req.video_height=1080\n"
                                     "dev_login_req.audio_type=3\n"
                                     "dev_login_req.audio_kHZ=16\n"
                                     "dev_login_req.audio_channel=1\n"
                                     "--\n"
                                     "message_type=PING\n"
                                     "ping.id=0\n"
                                     "--\n"
                                     "message_type=MediaPackage\n"
                                     "media_package.package_type=1\n"
                                     "media_package.data_size=8\n"
                                     "media_package.data=hex:80600001ff007ffe\n"
                                     "media_package.ipcam_time=1700000000123\n"
                                     "--\n"
                                     "message_type=DevAppCmd\n"
                                     "dev_app_cmd.type=2\n"
                                     "dev_app_cmd.src_device_id=dev-1\n"
                                     "dev_app_cmd.dst_device_id=app-9\n"
                                     "dev_app_cmd.msg=") +
                                 kJson + "\n--\n";
    EXPECT_EQ(python("dump " + path("frames.bin")), expected);
}

TEST_F(HostTools, ProtocAgreesOnThePing) {
    PingMsg ping;
    Bytes f = frame_of(ping.msg);
    write_file("ping.bin", Bytes(f.begin() + 4, f.end()));
    EXPECT_EQ(protoc("--decode", "ping.bin"), "message_type: PING\nping {\n  id: 0\n}\n");

    // protoc's own encoding of the same message is byte for byte ours.
    FILE *t = std::fopen(path("ping.txt").c_str(), "w");
    ASSERT_NE(t, nullptr);
    std::fputs("message_type: PING\nping { id: 0 }\n", t);
    std::fclose(t);
    // The return value is not needed, because the encoded message is read from encoded.bin in the
    // next step.
    protoc("--encode", "ping.txt");
    EXPECT_EQ(read_file("encoded.bin"), Bytes(f.begin() + 4, f.end()));
}

TEST_F(HostTools, ProtocDecodesTheMediaPackage) {
    MediaMsg media;
    Bytes f = frame_of(media.msg);
    write_file("media.bin", Bytes(f.begin() + 4, f.end()));
    // protoc prints bytes that are not printable in octal: 0x80 becomes \200, 0xff becomes \377
    // and 0x7f becomes \177, while 0x60 is printable and appears as a backquote.
    EXPECT_EQ(protoc("--decode", "media.bin"),
              "message_type: MediaPackage\n"
              "media_package {\n"
              "  package_type: 1\n"
              "  data_size: 8\n"
              "  data: \"\\200`\\000\\001\\377\\000\\177\\376\"\n"
              "  ipcam_time: 1700000000123\n"
              "}\n");
}

TEST_F(HostTools, OurUnpackReadsPythonFrames) {
    python("encode " + path("gateway.bin"));
    std::vector<Unpacked> got = read_frames(read_file("gateway.bin"));
    // If the script failed, the file reads as empty and no frame is found. Stopping here keeps the
    // lines below from indexing an empty vector.
    ASSERT_EQ(got.size(), 2u);

    ASSERT_EQ(got[0]->message_type, ZARVOMESSAGE__MESSAGE_TYPE__DevLoginResp);
    const DevLoginResp *r = got[0]->dev_login_resp;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->result, 0u);
    EXPECT_STREQ(r->server_time, "2024-05-01 12:00:00");
    EXPECT_TRUE(r->has_device_status);
    EXPECT_EQ(r->device_status, 1u);
    EXPECT_TRUE(r->has_ping_pong_span);
    EXPECT_EQ(r->ping_pong_span, 30u);
    EXPECT_TRUE(r->has_sd_upload_mode);
    EXPECT_EQ(r->sd_upload_mode, 2u);
    ASSERT_TRUE(r->has_wakeup_data);
    // The bytes begin and end with zero, so a loss at either end, or any string handling on the
    // way, would change the result.
    EXPECT_EQ(Bytes(r->wakeup_data.data, r->wakeup_data.data + r->wakeup_data.len),
              (Bytes{0x00, 0x01, 0xfe, 0xff, 0x00}));

    ASSERT_EQ(got[1]->message_type, ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd);
    const DevAppCmd *c = got[1]->dev_app_cmd;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type, 1u);
    EXPECT_STREQ(c->src_device_id, "platform");
    // protobuf-c leaves an absent string without a default as a null pointer, not as an empty
    // string, so code that reads this field must test it first.
    EXPECT_EQ(c->dst_device_id, nullptr);
    EXPECT_STREQ(c->msg, "{\"request\":1815}");
    EXPECT_TRUE(c->has_id);  // an explicitly set 0 is present on the wire
    EXPECT_EQ(c->id, 0u);
    EXPECT_FALSE(c->has_count);
    EXPECT_FALSE(c->has_data);
}

}  // namespace
