/* The example camera host: registers the ten callback tables, applies the
 * library settings, starts the library and reports what it does.
 *
 * The library runs on threads of its own and cannot be stopped; this program
 * only watches zarvo_get_access_state every 500 ms and prints each change and
 * a status line every few seconds, until --seconds run out or SIGINT/SIGTERM
 * arrives. It exits 0 when the camera came online at least once. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "camera.h"
#include "camera_events.h"
#include "camera_media.h"
#include "camera_playback.h"
#include "camera_settings.h"
#include "zarvo_console.h"
#include "zarvo_gateway_settings.h"
#include "zarvo_host.h"
#include "zarvo_lifecycle.h"
#include "zarvo_settings.h"

/* How often the access state is read. */
#define CAMERA_POLL_MS 500
/* Longest text of one camera line. */
#define CAMERA_LINE_MAX 512

enum { EXIT_ONLINE = 0, EXIT_NEVER_ONLINE = 1, EXIT_USAGE = 2, EXIT_START_FAILED = 3 };

static struct timespec gs_start;

/* Never runs while the signals are blocked; sigtimedwait takes them. */
static void on_stop_signal(int sig) { (void)sig; }

static double seconds_between(const struct timespec *a, const struct timespec *b) {
    return (double)(b->tv_sec - a->tv_sec) + (double)(b->tv_nsec - a->tv_nsec) / 1e9;
}

double camera_uptime(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return seconds_between(&gs_start, &now);
}

void camera_print(const char *format, ...) {
    char text[CAMERA_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    /* UTC: the library sets the process's time zone while it starts. */
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);
    /* One printf per line: stdio locks the stream, so lines from different
     * threads (and the library's log) never mix. */
    printf("[camera] %02d:%02d:%02dZ +%.1fs %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
           camera_uptime(), text);
}

/* What the watcher has seen of the access state. */
typedef struct watch {
    int online;
    unsigned sessions;         /* offline -> online changes */
    double since;              /* uptime of the last change */
    double online_total;       /* seconds online before the current session */
} watch;

static void watch_update(watch *w, int online, double now) {
    if (online == w->online) return;
    if (online) {
        ++w->sessions;
        if (w->sessions == 1) {
            camera_print("camera is ONLINE: logged in to the gateway after %.1f s", now);
        } else {
            camera_print("camera is ONLINE again (reconnect %u) after %.1f s offline",
                         w->sessions - 1, now - w->since);
        }
    } else {
        w->online_total += now - w->since;
        camera_print("camera is OFFLINE after %.1f s online: the library reconnects by itself",
                     now - w->since);
    }
    w->online = online;
    w->since = now;
}

static void print_status(const watch *w, double now) {
    camera_platform_counts c;
    camera_platform_counts_get(&c);
    double online_total = w->online_total + (w->online ? now - w->since : 0.0);
    camera_print("status: %s for %.0f s, %u reconnects, online %.0f of %.0f s, "
                 "%u network recoveries, registration %s%s",
                 w->online ? "online" : "offline", now - w->since,
                 w->sessions > 0 ? w->sessions - 1 : 0, online_total, now, c.recover_calls,
                 c.registered ? "stored" : "none",
                 w->sessions == 0 ? ", not online yet" : "");
}

/* Settings the library takes only before zarvo_init / zarvo_start. */
static int apply_settings(const camera_options *opts) {
    if (zarvo_set_console_mode(opts->console_mode) != 0) {
        camera_print("zarvo_set_console_mode(%d) failed", opts->console_mode);
        return -1;
    }
    if (opts->ca_file != NULL && zarvo_set_trusted_ca_file(opts->ca_file) != 0) {
        camera_print("zarvo_set_trusted_ca_file(%s) failed: not a readable file?", opts->ca_file);
        return -1;
    }
    if (opts->product_secret != NULL && zarvo_set_product_secret(opts->product_secret) != 0) {
        camera_print("zarvo_set_product_secret failed: six decimal digits are needed");
        return -1;
    }
    if (opts->retry_jitter && zarvo_set_session_retry_jitter(1) != 0) {
        camera_print("zarvo_set_session_retry_jitter(1) failed");
        return -1;
    }
    if (opts->gateway_cert_name != NULL && zarvo_set_gateway_cert_name(opts->gateway_cert_name) != 0) {
        camera_print("zarvo_set_gateway_cert_name(%s) failed", opts->gateway_cert_name);
        return -1;
    }
    return 0;
}

int main(int argc, char **argv) {
    clock_gettime(CLOCK_MONOTONIC, &gs_start);
    /* Line-buffered, so that the camera's lines and the library's log reach
     * a pipe or file as they happen. */
    setvbuf(stdout, NULL, _IOLBF, 0);

    camera_options opts;
    int rc = camera_parse_options(argc, argv, &opts);
    if (rc != 0) return rc > 0 ? 0 : EXIT_USAGE;

    /* SIGINT and SIGTERM get a handler (a shell may have started the camera
     * with them ignored), are blocked before the library starts its threads
     * (they inherit the mask), and are taken only by the watch loop below. */
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaction(SIGUSR1, &sa, NULL);
    sigaddset(&stop_signals, SIGUSR1); /* a motion event, not a stop */
    pthread_sigmask(SIG_BLOCK, &stop_signals, NULL);

    camera_print("example camera %s (model %s, firmware %s), platform %s", opts.dev_id, opts.model,
                 opts.firmware, opts.platform_url);

    if (apply_settings(&opts) != 0 || camera_platform_register(&opts) != 0 ||
        camera_media_register(&opts) != 0 || camera_device_register(&opts) != 0 ||
        camera_upgrade_register(&opts) != 0 || camera_settings_register(&opts) != 0 ||
        camera_playback_register(&opts) != 0 || camera_events_setup(&opts) != 0) {
        return EXIT_START_FAILED;
    }
    rc = zarvo_init();
    if (rc != 0) {
        camera_print("zarvo_init failed: %d", rc);
        return EXIT_START_FAILED;
    }
    rc = zarvo_start(opts.buf_len, opts.frame_cnt);
    if (rc != 0) {
        camera_print("zarvo_start(%u, %u) failed: %d", opts.buf_len, opts.frame_cnt, rc);
        return EXIT_START_FAILED;
    }
    camera_print("library started; waiting for the camera to come online");
    if (camera_stream_start(&opts) != 0) return EXIT_START_FAILED;
    if (camera_playback_start(&opts) != 0) return EXIT_START_FAILED;

    watch w;
    memset(&w, 0, sizeof(w));
    double next_status = opts.status_interval;
    const struct timespec poll = {0, CAMERA_POLL_MS * 1000000L};
    int stop_signal = 0;
    int event_raised = 0;
    for (;;) {
        int sig = sigtimedwait(&stop_signals, NULL, &poll);
        if (sig == SIGUSR1) {
            camera_events_trigger();
            continue;
        }
        if (sig > 0) {
            stop_signal = sig;
            break;
        }
        if (sig < 0 && errno != EAGAIN && errno != EINTR) {
            camera_print("sigtimedwait failed: %s", strerror(errno));
            break;
        }
        double now = camera_uptime();
        if (opts.seconds > 0 && now >= opts.seconds) break; /* the last status follows */
        if (opts.event_at > 0 && now >= opts.event_at && !event_raised) {
            event_raised = 1;
            camera_events_trigger();
        }
        watch_update(&w, zarvo_get_access_state() == 1, now);
        if (now >= next_status) {
            print_status(&w, now);
            next_status += opts.status_interval;
        }
    }

    double now = camera_uptime();
    watch_update(&w, zarvo_get_access_state() == 1, now);
    print_status(&w, now);
    if (stop_signal != 0) camera_print("stopping on %s", stop_signal == SIGINT ? "SIGINT" : "SIGTERM");
    camera_print(w.sessions > 0 ? "done: the camera came online" : "done: the camera never came online");
    fflush(stdout);
    /* The library's threads run until the process ends: leave without
     * running static destructors underneath them. */
    _exit(w.sessions > 0 ? EXIT_ONLINE : EXIT_NEVER_ONLINE);
}
