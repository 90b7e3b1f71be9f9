// The settings exchange: the report's members, the fetch answer read member
// by member into the settings record (what stays when a member is missing,
// mistyped or too long), and the plan start-up that waits for the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "zarvo/media/cloud_plan.h"
#include "zarvo/media/feeders.h"
#include "zarvo/json.h"
#include "zarvo/openapi/settings_exchange.h"

namespace {

using zarvo_json::JsonText;
using zarvo_json::JsonTree;
using zarvo_test::capture_stdout;

// The returned JsonTree owns the parsed document. A parse failure is recorded with the text that
// caused it, but does not stop the test, because gtest's ASSERT macros can't be used in a function
// that returns a value.
JsonTree parse(const std::string &text) {
    JsonTree tree(cJSON_Parse(text.c_str()));
    EXPECT_NE(nullptr, tree) << text;
    return tree;
}

// Walks cJSON's child chain, so the names come back in the order they stand in the text, repeats
// included. A null object gives an empty list, which turns a missing camParam into a plain
// mismatch instead of a crash in this helper.
std::vector<std::string> keys(const cJSON *obj) {
    std::vector<std::string> out;
    for (const cJSON *c = obj != nullptr ? obj->child : nullptr; c != nullptr; c = c->next) out.push_back(c->string);
    return out;
}

// ---- the report -------------------------------------------------------------

TEST(SettingsReport, MembersInOrderAndConnectionType) {
    // Numbers 1, 2 and 3 map to the texts "3", "1" and "2", so the report does not simply print
    // the number. The values 0 and 4 lie on either side of that range and must leave the member
    // out altogether.
    struct Case {
        uint32_t connection_type;
        const char *text;  // null: no member
    } cases[] = {{1, "3"}, {2, "1"}, {3, "2"}, {0, nullptr}, {4, nullptr}};
    for (const Case &c : cases) {
        openapi_para para;
        // Both records start zeroed, so a pointer or text not set below is null or empty and the
        // expected report does not depend on stack contents.
        std::memset(&para, 0, sizeof(para));
        openapi_config conf;
        std::memset(&conf, 0, sizeof(conf));
        // Exactly four bytes are copied, and the check below expects exactly "Onxx" back. The
        // packer therefore has to bound its read by the field and not by a terminating zero.
        std::memcpy(conf.body_detection_status, "Onxx", 4);  // no terminator in the record
        conf.body_detection_sensitivity = 3;
        conf.auto_alarm_during = 45;
        para.openapi_config = &conf;
        para.iface.connection_type = c.connection_type;
        std::snprintf(para.mac_addr, sizeof(para.mac_addr), "ZV01");
        std::snprintf(para.device_id, sizeof(para.device_id), "ZV01");
        std::snprintf(para.device_token, sizeof(para.device_token), "tok");
        // The host's SSID fills its field with no terminator; the bytes after
        // it (the network record) must not reach the report.
        std::memset(para.wifi_ssid, 'w', sizeof(para.wifi_ssid));
        para.iface.state = 1;
        std::snprintf(para.iface.iface_name, sizeof(para.iface.iface_name), "eth0");
        char *text = nullptr;
        // A failed pack ends the test here, since everything after it parses the text the call
        // hands back.
        ASSERT_EQ(0, zarvo_openapi_pack_set_online_conf(&para, &text));
        // The packer hands its buffer to the caller. JsonText takes it over at once, so it is
        // released at the end of this pass even when a later check fails.
        JsonText owned(text);
        JsonTree json = parse(text);
        // Comparing whole vectors checks order as well as presence: an extra, missing or moved
        // member fails just as a misspelt one does.
        EXPECT_EQ((std::vector<std::string>{"msgType", "deviceMacAddress", "deviceId", "deviceToken", "camParam"}),
                  keys(json.get()));
        const cJSON *cam = cJSON_GetObjectItem(json.get(), "camParam");
        std::vector<std::string> want = {"status", "wifiSSID", "sdcardStatus", "bodyDetectionStatus",
                                         "bodyDetectionSensitivity", "autoAlarmDuring"};
        // connectionType comes first when it is present. Type 2 therefore expects seven names
        // starting with it, while type 4 expects the six names as listed above.
        if (c.text != nullptr) want.insert(want.begin(), "connectionType");
        EXPECT_EQ(want, keys(cam)) << c.connection_type;
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, cJSON_GetObjectItem(cam, "connectionType")->valuestring);
        }
        EXPECT_STREQ("Off", cJSON_GetObjectItem(cam, "status")->valuestring);
        // The expected text is as long as the field itself. One byte read past its end would make
        // the reported name longer and fail the comparison.
        EXPECT_EQ(std::string(sizeof(para.wifi_ssid), 'w'), cJSON_GetObjectItem(cam, "wifiSSID")->valuestring);
        EXPECT_STREQ("Onxx", cJSON_GetObjectItem(cam, "bodyDetectionStatus")->valuestring);
        EXPECT_EQ(1, cJSON_GetObjectItem(cam, "sdcardStatus")->valueint);
        EXPECT_EQ(45, cJSON_GetObjectItem(cam, "autoAlarmDuring")->valueint);
    }
}

// The request is packed from a zeroed para whose openapi_config pointer is null, so packing it
// must not need a settings record. It carries the same four leading members as the report, without
// camParam.
TEST(SettingsReport, FetchRequestMembers) {
    openapi_para para;
    std::memset(&para, 0, sizeof(para));
    char *text = nullptr;
    ASSERT_EQ(0, zarvo_openapi_pack_get_online_conf(&para, &text));
    JsonText owned(text);
    JsonTree json = parse(text);
    EXPECT_EQ((std::vector<std::string>{"msgType", "deviceMacAddress", "deviceId", "deviceToken"}), keys(json.get()));
    EXPECT_STREQ("MSG_P_THD_GET_CAMERA_SETTINGS_REQ", cJSON_GetObjectItem(json.get(), "msgType")->valuestring);
}

// ---- the fetch answer ---------------------------------------------------------

// n storage periods, five per weekday.
std::string storage_list(int n) {
    // done counts periods over the whole list and day counts weekday items. For n = 34 that gives
    // six full days and a seventh with four periods, for n = 35 seven full days, and for n = 0 the
    // empty list "[]".
    std::string out = "[";
    for (int done = 0, day = 0; done < n; ++day) {
        out += std::string(day ? "," : "") + R"({"week":)" + std::to_string(day % 7) + R"(,"planList":[)";
        // Start hours restart at 1 on each day. Period index 33 is the fourth on day 6, so it
        // starts at "4:00", which the 34-period case below relies on.
        for (int i = 0; i < 5 && done < n; ++i, ++done)
            out += std::string(i ? "," : "") + R"({"startTime":")" + std::to_string(i + 1) + R"(:00","endTime":")" +
                   std::to_string(i + 1) + R"(:30","recordMode":0})";
        out += "]}";
    }
    return out + "]";
}

// Most values here differ from those in previous(), so a check can tell whether a member was taken
// or kept. In the storage plan valueListNum is 1 because it goes with one weekday item, while the
// record ends up with a count of 3, one entry per period inside that weekday.
const char *kAnswer = R"({"errorCode":"0","msgType":"MSG_P_THD_GET_CAMERA_SETTINGS_RSP","camRW":{
  "title":"garden",
  "alarmAlertOffSchedule":{"valueListNum":2,"valueList":[
    {"repeat":1,"startTime":"8:00","endTime":"9:00"},{"repeat":2,"startTime":"20:00","endTime":"23:59"}]},
  "autoAlarmDuring":30,
  "cloudStorageRecordSchedule":{"cloudStorageSwitch":1,"resolution":2,"bitRate":2048,"videoTime":10,
    "valueListNum":1,"valueList":[{"week":3,"planList":[
      {"startTime":"8:00","endTime":"9:00","recordMode":1},{"startTime":"10:00","endTime":"11:00","recordMode":0},
      {"startTime":"12:00","endTime":"13:00","recordMode":1}]}]},
  "cloudStorageCaptureSchedule":{"captureSwitch":1,"resolution":0,"interval":60,
    "valueListNum":1,"valueList":[{"week":5,"planList":[{"startTime":"6:00","endTime":"7:00"}]}]}}})";

// The record as a previous fetch left it.
openapi_config previous() {
    openapi_config c;
    std::memset(&c, 0, sizeof(c));
    // The title is heap memory because the tests release c.title with free() at the end, whether
    // it still holds "old" or has been replaced by a fetch. Whoever calls previous() takes over
    // that duty.
    c.title = strdup("old");
    c.alarm_alert_off_count = 1;
    c.alarm_alert_off_schedule[0] = {6, "1:00", "2:00"};
    c.auto_alarm_during = 5;
    c.storage.switch_ = 1;
    c.storage.stream = 1;
    c.storage.bit_rate = 100;
    c.storage.video_time = 2;
    c.storage.count = 1;
    // The entry and record_mode at the same index describe one period, so both are filled for
    // index 0 to match the count of 1.
    c.storage.entries[0] = {0, "1:00", "2:00"};
    c.storage.record_mode[0] = 1;
    c.capture.switch_ = 1;
    c.capture.resolution = 9;
    c.capture.interval = 7;
    c.capture.count = 1;
    c.capture.entries[0] = {0, "3:00", "4:00"};
    return c;
}

// Follows the keys down from root and returns a pointer into the tree, which the tree still owns.
// cJSON_GetObjectItem gives null for a null parent, so a path that breaks off early ends in null.
cJSON *member(cJSON *root, std::initializer_list<const char *> path) {
    cJSON *at = root;
    for (const char *key : path) at = cJSON_GetObjectItem(at, key);
    return at;
}

// Replaces (or, with a null value, removes) the member at path.
void set(cJSON *root, std::initializer_list<const char *> path, cJSON *value) {
    // The loop stops one key short: for {"camRW", "title"} parent becomes the camRW object and
    // "title" is left as the member to change. The path must hold at least one key, since back()
    // is called on it. The local vector hides the keys() helper inside this function.
    std::vector<const char *> keys(path);
    cJSON *parent = root;
    for (size_t i = 0; i + 1 < keys.size(); ++i) parent = cJSON_GetObjectItem(parent, keys[i]);
    // Replacing keeps the member's place among its siblings, while adding puts it at the end. In
    // both cases the tree takes ownership of value, so callers pass a freshly made item and do not
    // delete it.
    if (value == nullptr)
        cJSON_DeleteItemFromObject(parent, keys.back());
    else if (cJSON_GetObjectItem(parent, keys.back()) != nullptr)
        cJSON_ReplaceItemInObject(parent, keys.back(), value);
    else
        cJSON_AddItemToObject(parent, keys.back(), value);
}

// Eight characters, against five at most for the times in kAnswer, such as "23:59".
const std::string kLong8 = "08:00:00";

// One row of the fetch table: change edits a fresh copy of the good answer, then expect inspects
// the record after the fetch.
struct FetchCase {
    const char *what;
    std::function<void(cJSON *)> change;
    std::function<void(const openapi_config &)> expect;
    // A fragment that must appear somewhere in the captured output. Null means the output is not
    // checked, not that the fetch must stay silent.
    const char *log;
};

// Checks the last of the three periods in kAnswer. Its week of 3 is written once on the weekday
// item, so finding it at index 2 shows that it is carried over to each period.
void fresh_storage(const openapi_config &c) {
    EXPECT_EQ(3u, c.storage.count);
    EXPECT_EQ(3u, c.storage.entries[2].week);
    EXPECT_EQ(1u, c.storage.record_mode[2]);
}
// Looks at the list part of the plan alone, because in several cases the bit rate or section
// length has already been updated when the list is refused.
void old_storage_entries(const openapi_config &c) {
    EXPECT_EQ(1u, c.storage.count);
    EXPECT_STREQ("1:00", c.storage.entries[0].start_time);
    EXPECT_EQ(1u, c.storage.record_mode[0]);
}

// The reference case: with nothing wrong in the answer, the members checked here take the new
// values. The table in the next test starts from this same answer and spoils one thing at a time.
TEST(SettingsFetch, WholeAnswerFillsTheRecord) {
    openapi_config c = previous();
    JsonTree answer = parse(kAnswer);
    ASSERT_EQ(0, zarvo_openapi_rsp_online_conf_get(&c, answer.get()));
    EXPECT_STREQ("garden", c.title);
    EXPECT_EQ(2, c.alarm_alert_off_count);
    EXPECT_STREQ("23:59", c.alarm_alert_off_schedule[1].end_time);
    EXPECT_EQ(30, c.auto_alarm_during);
    // The received resolution is turned into a stream number: 2 gives stream 0, while the table
    // below expects 0 and 3 to give stream 1. The capture plan's resolution goes through no such
    // mapping.
    EXPECT_EQ(0u, c.storage.stream) << "resolution 2 records the main stream";
    EXPECT_EQ(2048u, c.storage.bit_rate);
    EXPECT_EQ(10u, c.storage.video_time);
    fresh_storage(c);
    EXPECT_EQ(0u, c.capture.resolution) << "kept as received";
    EXPECT_EQ(60u, c.capture.interval);
    EXPECT_EQ(1u, c.capture.count);
    EXPECT_EQ(5u, c.capture.entries[0].week);
    // By now the title is the text the fetch stored, so that must also be memory free() accepts.
    free(c.title);
}

// Each row runs on its own record and its own parsed answer, so no row sees another's changes. The
// call must return 0 in all of them: a bad member is logged and its old value kept, but the fetch
// as a whole still succeeds.
TEST(SettingsFetch, EachMemberMissingMistypedOrTooLong) {
    const std::string long_title(600, 't');
    const FetchCase cases[] = {
        {"title missing", [](cJSON *a) { set(a, {"camRW", "title"}, nullptr); },
         [](const openapi_config &c) { EXPECT_STREQ("old", c.title); }, "GetJsonContent title err!"},
        {"title number", [](cJSON *a) { set(a, {"camRW", "title"}, cJSON_CreateNumber(1)); },
         [](const openapi_config &c) { EXPECT_STREQ("old", c.title); }, "GetJsonContent title err!"},
        {"title of 600 characters",
         [&](cJSON *a) { set(a, {"camRW", "title"}, cJSON_CreateString(long_title.c_str())); },
         [](const openapi_config &c) { EXPECT_STREQ("old", c.title); }, "len > MAX_JSON_CONTENT_STRING_LEN"},
        {"alarm-off schedule missing", [](cJSON *a) { set(a, {"camRW", "alarmAlertOffSchedule"}, nullptr); },
         [](const openapi_config &c) { EXPECT_EQ(1, c.alarm_alert_off_count); },
         "GetJsonContent alarmAlertOffSchedule err!"},
        {"alarm-off count text",
         [](cJSON *a) { set(a, {"camRW", "alarmAlertOffSchedule", "valueListNum"}, cJSON_CreateString("2")); },
         [](const openapi_config &c) { EXPECT_EQ(1, c.alarm_alert_off_count); },
         "GetJsonContent alarmAlertOffSchedule valueListNum err!"},
        {"alarm-off time too long",
         [&](cJSON *a) {
             // The second item is spoiled while the first stays good. If items were written to the
             // record as they were read, week 6 would already have become 1 before the error
             // showed up.
             cJSON *item = cJSON_GetArrayItem(member(a, {"camRW", "alarmAlertOffSchedule", "valueList"}), 1);
             cJSON_ReplaceItemInObject(item, "startTime", cJSON_CreateString(kLong8.c_str()));
         },
         [](const openapi_config &c) {
             EXPECT_EQ(1, c.alarm_alert_off_count);
             EXPECT_EQ(6u, c.alarm_alert_off_schedule[0].week) << "the previous list stays whole";
         },
         "get alarm_alert_off_schedule valueList err!"},
        {"alarm-off count above 7 with 7 items",
         [](cJSON *a) {
             // The two items plus five copies make seven, while valueListNum claims 9. The stored
             // count must be 7, so the claimed number is not taken at face value. The copies are
             // deep, giving each item in the list its own children.
             cJSON *sched = member(a, {"camRW", "alarmAlertOffSchedule"});
             cJSON_ReplaceItemInObject(sched, "valueListNum", cJSON_CreateNumber(9));
             cJSON *list = cJSON_GetObjectItem(sched, "valueList");
             for (int i = 0; i < 5; ++i)
                 cJSON_AddItemToArray(list, cJSON_Duplicate(cJSON_GetArrayItem(list, 0), 1));
         },
         [](const openapi_config &c) { EXPECT_EQ(7, c.alarm_alert_off_count); }, nullptr},
        {"autoAlarmDuring missing", [](cJSON *a) { set(a, {"camRW", "autoAlarmDuring"}, nullptr); },
         [](const openapi_config &c) { EXPECT_EQ(5, c.auto_alarm_during); }, "GetJsonContent autoAlarmDuring err!"},
        {"autoAlarmDuring text", [](cJSON *a) { set(a, {"camRW", "autoAlarmDuring"}, cJSON_CreateString("30")); },
         [](const openapi_config &c) { EXPECT_EQ(5, c.auto_alarm_during); }, "GetJsonContent autoAlarmDuring err!"},
        {"storage plan missing", [](cJSON *a) { set(a, {"camRW", "cloudStorageRecordSchedule"}, nullptr); },
         [](const openapi_config &c) {
             // With the whole plan absent, its scalar values and its entries both stay as the
             // previous fetch left them.
             EXPECT_EQ(100u, c.storage.bit_rate);
             old_storage_entries(c);
         },
         "GetJsonContent cloudStorageRecordSchedule err!"},
        {"storage switch text",
         [](cJSON *a) {
             set(a, {"camRW", "cloudStorageRecordSchedule", "cloudStorageSwitch"}, cJSON_CreateString("1"));
         },
         [](const openapi_config &c) {
             // A mistyped switch ends the reading of this plan: the bit rate of 2048 is right
             // there in the answer, yet 100 stays.
             EXPECT_EQ(100u, c.storage.bit_rate);
             old_storage_entries(c);
         },
         "GetJsonContent cloudStorageRecordSchedule cloudStorageSwitch err!"},
        {"storage switch 0 keeps the previous plan",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageRecordSchedule", "cloudStorageSwitch"}, cJSON_CreateNumber(0)); },
         [](const openapi_config &c) {
             // The switch itself is stored as 0, but nothing after it is read, so switching
             // recording off does not lose the plan that was set before.
             EXPECT_EQ(0u, c.storage.switch_);
             EXPECT_EQ(1u, c.storage.stream);
             EXPECT_EQ(100u, c.storage.bit_rate);
             EXPECT_EQ(2u, c.storage.video_time);
             old_storage_entries(c);
         },
         nullptr},
        {"storage resolution missing",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageRecordSchedule", "resolution"}, nullptr); },
         [](const openapi_config &c) {
             // Unlike the switch, a missing resolution costs just its own value. The old stream
             // stays and reading goes on with the bit rate and the list.
             EXPECT_EQ(1u, c.storage.stream);
             EXPECT_EQ(2048u, c.storage.bit_rate) << "the members after it are read";
             fresh_storage(c);
         },
         "GetJsonContent cloudStorageRecordSchedule resolution err!"},
        {"storage resolution 0",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageRecordSchedule", "resolution"}, cJSON_CreateNumber(0)); },
         [](const openapi_config &c) { EXPECT_EQ(1u, c.storage.stream); }, nullptr},
        {"storage resolution 3",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageRecordSchedule", "resolution"}, cJSON_CreateNumber(3)); },
         [](const openapi_config &c) { EXPECT_EQ(1u, c.storage.stream); }, nullptr},
        {"storage bit rate text",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageRecordSchedule", "bitRate"}, cJSON_CreateString("2048")); },
         [](const openapi_config &c) { EXPECT_EQ(100u, c.storage.bit_rate); },
         "GetJsonContent cloudStorageRecordSchedule bitRate err!"},
        {"storage section length missing",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageRecordSchedule", "videoTime"}, nullptr); },
         [](const openapi_config &c) { EXPECT_EQ(2u, c.storage.video_time); },
         "GetJsonContent cloudStorageRecordSchedule videoTime err!"},
        {"storage count 0 keeps the entries",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageRecordSchedule", "valueListNum"}, cJSON_CreateNumber(0)); },
         [](const openapi_config &c) {
             // The scalar values ahead of the list are still taken. A count of 0 means the list is
             // left alone, not that it is emptied.
             EXPECT_EQ(2048u, c.storage.bit_rate);
             old_storage_entries(c);
         },
         nullptr},
        {"storage count missing",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageRecordSchedule", "valueListNum"}, nullptr); },
         old_storage_entries, "GetJsonContent cloudStorageRecordSchedule valueListNum err!"},
        {"storage time too long",
         [&](cJSON *a) {
             // The third period gets an eight-character end time after two good ones. The old
             // single entry must survive, so the list is accepted as a whole or not at all.
             cJSON *day = cJSON_GetArrayItem(member(a, {"camRW", "cloudStorageRecordSchedule", "valueList"}), 0);
             cJSON *plan = cJSON_GetArrayItem(cJSON_GetObjectItem(day, "planList"), 2);
             cJSON_ReplaceItemInObject(plan, "endTime", cJSON_CreateString("13:00:59"));
         },
         old_storage_entries, "Get cloudStorageRecordSchedule valueList err!"},
        {"34 storage periods",
         [](cJSON *a) {
             set(a, {"camRW", "cloudStorageRecordSchedule", "valueList"}, cJSON_Parse(storage_list(34).c_str()));
         },
         [](const openapi_config &c) {
             // valueListNum is still 1 here although the list has seven weekdays, so the stored
             // count comes from the periods found. 34 is the largest list the table expects to be
             // accepted; the next row, with 35, keeps the old entries.
             EXPECT_EQ(34u, c.storage.count);
             EXPECT_STREQ("4:00", c.storage.entries[33].start_time);
         },
         nullptr},
        {"35 storage periods",
         [](cJSON *a) {
             set(a, {"camRW", "cloudStorageRecordSchedule", "valueList"}, cJSON_Parse(storage_list(35).c_str()));
         },
         old_storage_entries, "num 35 is bigger than array"},
        {"capture plan missing", [](cJSON *a) { set(a, {"camRW", "cloudStorageCaptureSchedule"}, nullptr); },
         [](const openapi_config &c) { EXPECT_EQ(7u, c.capture.interval); },
         "GetJsonContent cloudStorageCaptureSchedule err!"},
        {"capture switch missing",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageCaptureSchedule", "captureSwitch"}, nullptr); },
         [](const openapi_config &c) { EXPECT_EQ(7u, c.capture.interval); },
         "GetJsonContent cloudStorageCaptureSchedule captureSwitch err!s"},
        {"capture resolution text",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageCaptureSchedule", "resolution"}, cJSON_CreateString("0")); },
         [](const openapi_config &c) {
             // As in the storage plan, a mistyped resolution keeps its old value of 9 while the
             // interval after it is still updated from 7 to 60.
             EXPECT_EQ(9u, c.capture.resolution);
             EXPECT_EQ(60u, c.capture.interval);
         },
         "GetJsonContent cloudStorageCaptureSchedule resolution err!"},
        {"capture interval missing",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageCaptureSchedule", "interval"}, nullptr); },
         [](const openapi_config &c) { EXPECT_EQ(7u, c.capture.interval); },
         "GetJsonContent cloudStorageCaptureSchedule interval err!"},
        {"capture count text",
         [](cJSON *a) { set(a, {"camRW", "cloudStorageCaptureSchedule", "valueListNum"}, cJSON_CreateString("1")); },
         [](const openapi_config &c) { EXPECT_EQ(0u, c.capture.entries[0].week); },
         "GetJsonContent cloudStorageCaptureSchedule valueListNum err!"},
        {"capture list of 35",
         [](cJSON *a) {
             set(a, {"camRW", "cloudStorageCaptureSchedule", "valueList"}, cJSON_Parse(storage_list(35).c_str()));
         },
         [](const openapi_config &c) {
             // The count is 1 both before and in the good answer, so the start time is what shows
             // that the old entry is still there.
             EXPECT_EQ(1u, c.capture.count);
             EXPECT_STREQ("3:00", c.capture.entries[0].start_time);
         },
         "GetJsonContent cloudStorageCaptureSchedule valueList err!"},
    };
    for (const FetchCase &fc : cases) {
        openapi_config c = previous();
        JsonTree answer = parse(kAnswer);
        fc.change(answer.get());
        // Starts at a value that is neither 0 nor the -1 seen for an unusable answer, so the check
        // below can pass only if the call itself set it.
        int result = -5;
        std::string log = capture_stdout([&] { result = zarvo_openapi_rsp_online_conf_get(&c, answer.get()); });
        EXPECT_EQ(0, result) << fc.what;
        {
            // The expect functions are shared or unnamed, so the trace adds the row's name to any
            // failure inside them. The braces end it before the log check, which prints the name
            // itself.
            SCOPED_TRACE(fc.what);
            fc.expect(c);
        }
        if (fc.log != nullptr) {
            EXPECT_NE(std::string::npos, log.find(fc.log)) << fc.what << ": " << log;
        }
        // Releases the title once per row, whether the fetch replaced it or kept "old".
        free(c.title);
    }
}

TEST(SettingsFetch, WithoutCamRwNothingChanges) {
    // Three ways for camRW not to be an object: absent, an array and a string. Each must give -1
    // and leave the record alone, in contrast to a bad member inside camRW, which still returns 0.
    for (const char *text : {R"({"errorCode":"0"})", R"({"camRW":[1]})", R"({"camRW":"x"})"}) {
        openapi_config c = previous();
        JsonTree answer = parse(text);
        int result = 0;
        std::string log = capture_stdout([&] { result = zarvo_openapi_rsp_online_conf_get(&c, answer.get()); });
        EXPECT_EQ(-1, result) << text;
        EXPECT_NE(std::string::npos, log.find("GetJsonContent camRW err!")) << log;
        EXPECT_STREQ("old", c.title);
        EXPECT_EQ(100u, c.storage.bit_rate);
        free(c.title);
    }
}

// The console may fetch while the supervisor builds the report: the report
// reads the record's values whole, never while a fetch writes them.
TEST(SettingsReport, BuiltWhileAFetchWritesTheRecord) {
    // One record is shared by both threads: the fetcher writes it directly and the report reads it
    // through para.openapi_config. It is declared outside the threaded block, so it outlives the
    // fetcher.
    openapi_config conf = previous();
    openapi_para para;
    std::memset(&para, 0, sizeof(para));
    para.openapi_config = &conf;
    // Both answers are parsed before the thread starts, and after that just the fetcher touches
    // them. The record's settings are then the data the two threads contend for.
    JsonTree answers[2] = {parse(R"({"camRW":{"autoAlarmDuring":30}})"), parse(R"({"camRW":{"autoAlarmDuring":60}})")};
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    // The capture surrounds the whole run because the answers lack most members, and each fetch
    // logs errors for those. The fetcher is joined inside it, so its output ends before the
    // capture does.
    capture_stdout([&] {
        std::thread fetcher([&] {
            // Alternates between the two answers so the value keeps changing, 30, 60, 30 and so
            // on, for as long as reports are being built.
            for (int i = 0; !stop.load(); ++i) zarvo_openapi_rsp_online_conf_get(&conf, answers[i % 2].get());
        });
        for (int i = 0; i < 500; ++i) {
            char *text = nullptr;
            // A pass whose pack fails is skipped and not counted as odd; the test judges just the
            // reports that were built.
            if (zarvo_openapi_pack_set_online_conf(&para, &text) != 0) continue;
            JsonText owned(text);
            JsonTree json = parse(text);
            const int during =
                cJSON_GetObjectItem(cJSON_GetObjectItem(json.get(), "camParam"), "autoAlarmDuring")->valueint;
            // 5 is allowed because a report may be built before the first fetch has written
            // anything. Any other number than these three was never a complete value of the
            // record.
            if (during != 5 && during != 30 && during != 60) ++odd;
        }
        // The flag must be set before join(), since the fetcher's loop has no other way to end.
        stop = true;
        fetcher.join();
    });
    EXPECT_EQ(0, odd.load());
    free(conf.title);
}

// ---- plan start-up ---------------------------------------------------------------

ipc_tm year(int y) {
    ipc_tm t{};
    t.year = y;
    t.mon = 6;
    t.mday = 3;
    t.wday = 3;
    t.hour = 12;
    return t;
}

TEST(SettingsFetch, PlansWaitForTheClockThenApplyOnce) {
    // Plan and feeder state live outside this test, so both are reset first. Otherwise plans
    // applied elsewhere in the same process could make the zero checks below fail.
    zarvo_reset_cloud_plan_state();
    zarvo_reset_feeder_state();
    // This is the program's own record, reached by address, not a local copy from previous(). The
    // title stored by the fetch stays with it and is not freed here.
    openapi_config *conf = zarvo_openapi_get_online_conf_addr();
    JsonTree answer = parse(kAnswer);
    capture_stdout([&] { ASSERT_EQ(0, zarvo_openapi_rsp_online_conf_get(conf, answer.get())); });
    // Fetches a new snapshot at each call, so every check sees the state after the step just
    // before it.
    auto state = [] {
        zarvo_cloud_plan_state s;
        zarvo_get_cloud_plan_state(&s);
        return s;
    };

    // With the year at 1970 start-up does not apply the plans. It arms the timer and leaves the
    // work to the later checks.
    capture_stdout([&] {
        ipc_tm unset = year(1970);
        zarvo_openapi_plan_startup(conf, &unset);
    });
    EXPECT_EQ(1u, conf->plan_timer_armed);
    EXPECT_EQ(0u, state().check_created) << "nothing applied while the clock is not set";

    // 2018 and 2019 sit on either side of the limit: the first still counts as an unset clock and
    // keeps the timer armed, the second is accepted.
    ipc_tm before = year(2018);
    capture_stdout([&] { zarvo_openapi_plan_startup_check(conf, &before); });
    EXPECT_EQ(1u, conf->plan_timer_armed);
    EXPECT_EQ(0u, state().check_created);

    // This local hides the set() helper for the rest of the test, so the edit further down goes
    // through cJSON directly.
    ipc_tm set = year(2019);
    capture_stdout([&] { zarvo_openapi_plan_startup_check(conf, &set); });
    EXPECT_EQ(0u, conf->plan_timer_armed) << "the timer is removed";
    zarvo_cloud_plan_state s = state();
    EXPECT_EQ(1u, s.check_created);
    EXPECT_EQ(1u, s.storage_switch);
    EXPECT_EQ(10u, s.video_time);
    // counts is indexed by weekday: the three storage periods of week 3 land in counts[3], and the
    // single capture period of week 5 in counts[5].
    EXPECT_EQ(3, s.storage.counts[3]);
    EXPECT_EQ(60u, s.capture_interval);
    EXPECT_EQ(1, s.capture.counts[5]);

    // A later fetch with the clock set applies at once and arms nothing.
    cJSON_ReplaceItemInObject(member(answer.get(), {"camRW", "cloudStorageRecordSchedule"}), "videoTime",
                              cJSON_CreateNumber(4));
    // The section length changes from 10 to 4 so that a second application can be told from the
    // first. Start-up alone must bring it in, as no check call follows.
    capture_stdout([&] {
        zarvo_openapi_rsp_online_conf_get(conf, answer.get());
        zarvo_openapi_plan_startup(conf, &set);
    });
    EXPECT_EQ(0u, conf->plan_timer_armed);
    EXPECT_EQ(4u, state().video_time);
    // Clears the applied plans again, so tests that run later do not start with them.
    zarvo_reset_cloud_plan_state();
}

}  // namespace
