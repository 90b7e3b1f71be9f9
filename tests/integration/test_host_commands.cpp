// Test host for the platform commands: the fake identity and network tables
// of support/fake_host.h plus every slot the commands use, backed by a small
// in-memory camera (OSD, encoder, picture and detection settings, an SD card,
// recordings, a log). Slot calls and what the library handed over are
// reported as JSON lines in the file named by --results:
//   {"ev":"access","state":1,"t":...}          access state changes
//   {"ev":"live","status":1,"t":...}           live status changes
//   {"ev":"slot","slot":"set_osd",...}         a slot call and its record
//   {"ev":"rc","op":"upload-log","rc":0}       result of a stdin command
// Options (besides the host options of fake_host):
//   --missing SLOT[,SLOT...]   leave these slots out of their tables
//   --fail SLOT=CODE           the slot returns CODE (repeatable)
// Commands, one per line on standard input:
//   fail SLOT CODE             the slot returns CODE from now on (0: success)
//   records N C                the next recording queries list N entries, the
//                              first C of which continue into the next one
//   log-len N                  the log handed to dlog_upload_read (N bytes)
//   md-days N                  motion detection armed 8:00-9:00 on N days,
//                              numbered 1 to N
//   upload-log REASON N        zarvo_upload_log with N bytes
//   location                   zarvo_location_upload
//   platform-time              zarvo_get_zarvo_platform_time
//   quit                       exit 0
//
//   test_host_commands --results FILE [--ca-file PEM] [--retry-seconds N]
//                      [--missing ...] [--fail ...] [host options]
// The descriptor table can be set up oddly first (support/fd_fill.h).
// The debug console stays off: its UDP port is fixed.
#include <cjson/cJSON.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_host.h"
#include "fd_fill.h"
#include "results.h"
#include "zarvo.h"
#include "zarvo_console.h"
#include "zarvo_device_control.h"
#include "zarvo_gateway_settings.h"
#include "zarvo_records.h"
#include "zarvo/live_status.h"
#include "zarvo/supervisor.h"

namespace {

using zarvo_it::emit;


// The camera's state and the configured slot results, under gs_mutex.
pthread_mutex_t gs_mutex = PTHREAD_MUTEX_INITIALIZER;
// Slot name to configured result; a name that is absent means 0. Names are not checked, so one
// that no slot looks up has no effect.
std::map<std::string, int> gs_fail;
// Filled by main before install_command_tables reads it on the same thread, so it needs no lock.
std::set<std::string> gs_missing;

osd_info gs_osd;
// Indexed by stream number, 0 or 1; the slots refuse other numbers.
venc_conf gs_venc[2];
int gs_live_resolution = 0;  // host code: 0 1920x1080, 1 1280x720
image_display_para gs_image;
// Switch and armed periods of one kind of detection. The three kinds share this type, so
// set_enable, get_enable, set_time_domain and get_time_domain serve them all; the areas have a
// type for each kind and stay separate.
struct Detection {
    int enable;
    defense_time_para time;
} gs_md, gs_id, gs_cd;
md_area_para gs_md_area;
id_area_para gs_id_area;
cd_area_para gs_cd_area;
// Holds the settings of event type 1; those of other types are not kept.
detect_event_alarm_para gs_alarm;
sd_info gs_sd;
int gs_record_count = 3;
int gs_record_continuing = 1;
size_t gs_log_len = 64;

// Holds gs_mutex for a scope. The mutex is not recursive, so a thread must not take a second Lock
// inside the first: slots that use called() do so before they take their own.
struct Lock {
    Lock() { pthread_mutex_lock(&gs_mutex); }
    ~Lock() { pthread_mutex_unlock(&gs_mutex); }
};

// Starts the record of a slot call. The caller adds its fields and must hand the object to emit,
// which frees it.
cJSON *slot_event(const char *slot) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "ev", "slot");
    cJSON_AddStringToObject(o, "slot", slot);
    return o;
}

// The configured result of a slot (0 unless --fail or "fail" said otherwise).
int result_of(const char *slot) {
    // The caller must hold gs_mutex, since the fail command changes the map while library threads
    // may be in a slot. find is used because operator[] would add an entry for every name asked
    // about.
    auto it = gs_fail.find(slot);
    return it == gs_fail.end() ? 0 : it->second;
}

// Reports a slot call without a record and returns its configured result.
int called(const char *slot) {
    int rc;
    {
        // The lock covers just the lookup, so it is free again before emit writes to the file.
        // Callers must not hold gs_mutex here.
        Lock lock;
        rc = result_of(slot);
    }
    cJSON *o = slot_event(slot);
    cJSON_AddNumberToObject(o, "rc", rc);
    emit(o);
    return rc;
}

cJSON *ints(const int32_t *v, int n) {
    cJSON *a = cJSON_CreateArray();
    for (int i = 0; i < n; ++i) cJSON_AddItemToArray(a, cJSON_CreateNumber(v[i]));
    return a;
}

cJSON *periods_json(const defense_time_para &p) {
    cJSON *a = cJSON_CreateArray();
    // num comes from the caller of the slot, so it is cut to the array's range before it bounds
    // the loop; a negative num gives an empty array.
    int n = p.num < 0 ? 0 : (p.num > ZARVO_DEFENSE_PERIOD_MAX ? ZARVO_DEFENSE_PERIOD_MAX : p.num);
    for (int i = 0; i < n; ++i) {
        const period &q = p.periods[i];
        const int32_t v[] = {q.start.day, q.start.hour, q.start.minute, q.start.second,
                             q.end.day,   q.end.hour,   q.end.minute,   q.end.second};
        // Eight numbers per period, the start first: Monday-style names are not used, so day 1
        // from 8:00 to 18:00 becomes [1,8,0,0,1,18,0,0].
        cJSON_AddItemToArray(a, ints(v, 8));
    }
    return a;
}

// ---- dev_mgmt -------------------------------------------------------------

int reset_device() { return called("reset_device"); }
int is_reseting() { return called("is_reseting"); }

int get_sd_info(sd_info *info) {
    // The record is filled even when a failure is configured; the return value alone tells the two
    // cases apart.
    int rc = called("get_sd_info");
    Lock lock;
    *info = gs_sd;
    return rc;
}

int format_sd() {
    int rc = called("format_sd");
    Lock lock;
    // A successful format frees the whole card: remain goes from 12000 to 30436 on the initial
    // card, and the next get_sd_info shows it. A configured failure leaves remain alone.
    if (rc == 0) gs_sd.remain = gs_sd.total;
    return rc;
}

// ---- network and debug log ----------------------------------------------------

int lte_ota(lte_ota_info *info) {
    int rc;
    {
        Lock lock;
        // The key has to be spelled as the table member is, because --missing and --fail use that
        // spelling too.
        rc = result_of("lte_ota_platfrom_intf");
    }
    cJSON *o = slot_event("lte_ota_platfrom_intf");
    // The texts are read up to their terminating zero, while the lengths are reported as handed
    // over, so a length that disagrees with its text shows in the line. The result code is not
    // part of this record.
    cJSON_AddStringToObject(o, "srv_ip", info->srv_ip);
    cJSON_AddNumberToObject(o, "srv_ip_len", info->srv_ip_len);
    cJSON_AddNumberToObject(o, "srv_port", info->srv_port);
    cJSON_AddStringToObject(o, "user_name", info->user_name);
    cJSON_AddNumberToObject(o, "user_name_len", info->user_name_len);
    cJSON_AddStringToObject(o, "user_passwd", info->user_passwd);
    cJSON_AddNumberToObject(o, "user_passwd_len", info->user_passwd_len);
    cJSON_AddStringToObject(o, "file_name", info->file_name);
    cJSON_AddNumberToObject(o, "file_name_len", info->file_name_len);
    cJSON_AddNumberToObject(o, "model_type", info->model_type);
    cJSON_AddStringToObject(o, "md5", info->md5);
    cJSON_AddNumberToObject(o, "md5_len", info->md5_len);
    emit(o);
    return rc;
}

// Handed out as free_fn with the log. Its event shows when the library gave the buffer back, after
// dlog_upload_read passed it over.
void free_log(void *data) {
    std::free(data);
    emit(slot_event("free_log"));
}

// A readable log of the configured length: numbered lines.
void dlog_upload_read(dlog_upload_info *info) {
    size_t len;
    {
        // The length is copied once, so a log-len command that arrives meanwhile affects the next
        // call and not this buffer.
        Lock lock;
        len = gs_log_len;
    }
    emit(slot_event("dlog_upload_read"));
    // With length 0 the call is still reported, but info is left as the caller set it: no data, no
    // length and no free function.
    if (len == 0) return;
    auto *data = static_cast<uint8_t *>(std::malloc(len));
    if (data == nullptr) return;
    // The text is 16 bytes long with its newline, so the index wraps before the terminating zero.
    // A length of 64 gives four equal lines; 20 gives one line and "came".
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>("camera log line\n"[i % 16]);
    // From here the buffer belongs to the receiver, who releases it through free_fn.
    info->data = data;
    info->len = static_cast<uint32_t>(len);
    info->free_fn = free_log;
}

void dlog_upload_success_confirm(int response) {
    cJSON *o = slot_event("dlog_upload_success_confirm");
    cJSON_AddNumberToObject(o, "response", response);
    emit(o);
}

int set_time(int64_t utc_ms) {
    int rc;
    {
        Lock lock;
        rc = result_of("set_time");
    }
    cJSON *o = slot_event("set_time");
    // JSON numbers are doubles here, which hold whole milliseconds exactly up to 2^53, far beyond
    // present-day times.
    cJSON_AddNumberToObject(o, "ms", static_cast<double>(utc_ms));
    emit(o);
    return rc;
}

// ---- mpp: encoder, OSD, picture ----------------------------------------------

void set_live_resolution(int code) {
    // This slot returns nothing, so a configured result cannot apply to it. The code is reported
    // and stored without a range check.
    cJSON *o = slot_event("set_live_resolution");
    cJSON_AddNumberToObject(o, "code", code);
    emit(o);
    Lock lock;
    gs_live_resolution = code;
}

void get_live_resolution(int *code) {
    Lock lock;
    *code = gs_live_resolution;
}

// Accepts any type and reports no line; nothing of the call is kept.
int set_cloud_stream_type(int) { return 0; }

int get_venc_conf(int stream, venc_conf *conf) {
    Lock lock;
    // A bad stream number is refused before the configured result is looked at, and conf stays
    // untouched. For a valid stream conf is filled even if a failure is configured.
    if (stream < 0 || stream > 1) return -1;
    *conf = gs_venc[stream];
    return result_of("get_venc_conf");
}

int set_venc_conf(int stream, venc_conf *conf) {
    Lock lock;
    if (stream < 0 || stream > 1) return -1;
    // Replaces the whole record; get_venc_conf returns it unchanged afterwards.
    gs_venc[stream] = *conf;
    return 0;
}

int get_osd(osd_info *osd) {
    int rc = called("get_osd");
    Lock lock;
    *osd = gs_osd;
    return rc;
}

// Merges the request into the stored OSD when the configured result is 0, then reports the request
// as it came in. The merge works on a copy, so a -1 from the caller is still -1 in the JSON line.
// On a configured failure the stored OSD keeps its old values, but the line is written all the
// same.
int set_osd(osd_info *osd) {
    int rc;
    {
        Lock lock;
        rc = result_of("set_osd");
        if (rc == 0) {
            // -1 leaves a setting as it is.
            osd_info next = *osd;
            if (next.transparency == -1) next.transparency = gs_osd.transparency;
            if (next.fontSize == -1) next.fontSize = gs_osd.fontSize;
            // The first component decides for all three: {-1, 10, 10} keeps the stored colour,
            // initially 255, 200, 0. Title, location and show flags have no such marker and are
            // always replaced.
            if (next.fontColor[0] == -1) std::memcpy(next.fontColor, gs_osd.fontColor, sizeof(next.fontColor));
            gs_osd = next;
        }
    }
    cJSON *o = slot_event("set_osd");
    cJSON_AddStringToObject(o, "title", osd->title);
    cJSON_AddNumberToObject(o, "title_len", osd->title_len);
    cJSON_AddNumberToObject(o, "titleLocation", osd->titleLocation);
    cJSON_AddNumberToObject(o, "titleShowStatus", osd->titleShowStatus);
    cJSON_AddNumberToObject(o, "timeShowStatus", osd->timeShowStatus);
    cJSON_AddNumberToObject(o, "transparency", osd->transparency);
    cJSON_AddNumberToObject(o, "fontSize", osd->fontSize);
    cJSON_AddItemToObject(o, "fontColor", ints(osd->fontColor, 3));
    emit(o);
    return rc;
}

int get_image_display_para(image_display_para *p) {
    int rc = called("get_image_display_para");
    Lock lock;
    *p = gs_image;
    return rc;
}

// Works like set_osd: merge under the lock if the slot is to succeed, then report the request
// itself and not the merged result.
int set_image_display_para(image_display_para *p) {
    int rc;
    {
        Lock lock;
        rc = result_of("set_image_display_para");
        if (rc == 0) {
            // Bytes of 0xFF (-1) leave a setting as it is.
            auto *dst = reinterpret_cast<uint8_t *>(&gs_image);
            const auto *src = reinterpret_cast<const uint8_t *>(p);
            // switchType is compared as a whole number, so it is handled apart from the byte loop,
            // which starts behind it. This relies on switchType being the first member and four
            // bytes wide.
            if (p->switchType != -1) gs_image.switchType = p->switchType;
            for (size_t i = sizeof(int32_t); i < sizeof(gs_image); ++i) {
                // A byte of 80 over a stored 50 gives 80, while 0xFF leaves the 50. It follows
                // that this slot cannot store a byte of 0xFF.
                if (src[i] != 0xFF) dst[i] = src[i];
            }
        }
    }
    cJSON *o = slot_event("set_image_display_para");
    const auto *bytes = reinterpret_cast<const uint8_t *>(p);
    cJSON *a = cJSON_CreateArray();
    // The raw bytes are listed as unsigned numbers, so a one-byte -20 appears as 236 and an
    // untouched setting as 255. The position in the array is the offset in the structure, so a
    // layout change shows here.
    for (size_t i = 0; i < sizeof(*p); ++i) cJSON_AddItemToArray(a, cJSON_CreateNumber(bytes[i]));
    cJSON_AddItemToObject(o, "bytes", a);
    cJSON_AddNumberToObject(o, "switchType", p->switchType);
    cJSON_AddNumberToObject(o, "useFlip", p->useFlip);
    cJSON_AddNumberToObject(o, "useMirror", p->useMirror);
    emit(o);
    return rc;
}

// ---- mpp: detections ------------------------------------------------------------

int set_enable(const char *slot, Detection &d, int on) {
    int rc;
    {
        Lock lock;
        rc = result_of(slot);
        if (rc == 0) d.enable = on;
    }
    cJSON *o = slot_event(slot);
    cJSON_AddNumberToObject(o, "on", on);
    emit(o);
    return rc;
}

// Nothing is reported for this query; the switch is copied under the lock and returned after it.
int get_enable(const char *slot, const Detection &d) {
    int rc;
    int on;
    {
        Lock lock;
        rc = result_of(slot);
        on = d.enable;
    }
    // One return value carries both the error and the switch. A configured code of 1 would
    // therefore look like a detection that is on, so a test needs another value to show a failure.
    return rc != 0 ? rc : on;
}

// Common body of the three schedule setters. The structure is stored whole, with entries beyond
// num included, and a configured failure keeps the old schedule.
int set_time_domain(const char *slot, Detection &d, defense_time_para *p) {
    int rc;
    {
        Lock lock;
        rc = result_of(slot);
        if (rc == 0) d.time = *p;
    }
    cJSON *o = slot_event(slot);
    // num is reported as handed over, while periods is cut to the allowed range; the two can
    // differ in length when num is out of range.
    cJSON_AddNumberToObject(o, "num", p->num);
    cJSON_AddItemToObject(o, "periods", periods_json(*p));
    emit(o);
    return rc;
}

int get_time_domain(const char *slot, const Detection &d, defense_time_para *p) {
    // The lock is held through both steps because result_of needs it. The schedule is copied out
    // even when the result is a failure.
    Lock lock;
    *p = d.time;
    return result_of(slot);
}

// The table's function types have no context argument, so each kind needs its own small function
// to bind its slot name and its Detection. The strings must match the member names given to SLOT
// below, or configured results would not be found.
int set_md_enable_para(int on) { return set_enable("set_md_enable_para", gs_md, on); }
int get_md_enable_para(void) { return get_enable("get_md_enable_para", gs_md); }
int set_id_enable_para(int on) { return set_enable("set_id_enable_para", gs_id, on); }
int get_id_enable_para(void) { return get_enable("get_id_enable_para", gs_id); }
int set_cd_enable_para(int on) { return set_enable("set_cd_enable_para", gs_cd, on); }
int get_cd_enable_para(void) { return get_enable("get_cd_enable_para", gs_cd); }
int set_md_defense(defense_time_para *p) { return set_time_domain("set_md_defense_time_para", gs_md, p); }
int get_md_defense(defense_time_para *p) { return get_time_domain("get_md_defense_time_para", gs_md, p); }
int set_id_defense(defense_time_para *p) { return set_time_domain("set_id_defense_time_para", gs_id, p); }
int get_id_defense(defense_time_para *p) { return get_time_domain("get_id_defense_time_para", gs_id, p); }
int set_cd_defense(defense_time_para *p) { return set_time_domain("set_cd_defense_time_para", gs_cd, p); }
int get_cd_defense(defense_time_para *p) { return get_time_domain("get_cd_defense_time_para", gs_cd, p); }

int set_md_area(md_area_para *p) {
    int rc;
    {
        Lock lock;
        rc = result_of("set_md_area_para");
        // Stored as a whole after the configured result allows it; get_md_area hands the same
        // record back.
        if (rc == 0) gs_md_area = *p;
    }
    cJSON *o = slot_event("set_md_area_para");
    cJSON_AddNumberToObject(o, "sensitivity", p->sensitivity);
    cJSON_AddNumberToObject(o, "area_num", p->area_num);
    // Reported as x, y, width, height: the initial area would read [0,0,1920,1080].
    const int32_t r[] = {p->area.x, p->area.y, p->area.width, p->area.height};
    cJSON_AddItemToObject(o, "area", ints(r, 4));
    emit(o);
    return rc;
}

int get_md_area(md_area_para *p) {
    Lock lock;
    *p = gs_md_area;
    return result_of("get_md_area_para");
}

int set_id_area(id_area_para *p) {
    int rc;
    {
        Lock lock;
        rc = result_of("set_id_area_para");
        // min_area and max_area are stored with the rest although the line below does not list
        // them; a test sees them again through get_id_area.
        if (rc == 0) gs_id_area = *p;
    }
    cJSON *o = slot_event("set_id_area_para");
    cJSON_AddNumberToObject(o, "sensitivity", p->sensitivity);
    cJSON_AddNumberToObject(o, "interval", p->interval);
    cJSON_AddNumberToObject(o, "detect_area_num", p->detect_area_num);
    const int32_t r[] = {p->detect_area.x, p->detect_area.y, p->detect_area.width, p->detect_area.height};
    cJSON_AddItemToObject(o, "detect_area", ints(r, 4));
    emit(o);
    return rc;
}

int get_id_area(id_area_para *p) {
    Lock lock;
    *p = gs_id_area;
    return result_of("get_id_area_para");
}

int set_cd_area(cd_area_para *p) {
    int rc;
    {
        Lock lock;
        rc = result_of("set_cd_area_para");
        if (rc == 0) gs_cd_area = *p;
    }
    cJSON *o = slot_event("set_cd_area_para");
    cJSON_AddNumberToObject(o, "sensitivity", p->sensitivity);
    cJSON_AddNumberToObject(o, "direction", p->direction);
    cJSON_AddNumberToObject(o, "line_num", p->line_num);
    // Begin point first, then end point: the initial line would read [10,20,30,40].
    // coordinate_num, point_a, point_b and the two size limits are stored but not reported.
    const int32_t l[] = {p->line_begin.x, p->line_begin.y, p->line_end.x, p->line_end.y};
    cJSON_AddItemToObject(o, "line", ints(l, 4));
    emit(o);
    return rc;
}

int get_cd_area(cd_area_para *p) {
    Lock lock;
    *p = gs_cd_area;
    return result_of("get_cd_area_para");
}

// ---- alarm ----------------------------------------------------------------------

int set_detect_event_alarm_para(int type, detect_event_alarm_para *p) {
    int rc;
    {
        Lock lock;
        rc = result_of("set_detect_event_alarm_para");
        // Other types get the configured result and a line too, but change nothing.
        if (rc == 0 && type == 1) gs_alarm = *p;
    }
    cJSON *o = slot_event("set_detect_event_alarm_para");
    cJSON_AddNumberToObject(o, "type", type);
    cJSON_AddNumberToObject(o, "interval", p->interval);
    cJSON_AddNumberToObject(o, "media_type", p->media_type);
    emit(o);
    return rc;
}

int get_detect_event_alarm_para(int type, detect_event_alarm_para *p) {
    Lock lock;
    // For a type other than 1, p keeps what the caller put in it, while the result can still be 0.
    if (type == 1) *p = gs_alarm;
    return result_of("get_detect_event_alarm_para");
}

// ---- playback: the recording list -------------------------------------------------

void free_records(void *list) {
    // Releases the list and its entries together, since they are one allocation. The event shows
    // that the library gave the list back.
    std::free(list);
    emit(slot_event("free_records"));
}

// Recordings of one minute each, ten seconds apart, from 2023-11-14 22:13:20
// UTC on; the first `continuing` entries run on into the next one.
int stor_query_video(video_query_info *q, video_query_result *r) {
    int count;
    int continuing;
    int rc;
    {
        // All three settings are taken in one go, so a records command cannot change the count
        // between sizing the list and filling it.
        Lock lock;
        count = gs_record_count;
        continuing = gs_record_continuing;
        rc = result_of("stor_query_video");
    }
    cJSON *o = slot_event("stor_query_video");
    // The query is reported before the outcome is decided, so refused queries leave a line as
    // well.
    cJSON_AddNumberToObject(o, "start_pts", static_cast<double>(q->video_start_pts));
    cJSON_AddNumberToObject(o, "end_pts", static_cast<double>(q->video_end_pts));
    cJSON_AddNumberToObject(o, "selector", q->selector);
    cJSON_AddNumberToObject(o, "selector1", q->selector1);
    cJSON_AddNumberToObject(o, "selector2", q->selector2);
    cJSON_AddNumberToObject(o, "flag", r->flag);
    emit(o);
    // On a configured failure r is left alone, and no free_records event follows.
    if (rc != 0) return rc;
    // Header and entries share one block: for 3 recordings that is one header plus three entries.
    // A count of 0 still gives a list, with no entries in it, that has to be freed.
    size_t size = sizeof(video_query_list) + static_cast<size_t>(count) * sizeof(video_query_entry);
    auto *list = static_cast<video_query_list *>(std::calloc(1, size));
    if (list == nullptr) return -1;
    list->count = count;
    video_query_entry *e = VIDEO_QUERY_ENTRIES(list);
    // Times are in microseconds, hence the factor of one million on the seconds.
    const uint64_t base = 1700000000ull * 1000000ull;
    for (int i = 0; i < count; ++i) {
        // Steps of 70 seconds with 60 seconds of recording leave the gap of ten: entry 0 covers
        // seconds 0 to 60 after the base, entry 1 covers 70 to 130.
        e[i].start = base + static_cast<uint64_t>(i) * 70000000ull;
        e[i].end = e[i].start + 60000000ull;
        // The low bits run 0, 1, 2, 0 and so on, with a bit set above them, so a reader that fails
        // to mask the value gets a different number.
        e[i].kind = 0x10000u + static_cast<uint32_t>(i % 3);  // the low 16 bits are reported
        // With "records 3 1" entry 0 is marked and entries 1 and 2 are not. If C is at least N,
        // the last entry is marked too.
        e[i].continues = i < continuing ? 1 : 0;
    }
    r->list = list;
    // The receiver of the result owns the list from here and ends it through free_fn.
    r->free_fn = free_records;
    return 0;
}

// ---- set-up -----------------------------------------------------------------------

void init_state() {
    // Gives the camera the known values that queries return until a command changes them. It
    // writes without gs_mutex, so it must run before the tables are registered and the library
    // starts threads.
    std::memset(&gs_osd, 0, sizeof(gs_osd));
    gs_osd.titleShowStatus = 1;
    std::snprintf(gs_osd.title, sizeof(gs_osd.title), "%s", "Front door");
    // Ten characters and the terminating zero.
    gs_osd.title_len = 11;
    gs_osd.titleLocation = 2;
    gs_osd.timeShowStatus = 1;
    gs_osd.transparency = 40;
    gs_osd.fontSize = 16;
    gs_osd.fontColor[0] = 255;
    gs_osd.fontColor[1] = 200;
    gs_osd.fontColor[2] = 0;

    // These initialisers go by position, so they depend on the member order of venc_conf.
    gs_venc[0] = venc_conf{17, 0, 25, 2048, {0, 0}, 96};
    gs_venc[1] = venc_conf{7, 0, 15, 512, {0, 0}, 265};

    std::memset(&gs_image, 0, sizeof(gs_image));
    gs_image.switchType = 2;
    gs_image.begin = time_point{0, 6, 30, 0};
    gs_image.end = time_point{0, 18, 45, 10};
    gs_image.dayLum = 50;
    gs_image.dayHue = 50;
    gs_image.daySatu = 60;
    gs_image.dayContrast = 55;
    gs_image.dayDenoise = 3;
    gs_image.dayAdjustSharpType = 1;
    gs_image.daySharp = 40;
    gs_image.nightLum = 70;
    gs_image.nightHue = 50;
    gs_image.nightSatu = 20;
    gs_image.nightContrast = 45;
    gs_image.nightDenoise = 6;
    gs_image.nightAdjustSharpType = 0;
    gs_image.nightSharp = -20;
    gs_image.useFlip = 0;
    gs_image.useMirror = 1;
    gs_image.useWdr = 1;
    gs_image.gammaParaGroup = 2;
    gs_image.blcMode = 0;

    std::memset(&gs_md, 0, sizeof(gs_md));
    gs_md.enable = 1;
    gs_md.time.num = 3;
    // The two periods of day 1 are deliberately apart in the list, with day 3 between them, so
    // code that groups by day cannot rely on neighbours.
    gs_md.time.periods[0] = period{{1, 8, 0, 0}, {1, 18, 0, 0}};
    gs_md.time.periods[1] = period{{3, 0, 0, 0}, {3, 6, 30, 0}};
    gs_md.time.periods[2] = period{{1, 20, 0, 0}, {1, 23, 59, 0}};
    gs_md_area = md_area_para{50, 1, {0, 0, 1920, 1080}};
    std::memset(&gs_id, 0, sizeof(gs_id));
    gs_id.enable = 0;
    // Off but with a period set, the reverse of gs_cd below, which is on with num 0. Switch and
    // schedule are independent of each other.
    gs_id.time.num = 1;
    gs_id.time.periods[0] = period{{7, 22, 0, 0}, {7, 23, 0, 0}};
    std::memset(&gs_id_area, 0, sizeof(gs_id_area));
    gs_id_area.sensitivity = 60;
    gs_id_area.interval = 15;
    gs_id_area.detect_area_num = 1;
    gs_id_area.detect_area = rectangle{100, 200, 300, 400};
    gs_id_area.min_area = rectangle{0, 0, 10, 10};
    gs_id_area.max_area = rectangle{0, 0, 500, 500};
    std::memset(&gs_cd, 0, sizeof(gs_cd));
    gs_cd.enable = 1;
    std::memset(&gs_cd_area, 0, sizeof(gs_cd_area));
    gs_cd_area.sensitivity = 70;
    gs_cd_area.line_num = 1;
    gs_cd_area.coordinate_num = 1;
    gs_cd_area.direction = 2;
    gs_cd_area.line_begin = point{10, 20};
    gs_cd_area.line_end = point{30, 40};
    gs_cd_area.point_a = point{1, 2};
    gs_cd_area.point_b = point{3, 4};
    gs_cd_area.min_area = rectangle{5, 5, 20, 20};
    gs_cd_area.max_area = rectangle{0, 0, 800, 600};
    gs_alarm = detect_event_alarm_para{30, 2};

    std::memset(&gs_sd, 0, sizeof(gs_sd));
    gs_sd.status = 1;
    gs_sd.fs_type = 1;
    std::snprintf(gs_sd.name, sizeof(gs_sd.name), "%s", "mmcblk0p1");
    gs_sd.total = 30436;
    gs_sd.remain = 12000;
}

// Picks the function or null for one slot. As a template it keeps the exact function type, so the
// compiler still checks each function against its table member.
template <typename Slot>
Slot unless_missing(const char *name, Slot slot) {
    return gs_missing.count(name) != 0 ? nullptr : slot;
}
// The member name is turned into the string that --missing is compared with, so the option takes
// the table's names and not those of the functions here: set_md_defense is left out with
// "set_md_defense_time_para".
#define SLOT(table, name, fn) (table).name = unless_missing(#name, fn)

void install_command_tables() {
    // Starts from the table already registered, because install_host_tables supplies the network
    // slots; this adds one more. It therefore has to run after that call, and an empty table here
    // would drop the others.
    zarvo_network_ops net = *zarvo_get_network_ops();
    SLOT(net, lte_ota_platfrom_intf, lte_ota);
    zarvo_network_ops_register(&net);

    // The tables from here on start zeroed, so a slot not named below is null, just like one left
    // out with --missing.
    zarvo_dev_mgmt_ops dev{};
    SLOT(dev, reset_device, reset_device);
    SLOT(dev, is_reseting, is_reseting);
    SLOT(dev, get_sd_info, get_sd_info);
    SLOT(dev, format_sd, format_sd);
    zarvo_dev_mgmt_ops_register(&dev);

    zarvo_debug_log_ops dlog{};
    SLOT(dlog, dlog_upload_read, dlog_upload_read);
    SLOT(dlog, dlog_upload_success_confirm, dlog_upload_success_confirm);
    zarvo_debug_log_ops_register(&dlog);

    zarvo_set_time_ops st{};
    SLOT(st, set_time, set_time);
    zarvo_set_time_ops_register(&st);

    zarvo_mpp_ops mpp{};
    SLOT(mpp, set_live_resolution, set_live_resolution);
    SLOT(mpp, get_live_resolution, get_live_resolution);
    SLOT(mpp, set_cloud_stream_type, set_cloud_stream_type);
    SLOT(mpp, set_osd, set_osd);
    SLOT(mpp, get_osd, get_osd);
    SLOT(mpp, set_venc_conf, set_venc_conf);
    SLOT(mpp, get_venc_conf, get_venc_conf);
    SLOT(mpp, set_image_display_para, set_image_display_para);
    SLOT(mpp, get_image_display_para, get_image_display_para);
    SLOT(mpp, set_md_enable_para, set_md_enable_para);
    SLOT(mpp, get_md_enable_para, get_md_enable_para);
    SLOT(mpp, set_md_area_para, set_md_area);
    SLOT(mpp, get_md_area_para, get_md_area);
    SLOT(mpp, set_md_defense_time_para, set_md_defense);
    SLOT(mpp, get_md_defense_time_para, get_md_defense);
    SLOT(mpp, set_cd_enable_para, set_cd_enable_para);
    SLOT(mpp, get_cd_enable_para, get_cd_enable_para);
    SLOT(mpp, set_cd_area_para, set_cd_area);
    SLOT(mpp, get_cd_area_para, get_cd_area);
    SLOT(mpp, set_cd_defense_time_para, set_cd_defense);
    SLOT(mpp, get_cd_defense_time_para, get_cd_defense);
    SLOT(mpp, set_id_enable_para, set_id_enable_para);
    SLOT(mpp, get_id_enable_para, get_id_enable_para);
    SLOT(mpp, set_id_area_para, set_id_area);
    SLOT(mpp, get_id_area_para, get_id_area);
    SLOT(mpp, set_id_defense_time_para, set_id_defense);
    SLOT(mpp, get_id_defense_time_para, get_id_defense);
    zarvo_mpp_ops_register(&mpp);

    zarvo_alarm_ops alarm{};
    SLOT(alarm, set_detect_event_alarm_para, set_detect_event_alarm_para);
    SLOT(alarm, get_detect_event_alarm_para, get_detect_event_alarm_para);
    zarvo_alarm_ops_register(&alarm);

    zarvo_playback_ops playback{};
    SLOT(playback, stor_query_video, stor_query_video);
    zarvo_playback_ops_register(&playback);
}

// Polls both states from one thread and reports the differences. A change that comes and goes
// between two polls, 10 ms apart, is not seen.
void *watch_state(void *) {
    int last_access = 0;
    // Live status starts from its current value, so its first line is a real change. Access starts
    // from 0 above, so a connection made before this thread ran is still reported.
    int last_live = zarvo_get_live_status();
    for (;;) {
        int access = zarvo_get_access_state();
        if (access != last_access) {
            cJSON *o = cJSON_CreateObject();
            cJSON_AddStringToObject(o, "ev", "access");
            cJSON_AddNumberToObject(o, "state", access);
            emit(o);
            last_access = access;
        }
        int live = zarvo_get_live_status();
        if (live != last_live) {
            cJSON *o = cJSON_CreateObject();
            cJSON_AddStringToObject(o, "ev", "live");
            cJSON_AddNumberToObject(o, "status", live);
            emit(o);
            last_live = live;
        }
        usleep(10 * 1000);
    }
    return nullptr;
}

// Answers a stdin command with the library's return value, so a test can wait for the line with
// its op.
void emit_rc(const char *op, int rc) {
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "ev", "rc");
    cJSON_AddStringToObject(o, "op", op);
    cJSON_AddNumberToObject(o, "rc", rc);
    emit(o);
}

// Takes "--name value" out of argv; false when it is not there.
bool take_option(int &argc, char **argv, const char *name, std::string *value) {
    // Wraps the shared function to copy the text into a string. When the option is absent value is
    // not touched, which is why main can test its strings for being empty.
    const char *text = nullptr;
    if (!zarvo_it::take_option(argc, argv, name, &text)) return false;
    *value = text;
    return true;
}

// Tries the command forms in turn; the first whose fields all convert wins. Forms that change the
// camera take gs_mutex and write no line, while those that call the library do so without the
// lock, so a slot called meanwhile can take it, and report through emit_rc.
void run_line(const std::string &line) {
    char word[64] = {0};
    char name[64] = {0};
    int a = 0;
    int b = 0;
    // Both fields must convert: "fail set_osd" without a code falls through to the last branch.
    // The width 63 leaves room for the terminating zero in name.
    if (std::sscanf(line.c_str(), "fail %63s %d", name, &a) == 2) {
        Lock lock;
        // A code of 0 stays in the map and means success, the same as no entry.
        gs_fail[name] = a;
    } else if (std::sscanf(line.c_str(), "records %d %d", &a, &b) == 2) {
        Lock lock;
        gs_record_count = a;
        gs_record_continuing = b;
    } else if (std::sscanf(line.c_str(), "md-days %d", &a) == 1) {
        Lock lock;
        // The count is cut to the array's range, so later loops over num stay inside periods.
        // Switch and area are not changed.
        gs_md.time.num = a < 0 ? 0 : (a > ZARVO_DEFENSE_PERIOD_MAX ? ZARVO_DEFENSE_PERIOD_MAX : a);
        for (int i = 0; i < gs_md.time.num; ++i) {
            // The cast is needed because braces do not allow an int to be narrowed. "md-days 3"
            // gives days 1, 2 and 3; the numbers simply go on past 7 if more are asked for.
            const auto day = static_cast<int8_t>(i + 1);
            gs_md.time.periods[i] = period{{day, 8, 0, 0}, {day, 9, 0, 0}};
        }
    } else if (std::sscanf(line.c_str(), "log-len %d", &a) == 1) {
        Lock lock;
        gs_log_len = static_cast<size_t>(a);
    } else if (std::sscanf(line.c_str(), "upload-log %d %d", &a, &b) == 2) {
        std::vector<uint8_t> data(static_cast<size_t>(b));
        // Bytes run 7, 38, 69 and so on, modulo 256: index 9 gives 286, stored as 30. The pattern
        // repeats after 256 bytes, so lost or shifted data shows up in a comparison.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
        // For a length of 0 a null pointer is passed explicitly, because data() of an empty vector
        // need not be null.
        emit_rc("upload-log", zarvo_upload_log(a, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(b)));
    } else if (line == "location") {
        location_info loc{1, 3, 31230416, 121473701, 12, 40, 0, 1700000123};
        // The record is fixed, so the upload can be compared with known values.
        emit_rc("location", zarvo_location_upload(&loc));
    } else if (line == "platform-time") {
        emit_rc("platform-time", zarvo_get_zarvo_platform_time());
    } else if (std::sscanf(line.c_str(), "%63s", word) == 1) {
        // Also reached by a known command with arguments missing: "records 3" is answered with op
        // "records" and -100. A blank line converts nothing and gets no answer.
        emit_rc(word, -100);  // not understood
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string results, ca_file, retry, value;
    // Each option taken here disappears from argv, so parse_host_options later sees just what is
    // left for it.
    if (!take_option(argc, argv, "--results", &results)) {
        std::fprintf(stderr, "usage: %s --results FILE [options]\n", argv[0]);
        return 2;
    }
    take_option(argc, argv, "--ca-file", &ca_file);
    take_option(argc, argv, "--retry-seconds", &retry);
    // Ends because every round removes one occurrence; names from repeated options add up.
    while (take_option(argc, argv, "--missing", &value)) {
        size_t pos = 0;
        while (pos <= value.size()) {
            size_t comma = value.find(',', pos);
            if (comma == std::string::npos) comma = value.size();
            // For "set_osd,get_osd" the comma is at 7, giving the first name, then pos is 8 and
            // the end at 15 gives the second. Empty parts, as in "a,,b", are skipped.
            if (comma > pos) gs_missing.insert(value.substr(pos, comma - pos));
            pos = comma + 1;
        }
    }
    while (take_option(argc, argv, "--fail", &value)) {
        size_t eq = value.find('=');
        if (eq == std::string::npos) return 2;
        // "set_osd=-5" splits at 7 into the name and -5. A later option for the same slot replaces
        // the earlier one, and an entry without "=" ends the host with status 2.
        gs_fail[value.substr(0, eq)] = std::atoi(value.c_str() + eq + 1);
    }
    if (zarvo_it::parse_host_options(argc, argv) < 0) return 2;
    // Opened before the tables are registered, since emit drops events while there is no file and
    // slots may be called as soon as the library starts.
    if (!zarvo_it::open_results(results.c_str())) return 2;
    // Line buffering makes output appear at once even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    init_state();
    // The order matters: the camera state must exist before slots can be called, and
    // install_command_tables extends the network table registered here.
    zarvo_it::install_host_tables(true);
    install_command_tables();
    // Exit statuses name the step that failed: 3 for a refused setting, 6 for the descriptor plan,
    // 4 for zarvo_init and 5 for zarvo_start.
    if (!ca_file.empty() && zarvo_set_trusted_ca_file(ca_file.c_str()) != 0) return 3;
    if (!retry.empty() && zarvo_set_session_retry_seconds(static_cast<unsigned>(std::atoi(retry.c_str()))) != 0) {
        return 3;
    }
    if (zarvo_set_console_mode(ZARVO_CONSOLE_OFF) != 0) return 3;
    // Comes before zarvo_init so that the library opens its descriptors in the arranged table; the
    // results file is already open by then.
    if (!zarvo_it::apply_fd_plan()) return 6;
    if (zarvo_init() != 0) return 4;
    if (zarvo_start(512 * 1024, 100) != 0) return 5;

    pthread_t watcher;
    pthread_create(&watcher, nullptr, watch_state, nullptr);
    // Never joined: the thread runs until the process exits.
    pthread_detach(watcher);

    char line[512];
    // End of input stops the host just as quit does. A line longer than 511 characters arrives in
    // pieces, each run as a command of its own.
    while (std::fgets(line, sizeof(line), stdin) != nullptr) {
        // The line end must go, because quit, location and platform-time are compared as whole
        // lines.
        line[strcspn(line, "\r\n")] = 0;
        if (std::strcmp(line, "quit") == 0) break;
        run_line(line);
    }
    // The library cannot be stopped; leave without running static destructors
    // under its threads.
    std::fflush(stdout);
    // _exit does not flush stdio buffers, hence the flush of stdout above; the results file needs
    // none, as emit flushes each line.
    _exit(0);
}
