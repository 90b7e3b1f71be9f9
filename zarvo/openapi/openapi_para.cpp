// Set-up of the platform parameters from the host tables.
#include "zarvo/openapi/openapi_para.h"

#include <pthread.h>

#include <cstddef>
#include <cstring>

#include "runtime/lock.h"
#include "zarvo/host_ops.h"
#include "zarvo_log.h"

namespace {

openapi_para gs_openapi_para;
// Guards every copy into and out of gs_openapi_para made by the library.
pthread_mutex_t gs_openapi_para_lock = PTHREAD_MUTEX_INITIALIZER;


// Clears the whole field, then copies len bytes of src when they fit within
// Limit; the field is wider than Limit, so it stays terminated.
template <size_t Limit, size_t N>
bool copy_host_text(char (&field)[N], const char *src, uint32_t len) {
    static_assert(Limit < N, "the field must hold a terminator after the longest text");
    std::memset(field, 0, N);
    if (len > Limit) return false;
    std::memcpy(field, src, len);
    return true;
}

// The head block and wifi_ssid come first and belong to the host, which
// writes them in the published record through zarvo_get_openapi_para_addr
// at any time; the library's part of the record starts at iface.
constexpr size_t HOST_PART_LEN = offsetof(openapi_para, iface);
static_assert(offsetof(openapi_para, wifi_ssid) + sizeof(openapi_para::wifi_ssid) == HOST_PART_LEN,
              "the host's fields lead the record");

// Copies src into dst, under the lock when either is the published record.
// Into the published record only the library's part is copied, so a store
// never takes back what the host wrote there.
void copy_record(openapi_para *dst, const openapi_para *src) {
    if (dst == src) return;
    if (dst != &gs_openapi_para && src != &gs_openapi_para) {
        std::memcpy(dst, src, sizeof(*dst));
        return;
    }
    ipc_lock_guard lock(&gs_openapi_para_lock);
    if (dst == &gs_openapi_para) {
        std::memcpy(reinterpret_cast<char *>(dst) + HOST_PART_LEN, reinterpret_cast<const char *>(src) + HOST_PART_LEN,
                    sizeof(*dst) - HOST_PART_LEN);
    } else {
        std::memcpy(dst, src, sizeof(*dst));
    }
}

}  // namespace

extern "C" {

ZARVO_API openapi_para *zarvo_get_openapi_para_addr(void) { return &gs_openapi_para; }

ZARVO_API int zarvo_openapi_init_para(openapi_para *para) {
    if (para == nullptr) return -1;
    // Built in a local record: readers of the published one never see it half
    // done, and a failed refresh leaves para as it was.
    openapi_para work;
    zarvo_openapi_para_load(para, &work);
    zarvo_openapi_para_take_host_fields(&work);

    const zarvo_platform_conf_ops conf_ops_copy = zarvo_host_ops_copy(zarvo_get_platform_conf_ops()), *conf_ops = &conf_ops_copy;
    if (conf_ops->get_platform_conf == nullptr) {
        DLOG(DLOG_ERROR, "no get platform conf function [%s][%d]\r\n");
        return -1;
    }
    platform_conf_info conf;
    std::memset(&conf, 0, sizeof(conf));
    conf_ops->get_platform_conf(&conf);

    const zarvo_basic_info_ops basic_ops_copy = zarvo_host_ops_copy(zarvo_get_basic_info_ops()), *basic_ops = &basic_ops_copy;
    if (basic_ops->get_basic_info == nullptr) {
        DLOG(DLOG_ERROR, "no get basic info function [%s][%d]\r\n");
        return -1;
    }
    device_basic_info basic;
    std::memset(&basic, 0, sizeof(basic));
    basic_ops->get_basic_info(&basic);

    const zarvo_network_ops net_ops_copy = zarvo_host_ops_copy(zarvo_get_network_ops()), *net_ops = &net_ops_copy;
    if (net_ops->get_service_iface_info == nullptr) {
        DLOG(DLOG_ERROR, "no get ervice iface info function [%s][%d]\r\n");
        return -1;
    }
    // The supervisor has already waited for the network; the state is not
    // looked at here.
    (void)net_ops->get_service_iface_info(&work.iface);
    work.iface.iface_name[sizeof(work.iface.iface_name) - 1] = '\0';

    if (!copy_host_text<OPENAPI_PLATFORM_ADDR_LEN>(work.platform_addr, conf.platform_addr, conf.platform_addr_len)) {
        DLOG(DLOG_ERROR, "platform_addr len out of contrl [%s][%d]\r\n");
        return -1;
    }
    if (!copy_host_text<OPENAPI_ACCESS_KEY_LEN>(work.access_key, conf.access_key, conf.access_key_len)) {
        DLOG(DLOG_ERROR, "access_key len out of contrl [%s][%d]\r\n");
        return -1;
    }
    if (!copy_host_text<OPENAPI_ACCESS_SECRET_LEN>(work.access_secret, conf.access_secret, conf.access_secret_len)) {
        DLOG(DLOG_ERROR, "access_secret len out of contrl [%s][%d]\r\n");
        return -1;
    }
    if (!copy_host_text<OPENAPI_COMMENT_LEN>(work.comment, conf.comment, conf.comment_len)) {
        DLOG(DLOG_ERROR, "comment len out of contrl [%s][%d]\r\n");
        return -1;
    }
    if (!copy_host_text<OPENAPI_DEVICE_ID_LEN>(work.device_id, basic.dev_id, basic.dev_id_len)) {
        DLOG(DLOG_ERROR, "dev_id len out of contrl [%s][%d]\r\n");
        return -1;
    }
    // The device id doubles as the MAC address in every request.
    if (!copy_host_text<OPENAPI_DEVICE_ID_LEN>(work.mac_addr, basic.dev_id, basic.dev_id_len)) {
        DLOG(DLOG_ERROR, "dev_id len out of contrl [%s][%d]\r\n");
        return -1;
    }
    if (!copy_host_text<OPENAPI_MODEL_ID_LEN>(work.device_model_id, basic.model_no, basic.model_no_len)) {
        DLOG(DLOG_ERROR, "model_no len out of contrl [%s][%d]\r\n");
        return -1;
    }

    // A stored registration replaces what an earlier registration in this
    // run left; without one those fields are kept.
    if (conf.registered == 1) {
        if (!copy_host_text<OPENAPI_DEVICE_TOKEN_LEN>(work.device_token, conf.device_token, conf.device_token_len)) {
            DLOG(DLOG_ERROR, "device_token len out of contrl [%s][%d]\r\n");
            return -1;
        }
        if (!copy_host_text<OPENAPI_UNIFIED_ID_LEN>(work.unified_id, conf.unified_id, conf.unified_id_len)) {
            DLOG(DLOG_ERROR, "unified_id len out of contrl [%s][%d]\r\n");
            return -1;
        }
        work.platform_type = conf.platform_type;
    }

    work.openapi_config = zarvo_openapi_get_online_conf_addr();
    zarvo_openapi_para_store(para, &work);
    return 0;
}

}  // extern "C"

void zarvo_openapi_para_copy(openapi_para *out) { copy_record(out, &gs_openapi_para); }

void zarvo_openapi_para_publish(const openapi_para *in) { copy_record(&gs_openapi_para, in); }

void zarvo_openapi_para_load(const openapi_para *para, openapi_para *out) { copy_record(out, para); }

void zarvo_openapi_para_store(openapi_para *para, const openapi_para *in) { copy_record(para, in); }

void zarvo_openapi_para_take_host_fields(openapi_para *para) {
    if (para == &gs_openapi_para) return;
    ipc_lock_guard lock(&gs_openapi_para_lock);
    std::memcpy(para, &gs_openapi_para, HOST_PART_LEN);
}

void zarvo_openapi_para_device_id(char (&out)[OPENAPI_DEVICE_ID_LEN + 1]) {
    ipc_lock_guard lock(&gs_openapi_para_lock);
    std::memcpy(out, gs_openapi_para.device_id, sizeof(out));
    out[OPENAPI_DEVICE_ID_LEN] = '\0';
}
