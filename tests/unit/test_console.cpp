// The console over real UDP on 127.0.0.1, port 6666.
// ctest-resource-lock: console_udp_port
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "capture.h"
#include "runtime/clock.h"
#include "runtime/console.h"
#include "runtime/timezone.h"

namespace {

// Both are in milliseconds, as differences from them go straight into poll. The long one bounds a
// whole exchange, the short one the wait after a single knock, so wait_ready gets about 50 knocks
// (10000 / 200) before it gives up.
constexpr int REPLY_DEADLINE_MS = 10000;
constexpr int READY_RETRY_MS = 200;

// ---- the "probe" module the tests drive ----

void probe_end(char **argv, uint16_t argc) { cli_print("\r\n<end %s>\r\n", argc > 0 ? argv[0] : ""); }

// Makes one cli_print call for the count and one for each argument, and the tests expect each call
// as its own datagram: "probe echo one two" yields "argc=2", "[one]", "[two]". The module and
// command words are not part of argv.
void probe_echo(char **argv, uint16_t argc) {
    cli_print("argc=%u", argc);
    for (uint16_t i = 0; i < argc; ++i) cli_print("[%s]", argv[i]);
}

// 300 characters are more than one console print can carry, which lets a test see where the text
// is cut.
void probe_long(char **, uint16_t) { cli_print("%s", std::string(300, 'x').c_str()); }

// Prints its own command line, so an answer that comes back to the console
// runs it again.
std::atomic<int> g_again_runs{0};
// The counter is atomic because the console runs commands on its own thread while the test thread
// resets and reads it.
void probe_again(char **, uint16_t) {
    ++g_again_runs;
    cli_print("probe again");
}

// "quiet" has a null handler: it is a known command that must produce no datagram at all, neither
// output nor an error text.
cli_cmd gs_probe_cmds[] = {
    {"end", probe_end, "probe end <tag>"},
    {"echo", probe_echo, "probe echo [args]"},
    {"long", probe_long, "probe long"},
    {"quiet", nullptr, "probe quiet"},
    {"again", probe_again, "probe again"},
};
// The 5 must be kept equal to the number of rows in gs_probe_cmds when a command is added or
// removed.
cli_module gs_probe = {{nullptr, nullptr}, "probe", 5, gs_probe_cmds};

cli_cmd gs_other_cmds[] = {{"x", probe_echo, "other x"}};

// Value initialisation zeroes the whole record, so copying at most sizeof(name) - 1 characters
// leaves the name terminated. The modules made here share one table, whose "x" command answers
// like probe echo; a count of 0 gives a module that must be refused.
cli_module make_module(const char *name, uint16_t count = 1) {
    cli_module m{};
    std::strncpy(m.name, name, sizeof(m.name) - 1);
    m.cmd_count = count;
    m.cmds = gs_other_cmds;
    return m;
}

// Stand in for the time module's host operations: they report success and do nothing, so a test
// run does not touch the machine's clock through them.
int no_ntpd(const char *const[]) { return 0; }
int no_stop() { return 0; }
int no_clock(time_t) { return 0; }

// State of the whole process, shared by the tests that run in it. Neither flag is ever set back to
// false: the console stays started, and one sent request is enough to rule out the test that needs
// a console without a client.
bool g_console_started = false;
bool g_request_sent = false;

// Starts the console once per process. The flag is set before the checks, so a failed start is not
// tried again by the next test. The mode has to be chosen before cli_module_init, because it is
// refused once the console runs, and the time operations are in place before the time module
// starts. A failed ASSERT leaves this function but not its caller.
void start_console() {
    if (g_console_started) return;
    g_console_started = true;
    ipc_time_ops ops{no_ntpd, no_stop, no_clock};
    ipc_time_set_ops(&ops);
    setenv("TZ", "UTC0", 1);
    tzset();
    ASSERT_EQ(0, zarvo_set_console_mode(ZARVO_CONSOLE_LOOPBACK));
    ASSERT_EQ(0, cli_module_init());
    ASSERT_EQ(0, cli_module_init());  // a second start is a no-op
    ASSERT_EQ(0, cli_register(&gs_probe));
    ASSERT_EQ(0, ipc_time_module_init());
}

// A console client on its own ephemeral port. Every reply datagram must be
// one text with exactly one zero, at its end.
class console_client {
public:
    // Port 0 lets the kernel pick a free port. Errors go through ADD_FAILURE because the ASSERT
    // macros return from the function, which a constructor does not allow.
    console_client() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) ADD_FAILURE() << "client socket";
    }
    ~console_client() {
        if (fd_ >= 0) close(fd_);
    }
    console_client(const console_client &) = delete;
    console_client &operator=(const console_client &) = delete;

    // Sends the bytes of the line without a terminating zero, and an empty line goes out as an
    // empty datagram. The flag is raised first, so it is set even if sendto fails.
    void send(const std::string &line) {
        g_request_sent = true;
        sockaddr_in to = loopback(CLI_UDP_PORT);
        ASSERT_EQ(static_cast<ssize_t>(line.size()),
                  sendto(fd_, line.data(), line.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
    }

    // Sends line, then an end marker, and returns every datagram answered
    // before the marker (the console runs lines and sends answers in order).
    std::vector<std::string> ask(const std::string &line) {
        send(line);
        // A fresh tag makes this exchange's marker differ from those of earlier ones on the same
        // client.
        std::string tag = next_tag();
        send("probe end " + tag);
        std::vector<std::string> got;
        std::string marker = "\r\n<end " + tag + ">\r\n";
        // One deadline covers all answers together, so a console that keeps sending other texts
        // cannot hold the loop open.
        uint64_t deadline = ipc_get_jiffies() + REPLY_DEADLINE_MS;
        std::string text;
        while (receive(&text, deadline)) {
            if (text == marker) return got;
            // rfind with position 0 is a prefix test. While waiting for <end 4>, a late <end 3> is
            // dropped here and does not count as output of the line.
            if (text.rfind("\r\n<end ", 0) == 0) continue;  // marker of an earlier attempt
            got.push_back(text);
        }
        // Reached on timeout or a receive error. What came in so far is still returned, so the
        // caller's comparison shows it.
        ADD_FAILURE() << "no end marker for: " << line;
        return got;
    }

    // The receive thread binds its socket on its own time: knock until the
    // console answers.
    bool wait_ready() {
        uint64_t deadline = ipc_get_jiffies() + REPLY_DEADLINE_MS;
        // Knocks sent before the socket is bound are lost, hence the repeats. Each has a new tag
        // and waits its own 200 ms, and only the marker of the current knock counts; late answers
        // to earlier ones are read and ignored.
        while (ipc_get_jiffies() < deadline) {
            std::string tag = next_tag();
            send("probe end " + tag);
            std::string text;
            uint64_t retry = ipc_get_jiffies() + READY_RETRY_MS;
            while (receive(&text, retry)) {
                if (text == "\r\n<end " + tag + ">\r\n") return true;
            }
        }
        return false;
    }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    std::string next_tag() { return std::to_string(++tag_); }

    // Takes one datagram, or returns false at the deadline or on an error. The remaining time is
    // worked out anew on each pass, so a wait interrupted by a signal is resumed without being
    // prolonged.
    bool receive(std::string *text, uint64_t deadline) {
        for (;;) {
            uint64_t now = ipc_get_jiffies();
            if (now >= deadline) return false;
            pollfd p{fd_, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(deadline - now));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            // Twice the console's limit, so that a datagram that is too long shows its real size
            // to the check below. With a buffer of exactly CLI_BUF_LEN, recv would cut it and the
            // check could not fail.
            char buf[2 * CLI_BUF_LEN];
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) return false;
            size_t len = static_cast<size_t>(n);
            EXPECT_EQ('\0', buf[len - 1]) << "datagram without its terminating zero";
            // strnlen stops at the first zero: for "ab" plus its zero, len is 3 and the result 2,
            // which matches len - 1. A zero further forward gives a smaller number and fails.
            EXPECT_EQ(len - 1, strnlen(buf, len)) << "zero inside a datagram";
            EXPECT_LE(len, static_cast<size_t>(CLI_BUF_LEN));
            text->assign(buf, strnlen(buf, len));
            return true;
        }
    }

    int fd_ = -1;
    unsigned tag_ = 0;
};

class Console : public testing::Test {
protected:
    void SetUp() override {
        // The console is shared by the tests of the process, but each test gets a new client_ and
        // so a new port. wait_ready runs before the body, and its ASSERT keeps the body from
        // running against a silent console.
        start_console();
        ASSERT_TRUE(client_.wait_ready()) << "console did not answer on 127.0.0.1:6666";
    }
    console_client client_;
};

// Standard output redirected into a pipe for as long as it lives.
class stdout_pipe {
public:
    // The flush sends text already buffered to the old output before descriptor 1 changes its
    // target. O_NONBLOCK lets wait_for find the pipe empty without hanging in read.
    stdout_pipe() {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ < 0 || pipe2(p_, O_CLOEXEC | O_NONBLOCK) != 0 || dup2(p_[1], STDOUT_FILENO) < 0) {
            ADD_FAILURE() << "stdout redirect";
        }
    }
    ~stdout_pipe() {
        // Buffered text has to leave while descriptor 1 still points at the pipe and the read end
        // is open; after dup2 it would end up in the real output.
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(p_[0]);
        close(p_[1]);
    }
    stdout_pipe(const stdout_pipe &) = delete;
    stdout_pipe &operator=(const stdout_pipe &) = delete;

    // Output written from another thread sits in stdio's buffer until a flush.
    bool wait_for(const std::string &text) {
        uint64_t deadline = ipc_get_jiffies() + REPLY_DEADLINE_MS;
        while (ipc_get_jiffies() < deadline) {
            fflush(stdout);
            char buf[1024];
            ssize_t n = read(p_[0], buf, sizeof(buf));
            if (n > 0) {
                // Text is collected across reads, so a message split between two of them is still
                // found.
                seen_.append(buf, static_cast<size_t>(n));
                if (seen_.find(text) != std::string::npos) return true;
            } else {
                ipc_msleep(10);
            }
        }
        return false;
    }
    const std::string &seen() const { return seen_; }

private:
    int saved_ = -1;
    int p_[2] = {-1, -1};
    std::string seen_;
};

// Output printed before any request has arrived has no address to go to.
// Runs first in the program; skipped when an earlier test already sent one.
TEST(ConsoleNoClient, OutputBeforeAnyRequestGoesToStandardOutput) {
    // The flag belongs to the process, so in a full run this depends on test order.
    if (g_request_sent) GTEST_SKIP() << "needs a process in which no request was sent (ctest runs each test alone)";
    stdout_pipe out;
    cli_print("\r\nbefore start %d\r\n", 1);  // no answer thread yet: written at once
    EXPECT_TRUE(out.wait_for("\r\nbefore start 1\r\n"));
    // From here on the console runs but still knows no client, so the second text must reach
    // standard output too.
    start_console();
    cli_print("\r\nearly %d\r\n", 7);
    EXPECT_TRUE(out.wait_for("\r\nearly 7\r\n")) << out.seen();
}

TEST_F(Console, HelpListsModulesInRegistrationOrderOnce) {
    cli_module a = make_module("zz-help-a");
    cli_module b = make_module("zz-help-b");
    ASSERT_EQ(0, cli_register(&a));
    ASSERT_EQ(0, cli_register(&b));
    // Registering the same module again returns 0 and logs a message; the count further down
    // proves that it did not add a second entry.
    std::string log = zarvo_test::capture_stdout([&] { EXPECT_EQ(0, cli_register(&a)); });
    EXPECT_NE(log.find("zz-help-a module has registered"), std::string::npos) << log;

    std::vector<std::string> got = client_.ask("help");
    std::vector<std::string> want = {"\r\nprobe\r\n", "\r\ntime\r\n", "\r\nzz-help-a\r\n", "\r\nzz-help-b\r\n"};
    size_t at = 0;
    for (const std::string &line : got) {
        EXPECT_EQ(0u, line.rfind("\r\n", 0)) << line;
        // Moves on only when the next wanted line turns up, so modules left by other tests may
        // stand in between. Found in order, the four names take at from 0 to 4; a swapped pair
        // leaves it short.
        if (at < want.size() && line == want[at]) ++at;
    }
    EXPECT_EQ(want.size(), at) << "modules missing or out of order";
    size_t a_count = 0;
    for (const std::string &line : got) a_count += line == "\r\nzz-help-a\r\n";
    EXPECT_EQ(1u, a_count);
}

TEST_F(Console, LinesAndTheirAnswers) {
    struct line_case {
        std::string line;
        std::vector<std::string> answer;
    };
    // The limits are 12 words per line and 31 characters per word. The count in the refusal is the
    // number of words before the refused one: the 13th letter gives len(1), count(12), and a
    // 32-character word after "probe" gives len(32), count(1).
    const std::string thirteen = "a b c d e f g h i j k l m";
    const std::string long_token(32, 't');
    const std::string max_token(31, 't');
    const std::vector<line_case> cases = {
        {"nosuch cmd", {"\r\nModule info is not matched, get help info input: help\r\n"}},
        {"probe", {"\r\nHas no cmd info\r\n"}},
        {"probe nosuch", {"\r\nThe cmd is not matched\r\n"}},
        {"", {"\r\nInvalid cmd\r\n"}},
        {"    ", {"\r\nInvalid cmd\r\n"}},
        {thirteen, {"\r\nPara len(1) or count(12) is too large\r\n", "\r\nCli split failed\r\n"}},
        {"probe " + long_token, {"\r\nPara len(32) or count(1) is too large\r\n", "\r\nCli split failed\r\n"}},
        {"probe quiet", {}},
        // Module names are compared in full, and help only as a whole word.
        {"prob echo", {"\r\nModule info is not matched, get help info input: help\r\n"}},
        {"probes echo", {"\r\nModule info is not matched, get help info input: help\r\n"}},
        {"probe echo", {"argc=0"}},
        {"  probe   echo  one   two ", {"argc=2", "[one]", "[two]"}},
        // A line end is part of the last token.
        {"probe echo x\r\n", {"argc=1", "[x\r\n]"}},
        {"probe echo " + max_token, {"argc=1", "[" + max_token + "]"}},
        {"probe echo 1 2 3 4 5 6 7 8 9 10",
         {"argc=10", "[1]", "[2]", "[3]", "[4]", "[5]", "[6]", "[7]", "[8]", "[9]", "[10]"}},
        {"probe echo 1 2 3 4 5 6 7 8 9 10 11",
         {"\r\nPara len(2) or count(12) is too large\r\n", "\r\nCli split failed\r\n"}},
    };
    for (const line_case &c : cases) {
        // ask returns every datagram before the marker, so comparing whole lists also catches
        // surplus answers.
        EXPECT_EQ(c.answer, client_.ask(c.line)) << "line: \"" << c.line << "\"";
    }
}

TEST_F(Console, LongPrintIsOneDatagramCutWithLineEnd) {
    std::vector<std::string> got = client_.ask("probe long");
    ASSERT_EQ(1u, got.size());
    // 253 characters, the line end and the terminating zero make 256 bytes; receive has already
    // compared that length with CLI_BUF_LEN.
    EXPECT_EQ(std::string(253, 'x') + "\r\n", got[0]);
}

TEST_F(Console, UnregisterRemovesTheModule) {
    cli_module m = make_module("zz-gone");
    ASSERT_EQ(0, cli_register(&m));
    // Proves that the module answers before it is removed, so the refusal at the end is due to
    // cli_unregister.
    EXPECT_EQ(std::vector<std::string>({"argc=0"}), client_.ask("zz-gone x"));
    std::string log = zarvo_test::capture_stdout([&] {
        EXPECT_EQ(0, cli_unregister(&m));
        EXPECT_EQ(-1, cli_unregister(&m));
    });
    EXPECT_NE(log.find("Unregister module: zz-gone"), std::string::npos) << log;
    EXPECT_NE(log.find("Not find the module: zz-gone"), std::string::npos) << log;
    EXPECT_EQ(std::vector<std::string>({"\r\nModule info is not matched, get help info input: help\r\n"}),
              client_.ask("zz-gone x"));
}

TEST_F(Console, TimeGetInfoAnswers) {
    std::vector<std::string> got = client_.ask("time get-info");
    ASSERT_EQ(6u, got.size());
    EXPECT_EQ(0u, got[0].rfind("\r\nCurrent time is : ", 0)) << got[0];
    // The time itself varies, so only its length is compared, against a pattern of the same width.
    EXPECT_EQ(std::string("\r\nCurrent time is : YYYY-MM-DD hh:mm:ss\r\n").size(), got[0].size()) << got[0];
    EXPECT_EQ("\r\nTime zone       : GMT+08:00\r\n", got[1]);
    EXPECT_EQ("\r\nObtain type     : NTP\r\n", got[2]);
    EXPECT_EQ("\r\nNTP sever       : time1.google.com\r\n", got[3]);
    EXPECT_EQ("\r\nNTP port        : 123\r\n", got[4]);
    EXPECT_EQ("\r\nUpdate interval : 1800\r\n", got[5]);
}

// A datagram whose sender is the console's own port (its own address, or
// another console) would have the answers run as new lines, back and forth
// for ever. Sent with a forged sender through a raw socket.
TEST_F(Console, DatagramFromTheConsolePortIsNotRun) {
    // With IPPROTO_RAW the caller supplies the IP header, which is what allows a chosen source
    // port. It needs a privilege, so the test is skipped without it.
    int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (raw < 0) GTEST_SKIP() << "raw sockets need CAP_NET_RAW";
    const std::string line = "probe again";
    char packet[sizeof(iphdr) + sizeof(udphdr) + 32];
    std::memset(packet, 0, sizeof(packet));
    auto *ip = reinterpret_cast<iphdr *>(packet);
    auto *udp = reinterpret_cast<udphdr *>(packet + sizeof(iphdr));
    const size_t len = sizeof(iphdr) + sizeof(udphdr) + line.size();
    ip->version = 4;
    // The header length counts 32-bit words: 20 / 4 = 5. The UDP checksum stays 0, which in IPv4
    // means that none was computed, and the kernel fills in the IP checksum.
    ip->ihl = sizeof(iphdr) / 4;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<uint16_t>(len));
    ip->saddr = htonl(INADDR_LOOPBACK);
    ip->daddr = htonl(INADDR_LOOPBACK);
    udp->source = htons(CLI_UDP_PORT);
    udp->dest = htons(CLI_UDP_PORT);
    udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + line.size()));
    std::memcpy(packet + sizeof(iphdr) + sizeof(udphdr), line.data(), line.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    g_again_runs = 0;
    ASSERT_EQ(static_cast<ssize_t>(len), sendto(raw, packet, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
    close(raw);

    // No request of the client in between: it would take over the replies.
    ipc_msleep(500);
    EXPECT_EQ(0, g_again_runs.load());
    // The dropped datagram must not have stopped the console: an ordinary client is still served
    // and gets its own answer alone.
    EXPECT_EQ(std::vector<std::string>({"argc=0"}), client_.ask("probe echo"));
}

TEST(ConsoleRegistration, RefusesNullAndEmptyModules) {
    cli_module empty = make_module("zz-empty", 0);
    cli_module no_cmds = make_module("zz-nocmds");
    no_cmds.cmds = nullptr;
    std::string log = zarvo_test::capture_stdout([&] {
        EXPECT_EQ(-1, cli_register(nullptr));
        EXPECT_EQ(-1, cli_register(&empty));
        EXPECT_EQ(-1, cli_register(&no_cmds));
        EXPECT_EQ(-1, cli_unregister(nullptr));
        EXPECT_EQ(-1, cli_unregister(&empty));
    });
    EXPECT_NE(log.find("[error] Register info is NULL [cli_register]["), std::string::npos) << log;
    // Two warnings, one for the module with a count of 0 and one for the module with a count of 1
    // but no table. The null pointer is reported separately, as an error.
    EXPECT_EQ(2u, zarvo_test::count_of(log, "[warning] Has no cmd to execute [cli_register]["));
    EXPECT_NE(log.find("Unregister info is NULL"), std::string::npos) << log;
}

TEST(ConsoleMode, RefusesUnknownModesAndChangesAfterStart) {
    for (int mode : {-1, 3, 100}) EXPECT_EQ(-1, zarvo_set_console_mode(mode)) << mode;
    // The console must be running before the last check, which is about the moment of the call and
    // not about the value.
    start_console();
    EXPECT_EQ(-1, zarvo_set_console_mode(ZARVO_CONSOLE_ANY));
}

}  // namespace
