/* Turns the command line into a filled camera_options, or prints why it cannot. Defaults go in
   first and one pass over argv overwrites them, so a repeated option keeps its last value. Flags
   are handled on their own, text options are looked up in a table holding their length limit and
   target field, and the rest are compared by name and checked one by one. Required options are
   tested after the pass, so their order does not matter. Text fields point at argv strings or
   literals; nothing is allocated, so there is nothing to free. */
#define _POSIX_C_SOURCE 200809L

#include "options.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zarvo_console.h"

#ifndef CAMERA_DEFAULT_JPEG
/* A build can define another path. The default in camera_parse_options and the help text both use
   this macro, which keeps the two in step. */
#define CAMERA_DEFAULT_JPEG "snapshot.jpg"
#endif

/* Takes the stream so that --help goes to stdout and errors go to stderr. The byte limits and the
   snapshot path come from macros, but the other defaults are typed into the text and must be
   changed together with those in camera_parse_options. */
static void usage(FILE *out, const char *prog) {
    fprintf(out,
            "usage: %s --platform URL --access-key KEY --access-secret SECRET [options]\n"
            "\n"
            "  --platform URL         device-management platform (at most %d bytes)\n"
            "  --access-key KEY       access key of the operator (at most %d bytes)\n"
            "  --access-secret S      shared secret of the operator (at most %d bytes)\n"
            "  --comment TEXT         free text sent at registration (default: empty)\n"
            "  --ca-file FILE         PEM file of the authorities to trust (default: system bundle)\n"
            "  --state-file PATH      where the registration is kept (default: camera-state.txt)\n"
            "  --dev-id ID            device id, also used as MAC address (default: ZVEXAMPLE0001)\n"
            "  --model MODEL          model number (default: ZV-C100)\n"
            "  --firmware VERSION     firmware version reported to the platform (default: 1.0.0)\n"
            "  --iface NAME           network interface name (default: eth0)\n"
            "  --jpeg FILE            picture returned for every snapshot (default: %s)\n"
            "  --product-secret D     six-digit product secret sent at login (default: the library's)\n"
            "  --gateway-cert-name N  name the gateway certificate must carry (default: its address)\n"
            "  --console MODE         debug console: off, loopback or any (default: loopback)\n"
            "  --buf-len BYTES        ring size of each stream buffer (default: 1048576)\n"
            "  --frame-cnt N          frames each stream buffer is sized for (default: 150)\n"
            "  --seconds N            exit after N seconds (default: run until Ctrl-C)\n"
            "  --status-interval N    seconds between status lines (default: 5)\n"
            "  --clip FILE            H.264 or H.265 Annex-B file (.h264, .h265) streamed as the\n"
            "                         camera's video, looped (default: no video)\n"
            "  --audio FILE           G.711 A-law file streamed with it (default: no audio)\n"
            "  --fps N                frame rate of the clip (default: 25)\n"
            "  --event-at N           raise a motion event N seconds after start (also on SIGUSR1)\n"
            "  --clip-dir DIR         where alarm clips are written (default: the library's ./)\n"
            "  --upgrade-dir DIR      where a firmware upgrade is downloaded and installed\n"
            "                         (at most %d bytes; default: upgrade)\n"
            "  --verbose              also print the settings the library reads\n"
            "  --retry-jitter         spread the library's session retries (5 to 15 s, not 10)\n"
            "\n"
            "Exits 0 when the camera came online, 1 when it never did.\n",
            prog, CAMERA_PLATFORM_URL_MAX, CAMERA_ACCESS_KEY_MAX, CAMERA_ACCESS_SECRET_MAX,
            CAMERA_DEFAULT_JPEG, CAMERA_UPGRADE_DIR_MAX);
}

/* Accepts a decimal number from min to max, both included, and writes *out only on success. The
   final cast relies on max fitting in unsigned; the largest one passed here is 67108864, for
   --buf-len. */
static int parse_unsigned(const char *name, const char *text, unsigned long min, unsigned long max,
                          unsigned *out) {
    char *end = NULL;
    /* strtoul reports overflow through errno but never clears it, so a value left by an earlier
       call would look like an error here. */
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    /* end == text catches a value without digits, and *end catches trailing characters: "10s"
       stops at the s and is refused. The minus test is there because strtoul accepts a sign and
       wraps the result, turning -1 into ULONG_MAX. */
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < min || v > max) {
        fprintf(stderr, "[camera] %s wants a number from %lu to %lu, not \"%s\"\n", name, min, max,
                text);
        return -1;
    }
    *out = (unsigned)v;
    return 0;
}

/* A text option, refused when longer than max bytes. */
static int take_text(const char *name, const char *text, size_t max, const char **out) {
    /* max leaves out the terminator: a --product-secret of six bytes passes and one of seven is
       refused, not cut. The content is not looked at here. */
    if (strlen(text) > max) {
        fprintf(stderr, "[camera] %s is longer than %zu bytes\n", name, max);
        return -1;
    }
    *out = text;
    return 0;
}

typedef struct text_option {
    const char *name;
    size_t max;
    size_t offset; /* of the const char * field in camera_options */
} text_option;

/* Stores an offset because the table is constant while the address of opts is known only at run
   time. offsetof takes a field of any type, so a row naming a numeric field would compile and then
   be overwritten with a pointer. */
#define TEXT_OPTION(name, max, field) {name, max, offsetof(camera_options, field)}

/* Names are compared whole, so the order of rows has no effect and --clip cannot match --clip-dir.
   A new text option needs a field in camera_options, a row here and a line in usage. */
static const text_option k_text_options[] = {
    TEXT_OPTION("--platform", CAMERA_PLATFORM_URL_MAX, platform_url),
    TEXT_OPTION("--access-key", CAMERA_ACCESS_KEY_MAX, access_key),
    TEXT_OPTION("--access-secret", CAMERA_ACCESS_SECRET_MAX, access_secret),
    TEXT_OPTION("--comment", CAMERA_COMMENT_MAX, comment),
    TEXT_OPTION("--ca-file", CAMERA_PATH_MAX, ca_file),
    TEXT_OPTION("--state-file", CAMERA_PATH_MAX, state_file),
    TEXT_OPTION("--dev-id", CAMERA_DEV_ID_MAX, dev_id),
    TEXT_OPTION("--model", CAMERA_MODEL_MAX, model),
    TEXT_OPTION("--firmware", CAMERA_FIRMWARE_MAX, firmware),
    TEXT_OPTION("--iface", CAMERA_IFACE_MAX, iface),
    TEXT_OPTION("--jpeg", CAMERA_PATH_MAX, jpeg),
    TEXT_OPTION("--product-secret", CAMERA_PRODUCT_SECRET_MAX, product_secret),
    TEXT_OPTION("--gateway-cert-name", CAMERA_PATH_MAX, gateway_cert_name),
    TEXT_OPTION("--clip", CAMERA_PATH_MAX, clip),
    TEXT_OPTION("--audio", CAMERA_PATH_MAX, audio),
    TEXT_OPTION("--clip-dir", CAMERA_PATH_MAX, clip_dir),
    TEXT_OPTION("--upgrade-dir", CAMERA_UPGRADE_DIR_MAX, upgrade_dir),
};

int camera_parse_options(int argc, char **argv, camera_options *opts) {
    /* Zero means unset for what gets no default below: null for texts such as ca_file and clip, 0
       for seconds and event_at. The three required texts also start as null, which the check after
       the loop relies on. */
    memset(opts, 0, sizeof(*opts));
    opts->comment = "";
    opts->state_file = "camera-state.txt";
    opts->dev_id = "ZVEXAMPLE0001";
    opts->model = "ZV-C100";
    opts->firmware = "1.0.0";
    opts->iface = "eth0";
    opts->jpeg = CAMERA_DEFAULT_JPEG;
    opts->console_mode = ZARVO_CONSOLE_LOOPBACK;
    opts->buf_len = 1024u * 1024u;
    opts->frame_cnt = 150;
    opts->status_interval = 5;
    opts->fps = 25;
    opts->upgrade_dir = "upgrade";

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        /* Help takes effect when it is reached, even if required options are missing, though an
           error earlier on the line is reported first. main turns the 1 into exit code 0. */
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            usage(stdout, argv[0]);
            return 1;
        }
        if (strcmp(arg, "--verbose") == 0) {
            opts->verbose = 1;
            continue;
        }
        if (strcmp(arg, "--retry-jitter") == 0) {
            opts->retry_jitter = 1;
            continue;
        }
        /* Whatever gets this far needs a value, so a new flag must be handled above this point.
           For the last word on the line an unknown name and a missing value look the same, hence
           the double wording. */
        if (i + 1 >= argc) {
            fprintf(stderr, "[camera] unknown option or missing value: %s\n", arg);
            usage(stderr, argv[0]);
            return -1;
        }
        /* The next word is taken whatever it looks like: "--comment --verbose" sets the comment to
           "--verbose" and leaves verbose off. The increment keeps the loop from reading the value
           as an option. */
        const char *value = argv[++i];
        int handled = 0;
        for (size_t k = 0; k < sizeof(k_text_options) / sizeof(k_text_options[0]); ++k) {
            const text_option *t = &k_text_options[k];
            if (strcmp(arg, t->name) == 0) {
                /* The offset counts bytes, hence the step through char * before the spot is
                   treated as a const char * field. */
                const char **field = (const char **)((char *)opts + t->offset);
                if (take_text(t->name, value, t->max, field) != 0) return -1;
                handled = 1;
                break;
            }
        }
        if (handled) continue;
        int rc = 0;
        if (strcmp(arg, "--console") == 0) {
            if (strcmp(value, "off") == 0) {
                opts->console_mode = ZARVO_CONSOLE_OFF;
            } else if (strcmp(value, "loopback") == 0) {
                opts->console_mode = ZARVO_CONSOLE_LOOPBACK;
            } else if (strcmp(value, "any") == 0) {
                opts->console_mode = ZARVO_CONSOLE_ANY;
            } else {
                fprintf(stderr, "[camera] --console is off, loopback or any, not \"%s\"\n", value);
                rc = -1;
            }
        } else if (strcmp(arg, "--buf-len") == 0) {
            rc = parse_unsigned(arg, value, 64u * 1024u, 64u * 1024u * 1024u, &opts->buf_len);
        } else if (strcmp(arg, "--frame-cnt") == 0) {
            rc = parse_unsigned(arg, value, 1, 10000, &opts->frame_cnt);
        } else if (strcmp(arg, "--seconds") == 0) {
            /* Zero is refused because it stands for no limit in this field; leaving the option out
               gives that. The upper bound is 31536000 s, or 365 days. */
            rc = parse_unsigned(arg, value, 1, 365u * 24u * 3600u, &opts->seconds);
        } else if (strcmp(arg, "--status-interval") == 0) {
            rc = parse_unsigned(arg, value, 1, 3600, &opts->status_interval);
        } else if (strcmp(arg, "--fps") == 0) {
            rc = parse_unsigned(arg, value, 1, 120, &opts->fps);
        } else if (strcmp(arg, "--event-at") == 0) {
            rc = parse_unsigned(arg, value, 1, 365u * 24u * 3600u, &opts->event_at);
        } else {
            fprintf(stderr, "[camera] unknown option: %s\n", arg);
            usage(stderr, argv[0]);
            return -1;
        }
        if (rc != 0) return -1;
    }

    if (opts->platform_url == NULL || opts->access_key == NULL || opts->access_secret == NULL) {
        fprintf(stderr, "[camera] --platform, --access-key and --access-secret are required\n");
        usage(stderr, argv[0]);
        return -1;
    }
    /* Both have defaults, so this fires only when an empty value was passed explicitly. */
    if (opts->dev_id[0] == '\0' || opts->model[0] == '\0') {
        fprintf(stderr, "[camera] --dev-id and --model must not be empty\n");
        return -1;
    }
    return 0;
}
