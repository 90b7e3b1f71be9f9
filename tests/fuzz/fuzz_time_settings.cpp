// Time settings as a host or the console hands them in: manual date and time,
// NTP server and zone. Oracle: the answer matches a model of the accepted
// ranges; an accepted manual time sets the clock to the local time of its
// fields, a refused request changes neither the clock nor the configuration.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "fuzz_support.h"
#include "runtime/timezone.h"

namespace {

// Written by fake_set_clock and kept across requests and inputs, so checks compare the count with
// the one taken just before a request.
int gs_clock_calls = 0;
time_t gs_clock_sec = 0;

int fake_start_ntpd(const char *const *) { return 0; }
int fake_stop_ntpd() { return 0; }
int fake_set_clock(time_t sec) {
    ++gs_clock_calls;
    gs_clock_sec = sec;
    return 0;
}

bool manual_legal(const time_conf_req &r) {
    const auto &m = r.u.manual;
    // The day is not checked against the month: 30 February 2023 is legal here, and mktime carries
    // it over to 2 March.
    return m.year >= 1970 && m.year <= 2200 && m.month >= 1 && m.month <= 12 && m.day >= 1 && m.day <= 31 &&
           m.hour >= 0 && m.hour <= 23 && m.minute >= 0 && m.minute <= 59 && m.second >= 0 && m.second <= 59;
}

bool zone_legal(const char *z, uint32_t len) {
    // The length is tested first, so the nine characters are read only when the caller claims
    // exactly nine. Minutes must be 00.
    if (len != 9 || std::memcmp(z, "GMT", 3) != 0 || (z[3] != '+' && z[3] != '-') || z[6] != ':' || z[7] != '0' ||
        z[8] != '0' || z[4] < '0' || z[4] > '9' || z[5] < '0' || z[5] > '9')
        return false;
    int hours = (z[4] - '0') * 10 + (z[5] - '0');
    // GMT+00:00 to GMT+14:00 and GMT-01:00 to GMT-12:00 are legal, so GMT-00:00 is refused while
    // GMT+00:00 passes.
    return z[3] == '+' ? hours <= 14 : (hours >= 1 && hours <= 12);
}

// Small values near the edges of each field, or any int32.
int32_t field(zarvo_fuzz::Reader &in, int32_t base) {
    uint8_t k = in.u8();
    // The signed offset spans -128 to 127, so base 2000 gives 1872 to 2127; years around the upper
    // limit of 2200 need the int32 branch. On exhausted input both bytes are 0 and the result is
    // base itself.
    if (k < 200) return base + static_cast<int8_t>(in.u8());
    return static_cast<int32_t>(in.u32());
}

std::string conf_now() {
    time_info info;
    FUZZ_CHECK(ipc_get_time_info(&info) == 0);
    // Only the bytes ahead of year are compared; year and whatever follows it stay out of the
    // before and after check.
    return std::string(reinterpret_cast<const char *>(&info), offsetof(time_info, year));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    ipc_time_ops ops = {fake_start_ntpd, fake_stop_ntpd, fake_set_clock};
    ipc_time_set_ops(&ops);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zarvo_fuzz::Reader in(data, size);
    // One input is a sequence of requests acting on the same module state. Each pass uses up at
    // least the kind byte, so the loop ends.
    while (in.left() > 0) {
        const uint8_t kind = in.u8() % 3;
        if (kind == 0) {
            time_conf_req req;
            std::memset(&req, 0, sizeof(req));
            req.get_time_type = in.u8() < 250 ? TIME_TYPE_MANUAL : in.u32();
            req.u.manual.year = field(in, 2000);
            req.u.manual.month = field(in, 6);
            req.u.manual.day = field(in, 15);
            req.u.manual.hour = field(in, 12);
            req.u.manual.minute = field(in, 30);
            req.u.manual.second = field(in, 30);
            // A random type can turn out to be TIME_TYPE_NTP, which the manual model does not
            // cover.
            if (req.get_time_type == TIME_TYPE_NTP) continue;  // the NTP kind below
            const int calls = gs_clock_calls;
            const std::string before = conf_now();
            const int ret = ipc_set_time_conf(&req);
            const bool legal = req.get_time_type == TIME_TYPE_MANUAL && manual_legal(req);
            FUZZ_CHECK(ret == (legal ? 0 : -2));
            if (!legal) {
                FUZZ_CHECK(gs_clock_calls == calls);
                FUZZ_CHECK(conf_now() == before);
                continue;
            }
            FUZZ_CHECK(gs_clock_calls == calls + 1);
            struct tm t;
            // Also leaves tm_isdst at 0, so mktime takes the fields as standard time.
            std::memset(&t, 0, sizeof(t));
            // struct tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
            t.tm_year = req.u.manual.year - 1900;
            t.tm_mon = req.u.manual.month - 1;
            t.tm_mday = req.u.manual.day;
            t.tm_hour = req.u.manual.hour;
            t.tm_min = req.u.manual.minute;
            t.tm_sec = req.u.manual.second;
            FUZZ_CHECK(gs_clock_sec == mktime(&t));
        } else if (kind == 1) {
            // NTP requests the model refuses (an accepted one would switch
            // the module to NTP, and the next manual time would wait for
            // ntpd to stop).
            time_conf_req req;
            std::memset(&req, 0, sizeof(req));
            req.get_time_type = TIME_TYPE_NTP;
            std::string name = in.bytes(in.u8() % 70);
            // The name can have up to 69 bytes, so the copy is cut at 60.
            std::memcpy(req.u.ntp.domain_name, name.data(), name.size() < 60 ? name.size() : 60);
            // The length is read independently of the name, so it can be negative, zero or larger
            // than the name. A 5-byte name with length 8 takes in zero bytes and fails the
            // character test.
            req.u.ntp.domain_name_len = static_cast<int16_t>(in.u16());
            req.u.ntp.port = in.u16();
            req.u.ntp.get_time_interval = in.u8() < 128 ? 0 : in.u32();
            const int16_t len = req.u.ntp.domain_name_len;
            bool name_legal = len > 0 && len < 60 && req.u.ntp.domain_name[0] != '-';
            // Having name_legal in the condition stops at the first bad character and skips the
            // loop for an out-of-range length, which keeps i below 60.
            for (int16_t i = 0; name_legal && i < len; ++i) {
                const char c = req.u.ntp.domain_name[i];
                name_legal = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.';
            }
            // A negative length would turn into a huge size_t, so the name check is called only
            // for 1 to 59.
            if (len > 0 && len < 60)
                FUZZ_CHECK(ipc_time_domain_name_is_legal(req.u.ntp.domain_name, static_cast<size_t>(len)) ==
                           (name_legal ? 1 : 0));
            // An interval of 0 makes even a good name illegal; the port has no say.
            const bool legal = name_legal && req.u.ntp.get_time_interval != 0;
            if (legal) continue;
            const std::string before = conf_now();
            FUZZ_CHECK(ipc_set_time_conf(&req) == -2);
            FUZZ_CHECK(conf_now() == before);
        } else {
            time_zone_req req;
            std::memset(&req, 0, sizeof(req));
            std::string zone = in.bytes(in.u8() % 17);
            std::memcpy(req.zone, zone.data(), zone.size());
            // Mostly the true length, otherwise any value. A claimed length of 9 over a shorter
            // text reaches the zero bytes left by memset and is refused.
            req.zone_len = in.u8() < 200 ? static_cast<uint32_t>(zone.size()) : in.u32();
            const bool legal = zone_legal(req.zone, req.zone_len);
            FUZZ_CHECK(ipc_time_zone_string_is_legal(req.zone, req.zone_len) == (legal ? 1 : 0));
            FUZZ_CHECK(ipc_set_time_zone_conf(&req) == (legal ? 0 : -2));
            time_info info;
            FUZZ_CHECK(ipc_get_time_info(&info) == 0);
            // An accepted zone must read back byte for byte; after a refusal only the return code
            // is checked.
            if (legal) FUZZ_CHECK(info.zone_len == 9 && std::memcmp(info.zone, req.zone, 9) == 0);
        }
    }
    return 0;
}
