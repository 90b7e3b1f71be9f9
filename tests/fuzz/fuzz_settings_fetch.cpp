// The settings fetch answer and the weekly plan texts it carries: the
// "camRW" reader of the settings exchange, then the plan entries turned into
// the day-of-week time table. Input: one mode byte, then an answer text (or,
// in the raw mode, plan entries as bytes). Oracles: an answer without a
// "camRW" object changes nothing; reading the same answer twice gives the
// record reading it once gives; counts stay within their arrays and every
// time text is terminated; the time table holds exactly the legal periods of
// the entries ("%d:%d" times of 0:0 to 23:59, an end of 24:00 standing for
// 23:59, start not after end, weekday 0 to 6), in order, ten a weekday at
// most, with their record modes.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "zarvo/json.h"
#include "zarvo/media/cloud_plan.h"
#include "zarvo/openapi/settings_exchange.h"

namespace {

bool time_of(const char *text, int *h, int *m, bool end) {
    char t[SCHEDULE_TIME_LEN];
    std::memcpy(t, text, SCHEDULE_TIME_LEN);
    t[SCHEDULE_TIME_LEN - 1] = '\0';
    if (std::sscanf(t, "%d:%d", h, m) != 2) return false;
    if (end && *h == 24 && *m == 0) {  // up to midnight
        *h = 23;
        *m = 59;
    }
    return *h >= 0 && *h <= 23 && *m >= 0 && *m <= 59;
}

void check_table(const schedule_entry *entries, int count, const uint32_t *modes) {
    zarvo_time_table table;
    std::memset(&table, 0xA5, sizeof(table));
    FUZZ_CHECK(zarvo_set_time_type_to_protocol(entries, count, modes, &table) == 0);
    int32_t counts[PROT_WEEKDAY_CNT] = {};
    for (int i = 0; i < count; ++i) {
        const schedule_entry &e = entries[i];
        int sh, sm, eh, em;
        if (!time_of(e.start_time, &sh, &sm, false) || !time_of(e.end_time, &eh, &em, true)) continue;
        if (sh * 60 + sm > eh * 60 + em || e.week >= PROT_WEEKDAY_CNT) continue;
        int32_t &slot = counts[e.week];
        if (slot >= PROT_PERIOD_CNT) continue;
        const zarvo_time_period &p = table.periods[e.week][slot];
        FUZZ_CHECK(p.start_week == e.week && p.end_week == e.week);
        FUZZ_CHECK(p.start_hour == sh && p.start_min == sm && p.start_sec == 0);
        FUZZ_CHECK(p.end_hour == eh && p.end_min == em && p.end_sec == 59);
        if (modes != nullptr) FUZZ_CHECK(table.modes[e.week][slot] == static_cast<int32_t>(modes[i]));
        ++slot;
    }
    for (int d = 0; d < PROT_WEEKDAY_CNT; ++d) FUZZ_CHECK(table.counts[d] == counts[d]);
}

void check_record(const openapi_config &c) {
    FUZZ_CHECK(c.storage.count <= CLOUD_PLAN_ENTRY_CNT && c.capture.count <= CLOUD_PLAN_ENTRY_CNT);
    FUZZ_CHECK(c.alarm_alert_off_count >= 0 && c.alarm_alert_off_count <= ALARM_ALERT_OFF_ENTRY_CNT);
    for (const schedule_entry &e : c.storage.entries)
        FUZZ_CHECK(strnlen(e.start_time, SCHEDULE_TIME_LEN) < SCHEDULE_TIME_LEN &&
                   strnlen(e.end_time, SCHEDULE_TIME_LEN) < SCHEDULE_TIME_LEN);
    for (const schedule_entry &e : c.capture.entries)
        FUZZ_CHECK(strnlen(e.start_time, SCHEDULE_TIME_LEN) < SCHEDULE_TIME_LEN &&
                   strnlen(e.end_time, SCHEDULE_TIME_LEN) < SCHEDULE_TIME_LEN);
}

// The record without its title pointer, and the title text.
std::string image_of(const openapi_config &c) {
    openapi_config copy = c;
    copy.title = nullptr;
    std::string out(reinterpret_cast<const char *>(&copy), sizeof(copy));
    return out + "|" + (c.title != nullptr ? c.title : "(none)");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zarvo_fuzz::Reader in(data, size);
    const uint8_t mode = in.u8();
    if (mode % 4 == 3) {  // raw plan entries
        schedule_entry entries[CLOUD_PLAN_ENTRY_CNT];
        uint32_t modes[CLOUD_PLAN_ENTRY_CNT];
        const int count = in.u8() % (CLOUD_PLAN_ENTRY_CNT + 1);
        for (int i = 0; i < count; ++i) {
            entries[i].week = in.u8() < 240 ? in.u8() % 8 : in.u32();
            const std::string s = in.bytes(SCHEDULE_TIME_LEN), e = in.bytes(SCHEDULE_TIME_LEN);
            std::memset(entries[i].start_time, ':', SCHEDULE_TIME_LEN);
            std::memset(entries[i].end_time, ':', SCHEDULE_TIME_LEN);
            std::memcpy(entries[i].start_time, s.data(), s.size());
            std::memcpy(entries[i].end_time, e.data(), e.size());
            modes[i] = in.u32();
        }
        check_table(entries, count, in.flag() ? modes : nullptr);
        return 0;
    }
    // Mode 0 wraps the text as the "camRW" object, the others take it whole.
    const std::string rest = in.rest();
    const std::string text = mode % 4 == 0 ? "{\"camRW\":" + rest + "}" : rest;
    zarvo_json::JsonTree answer = zarvo_json::parse_bounded(text.data(), strnlen(text.data(), text.size()), nullptr);
    if (!answer) return 0;

    auto *once = static_cast<openapi_config *>(std::calloc(1, sizeof(openapi_config)));
    const std::string before = image_of(*once);
    const int rc = zarvo_openapi_rsp_online_conf_get(once, answer.get());
    const cJSON *cam = cJSON_GetObjectItem(answer.get(), "camRW");
    if (!cJSON_IsObject(cam)) FUZZ_CHECK(rc == -1);
    if (rc != 0) {
        FUZZ_CHECK(image_of(*once) == before);
    } else {
        check_record(*once);
        const std::string first = image_of(*once);
        FUZZ_CHECK(zarvo_openapi_rsp_online_conf_get(once, answer.get()) == 0);
        FUZZ_CHECK(image_of(*once) == first);
        check_table(once->storage.entries, static_cast<int>(once->storage.count), once->storage.record_mode);
        check_table(once->capture.entries, static_cast<int>(once->capture.count), nullptr);
        check_table(once->alarm_alert_off_schedule, once->alarm_alert_off_count, nullptr);
    }
    std::free(once->title);
    std::free(once);
    return 0;
}
