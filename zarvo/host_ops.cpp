// Library copies of the host's callback tables.
#include "zarvo/host_ops.h"

#include <pthread.h>

#include <cstddef>
#include <cstring>

#include "runtime/lock.h"
#include "zarvo_log.h"

namespace {

// Holds the library's own copy of each host callback table. The register functions generated at
// the end overwrite a copy under one lock, and the matching getters return its address, which
// stays the same for the life of the process and can be kept in a session record. Readers then
// take the slots through zarvo_host_ops_copy_bytes, under the same lock. Being statics, the tables
// start zeroed, so a slot reads as null until a host registers it. The assertions in between pin
// the layouts that host and library share.
zarvo_network_ops gs_network_ops;
zarvo_mpp_ops gs_mpp_ops;
zarvo_platform_conf_ops gs_platform_conf_ops;
zarvo_basic_info_ops gs_basic_info_ops;
zarvo_upgrade_ops gs_upgrade_ops;
zarvo_dev_mgmt_ops gs_dev_mgmt_ops;
zarvo_playback_ops gs_playback_ops;
zarvo_alarm_ops gs_alarm_ops;
zarvo_debug_log_ops gs_debug_log_ops;
zarvo_set_time_ops gs_set_time_ops;

// Guards every copy above against the library's readers.
pthread_mutex_t gs_host_ops_lock = PTHREAD_MUTEX_INITIALIZER;

// Takes the host's slots as a whole; the host's table is not kept.
template <typename Ops>
int register_ops(Ops &copy, const Ops *ops, const char *func, int line) {
    // A null table leaves the earlier registration in place. func and line are passed in so that
    // the log names the public register function and not this shared helper.
    if (ops == nullptr) {
        dlog_print(DLOG_ERROR, "Invalid para, ops(%p) [%s][%d]\r\n", static_cast<const void *>(ops), func, line);
        return -2;
    }
    ipc_lock_guard lock(&gs_host_ops_lock);
    // The size comes from the library's type, so the host must supply a table with every slot
    // present. Null slots are stored as they are, which is why readers test a slot before calling
    // it.
    std::memcpy(&copy, ops, sizeof(copy));
    return 0;
}

}  // namespace

// The lock is released on return, so callbacks run from the copy without holding it and may block
// or register again. The copy is a snapshot: a thread that took it before a new registration can
// still call the old functions afterwards. len must not exceed the size of the table.
void zarvo_host_ops_copy_bytes(void *out, const void *table, size_t len) {
    if (table == nullptr) {
        std::memset(out, 0, len);
        return;
    }
    ipc_lock_guard lock(&gs_host_ops_lock);
    std::memcpy(out, table, len);
}

// Each table is an array of plain function pointers in slot order.
static_assert(sizeof(zarvo_network_ops) == 3 * sizeof(void (*)()), "network table has 3 slots");
// Counting in pointer sizes makes the check hold on 32-bit and 64-bit targets alike: 30 slots are
// 120 or 240 bytes. It catches an added or removed slot, but not two slots that changed places.
static_assert(sizeof(zarvo_mpp_ops) == 30 * sizeof(void (*)()), "mpp table has 30 slots");
static_assert(sizeof(zarvo_platform_conf_ops) == 2 * sizeof(void (*)()), "platform_conf table has 2 slots");
static_assert(sizeof(zarvo_basic_info_ops) == 1 * sizeof(void (*)()), "basic_info table has 1 slot");
static_assert(sizeof(zarvo_upgrade_ops) == 4 * sizeof(void (*)()), "upgrade table has 4 slots");
static_assert(sizeof(zarvo_dev_mgmt_ops) == 4 * sizeof(void (*)()), "dev_mgmt table has 4 slots");
static_assert(sizeof(zarvo_playback_ops) == 3 * sizeof(void (*)()), "playback table has 3 slots");
static_assert(sizeof(zarvo_alarm_ops) == 2 * sizeof(void (*)()), "alarm table has 2 slots");
static_assert(sizeof(zarvo_debug_log_ops) == 2 * sizeof(void (*)()), "debug_log table has 2 slots");
static_assert(sizeof(zarvo_set_time_ops) == 1 * sizeof(void (*)()), "set_time table has 1 slot");

// The stored-registration block inside platform_conf_info has the layout of
// platform_state_info on every ABI, so hosts can copy one into the other.
static_assert(sizeof(platform_conf_info) - offsetof(platform_conf_info, registered) == sizeof(platform_state_info),
              "registration block of platform_conf_info");
// Equal sizes alone would not notice fields that moved inside the block, so offsets are compared
// too, each taken from the start of registered.
static_assert(offsetof(platform_conf_info, device_token) - offsetof(platform_conf_info, registered) ==
                  offsetof(platform_state_info, device_token), "device_token in the registration block");
static_assert(offsetof(platform_conf_info, unified_id) - offsetof(platform_conf_info, registered) ==
                  offsetof(platform_state_info, unified_id), "unified_id in the registration block");
static_assert(offsetof(platform_conf_info, platform_type) - offsetof(platform_conf_info, registered) ==
                  offsetof(platform_state_info, platform_type), "platform_type in the registration block");

#if defined(__arm__)
// Byte layouts shared with the host on the 32-bit target.
static_assert(sizeof(service_iface_info) == 32, "service_iface_info");
static_assert(sizeof(platform_state_info) == 88, "platform_state_info");
static_assert(offsetof(platform_conf_info, registered) == 252, "platform_conf_info.registered");
// Agrees with the block check above: 340 - 252 = 88, the size of platform_state_info.
static_assert(sizeof(platform_conf_info) == 340, "platform_conf_info");
static_assert(sizeof(device_basic_info) == 348, "device_basic_info");
static_assert(offsetof(device_basic_info, model_no) == 72, "device_basic_info.model_no");
static_assert(offsetof(device_basic_info, dev_id) == 108, "device_basic_info.dev_id");
static_assert(offsetof(device_basic_info, firmware_version) == 212, "device_basic_info.firmware_version");
static_assert(sizeof(dlog_upload_info) == 12, "dlog_upload_info");
static_assert(sizeof(venc_conf) == 28, "venc_conf");
static_assert(offsetof(venc_conf, code_type) == 24, "venc_conf.code_type");
static_assert(offsetof(VideoFrame, pts) == 8, "VideoFrame.pts");
static_assert(offsetof(VideoFrame, frame_type) == 24, "VideoFrame.frame_type");
static_assert(offsetof(VideoFrame, slices) == 32, "VideoFrame.slices");
static_assert(offsetof(VideoFrame, data_len) == 92, "VideoFrame.data_len");
static_assert(offsetof(VideoFrame, data) == 96, "VideoFrame.data");
// 100 bytes up to the end of the data pointer; the 64-bit pts may add tail padding.
static_assert(offsetof(VideoFrame, data) + sizeof(uint8_t *) == 100, "VideoFrame");
static_assert(offsetof(AudioFrame, enc_type) == 8, "AudioFrame.enc_type");
static_assert(offsetof(AudioFrame, timestamp) == 24, "AudioFrame.timestamp");
static_assert(offsetof(AudioFrame, data_len) == 32, "AudioFrame.data_len");
static_assert(offsetof(AudioFrame, data) == 40, "AudioFrame.data");
// Measured to the end of the pointer, 40 + 4 = 44, for the same reason as VideoFrame: with 8-byte
// alignment sizeof would round up to 48.
static_assert(offsetof(AudioFrame, data) + sizeof(uint8_t *) == 44, "AudioFrame");
static_assert(offsetof(SnapPicture, data) == 24, "SnapPicture.data");
#endif

// Generates one register and get pair by pasting the table name: network gives zarvo_network_ops
// and gs_network_ops. __func__ and __LINE__ expand inside the generated function, so a logged
// error points to the pair concerned. The getter takes no lock because it returns only an address;
// reading slots directly through that address would bypass the lock.
#define ZARVO_OPS_FUNCS(table, reg, get)                                              \
    extern "C" ZARVO_API int reg(const zarvo_##table##_ops *ops) {                    \
        return register_ops(gs_##table##_ops, ops, __func__, __LINE__);               \
    }                                                                                 \
    extern "C" ZARVO_API zarvo_##table##_ops *get(void) { return &gs_##table##_ops; }

// Both function names are spelled out because they do not all follow the table name: upgrade is
// read through zarvo_get_upgrade_info_ops. A new table needs its static copy above as well as an
// entry here.
ZARVO_OPS_FUNCS(network, zarvo_network_ops_register, zarvo_get_network_ops)
ZARVO_OPS_FUNCS(mpp, zarvo_mpp_ops_register, zarvo_get_mpp_ops)
ZARVO_OPS_FUNCS(platform_conf, zarvo_platform_conf_ops_register, zarvo_get_platform_conf_ops)
ZARVO_OPS_FUNCS(basic_info, zarvo_basic_info_ops_register, zarvo_get_basic_info_ops)
ZARVO_OPS_FUNCS(upgrade, zarvo_upgrade_ops_register, zarvo_get_upgrade_info_ops)
ZARVO_OPS_FUNCS(dev_mgmt, zarvo_dev_mgmt_ops_register, zarvo_get_dev_mgmt_ops)
ZARVO_OPS_FUNCS(playback, zarvo_playback_ops_register, zarvo_get_playback_ops)
ZARVO_OPS_FUNCS(alarm, zarvo_alarm_ops_register, zarvo_get_alarm_ops)
ZARVO_OPS_FUNCS(debug_log, zarvo_debug_log_ops_register, zarvo_get_debug_log_ops)
ZARVO_OPS_FUNCS(set_time, zarvo_set_time_ops_register, zarvo_get_set_time_ops)
