/* network, platform_conf and basic_info tables: the three the library cannot
 * come online without. The network is always up; the registration that the
 * library reports is kept in the state file and handed back at every
 * connection attempt. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <string.h>

#include "camera.h"
#include "state_file.h"
#include "zarvo_host.h"

/* Guards gs_state and gs_counts, which are reached from the library's callbacks and from the
   status lines of the main thread. */
static pthread_mutex_t gs_lock = PTHREAD_MUTEX_INITIALIZER;
/* Borrowed, not copied, and read without the lock: the options must stay alive and unchanged while
   callbacks can run. */
static const camera_options *gs_opts;
static platform_state_info gs_state;  /* the stored registration, under gs_lock */
static camera_platform_counts gs_counts;

/* Copies text into a fixed field and sets its length (text bytes, no
 * terminator); the options were checked against the field widths already. */
static void put_text(char *field, size_t width, uint32_t *len, const char *text) {
    size_t n = strlen(text);
    /* width includes room for a terminator, so a longer text is cut to width - 1 bytes. The
       terminator itself is not written here; callers zero the whole record first, and dropping
       that memset would leave the text open-ended. */
    if (n >= width) n = width - 1;
    memcpy(field, text, n);
    *len = (uint32_t)n;
}

static size_t text_len(const char *field, size_t width, uint32_t len) {
    if (len == 0) return 0;
    size_t n = len - 1 < width ? len - 1 : width;
    const char *zero = memchr(field, '\0', n);
    return zero != NULL ? (size_t)(zero - field) : n;
}

/* ---- network ------------------------------------------------------------ */

static int get_service_iface_info(service_iface_info *out) {
    memset(out, 0, sizeof(*out));
    out->state = 1;
    out->connection_type = 1;
    /* strncpy adds no terminator when the name fills its limit; the last byte is still zero from
       the memset above. */
    strncpy(out->iface_name, gs_opts->iface, sizeof(out->iface_name) - 1);
    return 0;
}

static int network_recover(void *arg) {
    (void)arg;
    pthread_mutex_lock(&gs_lock);
    /* The count is taken while the lock is held, so the message shows this call's own number even
       if another thread raises it before the print. */
    unsigned n = ++gs_counts.recover_calls;
    pthread_mutex_unlock(&gs_lock);
    camera_print("network_recover called (%u so far): the session ended, the network is fine", n);
    return 0;
}

static int lte_ota_platfrom_intf(struct lte_ota_info *info) {
    (void)info;
    camera_print("LTE module update offered; this camera has no LTE module");
    return -1;
}

/* ---- platform_conf ------------------------------------------------------ */

static void get_platform_conf(platform_conf_info *out) {
    memset(out, 0, sizeof(*out));
    put_text(out->platform_addr, sizeof(out->platform_addr), &out->platform_addr_len,
             gs_opts->platform_url);
    put_text(out->access_key, sizeof(out->access_key), &out->access_key_len, gs_opts->access_key);
    put_text(out->access_secret, sizeof(out->access_secret), &out->access_secret_len,
             gs_opts->access_secret);
    put_text(out->comment, sizeof(out->comment), &out->comment_len, gs_opts->comment);

    /* registered .. platform_type have the layout of platform_state_info. */
    pthread_mutex_lock(&gs_lock);
    /* Copied in one locked step, so that a report arriving on another thread cannot pair the token
       of one registration with the id of another. An invalid registration is handed over too, and
       out->registered tells them apart. */
    out->registered = gs_state.registered;
    memcpy(out->device_token, gs_state.device_token, sizeof(out->device_token));
    out->device_token_len = gs_state.device_token_len;
    memcpy(out->unified_id, gs_state.unified_id, sizeof(out->unified_id));
    out->unified_id_len = gs_state.unified_id_len;
    out->platform_type = gs_state.platform_type;
    pthread_mutex_unlock(&gs_lock);
}

static void set_platform_state(platform_state_info *state) {
    /* Works on a private copy, so the memory state, the file and the log line all describe the
       same report. */
    platform_state_info copy = *state;
    pthread_mutex_lock(&gs_lock);
    gs_state = copy;
    ++gs_counts.state_reports;
    /* Only the value 1 counts as registered. After a report with 1 and then one with 0,
       state_reports has grown by 2 and registrations by 1, while registered is back to 0. */
    if (copy.registered == 1) ++gs_counts.registrations;
    gs_counts.registered = copy.registered == 1;
    /* Saved under the lock so that two reports never reach the file out of order. */
    int saved = camera_state_save(gs_opts->state_file, &copy);
    pthread_mutex_unlock(&gs_lock);

    /* A failed save undoes nothing: the new state stays in memory and is what get_platform_conf
       hands out next, but a restart depends on what the file holds. */
    if (copy.registered == 1) {
        size_t unified = text_len(copy.unified_id, sizeof(copy.unified_id), copy.unified_id_len);
        camera_print("registered with the platform: unified id %.*s, %s gateway link%s%s",
                     (int)unified, copy.unified_id, copy.platform_type == 1 ? "TLS" : "plain TCP",
                     saved == 0 ? ", kept in " : ", NOT saved to ", gs_opts->state_file);
    } else {
        camera_print("platform registration marked invalid (registered %u): the next attempt "
                     "registers again%s",
                     (unsigned)copy.registered, saved == 0 ? "" : " (state file NOT saved)");
    }
}

/* ---- basic_info --------------------------------------------------------- */

static void get_basic_info(device_basic_info *out) {
    memset(out, 0, sizeof(*out));
    put_text(out->model_no, sizeof(out->model_no), &out->model_no_len, gs_opts->model);
    put_text(out->dev_id, sizeof(out->dev_id), &out->dev_id_len, gs_opts->dev_id);
    /* Unlike the model and device id, the firmware text has no length set beside it, so its end is
       marked only by the zero that the memset leaves in the last byte. */
    strncpy(out->firmware_version, gs_opts->firmware, sizeof(out->firmware_version) - 1);
}

/* ---- registration ------------------------------------------------------- */

static const zarvo_network_ops gs_network_ops = {
    get_service_iface_info,
    network_recover,
    lte_ota_platfrom_intf,
};

/* Filled by position, as are the other two tables, so the order must follow the struct in the
   library's header. */
static const zarvo_platform_conf_ops gs_platform_conf_ops = {
    get_platform_conf,
    set_platform_state,
};

static const zarvo_basic_info_ops gs_basic_info_ops = {
    get_basic_info,
};

int camera_platform_register(const camera_options *opts) {
    /* Set first, because the callbacks registered below read the options through this pointer. */
    gs_opts = opts;
    platform_state_info loaded;
    int rc = camera_state_load(opts->state_file, &loaded);
    if (rc < 0) {
        camera_print("state file %s is unreadable or malformed; registering anew",
                     opts->state_file);
    } else if (rc == 1 || loaded.registered != 1) {
        camera_print("no stored registration in %s: the camera registers with the platform",
                     opts->state_file);
    } else {
        size_t unified = text_len(loaded.unified_id, sizeof(loaded.unified_id),
                                  loaded.unified_id_len);
        camera_print("stored registration found in %s (unified id %.*s): no registration needed",
                     opts->state_file, (int)unified, loaded.unified_id);
    }
    /* Done before the tables are registered, so that the first get_platform_conf already hands
       back the stored registration. */
    pthread_mutex_lock(&gs_lock);
    gs_state = loaded;
    gs_counts.registered = loaded.registered == 1;
    /* Written only here, so it keeps telling how this run began, while registered follows the
       later reports. */
    gs_counts.used_stored = loaded.registered == 1;
    pthread_mutex_unlock(&gs_lock);

    /* Stops at the first table that fails. Those registered before it are not taken back; main
       gives up and exits in that case. */
    if (zarvo_network_ops_register(&gs_network_ops) != 0 ||
        zarvo_platform_conf_ops_register(&gs_platform_conf_ops) != 0 ||
        zarvo_basic_info_ops_register(&gs_basic_info_ops) != 0) {
        camera_print("registering the network, platform or identity table failed");
        return -1;
    }
    return 0;
}

/* Hands out a copy made under the lock, so the counters belong to one moment and the caller can
   print them without holding it. */
void camera_platform_counts_get(camera_platform_counts *out) {
    pthread_mutex_lock(&gs_lock);
    *out = gs_counts;
    pthread_mutex_unlock(&gs_lock);
}
