/* The UDP debug console. A module registers a named group of commands; a
 * client sends one line "<module> <command> [parameters...]" per datagram
 * (no line end) and receives everything the command's handler printed with
 * cli_print, one datagram per printed piece, each text with its terminating
 * zero. "help" lists the registered modules.
 *
 * The console answers anyone who can reach its UDP port and some commands
 * act on the device (set the clock, reconnect, ...). Production firmware
 * should switch it off or keep it on the loopback address with
 * zarvo_set_console_mode before zarvo_init. */
#ifndef ZARVO_CONSOLE_H
#define ZARVO_CONSOLE_H

#include <stdint.h>

#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

/* The library's intrusive list link (next, then prev). Whichever header
 * defines it first sets ZARVO_IPC_LIST_HEAD_DEFINED. */
#ifndef ZARVO_IPC_LIST_HEAD_DEFINED
#define ZARVO_IPC_LIST_HEAD_DEFINED 1
typedef struct ipc_list_head {
    struct ipc_list_head *next;
    struct ipc_list_head *prev;
} ipc_list_head;
#endif

#define CLI_UDP_PORT 6666
#define CLI_NAME_LEN 32    /* module and command names, NUL-padded */
#define CLI_PARA_CNT 12    /* tokens of one line: module, command, 10 parameters */
#define CLI_PARA_LEN 32    /* bytes per token, terminator included */
#define CLI_BUF_LEN 256    /* bytes of one printed piece, terminator included */
#define CLI_BUF_CNT 100    /* printed pieces that can wait to be sent */
#define CLI_RECV_LEN 256   /* longest line accepted in one datagram */

/* A command handler gets the parameters after the command name (argv[0] is
 * the first parameter) and their count. It runs on the console's receive
 * thread while the console holds its module mutex, so it must not call
 * cli_register or cli_unregister. The texts live until it returns. */
typedef void (*cli_handler)(char **argv, uint16_t argc);

typedef struct cli_cmd {
    char name[CLI_NAME_LEN];
    cli_handler handler; /* may be null: the command then does nothing */
    const char *help;    /* usage text */
} cli_cmd;

typedef struct cli_module {
    ipc_list_head link; /* used by the console in its own copy */
    char name[CLI_NAME_LEN];
    uint16_t cmd_count;
    cli_cmd *cmds; /* cmd_count records, owned by the module; must outlive
                      its registration */
} cli_module;

/* Console modes for zarvo_set_console_mode. */
#define ZARVO_CONSOLE_OFF 0      /* no socket and no threads */
#define ZARVO_CONSOLE_LOOPBACK 1 /* UDP port 6666 on 127.0.0.1 only */
#define ZARVO_CONSOLE_ANY 2      /* UDP port 6666 on every address (default) */

/* Chooses how the console listens; call it before zarvo_init (or
 * cli_module_init). Returns 0, or -1 for an unknown mode or once the console
 * has been initialised; the mode is then unchanged. With the console off,
 * modules still register and cli_print writes to standard output. */
ZARVO_API int zarvo_set_console_mode(int mode);

/* Starts the console (output pool, receive thread "cli_server" and answer
 * thread "cli_agent") in the chosen mode. 0, or -1 when a thread cannot be
 * created. Later calls do nothing and return 0. */
ZARVO_API int cli_module_init(void);

/* Copies the record (not its command array) and appends it to the module
 * list. 0, also when a module of that name is already registered (the first
 * one stays); -1 for a null record, no commands or no memory. Any thread,
 * except a command handler; may be called before cli_module_init. */
ZARVO_API int cli_register(const cli_module *m);

/* Removes the module with m's name: 0, or -1 when none is registered. */
ZARVO_API int cli_unregister(const cli_module *m);

/* printf-style output to the client that sent the latest request, in
 * pieces of at most 255 characters (longer text is cut and ends in "\r\n").
 * Never blocks or allocates: with all 100 pieces waiting, the text is dropped.
 * Before any request has arrived, or with the console off, the text goes to
 * standard output. Any thread. */
ZARVO_API void cli_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

ZARVO_EXTERN_C_END

#endif
