// A host for the command targets: every mpp, alarm, device-management,
// debug-log and set-time slot the commands call, keeping what the library
// set and giving it back on the matching get, and checking what a host may
// rely on in each record it receives.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "zarvo_host.h"
#include "zarvo_records.h"
#include "zarvo_settings.h"

namespace zarvo_fuzz {

// Zero-initialised throughout, so a get that comes before the matching set hands back an all-zero
// record or 0. Nothing here resets it between inputs: a value set by one fuzz input is still there
// for the next.
struct HostState {
    osd_info osd{};
    int osd_sets = 0;
    image_display_para image{};
    md_area_para md{};
    cd_area_para cd{};
    id_area_para id{};
    defense_time_para md_time{}, cd_time{}, id_time{};
    int md_on = 0, cd_on = 0, id_on = 0;
    int resolution = 0;
    int64_t time_ms = 0;
    // Counts calls rather than values: the command target reads it before and after a command, so
    // a set_time that repeats the stored milliseconds still shows up as a call.
    int time_sets = 0;
};

// An inline variable, so each source file that includes this header shares the same instance. No
// lock guards it.
inline HostState gs_host;

namespace host {

inline int set_osd(osd_info *o) {
    // A title the host receives is terminated and title_len counts it.
    const size_t len = strnlen(o->title, sizeof(o->title));
    // strnlen returns the full array size when it finds no zero byte, so a length equal to the
    // size means an unterminated title.
    FUZZ_CHECK(len < sizeof(o->title));
    // The count includes the terminator: "abc" must arrive with title_len 4, and an empty title
    // with 1.
    FUZZ_CHECK(o->title_len == static_cast<int32_t>(len + 1));
    // Copied only after both checks, so get_osd never returns a title that failed them.
    gs_host.osd = *o;
    ++gs_host.osd_sets;
    return 0;
}
inline int get_osd(osd_info *o) {
    *o = gs_host.osd;
    return 0;
}
inline void set_res(int r) { gs_host.resolution = r; }
inline void get_res(int *r) { *r = gs_host.resolution; }
inline int set_image(image_display_para *p) {
    gs_host.image = *p;
    return 0;
}
inline int get_image(image_display_para *p) {
    *p = gs_host.image;
    return 0;
}
inline int venc(int, venc_conf *c) {
    // Clears the caller's record first, so every field other than code_type reads as zero whatever
    // the caller left in it.
    std::memset(c, 0, sizeof(*c));
    c->code_type = 96;
    return 0;
}
// Pastes name into both the function names and the HostState fields, so each use needs a matching
// name_on and name_time member: md gives set_md_on, get_md_on, set_md_time and get_md_time over
// md_on and md_time. The period count is checked before the record is stored; 0 and
// ZARVO_DEFENSE_PERIOD_MAX itself both pass.
#define ZARVO_FUZZ_DETECT(name)                                              \
    inline int set_##name##_on(int on) {                                     \
        gs_host.name##_on = on;                                              \
        return 0;                                                            \
    }                                                                        \
    inline int get_##name##_on() { return gs_host.name##_on; }               \
    inline int set_##name##_time(defense_time_para *p) {                     \
        FUZZ_CHECK(p->num >= 0 && p->num <= ZARVO_DEFENSE_PERIOD_MAX);       \
        gs_host.name##_time = *p;                                            \
        return 0;                                                            \
    }                                                                        \
    inline int get_##name##_time(defense_time_para *p) {                     \
        *p = gs_host.name##_time;                                            \
        return 0;                                                            \
    }
ZARVO_FUZZ_DETECT(md)
ZARVO_FUZZ_DETECT(cd)
ZARVO_FUZZ_DETECT(id)
#undef ZARVO_FUZZ_DETECT
inline int set_md_area(md_area_para *p) {
    // Stores a copy of the record and keeps no pointer to p, so the caller's record may go away
    // after the call.
    gs_host.md = *p;
    return 0;
}
inline int get_md_area(md_area_para *p) {
    *p = gs_host.md;
    return 0;
}
inline int set_cd_area(cd_area_para *p) {
    gs_host.cd = *p;
    return 0;
}
inline int get_cd_area(cd_area_para *p) {
    *p = gs_host.cd;
    return 0;
}
inline int set_id_area(id_area_para *p) {
    gs_host.id = *p;
    return 0;
}
inline int get_id_area(id_area_para *p) {
    *p = gs_host.id;
    return 0;
}
// Gives the same card on every call, independent of HostState: total is 1073741824 and remain
// 1048576, so remain is 1/1024 of total.
inline int sd(sd_info *s) {
    std::memset(s, 0, sizeof(*s));
    s->status = 1;
    s->fs_type = 1;
    std::strcpy(s->name, "mmcblk0p1");
    s->total = 1 << 30;
    s->remain = 1 << 20;
    return 0;
}
// Fills the reset_device slot: it reports success and leaves the fuzzing process running.
inline int no_action() { return 0; }
// Only records the value; the clock of the machine running the target stays as it was.
inline int set_time(int64_t ms) {
    gs_host.time_ms = ms;
    ++gs_host.time_sets;
    return 0;
}
inline void log_confirm(int) {}

}  // namespace host

// Called from a target's LLVMFuzzerInitialize, before the first input. Each table starts
// value-initialised, so a slot that is not assigned here is null.
inline void register_host() {
    zarvo_mpp_ops mpp{};
    mpp.set_live_resolution = host::set_res;
    mpp.get_live_resolution = host::get_res;
    mpp.set_osd = host::set_osd;
    mpp.get_osd = host::get_osd;
    mpp.get_venc_conf = host::venc;
    mpp.set_image_display_para = host::set_image;
    mpp.get_image_display_para = host::get_image;
    mpp.set_md_enable_para = host::set_md_on;
    mpp.get_md_enable_para = host::get_md_on;
    mpp.set_md_area_para = host::set_md_area;
    mpp.get_md_area_para = host::get_md_area;
    mpp.set_md_defense_time_para = host::set_md_time;
    mpp.get_md_defense_time_para = host::get_md_time;
    mpp.set_cd_enable_para = host::set_cd_on;
    mpp.get_cd_enable_para = host::get_cd_on;
    mpp.set_cd_area_para = host::set_cd_area;
    mpp.get_cd_area_para = host::get_cd_area;
    mpp.set_cd_defense_time_para = host::set_cd_time;
    mpp.get_cd_defense_time_para = host::get_cd_time;
    mpp.set_id_enable_para = host::set_id_on;
    mpp.get_id_enable_para = host::get_id_on;
    mpp.set_id_area_para = host::set_id_area;
    mpp.get_id_area_para = host::get_id_area;
    mpp.set_id_defense_time_para = host::set_id_time;
    mpp.get_id_defense_time_para = host::get_id_time;
    zarvo_mpp_ops_register(&mpp);
    zarvo_dev_mgmt_ops dev{};
    dev.reset_device = host::no_action;
    dev.get_sd_info = host::sd;
    zarvo_dev_mgmt_ops_register(&dev);
    zarvo_set_time_ops st{};
    st.set_time = host::set_time;
    zarvo_set_time_ops_register(&st);
    zarvo_debug_log_ops dl{};
    dl.dlog_upload_success_confirm = host::log_confirm;
    zarvo_debug_log_ops_register(&dl);
}

}  // namespace zarvo_fuzz
