// The UDP debug console: module list, line splitting and dispatch on the
// receive thread "cli_server", and the answer thread "cli_agent" that sends
// the pieces printed with cli_print from a fixed pool of CLI_BUF_CNT buffers.
#ifndef ZARVO_RUNTIME_CONSOLE_H
#define ZARVO_RUNTIME_CONSOLE_H

#include <stddef.h>

#include "runtime/list.h"
#include "zarvo_console.h"

#ifdef __cplusplus
// Runs one command line (at most len bytes, ending at the first zero) as if
// it had arrived in a datagram; the output goes where cli_print sends it.
// Lines run one at a time. Must not be called from a command handler.
void cli_run_line(const char *line, size_t len);
#endif

#endif
