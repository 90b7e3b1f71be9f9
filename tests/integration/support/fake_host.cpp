/*
 * Answers the library's questions about its host from one shared configuration record. The command
 * line fills that record, and the registered callbacks copy it out under a mutex each time they
 * are called, so a test can change an answer while the library runs. Option parsing writes the
 * record without the mutex and therefore belongs before any library thread starts. Recovery
 * requests and platform state reports are accepted and have no effect.
 */
#include "fake_host.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zarvo.h"

namespace zarvo_it {
namespace {

HostConfig gs_config;
// Guards gs_config between the callbacks and a test that edits it. It is not recursive, so a
// thread holding it must not enter a callback that locks it again.
pthread_mutex_t gs_config_mutex = PTHREAD_MUTEX_INITIALIZER;

// Copies at most N bytes of text into field and returns the length to report.
template <size_t N>
uint32_t put_text(char (&field)[N], const std::string &text, long len) {
    // Clearing first leaves zeros behind short text; text of N bytes or more fills the field with
    // no terminator.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
    // The reported length is independent of what was copied. With N = 4 and "abcdef", a len of -1
    // copies "abcd" and reports 6; a len of 9 reports 9.
    return len < 0 ? static_cast<uint32_t>(text.size()) : static_cast<uint32_t>(len);
}

int get_service_iface_info(service_iface_info *out) {
    config_lock();
    out->state = gs_config.net_state;
    out->connection_type = gs_config.connection_type;
    std::memset(out->iface_name, 0, sizeof(out->iface_name));
    // Unlike put_text, this cuts a long name one byte short of the field and ends it with a zero.
    std::snprintf(out->iface_name, sizeof(out->iface_name), "%s", gs_config.iface_name.c_str());
    config_unlock();
    return 0;
}

int network_recover(void *) { return 0; }

void get_platform_conf(platform_conf_info *out) {
    config_lock();
    const HostConfig &c = gs_config;
    // Only the address and the key take a length override here; the other texts pass -1 and report
    // their own size.
    out->platform_addr_len = put_text(out->platform_addr, c.platform_addr, c.platform_addr_len);
    out->access_key_len = put_text(out->access_key, c.access_key, c.access_key_len);
    out->access_secret_len = put_text(out->access_secret, c.access_secret, -1);
    out->comment_len = put_text(out->comment, c.comment, -1);
    out->registered = c.registered;
    out->device_token_len = put_text(out->device_token, c.device_token, -1);
    out->unified_id_len = put_text(out->unified_id, c.unified_id, -1);
    out->platform_type = c.platform_type;
    config_unlock();
}

void set_platform_state(platform_state_info *) {}

void get_basic_info(device_basic_info *out) {
    config_lock();
    out->model_no_len = put_text(out->model_no, gs_config.model_no, -1);
    out->dev_id_len = put_text(out->dev_id, gs_config.dev_id, gs_config.dev_id_len);
    std::memset(out->firmware_version, 0, sizeof(out->firmware_version));
    std::snprintf(out->firmware_version, sizeof(out->firmware_version), "%s", gs_config.firmware_version.c_str());
    config_unlock();
}

// The whole text must be a decimal number: "12" passes, while "12x" and an empty text fail and
// leave *out untouched.
bool parse_u32(const char *text, uint32_t *out) {
    char *end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Signed, so that -1 can be given for a length to ask for the text's own size.
bool parse_long(const char *text, long *out) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return false;
    *out = v;
    return true;
}

}  // namespace

// Hands out the record itself without locking; the caller holds config_lock() around its use when
// callbacks may run.
HostConfig &host_config() { return gs_config; }
void config_lock() { pthread_mutex_lock(&gs_config_mutex); }
void config_unlock() { pthread_mutex_unlock(&gs_config_mutex); }

void install_host_tables(bool with_basic_info) {
    zarvo_network_ops net{};
    net.get_service_iface_info = get_service_iface_info;
    net.network_recover = network_recover;
    zarvo_network_ops_register(&net);

    zarvo_platform_conf_ops conf{};
    conf.get_platform_conf = get_platform_conf;
    conf.set_platform_state = set_platform_state;
    zarvo_platform_conf_ops_register(&conf);

    zarvo_basic_info_ops basic{};
    // Without the flag the callback pointer stays null, and the table is still registered.
    if (with_basic_info) basic.get_basic_info = get_basic_info;
    zarvo_basic_info_ops_register(&basic);
}

int parse_host_options(int argc, char **argv) {
    HostConfig &c = gs_config;
    struct TextOption {
        const char *name;
        std::string *value;
    };
    // These tables pair each option name with the configuration field it writes, so a new option
    // of a known kind needs just one more row. Values land in the record at once; those stored
    // before a bad option remain there when parsing fails.
    const TextOption texts[] = {
        {"--platform-addr", &c.platform_addr},
        {"--access-key", &c.access_key},
        {"--access-secret", &c.access_secret},
        {"--comment", &c.comment},
        {"--token", &c.device_token},
        {"--unified-id", &c.unified_id},
        {"--dev-id", &c.dev_id},
        {"--model", &c.model_no},
        {"--firmware", &c.firmware_version},
        {"--iface-name", &c.iface_name},
    };
    struct U32Option {
        const char *name;
        uint32_t *value;
    };
    const U32Option numbers[] = {
        {"--registered", &c.registered},
        {"--platform-type", &c.platform_type},
        {"--net-state", &c.net_state},
        {"--connection-type", &c.connection_type},
    };
    struct LenOption {
        const char *name;
        long *value;
    };
    const LenOption lens[] = {
        {"--platform-addr-len", &c.platform_addr_len},
        {"--access-key-len", &c.access_key_len},
        {"--dev-id-len", &c.dev_id_len},
    };

    int i = 1;
    // Options come in pairs, and the first argument in name position without "--" ends them. For
    // "prog --net-state 2 --iface-name wlan0 clip", i goes 1, 3, 5 and 5 is returned.
    while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
        // Must precede the read of argv[i + 1], which would otherwise be the null entry that ends
        // argv.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "option %s needs a value\n", argv[i]);
            return -1;
        }
        const char *name = argv[i];
        const char *value = argv[i + 1];
        bool known = false;
        for (const TextOption &o : texts) {
            if (std::strcmp(name, o.name) == 0) {
                *o.value = value;
                known = true;
            }
        }
        for (const U32Option &o : numbers) {
            if (std::strcmp(name, o.name) == 0) {
                if (!parse_u32(value, o.value)) {
                    std::fprintf(stderr, "bad number for %s: %s\n", name, value);
                    return -1;
                }
                known = true;
            }
        }
        for (const LenOption &o : lens) {
            if (std::strcmp(name, o.name) == 0) {
                if (!parse_long(value, o.value)) {
                    std::fprintf(stderr, "bad number for %s: %s\n", name, value);
                    return -1;
                }
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "unknown option %s\n", name);
            return -1;
        }
        i += 2;
    }
    // Equals argc when options used up the whole command line.
    return i;
}

}  // namespace zarvo_it
