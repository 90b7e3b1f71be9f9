// Console lines through the line handler, with a module of the target's own
// and the time group registered. Oracle: a line reaches the target's "fz
// echo" command exactly when a model splitter (spaces between tokens, the
// line ends at its first zero, at most 12 tokens of at most 31 characters)
// finds "fz" "echo" as its first tokens, and the command gets the model's
// other tokens.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/console.h"
#include "runtime/timezone.h"
#include "zarvo_console.h"

namespace {

bool gs_echo_called = false;
std::vector<std::string> gs_echo_args;

void echo(char **argv, uint16_t argc) {
    gs_echo_called = true;
    gs_echo_args.clear();
    for (uint16_t i = 0; i < argc; ++i) {
        FUZZ_CHECK(argv[i] != nullptr && strnlen(argv[i], CLI_PARA_LEN) < CLI_PARA_LEN);
        gs_echo_args.emplace_back(argv[i]);
    }
    for (uint16_t i = argc; i < CLI_PARA_CNT - 2; ++i) FUZZ_CHECK(argv[i] == nullptr);
}

cli_cmd gs_cmds[] = {{"echo", echo, "fz echo <tokens>"}, {"nothing", nullptr, "fz nothing"}};
cli_module gs_module = {{nullptr, nullptr}, "fz", 2, gs_cmds};

// -1 when the line is refused (a token or the count too large).
int model_split(const std::string &line, std::vector<std::string> *tokens) {
    const std::string text = line.substr(0, line.find('\0'));
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i - start >= CLI_PARA_LEN || tokens->size() >= CLI_PARA_CNT) return -1;
        tokens->push_back(text.substr(start, i - start));
    }
    return static_cast<int>(tokens->size());
}

int no_ntpd(const char *const *) { return 0; }
int no_stop() { return 0; }
int no_clock(time_t) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    ipc_time_ops ops = {no_ntpd, no_stop, no_clock};
    ipc_time_set_ops(&ops);
    FUZZ_CHECK(cli_register(&gs_module) == 0);
    FUZZ_CHECK(ipc_time_module_init() == 0);  // the time group; ntpd and the clock are stubs
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > CLI_RECV_LEN) return 0;  // a datagram holds no more
    const std::string line(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> tokens;
    const int count = model_split(line, &tokens);
    // Only the target's own module and the time group's read-only and
    // refused commands run: the others change the process.
    if (count >= 1 && tokens[0] != "fz" && tokens[0] != "help" && tokens[0] != "time") return 0;
    if (count >= 2 && tokens[0] == "time" && tokens[1] != "help" && tokens[1] != "get-info" && tokens[1] != "set-zone")
        return 0;
    gs_echo_called = false;
    cli_run_line(line.c_str(), line.size() + 1);
    const bool want = count >= 2 && tokens[0] == "fz" && tokens[1] == "echo";
    FUZZ_CHECK(gs_echo_called == want);
    if (want) FUZZ_CHECK(gs_echo_args == std::vector<std::string>(tokens.begin() + 2, tokens.end()));
    return 0;
}
