// Shared set-up of the command tests: the main session handle prepared with
// an open outgoing queue and a device id, helpers to hand it platform
// messages, and a reader that takes the queued answers back out of the fifo.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zarvo/commands/envelope.h"
#include "zarvo/fifo.h"
#include "zarvo/frame.h"
#include "zarvo/handle.h"
#include "zarvo/openapi/openapi_config.h"
#include "zarvo/openapi/openapi_para.h"
#include "zarvo/protobuf_c/zvmessage.pb-c.h"
#include "zarvo_host.h"

namespace zarvo_cmd_test {

constexpr const char *kDeviceId = "ZV00CMDTEST01";

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// One message taken out of the fifo.
struct Sent {
    int message_type = 0;
    bool app = false;  // DevAppCmd (else DevIpCamCmd)
    uint32_t type = 0;
    std::string src_device_id;
    bool has_dst = false;
    bool has_count_or_id = false;
    bool has_msg = false;
    std::string msg;
    bool has_data = false;
    bool has_data_size = false;
    uint32_t data_size = 0;
    std::vector<uint8_t> data;

    Json json() const { return Json(cJSON_Parse(msg.c_str())); }
};

// Member names of a JSON object, in order.
inline std::vector<std::string> keys(const cJSON *obj) {
    std::vector<std::string> out;
    for (const cJSON *c = obj != nullptr ? obj->child : nullptr; c != nullptr; c = c->next) out.push_back(c->string);
    return out;
}

inline double number(const cJSON *obj, const char *key) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    EXPECT_TRUE(cJSON_IsNumber(item)) << key;
    return cJSON_IsNumber(item) ? item->valuedouble : -12345.0;
}

class CommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        h = zarvo_get_zarvo_handle_addr();
        ASSERT_EQ(zarvo_init_handle(h), 0);
        zarvo_send_area_close(&h->send);  // empties what earlier tests left
        zarvo_send_area_open(&h->send);
        // The plan records, as the supervisor wires them at start-up.
        h->cloud_storage = &zarvo_openapi_get_online_conf_addr()->storage;
        h->cloud_capture = &zarvo_openapi_get_online_conf_addr()->capture;
        openapi_para *para = zarvo_get_openapi_para_addr();
        std::strncpy(para->device_id, kDeviceId, sizeof(para->device_id) - 1);
        // Every test registers only the slots it needs.
        zarvo_dev_mgmt_ops dev{};
        zarvo_dev_mgmt_ops_register(&dev);
        zarvo_network_ops net{};
        zarvo_network_ops_register(&net);
        zarvo_debug_log_ops dlog{};
        zarvo_debug_log_ops_register(&dlog);
        zarvo_set_time_ops st{};
        zarvo_set_time_ops_register(&st);
    }

    void TearDown() override { zarvo_send_area_close(&h->send); }

    // Frames the fifo holds now, decoded (frames over several slots joined).
    std::vector<Sent> take_sent() {
        std::vector<Sent> out;
        std::vector<uint8_t> pending;
        std::vector<uint8_t> slot(ZARVO_FIFO_SLOT_SIZE);
        unsigned len = 0;
        while (zarvo_send_area_take(&h->send, slot.data(), static_cast<unsigned>(slot.size()), nullptr, &len) == 1) {
            pending.insert(pending.end(), slot.begin(), slot.begin() + len);
            while (pending.size() >= ZARVO_FRAME_HEADER_LEN) {
                uint32_t n = (uint32_t(pending[0]) << 24) | (uint32_t(pending[1]) << 16) | (uint32_t(pending[2]) << 8) |
                             pending[3];
                if (pending.size() < ZARVO_FRAME_HEADER_LEN + n) break;
                out.push_back(decode(pending.data() + ZARVO_FRAME_HEADER_LEN, n));
                pending.erase(pending.begin(), pending.begin() + ZARVO_FRAME_HEADER_LEN + n);
            }
        }
        EXPECT_TRUE(pending.empty()) << "a partial frame was left in the fifo";
        return out;
    }

    // Hands a DevAppCmd to the dispatcher.
    int app(const std::string &text, uint32_t type = 33, const char *src = "app-1", const char *dst = nullptr) {
        DevAppCmd cmd = DEV_APP_CMD__INIT;
        cmd.type = type;
        cmd.src_device_id = const_cast<char *>(src);
        cmd.dst_device_id = const_cast<char *>(dst);
        cmd.msg = const_cast<char *>(text.c_str());
        ZARVOMessage msg = ZARVOMESSAGE__INIT;
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevAppCmd;
        msg.dev_app_cmd = &cmd;
        return zarvo_parse_dev_app(&msg, h);
    }

    // Hands a DevIpCamCmd to the dispatcher.
    int ipc(const std::string &text, uint32_t type) {
        DevIpCamCmd cmd = DEV_IP_CAM_CMD__INIT;
        cmd.type = type;
        cmd.src_device_id = const_cast<char *>("platform");
        cmd.msg = const_cast<char *>(text.c_str());
        ZARVOMessage msg = ZARVOMESSAGE__INIT;
        msg.message_type = ZARVOMESSAGE__MESSAGE_TYPE__DevIpCamCmd;
        msg.dev_ipcam_cmd = &cmd;
        return zarvo_parse_dev_ipc(&msg, h);
    }

    zarvo_handle *h = nullptr;

private:
    static Sent decode(const uint8_t *body, size_t n) {
        Sent s;
        ZARVOMessage *m = zarvomessage__unpack(nullptr, n, body);
        EXPECT_NE(m, nullptr);
        if (m == nullptr) return s;
        s.message_type = m->message_type;
        if (m->dev_app_cmd != nullptr) {
            const DevAppCmd *c = m->dev_app_cmd;
            s.app = true;
            fill(s, c);
            s.has_count_or_id = c->has_count || c->has_id;
        } else if (m->dev_ipcam_cmd != nullptr) {
            fill(s, m->dev_ipcam_cmd);
        }
        zarvomessage__free_unpacked(m, nullptr);
        return s;
    }

    template <typename Cmd>
    static void fill(Sent &s, const Cmd *c) {
        s.type = c->type;
        s.src_device_id = c->src_device_id != nullptr ? c->src_device_id : "";
        s.has_dst = c->dst_device_id != nullptr;
        s.has_msg = c->msg != nullptr;
        if (c->msg != nullptr) s.msg = c->msg;
        s.has_data_size = c->has_data_size;
        s.data_size = c->data_size;
        s.has_data = c->has_data;
        if (c->has_data) s.data.assign(c->data.data, c->data.data + c->data.len);
    }
};

// A command envelope as the platform writes it; content is the text of
// "msgContent".
inline std::string envelope(const std::string &content, int session = 7, int sequence = 8,
                            const char *category = "camera") {
    return std::string("{\"msgCategory\":\"") + category + "\",\"msgSession\":" + std::to_string(session) +
           ",\"msgSequence\":" + std::to_string(sequence) + ",\"msgTimeStamp\":1700000000,\"msgContent\":" + content +
           "}";
}

}  // namespace zarvo_cmd_test
