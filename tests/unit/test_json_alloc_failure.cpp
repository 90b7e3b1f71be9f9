// Device texts and platform request objects when cJSON runs out of memory:
// every allocation is made to fail in turn (alone, and together with all
// that follow it). A text either goes out whole and parses, with 0, or
// nothing is queued and the result is -1; nothing built on the way is
// leaked (the sanitizer build checks that at exit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "command_fixture.h"
#include "zarvo/commands/answer.h"
#include "zarvo/commands/platform_time.h"
#include "zarvo/commands/status_query.h"
#include "zarvo/openapi/openapi_notify.h"
#include "zarvo/openapi/openapi_reg.h"
#include "zarvo/openapi/settings_exchange.h"
#include "zarvo_device_control.h"
#include "zarvo_records.h"

namespace {

using zarvo_cmd_test::Json;

// The allocation that fails: the Nth from now (0 is the next one), and with
// every_later all allocations after it as well.
struct FailPlan {
    long countdown = -1;  // -1: nothing fails
    bool every_later = false;
    bool hit = false;
};
FailPlan gs_plan;

void *failing_malloc(size_t n) {
    if (gs_plan.countdown == 0) {
        gs_plan.hit = true;
        if (!gs_plan.every_later) gs_plan.countdown = -1;
        return nullptr;
    }
    if (gs_plan.countdown > 0) --gs_plan.countdown;
    return std::malloc(n);
}

// A host whose getters all succeed, so that every answer is built in full.
int sd_info_of(sd_info *info) {
    info->status = 1;
    std::strcpy(info->name, "mmcblk0p1");
    info->fs_type = 1;
    return 0;
}
int osd_of(osd_info *osd) {
    std::strcpy(osd->title, "door");
    return 0;
}
int enabled() { return 1; }
int md_area_of(md_area_para *) { return 0; }
int id_area_of(id_area_para *) { return 0; }
int cd_area_of(cd_area_para *) { return 0; }
// Two periods on two days: two groups in "timeDomain".
int time_of(defense_time_para *t) {
    t->num = 2;
    t->periods[0].start.day = 1;
    t->periods[1].start.day = 2;
    return 0;
}
int picture_of(image_display_para *) { return 0; }
int alarm_of(int, detect_event_alarm_para *) { return 0; }
int venc_of(int, venc_conf *c) {
    c->resolution = 16;
    c->code_type = 96;
    return 0;
}

class JsonAllocFailure : public zarvo_cmd_test::CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        zarvo_mpp_ops mpp{};
        mpp.get_osd = osd_of;
        mpp.get_md_enable_para = enabled;
        mpp.get_md_area_para = md_area_of;
        mpp.get_md_defense_time_para = time_of;
        mpp.get_id_enable_para = enabled;
        mpp.get_id_area_para = id_area_of;
        mpp.get_id_defense_time_para = time_of;
        mpp.get_cd_enable_para = enabled;
        mpp.get_cd_area_para = cd_area_of;
        mpp.get_cd_defense_time_para = time_of;
        mpp.get_image_display_para = picture_of;
        mpp.get_venc_conf = venc_of;
        zarvo_mpp_ops_register(&mpp);
        zarvo_dev_mgmt_ops dev{};
        dev.get_sd_info = sd_info_of;
        zarvo_dev_mgmt_ops_register(&dev);
        zarvo_alarm_ops alarm{};
        alarm.get_detect_event_alarm_para = alarm_of;
        zarvo_alarm_ops_register(&alarm);
        cJSON_Hooks hooks{failing_malloc, std::free};
        cJSON_InitHooks(&hooks);
    }

    void TearDown() override {
        gs_plan = FailPlan{};
        cJSON_InitHooks(nullptr);
        CommandFixture::TearDown();
    }

    // Runs call with each allocation failing in turn until one run no longer
    // reaches the failing allocation; check judges every run that did.
    void sweep(const std::string &name, const std::function<int()> &call,
               const std::function<void(int ret, const std::vector<zarvo_cmd_test::Sent> &)> &check) {
        for (bool every_later : {false, true}) {
            long failures = 0;
            for (long n = 0;; ++n) {
                ASSERT_LT(n, 1000) << name << ": still allocating";
                take_sent();
                gs_plan = FailPlan{n, every_later, false};
                int ret = 0;
                zarvo_test::capture_stdout([&] { ret = call(); });
                const bool hit = gs_plan.hit;
                gs_plan = FailPlan{};
                std::vector<zarvo_cmd_test::Sent> sent = take_sent();
                if (!hit) {
                    EXPECT_EQ(ret, 0) << name << " without a failure";
                    break;
                }
                ++failures;
                SCOPED_TRACE(name + ": allocation " + std::to_string(n) + (every_later ? " and later" : " alone"));
                check(ret, sent);
            }
            EXPECT_GT(failures, 0) << name << " allocates nothing through cJSON";
        }
    }

    // A text that is queued whole (0) or not at all (-1).
    static void whole_or_nothing(int ret, const std::vector<zarvo_cmd_test::Sent> &sent) {
        if (ret == 0) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_NE(sent[0].json(), nullptr) << sent[0].msg;
        } else {
            EXPECT_EQ(ret, -1);
            EXPECT_TRUE(sent.empty());
        }
    }
};

TEST_F(JsonAllocFailure, DeviceTextsGoOutWholeOrNotAtAll) {
    uint8_t packet[12] = {};
    uint8_t log[4] = {1, 2, 3, 4};
    location_info where{};
    const struct {
        const char *name;
        std::function<int()> call;
    } cases[] = {
        {"generic answer", [&] { return zarvo_response_platform(0, h); }},
        {"sd card", [&] { return zarvo_get_sd_info(nullptr, h); }},
        {"osd", [&] { return zarvo_get_osd(nullptr, h); }},
        {"encoder", [&] { return zarvo_get_venc_info(nullptr, h); }},
        {"record packet", [&] { return zarvo_send_record_info(h, 0, 1, 1, packet, sizeof(packet)); }},
        {"log upload", [&] { return zarvo_upload_log(2, log, sizeof(log)); }},
        {"location", [&] { return zarvo_location_upload(&where); }},
        {"platform time", [&] { return zarvo_get_zarvo_platform_time(); }},
    };
    for (const auto &c : cases) sweep(c.name, c.call, whole_or_nothing);
}

// A getter that runs out of memory leaves its group out and makes "result"
// -1, like a failing host; the answer itself is whole or not sent.
TEST_F(JsonAllocFailure, ParameterAnswerLeavesOutTheGroupsThatFailed) {
    cJSON_InitHooks(nullptr);
    Json params(cJSON_Parse(
        R"({"getParams":["motionDetect","intrusionDetection","crossBorderDetection","imageDisplay"]})"));
    cJSON_Hooks hooks{failing_malloc, std::free};
    cJSON_InitHooks(&hooks);
    sweep("parameters", [&] { return zarvo_get_para_info(params.get(), h); },
          [](int ret, const std::vector<zarvo_cmd_test::Sent> &sent) {
              whole_or_nothing(ret, sent);
              if (ret != 0 || sent.size() != 1) return;
              Json j = sent[0].json();
              const cJSON *content = cJSON_GetObjectItem(j.get(), "msgContent");
              const cJSON *groups = cJSON_GetObjectItem(content, "responseParams");
              const int members = cJSON_GetArraySize(groups);
              EXPECT_EQ(zarvo_cmd_test::number(content, "result"), members == 4 ? 0 : -1);
          });
}

TEST_F(JsonAllocFailure, RequestObjectsArePrintedWholeOrNotAtAll) {
    openapi_para para{};
    std::strcpy(para.device_id, "ZV00ALLOC");
    std::strcpy(para.mac_addr, "ZV00ALLOC");
    const struct {
        const char *name;
        std::function<int(char **)> pack;
    } cases[] = {
        {"registration", [&](char **j) { return zarvo_openapi_pack_reg(&para, j); }},
        {"gateway address", [&](char **j) { return zarvo_openapi_pack_get_zarvo_addr(&para, j); }},
        {"alarm push", [&](char **j) { return zarvo_openapi_pack_push_alarm_event(&para, 1003, 1700000000123u, j); }},
        {"event notification",
         [&](char **j) { return zarvo_openapi_pack_push_notification_event(&para, 1, 0, 1700000000123u, j); }},
        {"settings report", [&](char **j) { return zarvo_openapi_pack_set_online_conf(&para, j); }},
        {"settings fetch", [&](char **j) { return zarvo_openapi_pack_get_online_conf(&para, j); }},
    };
    for (const auto &c : cases) {
        char *json = nullptr;
        sweep(
            c.name,
            [&] {
                cJSON_free(json);
                json = nullptr;
                return c.pack(&json);
            },
            [&](int ret, const std::vector<zarvo_cmd_test::Sent> &) {
                if (ret == 0) {
                    ASSERT_NE(json, nullptr);
                    EXPECT_NE(Json(cJSON_Parse(json)), nullptr) << json;
                } else {
                    EXPECT_EQ(ret, -1);
                    EXPECT_EQ(json, nullptr);
                }
                cJSON_free(json);
                json = nullptr;
            });
        cJSON_free(json);
    }
}

}  // namespace
