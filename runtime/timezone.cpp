// Time zone, NTP and manual time, and the "time" console group.
//
// The zone is applied as a POSIX TZ value, whose offset has the opposite sign
// of the GMT notation ("GMT+08:00" becomes TZ=GMT-08:00). NTP is started one
// timer tick after start-up or an NTP configuration: the timer schedules a
// work item that stops a running ntpd and starts a new one for the
// configured server, without a shell and only for a checked host name.
#include "runtime/timezone.h"
#include "zarvo_settings.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/clock.h"
#include "runtime/console.h"
#include "runtime/lock.h"
#include "runtime/timer.h"
#include "runtime/workqueue.h"
#include "zarvo_log.h"

// Holds one time configuration and carries its changes over to the process and the system. Console
// handlers turn their arguments into request records and pass them to the same exported setters
// that other callers use, which check a request before changing anything. A time zone takes effect
// within the call, and so does manual time, while an NTP request only stores the server and arms a
// one-shot timer. Its expiry leads through two work items to the ntpd restart, which reads the
// configuration as it is by then. When the time service is left to the host, the setters refuse
// and neither zone nor ntpd is touched.
extern char **environ;

// Pins the byte layout that callers of the exported functions rely on. The NTP part is the longer
// one: the name takes bytes 4 to 63, its length 64, the port 66 and the interval 68, which ends at
// 72.
static_assert(sizeof(time_conf_req) == 72, "time conf request is 72 bytes");
static_assert(offsetof(time_conf_req, u.manual.year) == 4, "manual fields follow the type");
static_assert(offsetof(time_conf_req, u.ntp.domain_name) == 4, "domain name at byte 4");
static_assert(offsetof(time_conf_req, u.ntp.domain_name_len) == 64, "domain_name_len at byte 64");
static_assert(offsetof(time_conf_req, u.ntp.port) == 66, "port at byte 66");
static_assert(offsetof(time_conf_req, u.ntp.get_time_interval) == 68, "interval at byte 68");
static_assert(sizeof(time_zone_req) == 20, "zone request is 20 bytes");
// The zone, its length, the type and the name take 16 + 4 + 4 + 60 = 84 bytes, length, port and
// interval bring that to 92, and six date fields of 4 bytes make 116.
static_assert(sizeof(time_info) == 116, "time_info is 116 bytes");
static_assert(offsetof(time_info, domain_name_len) == 84, "domain_name_len at byte 84");
static_assert(offsetof(time_info, year) == 92, "date at byte 92");

namespace {

constexpr char TIME_DEFAULT_ZONE[] = "GMT+08:00";
constexpr char TIME_DEFAULT_NTP_SERVER[] = "time1.google.com";
// ipc_time_read_conf copies exactly TIME_ZONE_STR_LEN bytes of this text, so a default of another
// length would be cut or read past its end.
static_assert(sizeof(TIME_DEFAULT_ZONE) - 1 == TIME_ZONE_STR_LEN, "default zone has 9 characters");
static_assert(sizeof(TIME_DEFAULT_NTP_SERVER) - 1 == 16, "default server name has 16 characters");

// Kills the process on the first matching line of the ps output, so one call stops at most one
// ntpd. With no match the variable is empty and kill is skipped.
constexpr char TIME_STOP_NTPD_CMD[] =
    "(NTPD=$(ps| grep -v grep | grep ntpd | sed -n '1P' | awk '{print $1}'); "
    "if [ -n \"$NTPD\" ]; then  kill $NTPD; fi 2>/dev/null)";
// kill only sends a signal and does not wait for the process to end, so callers pause this long
// before they start ntpd again or set the clock.
constexpr uint32_t TIME_NTPD_STOP_WAIT_MS = 100;
// ntpd puts itself into the background; its first process exits at once.
constexpr int TIME_NTPD_REAP_POLLS = 100;
// 100 polls of 10 ms limit the wait for the first process to about one second.
constexpr uint32_t TIME_NTPD_REAP_POLL_MS = 10;
constexpr int TIME_YEAR_MIN = 1970;
constexpr int TIME_YEAR_MAX = 2200;

// 12 zones west, GMT+00:00 and 14 east make the 27 of TIME_ZONE_CNT. Change the count together
// with the list: a larger count would leave null pointers at the end, which the strncmp loop in
// ipc_time_zone_string_is_legal would read. The sign has to stay at index 3 for time_apply_zone.
constexpr std::array<const char *, TIME_ZONE_CNT> gs_time_zone_table = {
    "GMT-12:00", "GMT-11:00", "GMT-10:00", "GMT-09:00", "GMT-08:00", "GMT-07:00", "GMT-06:00",
    "GMT-05:00", "GMT-04:00", "GMT-03:00", "GMT-02:00", "GMT-01:00", "GMT+00:00", "GMT+01:00",
    "GMT+02:00", "GMT+03:00", "GMT+04:00", "GMT+05:00", "GMT+06:00", "GMT+07:00", "GMT+08:00",
    "GMT+09:00", "GMT+10:00", "GMT+11:00", "GMT+12:00", "GMT+13:00", "GMT+14:00"};
pthread_mutex_t gs_time_zone_mutex = PTHREAD_MUTEX_INITIALIZER;

// Guards gs_time_conf and also the steps that must agree with it: setting TZ, arming or deleting
// the timer, starting ntpd and setting the clock. It is taken after gs_time_init_mutex and before
// the timer mutex.
pthread_mutex_t gs_time_conf_mutex = PTHREAD_MUTEX_INITIALIZER;
time_conf gs_time_conf;

// Held for the whole of ipc_time_module_init and while zarvo_set_time_service changes the mode, so
// the mode cannot change in the middle of a start.
pthread_mutex_t gs_time_init_mutex = PTHREAD_MUTEX_INITIALIZER;
bool gs_time_inited = false;

int time_default_start_ntpd(const char *const argv[]) {
    pid_t pid;
    // Returns the error number itself instead of setting errno, hence strerror(rc) below. The name
    // is looked up in PATH, and the process inherits the environment, including TZ.
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ);
    if (rc != 0) {
        DLOG(DLOG_ERROR, "Start ntpd failed, error info: %s [%s][%d]\r\n", strerror(rc));
        return -1;
    }
    // Collect the first process; one that stays in the foreground is left
    // running. With SIGCHLD ignored by the host, waitpid fails at once.
    for (int i = 0; i < TIME_NTPD_REAP_POLLS; ++i) {
        int status;
        // 0 means the process is still running; its pid or -1 ends the polling. The result of the
        // start is 0 either way, as it only tells that the process was created.
        if (waitpid(pid, &status, WNOHANG) != 0) break;
        ipc_msleep(TIME_NTPD_REAP_POLL_MS);
    }
    return 0;
}

int time_default_stop_ntpd(void) { return ipc_system(TIME_STOP_NTPD_CMD); }

// Needs the right to set the system clock. On failure settimeofday returns -1 and sets errno,
// which ipc_set_time_conf logs.
int time_default_set_clock(time_t sec) {
    struct timeval tv;
    tv.tv_sec = sec;
    tv.tv_usec = 0;
    return settimeofday(&tv, nullptr);
}

// ZARVO_TIME_SERVICE_LIBRARY or _HOST; fixed once the module has started.
std::atomic<int> gs_time_service{ZARVO_TIME_SERVICE_LIBRARY};
bool time_left_to_host() { return gs_time_service.load() == ZARVO_TIME_SERVICE_HOST; }

// The three operations are atomic because ipc_time_set_ops may replace them while a work item or a
// setter on another thread is calling through them.
std::atomic<int (*)(const char *const[])> gs_time_start_ntpd{time_default_start_ntpd};
std::atomic<int (*)(void)> gs_time_stop_ntpd{time_default_stop_ntpd};
std::atomic<int (*)(time_t)> gs_time_set_clock{time_default_set_clock};

int time_stop_ntpd() { return gs_time_stop_ntpd.load()(); }

// Sets TZ from a zone text of the table (sign flipped for POSIX).
void time_apply_zone(const char *zone, size_t len) {
    // One byte more than the field, and zeroed, so that even a zone filling all 16 bytes ends in a
    // terminator for setenv.
    char tz[TIME_ZONE_LEN + 1];
    std::memset(tz, 0, sizeof(tz));
    std::memcpy(tz, zone, len < TIME_ZONE_LEN ? len : TIME_ZONE_LEN);
    // POSIX counts offsets west of Greenwich as positive. Index 3 follows the three letters, so
    // GMT+08:00 becomes GMT-08:00 and GMT-05:00 becomes GMT+05:00.
    tz[3] = tz[3] != '+' ? '+' : '-';
    // Replaces an inherited TZ as well. The environment belongs to the whole process, so every
    // local time conversion in it follows this zone after tzset.
    setenv("TZ", tz, 1);
    tzset();
}

// Limits a stored length to what fits a 60-byte buffer with its terminator: -1 gives 0, 16 stays
// 16, and 60 gives 59.
size_t time_domain_len(int16_t len) {
    if (len < 0) return 0;
    return static_cast<size_t>(len) < TIME_DOMAIN_NAME_LEN ? static_cast<size_t>(len) : TIME_DOMAIN_NAME_LEN - 1;
}

// Work item: restart ntpd for the configured server. The start happens under
// the configuration mutex and only while NTP is configured, so a switch to
// manual time (which stops ntpd under the same mutex) is never followed by
// a start.
void time_ntp_start_work(void *) {
    // The stop and the pause come before the mutex is taken, so they do not block callers that
    // read or change the configuration.
    time_stop_ntpd();
    ipc_msleep(TIME_NTPD_STOP_WAIT_MS);
    char server[TIME_DOMAIN_NAME_LEN];
    ipc_lock_guard lock(&gs_time_conf_mutex);
    if (gs_time_conf.get_time_type != TIME_TYPE_NTP) return;
    size_t len = time_domain_len(gs_time_conf.domain_name_len);
    std::memcpy(server, gs_time_conf.domain_name, len);
    server[len] = '\0';
    // Checked again right before use, because the stored name may also come from
    // ipc_time_read_conf, which does not check it. An empty name is refused here too.
    if (!ipc_time_domain_name_is_legal(server, len)) {
        DLOG(DLOG_ERROR, "Invalid ntp domain name, len(%u) [%s][%d]\r\n", static_cast<unsigned>(len));
        return;
    }
    // posix_spawnp needs the null pointer at the end. Only the server name goes into the command;
    // port and interval stay in the configuration, where ipc_get_time_info reads them.
    const char *const argv[] = {"ntpd", "-p", server, nullptr};
    // The default start polls for up to about a second with the configuration mutex held, and
    // setters and ipc_get_time_info wait for that time.
    gs_time_start_ntpd.load()(argv);
}

ipc_work gs_time_ntp_work = {{nullptr, nullptr}, time_ntp_start_work, nullptr};

// Runs as the timer's own work item and only passes on to gs_time_ntp_work, which does the slow
// part.
void time_timer_action(void *) { ipc_schedule_work(&gs_time_ntp_work); }

// Added with one second and not periodic in both places that arm it, so each arming leads to at
// most one ntpd restart.
ipc_timer gs_time_timer = {{nullptr, nullptr}, 0, 0, 0, {{nullptr, nullptr}, time_timer_action, nullptr}};

// ---- the "time" console group ----

void time_cli_set_time(char **argv, uint16_t argc);
void time_cli_set_ntp(char **argv, uint16_t argc);
void time_cli_set_zone(char **argv, uint16_t argc);
void time_cli_get_info(char **argv, uint16_t argc);
void time_cli_help(char **argv, uint16_t argc);

// Name, handler and help text for each command. The help entry has to stay last, because
// time_cli_help prints only the first TIME_CLI_HELP_CNT entries; a new command goes before it and
// raises that count.
cli_cmd gs_time_cli_cmds[] = {
    {"set-time", time_cli_set_time, "time set-time <year> <month> <day> <hour> <minitue> <second>"},
    {"set-ntp", time_cli_set_ntp, "time set-ntp <domain-name|ip> <interval, unit: s>"},
    {"set-zone", time_cli_set_zone, "time set-zone <zone, eg: GMT+08:00>"},
    {"get-info", time_cli_get_info, "time get-info"},
    {"help", time_cli_help, "time help"},
};
constexpr uint16_t TIME_CLI_HELP_CNT = 4;  // help lists every command but itself

cli_module gs_time_cli_module = {{nullptr, nullptr}, "time",
                                 static_cast<uint16_t>(sizeof(gs_time_cli_cmds) / sizeof(gs_time_cli_cmds[0])),
                                 gs_time_cli_cmds};

// The console's ranges: year TIME_YEAR_MIN to TIME_YEAR_MAX, month 1 to 12,
// day 1 to 31 (mktime moves 30 February on into March), a time of day
// without leap seconds. Out of them, year - 1900 and month - 1 cannot
// overflow.
bool time_manual_is_legal(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
    return year >= TIME_YEAR_MIN && year <= TIME_YEAR_MAX && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
           hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

void time_cli_set_time(char **argv, uint16_t argc) {
    if (argc != 6) {
        cli_print("\r\nInvalid para count(%u)\r\n", argc);
        return;
    }
    struct field_check {
        const char *error;
        long min;
        long max;
    };
    // In the order of the arguments, which is also the order of value[]. The limits are those of
    // time_manual_is_legal, so a date accepted here is not refused there.
    static constexpr field_check checks[6] = {
        {"\r\nInvalid year(%d)\r\n", TIME_YEAR_MIN, TIME_YEAR_MAX}, {"\r\nInvalid month(%d)\r\n", 1, 12},
        {"\r\nInvalid day(%d)\r\n", 1, 31},                         {"\r\nInvalid hour(%d)\r\n", 0, 23},
        {"\r\nInvalid minitue(%d)\r\n", 0, 59},                     {"\r\nInvalid second(%d)\r\n", 0, 59},
    };
    int32_t value[6];
    for (size_t i = 0; i < 6; ++i) {
        long v = strtol(argv[i], nullptr, 10);
        // Compared as long, before the narrowing below, so a huge number cannot wrap round into
        // the valid range.
        if (v < checks[i].min || v > checks[i].max) {
            cli_print(checks[i].error, static_cast<int>(v));
            return;
        }
        value[i] = static_cast<int32_t>(v);
    }
    time_conf_req req;
    std::memset(&req, 0, sizeof(req));
    req.get_time_type = TIME_TYPE_MANUAL;
    req.u.manual.year = value[0];
    req.u.manual.month = value[1];
    req.u.manual.day = value[2];
    req.u.manual.hour = value[3];
    req.u.manual.minute = value[4];
    req.u.manual.second = value[5];
    ipc_set_time_conf(&req);
}

void time_cli_set_ntp(char **argv, uint16_t argc) {
    if (argc != 2) {
        cli_print("\r\nInvalid para count(%u)\r\n", argc);
        return;
    }
    long interval = strtol(argv[1], nullptr, 10);
    // Text without a leading number makes strtol return 0 and is refused here. The upper limit
    // keeps the value within 32 bits before it is cast.
    if (interval <= 0 || interval > INT32_MAX) {
        cli_print("\r\nInvalid ntp interval(%d)\r\n", static_cast<int>(interval));
        return;
    }
    time_conf_req req;
    std::memset(&req, 0, sizeof(req));
    req.get_time_type = TIME_TYPE_NTP;
    // The copy is bounded by the console token size, which the assertion keeps within the field.
    // Whether the name is legal is left to ipc_set_time_conf.
    size_t len = strnlen(argv[0], CLI_PARA_LEN);
    static_assert(CLI_PARA_LEN <= TIME_DOMAIN_NAME_LEN, "a console token fits the domain name");
    std::memcpy(req.u.ntp.domain_name, argv[0], len);
    req.u.ntp.domain_name_len = static_cast<int16_t>(len);
    req.u.ntp.port = TIME_NTP_PORT;
    req.u.ntp.get_time_interval = static_cast<uint32_t>(interval);
    ipc_set_time_conf(&req);
}

void time_cli_set_zone(char **argv, uint16_t argc) {
    if (argc != 1) {
        cli_print("\r\nInvalid para count(%u)\r\n", argc);
        return;
    }
    // Makes the copy of 9 bytes below exact. Whether the text names a zone of the table is decided
    // by ipc_set_time_zone_conf.
    if (strnlen(argv[0], CLI_PARA_LEN) != TIME_ZONE_STR_LEN) {
        cli_print("\r\nInvalid zone string: %s\r\n", argv[0]);
        return;
    }
    time_zone_req req;
    std::memset(&req, 0, sizeof(req));
    std::memcpy(req.zone, argv[0], TIME_ZONE_STR_LEN);
    req.zone_len = TIME_ZONE_STR_LEN;
    if (ipc_set_time_zone_conf(&req) != 0) {
        cli_print("\r\nSet time zone failed\r\n");
    } else {
        cli_print("\r\nSet time zone success\r\n");
    }
}

void time_cli_get_info(char **, uint16_t) {
    time_info info;
    if (ipc_get_time_info(&info) != 0) return;
    char zone[TIME_ZONE_LEN + 1];
    // The zone field may lack a terminator, so at most 16 bytes are copied and one is added in the
    // 17-byte buffer.
    size_t zone_len = info.zone_len < TIME_ZONE_LEN ? info.zone_len : TIME_ZONE_LEN;
    std::memcpy(zone, info.zone, zone_len);
    zone[zone_len] = '\0';
    cli_print("\r\nCurrent time is : %04d-%02d-%02d %02d:%02d:%02d\r\n", info.year, info.month, info.day, info.hour,
              info.minute, info.second);
    cli_print("\r\nTime zone       : %s\r\n", zone);
    bool ntp = info.get_time_type == TIME_TYPE_NTP;
    cli_print("\r\nObtain type     : %s\r\n", ntp ? "NTP" : "Manual");
    // A switch to manual time leaves the last server in the configuration, so it is not printed as
    // if it were in use.
    if (!ntp) return;
    char server[TIME_DOMAIN_NAME_LEN];
    // ipc_get_time_info has already limited the length to 0 to 59, so the cast to a signed type
    // loses nothing.
    size_t len = time_domain_len(static_cast<int16_t>(info.domain_name_len));
    std::memcpy(server, info.domain_name, len);
    server[len] = '\0';
    cli_print("\r\nNTP sever       : %s\r\n", server);
    cli_print("\r\nNTP port        : %u\r\n", info.port);
    cli_print("\r\nUpdate interval : %u\r\n", info.get_time_interval);
}

void time_cli_help(char **, uint16_t) {
    for (uint16_t i = 0; i < TIME_CLI_HELP_CNT; ++i) cli_print("\r\n%s\r\n", gs_time_cli_cmds[i].help);
}

}  // namespace

int ipc_time_domain_name_is_legal(const char *name, size_t len) {
    // The length is tested before name[0] is read. The bytes need no terminator, and a zero byte
    // among the first len is refused by the character test.
    if (name == nullptr || len == 0 || len >= TIME_DOMAIN_NAME_LEN) return 0;
    if (name[0] == '-') return 0;  // would be read as an option
    for (size_t i = 0; i < len; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return 0;
    }
    return 1;
}

// Replaces all three operations at once: a call that gives only set_clock puts the other two back
// to their defaults, and a null ops restores all of them.
void ipc_time_set_ops(const ipc_time_ops *ops) {
    gs_time_start_ntpd.store(ops != nullptr && ops->start_ntpd != nullptr ? ops->start_ntpd : time_default_start_ntpd);
    gs_time_stop_ntpd.store(ops != nullptr && ops->stop_ntpd != nullptr ? ops->stop_ntpd : time_default_stop_ntpd);
    gs_time_set_clock.store(ops != nullptr && ops->set_clock != nullptr ? ops->set_clock : time_default_set_clock);
}

extern "C" {

ZARVO_API void ipc_time_read_conf(time_conf *conf) {
    if (conf == nullptr) return;
    DLOG(DLOG_INFO, "Read time conf failed, use default [%s][%d]\r\n");
    // The texts below are copied without their terminators; the zeroed bytes behind them serve
    // instead, after 9 of 16 and 16 of 60 bytes.
    std::memset(conf, 0, sizeof(*conf));
    conf->source = TIME_SOURCE_DEFAULT;
    std::memcpy(conf->zone, TIME_DEFAULT_ZONE, TIME_ZONE_STR_LEN);
    conf->zone_len = TIME_ZONE_STR_LEN;
    conf->get_time_type = TIME_TYPE_NTP;
    std::memcpy(conf->domain_name, TIME_DEFAULT_NTP_SERVER, sizeof(TIME_DEFAULT_NTP_SERVER) - 1);
    conf->domain_name_len = static_cast<int16_t>(sizeof(TIME_DEFAULT_NTP_SERVER) - 1);
    conf->port = TIME_NTP_PORT;
    conf->get_time_interval = TIME_NTP_INTERVAL;
}

ZARVO_API int ipc_time_module_init(void) {
    ipc_lock_guard init_lock(&gs_time_init_mutex);
    if (gs_time_inited) return 0;
    // Work item and timer are set up before the timer can be armed below, since the static
    // initialisers leave their list links null.
    ipc_init_work(&gs_time_ntp_work, time_ntp_start_work, nullptr);
    ipc_init_timer(&gs_time_timer, time_timer_action, nullptr);
    bool ntp;
    {
        // Covers loading the defaults, applying the zone and arming the timer as one step, and is
        // released before the console registration.
        ipc_lock_guard lock(&gs_time_conf_mutex);
        std::memset(&gs_time_conf, 0, sizeof(gs_time_conf));
        ipc_time_read_conf(&gs_time_conf);
        if (time_left_to_host()) {
            DLOG(DLOG_INFO, "Time zone, ntpd and clock are left to the host [%s][%d]\r\n");
            // No timer is armed in this mode. The console group is still registered, and its
            // get-info command keeps working.
            ntp = false;
        } else {
            time_apply_zone(gs_time_conf.zone, gs_time_conf.zone_len);
            ntp = gs_time_conf.get_time_type == TIME_TYPE_NTP;
        }
        if (ntp) ipc_add_timer(&gs_time_timer, 1, 0);
    }
    if (cli_register(&gs_time_cli_module) != 0) {
        DLOG(DLOG_ERROR, "Register cli failed [%s][%d]\r\n");
        // Takes back the arming, so a failed start leaves no pending timer. gs_time_inited stays
        // false and a later call runs the whole start again.
        if (ntp) ipc_del_timer(&gs_time_timer);
        return -1;
    }
    gs_time_inited = true;
    return 0;
}

// In host mode ntpd belongs to the host and is left running.
ZARVO_API int ipc_time_module_exit(void) { return time_left_to_host() ? 0 : time_stop_ntpd(); }

ZARVO_API int zarvo_set_time_service(int mode) {
    if (mode != ZARVO_TIME_SERVICE_HOST && mode != ZARVO_TIME_SERVICE_LIBRARY) return -1;
    ipc_lock_guard init_lock(&gs_time_init_mutex);
    // The start has already acted on the mode by then, so a later change is refused. After a
    // failed start it can still be changed.
    if (gs_time_inited) return -1;
    gs_time_service.store(mode);
    return 0;
}

ZARVO_API int ipc_time_zone_string_is_legal(const char *text, uint32_t len) {
    if (text == nullptr) return 0;
    // A zone field need not be terminated: no more than its width is read.
    size_t n = strnlen(text, TIME_ZONE_LEN);
    // The counted length must match both len and 9: GMT+08:00 with len 9 passes, while the same
    // text with the field width 16 as len is refused.
    if (n != len || n != TIME_ZONE_STR_LEN) {
        DLOG(DLOG_WARNING, "Invalid zone string length(%u, %u) [%s][%d]\r\n", static_cast<unsigned>(n), len);
        return 0;
    }
    ipc_lock_guard lock(&gs_time_zone_mutex);
    for (const char *zone : gs_time_zone_table) {
        if (std::strncmp(text, zone, n) == 0) return 1;
    }
    return 0;
}

ZARVO_API int ipc_set_time_zone_conf(const time_zone_req *time_zone) {
    if (time_zone == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, time_zone(%p) [%s][%d]\r\n", static_cast<const void *>(time_zone));
        return -2;
    }
    if (time_left_to_host()) {
        DLOG(DLOG_WARNING, "Time settings are left to the host, request ignored [%s][%d]\r\n");
        return -1;
    }
    // An own copy with a terminator, because the request's zone may fill all 16 bytes and the text
    // is logged with %s.
    char text[TIME_ZONE_LEN + 1];
    std::memcpy(text, time_zone->zone, TIME_ZONE_LEN);
    text[TIME_ZONE_LEN] = '\0';
    // Done before the configuration mutex is taken, so the zone mutex is never held together with
    // it here.
    if (!ipc_time_zone_string_is_legal(text, time_zone->zone_len)) {
        DLOG(DLOG_WARNING, "Time zone string(%s) is illegal [%s][%d]\r\n", text);
        return -2;
    }
    // Applied under the configuration mutex so TZ and the stored zone agree.
    ipc_lock_guard lock(&gs_time_conf_mutex);
    char old[TIME_ZONE_LEN + 1];
    size_t old_len = gs_time_conf.zone_len < TIME_ZONE_LEN ? gs_time_conf.zone_len : TIME_ZONE_LEN;
    std::memcpy(old, gs_time_conf.zone, old_len);
    old[old_len] = '\0';
    DLOG(DLOG_INFO, "Set zone from %s to %s [%s][%d]\r\n", old, text);
    // The length is the checked 9, so the sign is at index 3 as time_apply_zone needs.
    time_apply_zone(text, TIME_ZONE_STR_LEN);
    gs_time_conf.source = TIME_SOURCE_CHANGED;
    gs_time_conf.zone_len = time_zone->zone_len;
    std::memset(gs_time_conf.zone, 0, sizeof(gs_time_conf.zone));
    std::memcpy(gs_time_conf.zone, text, TIME_ZONE_STR_LEN);
    return 0;
}

ZARVO_API int ipc_set_time_conf(const time_conf_req *time_conf) {
    if (time_conf == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, time_conf(%p) [%s][%d]\r\n", static_cast<const void *>(time_conf));
        return -2;
    }
    if (time_left_to_host()) {
        DLOG(DLOG_WARNING, "Time settings are left to the host, request ignored [%s][%d]\r\n");
        return -1;
    }
    // Held until return, so the checks, the timer, ntpd and the stored values change as one step
    // for other threads.
    ipc_lock_guard lock(&gs_time_conf_mutex);
    if (time_conf->get_time_type == TIME_TYPE_NTP) {
        int16_t len = time_conf->u.ntp.domain_name_len;
        uint32_t interval = time_conf->u.ntp.get_time_interval;
        // A negative length has to be refused before the casts to size_t below, where -1 would
        // become a huge count. Length 0 passes here and is refused by the name check.
        if (len < 0 || len > TIME_DOMAIN_NAME_LEN - 1 || interval == 0) {
            DLOG(DLOG_INFO, "Invalid ntp para, domain_name_len(%u), get_time_interval(%u) [%s][%d]\r\n",
                 static_cast<unsigned>(len), interval);
            return -2;
        }
        if (!ipc_time_domain_name_is_legal(time_conf->u.ntp.domain_name, static_cast<size_t>(len))) {
            DLOG(DLOG_WARNING, "Invalid ntp domain name, len(%u) [%s][%d]\r\n", static_cast<unsigned>(len));
            return -2;
        }
        // Drops a start still pending for the old server. If the timer has already fired,
        // ipc_del_timer only logs that.
        if (gs_time_conf.get_time_type == TIME_TYPE_NTP) ipc_del_timer(&gs_time_timer);
        gs_time_conf.source = TIME_SOURCE_CHANGED;
        gs_time_conf.get_time_type = TIME_TYPE_NTP;
        gs_time_conf.get_time_interval = interval;
        gs_time_conf.domain_name_len = len;
        gs_time_conf.port = time_conf->u.ntp.port;
        // Clears the rest of a longer old name. With at most 59 bytes copied, a zero byte always
        // follows, which the %s in the log needs.
        std::memset(gs_time_conf.domain_name, 0, sizeof(gs_time_conf.domain_name));
        std::memcpy(gs_time_conf.domain_name, time_conf->u.ntp.domain_name, static_cast<size_t>(len));
        DLOG(DLOG_INFO, "Config NTP, domain_name(%s), port(%u) [%s][%d]\r\n", gs_time_conf.domain_name,
             gs_time_conf.port);
        // Restarts the one-second wait, so several requests in quick succession can end in a
        // single restart with the last server.
        ipc_add_timer(&gs_time_timer, 1, 0);
        return 0;
    }
    if (time_conf->get_time_type == TIME_TYPE_MANUAL) {
        const auto &m = time_conf->u.manual;
        DLOG(DLOG_INFO, "Config manual time, time is: %04d-%02d-%02d %02d:%02d:%02d [%s][%d]\r\n", m.year, m.month,
             m.day, m.hour, m.minute, m.second);
        if (!time_manual_is_legal(m.year, m.month, m.day, m.hour, m.minute, m.second)) {
            DLOG(DLOG_WARNING, "Invalid manual time, configuration unchanged [%s][%d]\r\n");
            return -2;
        }
        struct tm t;
        std::memset(&t, 0, sizeof(t));
        // struct tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2. mktime
        // reads the fields in the zone set through TZ, so under GMT+08:00 the date 1970-01-01
        // 08:00:00 gives 0. tm_isdst stays 0, as the zone texts have no summer time.
        t.tm_year = m.year - 1900;
        t.tm_mon = m.month - 1;
        t.tm_mday = m.day;
        t.tm_hour = m.hour;
        t.tm_min = m.minute;
        t.tm_sec = m.second;
        // Converted before ntpd is stopped: a date the system clock cannot
        // hold (after January 2038 with a 32-bit time_t) would otherwise
        // leave the camera with neither NTP nor the time it was given.
        time_t sec = mktime(&t);
        if (sec == static_cast<time_t>(-1)) {
            DLOG(DLOG_WARNING, "Invalid manual time, configuration unchanged [%s][%d]\r\n");
            return -2;
        }
        // With manual time already configured, ntpd was stopped at the earlier switch. The timer
        // goes first so that it cannot fire any more; a work item already queued waits for the
        // mutex and then finds the manual type.
        if (gs_time_conf.get_time_type == TIME_TYPE_NTP) {
            ipc_del_timer(&gs_time_timer);
            time_stop_ntpd();
            ipc_msleep(TIME_NTPD_STOP_WAIT_MS);
        }
        if (gs_time_set_clock.load()(sec) != 0) {
            DLOG(DLOG_ERROR, "Set system time failed, error info: %s [%s][%d]\r\n", strerror(errno));
        }
        gs_time_conf.source = TIME_SOURCE_CHANGED;
        gs_time_conf.get_time_type = TIME_TYPE_MANUAL;
        return 0;
    }
    DLOG(DLOG_WARNING, "Invalid get_time_type(%u) [%s][%d]\r\n", time_conf->get_time_type);
    // A request of any other type leaves the configuration, the timer and the clock as they were.
    return -2;
}

ZARVO_API int ipc_get_time_info(time_info *out) {
    if (out == nullptr) {
        DLOG(DLOG_ERROR, "Invalid para, time_info(%p) [%s][%d]\r\n", static_cast<void *>(out));
        return -2;
    }
    // Zeroed first, so the name copied below, at most 59 bytes long, is terminated in its field.
    std::memset(out, 0, sizeof(*out));
    {
        ipc_lock_guard lock(&gs_time_conf_mutex);
        std::memcpy(out->zone, gs_time_conf.zone, TIME_ZONE_LEN);
        out->zone_len = gs_time_conf.zone_len;
        out->get_time_type = gs_time_conf.get_time_type;
        size_t len = time_domain_len(gs_time_conf.domain_name_len);
        std::memcpy(out->domain_name, gs_time_conf.domain_name, len);
        out->domain_name_len = static_cast<uint16_t>(len);
        out->port = gs_time_conf.port;
        out->get_time_interval = gs_time_conf.get_time_interval;
    }
    // Read after the mutex is released, as the clock is not part of the guarded configuration.
    ipc_tm now;
    ipc_get_time(&now);
    out->year = now.year;
    out->month = now.mon;
    out->day = now.mday;
    out->hour = now.hour;
    out->minute = now.min;
    out->second = now.sec;
    return 0;
}

}  // extern "C"
