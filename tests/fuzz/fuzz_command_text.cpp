// Command texts from the platform, as the dispatch hands them on: DevAppCmd
// through zarvo_parse_dev_app (JSON commands of type 33 and the plain
// types) and DevIpCamCmd through zarvo_parse_dev_ipc. Input: one selector
// byte, then the text. Oracles: a text that does not parse within the
// nesting bound gets no answer; every answer queued is a whole frame of the
// library's own kinds whose JSON text parses and, for the command answers,
// echoes the command's session and sequence; a platform time reaches the
// host's set_time only from a text of category "zarvo" with a number time.
#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command_host.h"
#include "fuzz_support.h"
#include "gateway_peer.h"
#include "zarvo/commands/envelope.h"
#include "zarvo/json.h"

namespace {

zarvo_fuzz::GatewayPeer gs_peer;

// Members are looked up as the library does, without regard to case.
const cJSON *member(const cJSON *o, const char *key) { return cJSON_GetObjectItem(o, key); }

void check_answers(bool parsed, const cJSON *cmd) {
    const std::vector<std::vector<uint8_t>> frames = gs_peer.take_queued();
    if (!parsed) FUZZ_CHECK(frames.empty());
    for (const std::vector<uint8_t> &f : frames) {
        zarvo_fuzz::Message m(zarvo_frame_unpack(f.data(), f.size()));
        FUZZ_CHECK(m != nullptr);
        const int32_t type = zarvo_frame_message_type(m.get());
        FUZZ_CHECK(type == ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd || type == ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd);
        if (type != ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd) continue;
        FUZZ_CHECK(m->dev_app_cmd != nullptr && m->dev_app_cmd->msg != nullptr);
        FUZZ_CHECK(std::strcmp(m->dev_app_cmd->src_device_id, zarvo_fuzz::kDeviceId) == 0);
        zarvo_json::JsonTree answer(cJSON_Parse(m->dev_app_cmd->msg));
        FUZZ_CHECK(answer != nullptr);
        // An answer to this command carries its numbers.
        const cJSON *session = member(cmd, "msgSession"), *sequence = member(cmd, "msgSequence");
        if (cJSON_IsNumber(session) && cJSON_IsNumber(sequence) && session->valuedouble == session->valueint &&
            sequence->valuedouble == sequence->valueint) {
            FUZZ_CHECK(cJSON_IsNumber(member(answer.get(), "msgSession")));
            FUZZ_CHECK(member(answer.get(), "msgSession")->valueint == session->valueint);
            FUZZ_CHECK(member(answer.get(), "msgSequence")->valueint == sequence->valueint);
        }
    }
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
    const uint8_t selector = in.u8();
    const std::string text = in.rest();
    if (text.find('\0') != std::string::npos) return 0;  // a protobuf string has none
    zarvo_json::JsonTree reference = zarvo_json::parse_bounded(text.data(), text.size(), nullptr);
    const bool parsed = reference != nullptr && cJSON_IsObject(reference.get());

    ZARVOMessage msg = ZARVOMESSAGE__INIT;
    if (selector < 200) {
        static const uint32_t kTypes[] = {33, 33, 33, 33, 0, 8, 9, 7};
        DevAppCmd cmd = DEV_APP_CMD__INIT;
        cmd.type = kTypes[selector % 8];
        cmd.src_device_id = const_cast<char *>("app-1");
        cmd.msg = const_cast<char *>(text.c_str());
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd;
        msg.dev_app_cmd = &cmd;
        zarvo_parse_dev_app(&msg, gs_peer.h);
        check_answers(parsed && cmd.type == 33, reference.get());
    } else {
        DevIpCamCmd cmd = DEV_IP_CAM_CMD__INIT;
        cmd.type = selector % 3 == 0 ? 13 : (selector % 3 == 1 ? 14 : selector);
        cmd.src_device_id = const_cast<char *>("platform");
        cmd.msg = const_cast<char *>(text.c_str());
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd;
        msg.dev_ipcam_cmd = &cmd;
        const int sets = zarvo_fuzz::gs_host.time_sets;
        zarvo_parse_dev_ipc(&msg, gs_peer.h);
        if (zarvo_fuzz::gs_host.time_sets != sets) {
            FUZZ_CHECK(cmd.type == 14 && parsed);
            const cJSON *category = member(reference.get(), "msgCategory");
            FUZZ_CHECK(cJSON_IsString(category) && std::strcmp(category->valuestring, "zarvo") == 0);
            FUZZ_CHECK(cJSON_IsNumber(member(reference.get(), "msgTimeStamp")));
        }
        check_answers(false, nullptr);  // the platform's replies are not answered
    }
    return 0;
}
