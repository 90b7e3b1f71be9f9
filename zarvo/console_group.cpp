/*
 * Adds a "zarvo" command group to the device console and computes the overlaps of two lists of
 * time ranges. zarvo_cli_register hands the command table to the console, whose handlers receive
 * the words typed after the command name. The handlers pass the request on to the openapi, media,
 * fifo and time code or print a value, and keep no state of their own. The same table supplies the
 * help text. The zarvo-test command runs the range intersection on fixed data and prints the
 * result.
 */
#include "zarvo/console_group.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/clock.h"
#include "runtime/console.h"
#include "zarvo/commands/platform_time.h"
#include "zarvo/fifo.h"
#include "zarvo/media/cloud_plan.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo/openapi/openapi_notify.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/openapi/settings_exchange.h"
#include "zarvo_lifecycle.h"
#include "zarvo_log.h"

namespace {

// Puts the header and room for count ranges in one block, so a single free() releases the list.
// The capacity is not stored: count starts at 0 and the caller must not fill more ranges than it
// asked for. count must not be negative, since the cast would turn it into a huge size.
stor_pts_list *alloc_list(int32_t count) {
    auto *l = static_cast<stor_pts_list *>(malloc(sizeof(stor_pts_list) + sizeof(stor_pts_range) * static_cast<size_t>(count)));
    if (l != nullptr) l->count = 0;
    return l;
}

// Reads the single parameter of a command; argv[0] is already the parameter, not the command name.
// A wrong number of words prints a message, while text without a leading number fails silently.
// "12abc" is accepted as 12.
bool one_int_param(char **argv, uint16_t argc, int *value) {
    if (argc != 1) {
        cli_print("\r\nInvalid para count(%u)\r\n", static_cast<unsigned>(argc));
        return false;
    }
    return sscanf(argv[0], "%d", value) == 1;
}

void cmd_addr_changed(char **, uint16_t) {
    zarvo_notice_platform_addr_changed();
    cli_print("run zarvo_notice_platform_addr_changed function");
}

void cmd_get_online_conf(char **, uint16_t) {
    // The request works on a local copy of the parameters, which lives until the call returns.
    openapi_para para;
    zarvo_openapi_para_copy(&para);
    zarvo_openapi_get_online_conf(&para);
}

void cmd_set_cloud_storage_conf(char **, uint16_t) { zarvo_apply_test_cloud_storage_plan(); }

void cmd_set_cloud_capture_conf(char **, uint16_t) { zarvo_apply_test_cloud_capture_plan(); }

void cmd_get_fifo_lost(char **, uint16_t) {
    unsigned count = 0, bytes = 0;
    zarvo_get_fifo_lost_data_cnt(&count, &bytes);
    cli_print("\r\nfifo lost data cnt %u, byte %u\r\n", count, bytes);
}

void cmd_get_time(char **, uint16_t) { zarvo_get_zarvo_platform_time(); }

void cmd_send_alarm(char **argv, uint16_t argc) {
    int type = 0;
    if (!one_int_param(argv, argc, &type)) return;
    if (type != 1001 && type != 1003 && type != 1031 && type != 1032) cli_print("\r\nalarm_type:%d not support\r\n", type);
    ipc_tm now;
    uint64_t utc = 0;
    // The clock's calendar time is converted to a single number before the division, which drops
    // the remainder: 1234567 would be passed on as 1234.
    ipc_get_time(&now);
    ipc_convert_time_to_utc(&now, &utc);
    zarvo_openapi_push_alarm_event(type, utc / 1000);
}

// All six ranges of b lie inside the one range 0 to 100 of a, so the expected output is b
// unchanged: six nodes, from [0,5] to [22,24].
void cmd_zarvo_test(char **, uint16_t) {
    static const stor_pts_range b_ranges[] = {{0, 5}, {7, 8}, {10, 12}, {14, 16}, {18, 20}, {22, 24}};
    stor_pts_list *a = alloc_list(1);
    stor_pts_list *b = alloc_list(6);
    if (a == nullptr || b == nullptr) {
        cli_print("\r\nWhy mem alloc failed\r\n");
        free(a);
        free(b);
        return;
    }
    a->count = 1;
    a->range[0] = {0, 100};
    b->count = 6;
    std::memcpy(b->range, b_ranges, sizeof(b_ranges));
    stor_pts_list *out = nullptr;
    if (stor_pts_node_intersection(a, b, &out) != 0) {
        cli_print("\r\nWhy do node intersection failed\r\n");
    } else {
        for (int32_t i = 0; i < out->count; ++i)
            cli_print("\r\nthe %dth node, start,end[%llu,%llu]\r\n", i, static_cast<unsigned long long>(out->range[i].start),
                      static_cast<unsigned long long>(out->range[i].end));
        // The intersection allocates the result and leaves it to the caller. On failure out stays
        // null and there is nothing to free.
        free(out);
    }
    free(a);
    free(b);
}

// Works on both packet caches, index 0 for live and 1 for cloud: 1 empties them and 2 prints their
// cached bytes. Other numbers do nothing and print nothing.
void cmd_stream_debug(char **argv, uint16_t argc) {
    int what = 0;
    if (!one_int_param(argv, argc, &what)) return;
    if (what == 1) {
        zarvo_free_all_cached_pkt(0);
        zarvo_free_all_cached_pkt(1);
    } else if (what == 2) {
        cli_print("\r\nStream live cached bytes:%d\r\n", zarvo_get_chaced_frames_len(0));
        cli_print("\r\nStream cloud cached bytes:%d\r\n", zarvo_get_chaced_frames_len(1));
    }
}

void cmd_get_ver(char **, uint16_t) { cli_print("\r\nZarvo ver:%s\r\n", ZARVO_VERSION_TEXT); }

// Declared ahead because the table points to cmd_help, while cmd_help reads the table.
void cmd_help(char **, uint16_t);

cli_cmd gs_zarvo_cmds[] = {
    {"addr-changed", cmd_addr_changed, "zarvo addr-changed"},
    {"get-online-conf", cmd_get_online_conf, "zarvo get-online-conf"},
    {"set-cloud-storage-conf", cmd_set_cloud_storage_conf, "zarvo set-cloud-storage-conf"},
    {"set-cloud-capture-conf", cmd_set_cloud_capture_conf, "zarvo set-cloud-capture-conf"},
    {"get-fifo-lost-data-cnt", cmd_get_fifo_lost, "zarvo get-fifo-lost-data-cnt"},
    {"get-time", cmd_get_time, "zarvo get-time"},
    {"openapi-send-alarm", cmd_send_alarm, "zarvo openapi-send-alarm <type 1001|1003|1031|1032>"},
    {"zarvo-test", cmd_zarvo_test, "zarvo zarvo-test"},
    {"stream-debug", cmd_stream_debug, "zarvo stream-debug <free_all:1/dump:2>"},
    {"get-ver", cmd_get_ver, "zarvo get-ver"},
    {"help", cmd_help, "zarvo help"},
};
constexpr uint16_t ZARVO_CMD_CNT = sizeof(gs_zarvo_cmds) / sizeof(gs_zarvo_cmds[0]);

// Stops one row early, so the help command does not list itself. This relies on "help" staying the
// last row; a command added after it would be left out of the list.
void cmd_help(char **, uint16_t) {
    for (uint16_t i = 0; i + 1 < ZARVO_CMD_CNT; ++i) cli_print("\r\n%s\r\n", gs_zarvo_cmds[i].help);
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_cli_register(void) {
    cli_module m;
    std::memset(&m, 0, sizeof(m));
    snprintf(m.name, sizeof(m.name), "%s", "zarvo");
    m.cmd_count = ZARVO_CMD_CNT;
    // The table has static storage, so this pointer stays valid after m goes out of scope.
    m.cmds = gs_zarvo_cmds;
    if (cli_register(&m) != 0) {
        DLOG(DLOG_ERROR, "Register cli failed [%s][%d]\r\n");
        return -1;
    }
    return 0;
}

// Sweeps both lists once, which needs each sorted by start and free of overlaps within itself.
// Ranges that only touch do not overlap. With a = [0,10],[20,30] and b = [5,25] the result is
// [5,10],[20,25]. An empty input gives 0 and an empty list, which the caller must still free(); on
// -1 *out is untouched.
ZARVO_API int stor_pts_node_intersection(const stor_pts_list *a, const stor_pts_list *b, stor_pts_list **out) {
    if (a == nullptr || b == nullptr || out == nullptr || a->count < 0 || b->count < 0) return -1;
    // Each overlap ends where a range of a or a range of b ends, so sorted inputs yield at most
    // a->count + b->count results and the writes below need no bounds check.
    stor_pts_list *r = alloc_list(a->count + b->count);
    if (r == nullptr) {
        DLOG(DLOG_DEBUG, "Why memory alloc failed [%s][%d]\r\n");
        return -1;
    }
    int32_t j0 = 0;
    for (int32_t i = 0; i < a->count; ++i) {
        const stor_pts_range &A = a->range[i];
        for (int32_t j = j0; j < b->count; ++j) {
            const stor_pts_range &B = b->range[j];
            // This B and those after it start too late for A. Earlier ones end no later than the
            // next A starts, so the next A can begin its search here.
            if (A.end <= B.start) {
                j0 = j;
                break;
            }
            if (A.start < B.end) {
                stor_pts_range x;
                x.start = A.start <= B.start ? B.start : A.start;
                // A ends inside B, so the rest of B may still meet the next A: in the example,
                // [5,25] is used again for [20,30]. j0 therefore stays on this B.
                if (A.end < B.end) {
                    x.end = A.end;
                    r->range[r->count++] = x;
                    j0 = j;
                    break;
                }
                // B ends first or together with A, so A goes on to the next B. If b runs out here,
                // j0 keeps its older value; the next A then passes over the finished ranges again
                // without adding anything.
                x.end = B.end;
                r->range[r->count++] = x;
            }
        }
    }
    *out = r;
    return 0;
}

}  // extern "C"
