// The debug console. The receive thread reads one line per datagram, splits
// it into at most CLI_PARA_CNT tokens and runs the named module's command
// under the module mutex. Handlers print through cli_print, which formats into
// one of CLI_BUF_CNT fixed buffers and queues it; the answer thread sends each
// queued buffer as one datagram to the address of the latest request.
#include "runtime/console.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/clock.h"
#include "runtime/lock.h"
#include "runtime/sem.h"
#include "runtime/thread.h"
#include "zarvo_log.h"

namespace {

constexpr int CLI_RECV_POLL_MS = 1000;
constexpr uint32_t CLI_POLL_ERROR_PAUSE_MS = 1000;
// Handlers run on the receive thread; some of them make HTTPS requests.
constexpr size_t CLI_SERVER_STACK_SIZE = 512 * 1024;
constexpr size_t CLI_AGENT_STACK_SIZE = 128 * 1024;

struct cli_buf {
    ipc_list_head link;
    char text[CLI_BUF_LEN];
};

// The module list is usable before cli_module_init, so groups can register
// whether or not the console runs.
ipc_list_head gs_cli_module_list = {&gs_cli_module_list, &gs_cli_module_list};
pthread_mutex_t gs_cli_module_mutex = PTHREAD_MUTEX_INITIALIZER;

std::array<cli_buf, CLI_BUF_CNT> gs_cli_bufs;
ipc_list_head gs_cli_free_list;
pthread_mutex_t gs_cli_free_mutex = PTHREAD_MUTEX_INITIALIZER;
ipc_list_head gs_cli_pending_list;
pthread_mutex_t gs_cli_pending_mutex = PTHREAD_MUTEX_INITIALIZER;
sem_t gs_cli_sem;  // posted once per queued buffer

// Socket and reply address: written by the receive thread, read by the
// answer thread.
pthread_mutex_t gs_cli_addr_mutex = PTHREAD_MUTEX_INITIALIZER;
int gs_cli_sock = -1;
sockaddr_in gs_cli_reply_addr;
bool gs_cli_reply_valid = false;

// Receive thread only.
char gs_cli_recv_buf[CLI_RECV_LEN + 1];
// The token table of the line being run.
pthread_mutex_t gs_cli_line_mutex = PTHREAD_MUTEX_INITIALIZER;
char gs_cli_para[CLI_PARA_CNT][CLI_PARA_LEN];

pthread_mutex_t gs_cli_init_mutex = PTHREAD_MUTEX_INITIALIZER;
bool gs_cli_inited = false;
int gs_cli_mode = ZARVO_CONSOLE_ANY;
pthread_t gs_cli_server_tid;
// Set once the answer thread runs; until then cli_print writes to stdout.
std::atomic<bool> gs_cli_agent_running{false};

// A module name as printable text (the field need not be terminated).
struct name_text {
    char s[CLI_NAME_LEN + 1];
    explicit name_text(const char *name) {
        std::memcpy(s, name, CLI_NAME_LEN);
        s[CLI_NAME_LEN] = '\0';
    }
};

// Caller holds gs_cli_module_mutex.
cli_module *cli_find_module(const char *name) {
    ipc_list_head *pos;
    ipc_list_for_each(pos, &gs_cli_module_list) {
        cli_module *m = ipc_list_entry(pos, cli_module, link);
        if (std::strncmp(m->name, name, CLI_NAME_LEN) == 0) return m;
    }
    return nullptr;
}

// Formats into text[CLI_BUF_LEN]; longer text is cut and ends in "\r\n".
// Returns false after a formatting error (already reported).
bool cli_format(char *text, const char *format, va_list ap) {
    int n = format != nullptr ? vsnprintf(text, CLI_BUF_LEN, format, ap) : -1;
    if (n < 0) {
        fputs("Call vsnprintf error in cli_print() \r", stdout);
        return false;
    }
    if (n >= CLI_BUF_LEN) {
        text[CLI_BUF_LEN - 3] = '\r';
        text[CLI_BUF_LEN - 2] = '\n';
        text[CLI_BUF_LEN - 1] = '\0';
    }
    return true;
}

cli_buf *cli_take(ipc_list_head *list, pthread_mutex_t *mutex) {
    ipc_lock_guard lock(mutex);
    if (ipc_list_empty(list)) return nullptr;
    ipc_list_head *first = list->next;
    ipc_list_del(first);
    return ipc_list_entry(first, cli_buf, link);
}

void cli_put(cli_buf *b, ipc_list_head *list, pthread_mutex_t *mutex) {
    ipc_lock_guard lock(mutex);
    ipc_list_add_tail(&b->link, list);
}

// Splits line (at most len bytes, ending at the first zero) into gs_cli_para.
// Returns the token count, or -1 for a token or a count that does not fit.
int cli_split(const char *line, size_t len) {
    size_t i = 0;
    unsigned count = 0;
    while (i < len && line[i] != '\0') {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < len && line[i] != '\0' && line[i] != ' ') ++i;
        size_t token_len = i - start;
        if (token_len >= CLI_PARA_LEN || count >= CLI_PARA_CNT) {
            cli_print("\r\nPara len(%u) or count(%u) is too large\r\n", static_cast<unsigned>(token_len), count);
            return -1;
        }
        std::memcpy(gs_cli_para[count], line + start, token_len);
        ++count;
    }
    return static_cast<int>(count);
}

int cli_udp_server_init(int mode) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DLOG(DLOG_ERROR, "Create socket failed, ret(%d) [%s][%d]\r\n", fd);
        return -1;
    }
    int on = 1;
    int ret = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (ret < 0) {
        DLOG(DLOG_ERROR, "Set addr reuse property failed, ret(%d) [%s][%d]\r\n", ret);
        close(fd);
        return -1;
    }
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(CLI_UDP_PORT);
    addr.sin_addr.s_addr = htonl(mode == ZARVO_CONSOLE_LOOPBACK ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
        DLOG(DLOG_ERROR, "Udp bind error, error info: %s [%s][%d]\r\n", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Cancellation (only used when init fails half-way) is allowed only while
// the thread waits for a datagram, never while it holds the module mutex.
void *cli_server_thread(void *arg) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    int fd = cli_udp_server_init(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
    if (fd < 0) {
        DLOG(DLOG_ERROR, "Udp server init failed [%s][%d]\r\n");
        return nullptr;
    }
    {
        ipc_lock_guard lock(&gs_cli_addr_mutex);
        gs_cli_sock = fd;
    }
    for (;;) {
        std::memset(gs_cli_recv_buf, 0, sizeof(gs_cli_recv_buf));
        pollfd p;
        p.fd = fd;
        p.events = POLLIN;
        p.revents = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        int ready = poll(&p, 1, CLI_RECV_POLL_MS);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        if (ready == 0) continue;
        if (ready < 0) {
            if (errno == EINTR) continue;
            DLOG(DLOG_ERROR, "Recv data failed, error info: %s [%s][%d]\r\n", strerror(errno));
            ipc_msleep(CLI_POLL_ERROR_PAUSE_MS);
            continue;
        }
        sockaddr_in from;
        socklen_t from_len = sizeof(from);
        ssize_t n = recvfrom(fd, gs_cli_recv_buf, CLI_RECV_LEN, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n < 0) {
            DLOG(DLOG_ERROR, "Recv data failed, error info: %s [%s][%d]\r\n", strerror(errno));
            continue;
        }
        // A sender on the console port is this console (a forged sender) or
        // another one: answering it would run the answers as new lines, back
        // and forth without end.
        if (ntohs(from.sin_port) == CLI_UDP_PORT) {
            char addr[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from.sin_addr, addr, sizeof(addr));
            DLOG(DLOG_WARNING, "Drop data from console port, addr(%s) [%s][%d]\r\n", addr);
            continue;
        }
        {
            ipc_lock_guard lock(&gs_cli_addr_mutex);
            gs_cli_reply_addr = from;
            gs_cli_reply_valid = true;
        }
        cli_run_line(gs_cli_recv_buf, static_cast<size_t>(n) + 1);
    }
    return nullptr;
}

// One datagram with the text and its terminating zero; without a reply
// address yet the text goes to standard output.
void cli_send(const char *text) {
    int fd;
    sockaddr_in to;
    bool valid;
    {
        ipc_lock_guard lock(&gs_cli_addr_mutex);
        fd = gs_cli_sock;
        to = gs_cli_reply_addr;
        valid = gs_cli_reply_valid;
    }
    if (!valid || fd < 0) {
        fputs(text, stdout);
        return;
    }
    if (sendto(fd, text, std::strlen(text) + 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) < 0) {
        DLOG(DLOG_ERROR, "Send data failed, error info: %s [%s][%d]\r\n", strerror(errno));
    }
}

// Wakes up once per queued buffer (ipc_sem_up in cli_print).
void *cli_agent_thread(void *) {
    for (;;) {
        ipc_sem_down(&gs_cli_sem);
        while (cli_buf *b = cli_take(&gs_cli_pending_list, &gs_cli_pending_mutex)) {
            cli_send(b->text);
            cli_put(b, &gs_cli_free_list, &gs_cli_free_mutex);
        }
    }
    return nullptr;
}

}  // namespace

void cli_run_line(const char *line, size_t len) {
    ipc_lock_guard line_lock(&gs_cli_line_mutex);
    std::memset(gs_cli_para, 0, sizeof(gs_cli_para));
    if (line == nullptr) {
        cli_print("\r\nCmd info is NULL\r\n");
        return;
    }
    int count = cli_split(line, len);
    if (count < 0) {
        cli_print("\r\nCli split failed\r\n");
        return;
    }
    if (count == 0) {
        cli_print("\r\nInvalid cmd\r\n");
        return;
    }

    ipc_lock_guard lock(&gs_cli_module_mutex);
    if (std::strcmp(gs_cli_para[0], "help") == 0) {
        ipc_list_head *pos;
        ipc_list_for_each(pos, &gs_cli_module_list) {
            cli_print("\r\n%s\r\n", name_text(ipc_list_entry(pos, cli_module, link)->name).s);
        }
        return;
    }
    const cli_module *m = cli_find_module(gs_cli_para[0]);
    if (m == nullptr) {
        cli_print("\r\nModule info is not matched, get help info input: help\r\n");
        return;
    }
    if (count == 1) {
        cli_print("\r\nHas no cmd info\r\n");
        return;
    }
    const cli_cmd *cmd = nullptr;
    for (uint16_t i = 0; i < m->cmd_count; ++i) {
        if (std::strncmp(m->cmds[i].name, gs_cli_para[1], CLI_NAME_LEN) == 0) {
            cmd = &m->cmds[i];
            break;
        }
    }
    if (cmd == nullptr) {
        cli_print("\r\nThe cmd is not matched\r\n");
        return;
    }
    if (cmd->handler == nullptr) return;
    std::array<char *, CLI_PARA_CNT> argv{};
    for (int i = 2; i < count; ++i) argv[static_cast<size_t>(i - 2)] = gs_cli_para[i];
    cmd->handler(argv.data(), static_cast<uint16_t>(count - 2));
}

extern "C" {

ZARVO_API int zarvo_set_console_mode(int mode) {
    if (mode != ZARVO_CONSOLE_OFF && mode != ZARVO_CONSOLE_LOOPBACK && mode != ZARVO_CONSOLE_ANY) return -1;
    ipc_lock_guard lock(&gs_cli_init_mutex);
    if (gs_cli_inited) return -1;
    gs_cli_mode = mode;
    return 0;
}

ZARVO_API int cli_module_init(void) {
    ipc_lock_guard lock(&gs_cli_init_mutex);
    if (gs_cli_inited) return 0;
    if (gs_cli_mode == ZARVO_CONSOLE_OFF) {
        gs_cli_inited = true;
        return 0;
    }

    ipc_init_list_head(&gs_cli_free_list);
    ipc_init_list_head(&gs_cli_pending_list);
    ipc_init_sem(&gs_cli_sem);
    for (cli_buf &b : gs_cli_bufs) ipc_list_add_tail(&b.link, &gs_cli_free_list);

    void *mode_arg = reinterpret_cast<void *>(static_cast<intptr_t>(gs_cli_mode));
    // Joinable until the agent runs: a failed init stops it again.
    if (ipc_thread_start(&gs_cli_server_tid, "cli_server", CLI_SERVER_STACK_SIZE, IPC_THREAD_JOINABLE,
                         cli_server_thread, mode_arg) != 0) {
        DLOG(DLOG_ERROR, "Create cli_server_thread failed [%s][%d]\r\n");
        return -1;
    }
    if (ipc_thread_start(nullptr, "cli_agent", CLI_AGENT_STACK_SIZE, IPC_THREAD_DETACHED, cli_agent_thread,
                         nullptr) != 0) {
        DLOG(DLOG_ERROR, "Create cli_agent_thread failed [%s][%d]\r\n");
        pthread_cancel(gs_cli_server_tid);
        pthread_join(gs_cli_server_tid, nullptr);
        ipc_lock_guard addr_lock(&gs_cli_addr_mutex);
        if (gs_cli_sock >= 0) close(gs_cli_sock);
        gs_cli_sock = -1;
        gs_cli_reply_valid = false;
        return -1;
    }
    pthread_detach(gs_cli_server_tid);
    gs_cli_agent_running.store(true, std::memory_order_release);
    gs_cli_inited = true;
    return 0;
}

ZARVO_API int cli_register(const cli_module *m) {
    if (m == nullptr) {
        DLOG(DLOG_ERROR, "Register info is NULL [%s][%d]\r\n");
        return -1;
    }
    ipc_lock_guard lock(&gs_cli_module_mutex);
    if (cli_find_module(m->name) != nullptr) {
        DLOG(DLOG_INFO, "%s module has registered [%s][%d]\r\n", name_text(m->name).s);
        return 0;
    }
    if (m->cmd_count == 0 || m->cmds == nullptr) {
        DLOG(DLOG_WARNING, "Has no cmd to execute [%s][%d]\r\n");
        return -1;
    }
    cli_module *copy = static_cast<cli_module *>(std::malloc(sizeof(cli_module)));
    if (copy == nullptr) {
        DLOG(DLOG_ERROR, "Alloc memory failed [%s][%d]\r\n");
        return -1;
    }
    std::memcpy(copy, m, sizeof(cli_module));
    ipc_list_add_tail(&copy->link, &gs_cli_module_list);
    return 0;
}

ZARVO_API int cli_unregister(const cli_module *m) {
    if (m == nullptr) {
        DLOG(DLOG_ERROR, "Unregister info is NULL [%s][%d]\r\n");
        return -1;
    }
    ipc_lock_guard lock(&gs_cli_module_mutex);
    cli_module *found = cli_find_module(m->name);
    if (found == nullptr) {
        DLOG(DLOG_WARNING, "Not find the module: %s [%s][%d]\r\n", name_text(m->name).s);
        return -1;
    }
    DLOG(DLOG_WARNING, "Unregister module: %s [%s][%d]\r\n", name_text(m->name).s);
    ipc_list_del(&found->link);
    std::free(found);
    return 0;
}

ZARVO_API void cli_print(const char *format, ...) {
    va_list ap;
    if (!gs_cli_agent_running.load(std::memory_order_acquire)) {
        char text[CLI_BUF_LEN];
        va_start(ap, format);
        bool ok = cli_format(text, format, ap);
        va_end(ap);
        if (ok) fputs(text, stdout);
        return;
    }
    cli_buf *b = cli_take(&gs_cli_free_list, &gs_cli_free_mutex);
    if (b == nullptr) {
        fputs("No free buff \r", stdout);
        return;
    }
    va_start(ap, format);
    bool ok = cli_format(b->text, format, ap);
    va_end(ap);
    if (!ok) {
        cli_put(b, &gs_cli_free_list, &gs_cli_free_mutex);
        return;
    }
    cli_put(b, &gs_cli_pending_list, &gs_cli_pending_mutex);
    ipc_sem_up(&gs_cli_sem);
}

}  // extern "C"
