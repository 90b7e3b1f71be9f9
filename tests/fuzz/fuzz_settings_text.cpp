// Settings texts (the parameters of the 1793 setting commands) handed to
// each setting row of the command table with a host that keeps what it is
// given. Input: one selector byte, then the parameter text. Oracles: the
// host receives only records it may rely on (terminated titles, period
// counts within their array); every answer decodes; and an on-screen display
// the host accepted round-trips: the query answer built from it, given back
// as a setting, gives the host the same record.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_host.h"
#include "fuzz_support.h"
#include "gateway_peer.h"
#include "zarvo/commands/command_table.h"
#include "zarvo/commands/envelope.h"
#include "zarvo/commands/settings_cmd.h"
#include "zarvo/commands/status_query.h"
#include "zarvo/json.h"

namespace {

zarvo_fuzz::GatewayPeer gs_peer;

// The JSON texts of the DevAppCmd answers queued since the last call.
std::vector<zarvo_json::JsonTree> take_answers() {
    std::vector<zarvo_json::JsonTree> out;
    for (const std::vector<uint8_t> &f : gs_peer.take_queued()) {
        zarvo_fuzz::Message m(zarvo_frame_unpack(f.data(), f.size()));
        FUZZ_CHECK(m != nullptr);
        if (zarvo_frame_message_type(m.get()) != ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd) continue;
        FUZZ_CHECK(m->dev_app_cmd != nullptr && m->dev_app_cmd->msg != nullptr);
        out.emplace_back(cJSON_Parse(m->dev_app_cmd->msg));
        FUZZ_CHECK(out.back() != nullptr);
    }
    return out;
}

void osd_round_trip() {
    const osd_info first = zarvo_fuzz::gs_host.osd;
    take_answers();
    FUZZ_CHECK(zarvo_get_osd(nullptr, gs_peer.h) == 0);
    std::vector<zarvo_json::JsonTree> answers = take_answers();
    FUZZ_CHECK(answers.size() == 1);
    cJSON *content = cJSON_GetObjectItemCaseSensitive(answers[0].get(), "msgContent");
    cJSON *params = cJSON_GetObjectItemCaseSensitive(content, "responseParams");
    FUZZ_CHECK(cJSON_IsObject(params));
    const int sets = zarvo_fuzz::gs_host.osd_sets;
    FUZZ_CHECK(zarvo_set_osd(params, gs_peer.h) == 0);
    FUZZ_CHECK(zarvo_fuzz::gs_host.osd_sets == sets + 1);
    // The query answer writes the colours into a 16-byte text, so values too
    // wide for it come back cut; everything else must come back as it was.
    osd_info want = first;
    osd_info got = zarvo_fuzz::gs_host.osd;
    char color[64];
    if (std::snprintf(color, sizeof(color), "%d,%d,%d", want.fontColor[0], want.fontColor[1], want.fontColor[2]) > 15) {
        std::memset(want.fontColor, 0, sizeof(want.fontColor));
        std::memset(got.fontColor, 0, sizeof(got.fontColor));
    }
    FUZZ_CHECK(std::memcmp(&want, &got, sizeof(want)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zarvo_fuzz::quiet_logs();
    FUZZ_CHECK(gs_peer.open());
    zarvo_fuzz::register_host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zarvo_fuzz::Reader in(data, size);
    static const int32_t kSettingRows[] = {23, 30, 1007, 1011};
    const int32_t sub = kSettingRows[in.u8() % 4];
    const std::string text = in.rest();
    zarvo_json::JsonTree params = zarvo_json::parse_bounded(text.data(), text.size(), nullptr);
    const int sets = zarvo_fuzz::gs_host.osd_sets;
    zarvo_run_app_msg(ZARVO_REQUEST_SETTING, sub, params.get(), gs_peer.h);
    if (zarvo_fuzz::gs_host.osd_sets != sets) osd_round_trip();
    take_answers();
    return 0;
}
