// The settings report, the settings fetch and the plan start-up.
#include "zarvo/openapi/settings_exchange.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/lock.h"
#include "runtime/timer.h"
#include "zarvo/field_text.h"
#include "zarvo/media/cloud_plan.h"
#include "zarvo/json.h"
#include "zarvo/openapi/openapi_answer.h"
#include "zarvo/openapi/openapi_request.h"
#include "zarvo/openapi/schedule.h"
#include "zarvo_log.h"

namespace {


// Serialises the writers of the settings record and the plan timer's state.
pthread_mutex_t gs_settings_mutex = PTHREAD_MUTEX_INITIALIZER;
// Set up on the first plan start-up and then reused; it is added while the clock is unset and
// removed once the plans have been applied.
ipc_timer gs_plan_timer;
// Starts false as a static, and guards against a second ipc_init_timer on a timer that may be
// running.
bool gs_plan_timer_created;

// connection_type of the network record as "connectionType"; null leaves
// the member out.
const char *connection_type_text(uint32_t type) {
    // The two numberings differ: type 1 is sent as "3", 2 as "1" and 3 as "2". Any other value, 0
    // included, gives null.
    switch (type) {
        case 2: return "1";
        case 3: return "2";
        case 1: return "3";
        default: return nullptr;
    }
}

// Host stream recording to the cloud for a plan's "resolution".
uint32_t stream_of_resolution(int32_t resolution) { return resolution == 1 || resolution == 2 ? 0 : 1; }

// A number member into *field; on failure the line is logged and the field
// keeps its value.
template <typename T>
bool read_number(cJSON *object, const char *key, T *field, const char *log) {
    // The value is read into a local first, so a failed lookup cannot disturb the field. Callers
    // rely on this to keep the previous setting when a member is missing.
    json_content c;
    if (zarvo_openapi_get_json_content(object, key, cJSON_Number, &c) != 0) {
        if (log != nullptr) dlog_print(DLOG_ERROR, "%s [%s][%d]\r\n", log, __func__, __LINE__);
        return false;
    }
    *field = static_cast<T>(c.value_int);
    return true;
}

// *out is set on success only, and the callers here read through it without deleting it.
bool read_object(cJSON *object, const char *key, cJSON **out, const char *log) {
    json_content c;
    if (zarvo_openapi_get_json_content(object, key, cJSON_Object, &c) != 0) {
        dlog_print(DLOG_ERROR, "%s [%s][%d]\r\n", log, __func__, __LINE__);
        return false;
    }
    *out = c.object;
    return true;
}

// Replaces the title, a heap text owned by conf. The caller holds gs_settings_mutex.
void read_title(openapi_config *conf, cJSON *cam) {
    json_content c;
    if (zarvo_openapi_get_json_content(cam, "title", cJSON_String, &c) != 0) {
        DLOG(DLOG_ERROR, "GetJsonContent title err! [%s][%d]\r\n");
        return;  // the previous title stays
    }
    size_t len = strlen(c.value_string);
    // The copy is made before the old title is freed, so a failed allocation leaves the previous
    // title in place.
    auto *copy = static_cast<char *>(malloc(len + 1));
    if (copy == nullptr) {
        DLOG(DLOG_ERROR, "malloc openapi_config->title err! [%s][%d]\r\n");
        return;
    }
    std::memcpy(copy, c.value_string, len + 1);
    free(conf->title);
    conf->title = copy;
}

void read_alarm_alert_off(openapi_config *conf, cJSON *cam) {
    cJSON *sched = nullptr;
    if (!read_object(cam, "alarmAlertOffSchedule", &sched, "GetJsonContent alarmAlertOffSchedule err!")) return;
    int32_t num = 0;
    if (!read_number(sched, "valueListNum", &num, "GetJsonContent alarmAlertOffSchedule valueListNum err!")) return;
    // The count alone switches the schedule off; the old entries stay in the array behind a count
    // of 0.
    if (num <= 0) {
        conf->alarm_alert_off_count = 0;
        return;
    }
    // The number comes from the platform, so it is capped to the array size; further items of the
    // list are not read.
    if (num > ALARM_ALERT_OFF_ENTRY_CNT) num = ALARM_ALERT_OFF_ENTRY_CNT;
    schedule_entry entries[ALARM_ALERT_OFF_ENTRY_CNT];
    // Parsing works on a copy, since zarvo_get_schedule may write some items before it fails.
    // Starting from the current entries also keeps those past num unchanged when the whole array
    // is copied back.
    std::memcpy(entries, conf->alarm_alert_off_schedule, sizeof(entries));
    if (zarvo_get_schedule(entries, num, sched) != 0) {
        DLOG(DLOG_ERROR, "get alarm_alert_off_schedule valueList err! [%s][%d]\r\n");
        return;
    }
    conf->alarm_alert_off_count = num;
    std::memcpy(conf->alarm_alert_off_schedule, entries, sizeof(entries));
}

// With a "valueListNum" above 0, the entries parse(copy, &count) reads
// replace the plan's as a whole; a list that fails leaves the previous one.
template <typename Plan, typename Parse>
void read_entries(cJSON *sched, Plan *plan, const char *num_log, const char *list_log, Parse parse) {
    int32_t num = 0;
    // The number is just a gate: the count stored comes from the parser, so a valueListNum of 5
    // with three periods in the list gives 3. A number of 0 or less keeps the previous entries and
    // their count.
    if (!read_number(sched, "valueListNum", &num, num_log) || num <= 0) return;
    Plan fresh = *plan;
    // Capacity handed to the parser, which fails on reaching it, so an accepted list has at most
    // CLOUD_PLAN_ENTRY_CNT - 1 entries.
    int count = CLOUD_PLAN_ENTRY_CNT;
    if (parse(&fresh, &count) != 0) {
        dlog_print(DLOG_ERROR, "%s [%s][%d]\r\n", list_log, __func__, __LINE__);
        return;
    }
    fresh.count = static_cast<uint32_t>(count);
    *plan = fresh;
}

// Loads the current plan, changes the members that were sent and stores the result in one step, so
// a half-read plan is not put into conf.
void read_storage(openapi_config *conf, cJSON *cam) {
    cJSON *sched = nullptr;
    if (!read_object(cam, "cloudStorageRecordSchedule", &sched, "GetJsonContent cloudStorageRecordSchedule err!"))
        return;
    cloud_storage_para plan;
    zarvo_cloud_plan_load_storage(&conf->storage, &plan);
    // Without a readable switch the function returns before the store, and the plan in conf stays
    // as it was.
    if (!read_number(sched, "cloudStorageSwitch", &plan.switch_,
                     "GetJsonContent cloudStorageRecordSchedule cloudStorageSwitch err!"))
        return;
    // With any other switch value just the switch changes; stream, rates and entries are stored
    // back as loaded, ready for a later switch-on.
    if (plan.switch_ == 1) {
        int32_t resolution = 0;
        // A missing resolution keeps the previous stream. Otherwise 1 and 2 select stream 0 and
        // every other value selects stream 1.
        if (read_number(sched, "resolution", &resolution, "GetJsonContent cloudStorageRecordSchedule resolution err!"))
            plan.stream = stream_of_resolution(resolution);
        // The results are not checked on purpose of the flow here: a missing member is logged,
        // keeps its old value and does not hold back the rest.
        read_number(sched, "bitRate", &plan.bit_rate, "GetJsonContent cloudStorageRecordSchedule bitRate err!");
        read_number(sched, "videoTime", &plan.video_time, "GetJsonContent cloudStorageRecordSchedule videoTime err!");
        read_entries(sched, &plan, "GetJsonContent cloudStorageRecordSchedule valueListNum err!",
                     "Get cloudStorageRecordSchedule valueList err!", [sched](cloud_storage_para *p, int *count) {
                         return zarvo_get_schedule_cloud_storage(p->entries, p->record_mode, count, sched);
                     });
    }
    zarvo_cloud_plan_store_storage(&conf->storage, &plan);
}

// Same load, change and store sequence as read_storage, with the resolution kept as sent instead
// of being mapped to a stream.
void read_capture(openapi_config *conf, cJSON *cam) {
    cJSON *sched = nullptr;
    if (!read_object(cam, "cloudStorageCaptureSchedule", &sched, "GetJsonContent cloudStorageCaptureSchedule err!"))
        return;
    cloud_capture_para plan;
    zarvo_cloud_plan_load_capture(&conf->capture, &plan);
    if (!read_number(sched, "captureSwitch", &plan.switch_,
                     "GetJsonContent cloudStorageCaptureSchedule captureSwitch err!s"))
        return;
    if (plan.switch_ == 1) {
        read_number(sched, "resolution", &plan.resolution, "GetJsonContent cloudStorageCaptureSchedule resolution err!");
        read_number(sched, "interval", &plan.interval, "GetJsonContent cloudStorageCaptureSchedule interval err!");
        read_entries(sched, &plan, "GetJsonContent cloudStorageCaptureSchedule valueListNum err!",
                     "GetJsonContent cloudStorageCaptureSchedule valueList err!", [sched](cloud_capture_para *p, int *count) {
                         return zarvo_get_schedule_cloud_capture(p->entries, count, sched);
                     });
    }
    zarvo_cloud_plan_store_capture(&conf->capture, &plan);
}

// Under gs_settings_mutex.
void apply_plans(openapi_config *conf) {
    zarvo_init_cloud_storage_plan(&conf->storage);
    zarvo_init_cloud_capture_plan(&conf->capture);
}

// Timer callback; arg is the conf given to ipc_init_timer. It takes no lock itself because
// zarvo_openapi_plan_startup_check does. If the time cannot be read it returns with the timer's
// state unchanged.
void plan_timer_work(void *arg) {
    ipc_tm now;
    if (ipc_get_time(&now) != 0) return;
    zarvo_openapi_plan_startup_check(static_cast<openapi_config *>(arg), &now);
}

}  // namespace

extern "C" {

// On success *json is a printed text that the caller owns; on the request path Request::pack takes
// it over and frees it.
int zarvo_openapi_pack_set_online_conf(openapi_para *para, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    const openapi_config *conf =
        para->openapi_config != nullptr ? para->openapi_config : zarvo_openapi_get_online_conf_addr();
    zarvo_json::Builder object = zarvo_openapi::request_object("MSG_P_THD_SET_CAMERA_SETTINGS_REQ");
    if (!object.created()) {
        DLOG(DLOG_ERROR, "cJSON create pJson_set_online_conf error! [%s][%d]\r\n");
        return -1;
    }
    object.string("deviceMacAddress", para->mac_addr);
    object.string("deviceId", para->device_id);
    object.string("deviceToken", para->device_token);

    zarvo_json::Builder cam = zarvo_json::Builder::object();
    // The host writes both texts; either may fill its field with no terminator.
    const zarvo_text::FieldText<sizeof(para->wifi_ssid)> wifi_ssid(para->wifi_ssid);
    // Read under the settings mutex: a fetch on the console may be writing.
    int32_t sensitivity, during;
    char status_field[sizeof(conf->body_detection_status)];
    {
        // The lock covers just the copying; the JSON is built from the copies afterwards, so a
        // fetch is not held up by allocation and printing.
        ipc_lock_guard lock(&gs_settings_mutex);
        std::memcpy(status_field, conf->body_detection_status, sizeof(status_field));
        sensitivity = conf->body_detection_sensitivity;
        during = conf->auto_alarm_during;
    }
    // The raw copy may lack a terminator, so it goes through FieldText, sized to the field, before
    // it is used as a string.
    const zarvo_text::FieldText<sizeof(status_field)> body_status(status_field);
    if (const char *type = connection_type_text(para->iface.connection_type)) cam.string("connectionType", type);
    cam.string("status", "Off");
    cam.string("wifiSSID", wifi_ssid.text);
    cam.number("sdcardStatus", 1);
    cam.string("bodyDetectionStatus", body_status.text);
    cam.number("bodyDetectionSensitivity", sensitivity);
    cam.number("autoAlarmDuring", during);
    // The members above are added without checks; whether the object came out is tested once here.
    zarvo_json::JsonTree cam_param = cam.take();
    if (!cam_param) {
        printf("cJSON create camParam json error!\n");
        return -1;
    }
    // release() gives the subtree up to object, so cam_param no longer deletes it.
    object.item("camParam", cam_param.release());
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

// Carries just the device's identity; the settings themselves come back in the answer. Ownership
// of *json is as for the report.
int zarvo_openapi_pack_get_online_conf(openapi_para *para, char **json) {
    if (para == nullptr || json == nullptr) return -1;
    zarvo_json::Builder object = zarvo_openapi::request_object("MSG_P_THD_GET_CAMERA_SETTINGS_REQ");
    if (!object.created()) {
        DLOG(DLOG_ERROR, "cJSON create pJson_get_online_conf error! [%s][%d]\r\n");
        return -1;
    }
    object.string("deviceMacAddress", para->mac_addr);
    object.string("deviceId", para->device_id);
    object.string("deviceToken", para->device_token);
    *json = object.print();
    return *json != nullptr ? 0 : -1;
}

ZARVO_API int zarvo_openapi_set_online_conf(openapi_para *para) {
    if (para == nullptr) return -1;
    static const zarvo_openapi::RequestTexts texts = {
        "zarvo_openapi_pack_set_online_conf err! [%s][%d]\r\n",
        "Error before: [%s] [%s][%d]\r\n",
        "zarvo_openapi_rsp_check err! [%s][%d]\r\n",
        false,
    };
    // Owns the body and the parsed answer, so it must outlive each use of the answer pointer
    // below.
    zarvo_openapi::Request request;
    cJSON *answer = OPENAPI_REQUEST(request, para, OPENAPI_KIND_SET_ONLINE_CONF, texts,
                                    [para](char **json) { return zarvo_openapi_pack_set_online_conf(para, json); });
    return answer != nullptr ? 0 : -1;
}

ZARVO_API int zarvo_openapi_get_online_conf(openapi_para *para) {
    if (para == nullptr) return -1;
    // A request object that cannot be built fails at the body step.
    static const zarvo_openapi::RequestTexts texts = {
        "zarvo_openapi_pack_body err! [%s][%d]\r\n",
        "Error before: [%s] [%s][%d]\r\n",
        "zarvo_openapi_rsp_check err! [%s][%d]\r\n",
        false,
    };
    openapi_config *conf =
        para->openapi_config != nullptr ? para->openapi_config : zarvo_openapi_get_online_conf_addr();
    zarvo_openapi::Request request;
    cJSON *answer = OPENAPI_REQUEST(request, para, OPENAPI_KIND_GET_ONLINE_CONF, texts,
                                    [para](char **json) { return zarvo_openapi_pack_get_online_conf(para, json); });
    // The settings are copied into conf while request still holds the tree; conf keeps its own
    // title copy and so does not depend on the answer afterwards.
    if (answer == nullptr || zarvo_openapi_rsp_online_conf_get(conf, answer) != 0) return -1;
    ipc_tm now;
    ipc_get_time(&now);
    // Called after the parser has returned and released gs_settings_mutex. The start-up locks the
    // same mutex, which is not recursive, so calling it with the lock held would deadlock.
    zarvo_openapi_plan_startup(conf, &now);
    return 0;
}

}  // extern "C"

// Fails just for a null conf or an answer without "camRW". Below that each part stands alone: one
// that cannot be read logs, keeps its previous value and leaves the return value at 0.
int zarvo_openapi_rsp_online_conf_get(openapi_config *conf, cJSON *answer) {
    if (conf == nullptr) return -1;
    cJSON *cam = nullptr;
    if (!read_object(answer, "camRW", &cam, "GetJsonContent camRW err!")) return -1;
    // Held across all parts, so the settings report, which copies its fields under the same mutex,
    // does not see a change half made.
    ipc_lock_guard lock(&gs_settings_mutex);
    read_title(conf, cam);
    read_alarm_alert_off(conf, cam);
    read_number(cam, "autoAlarmDuring", &conf->auto_alarm_during, "GetJsonContent autoAlarmDuring err!");
    read_storage(conf, cam);
    read_capture(conf, cam);
    return 0;
}

// Applies the plans at once when the clock is set; otherwise it arms the timer, whose callback
// tries again later.
void zarvo_openapi_plan_startup(openapi_config *conf, const ipc_tm *now) {
    if (conf == nullptr || now == nullptr) return;
    ipc_lock_guard lock(&gs_settings_mutex);
    // The timer is initialised once, so its callback keeps receiving the conf of the first call.
    if (!gs_plan_timer_created) {
        ipc_init_timer(&gs_plan_timer, plan_timer_work, conf);
        gs_plan_timer_created = true;
    }
    // A year below OPENAPI_CLOCK_SET_YEAR is taken as a clock not yet set, and plans tied to
    // weekdays and times cannot be started from it.
    if (now->year < OPENAPI_CLOCK_SET_YEAR) {
        // The armed flag keeps a second fetch before the clock is set from adding the same timer
        // twice.
        if (conf->plan_timer_armed != 1) ipc_add_timer(&gs_plan_timer, OPENAPI_PLAN_TIMER_SECS, 1);
        conf->plan_timer_armed = 1;
        return;
    }
    // Runs on each call with a set clock, so a later fetch puts its new plans into effect too.
    apply_plans(conf);
    if (conf->plan_timer_armed == 1) ipc_del_timer(&gs_plan_timer);
    conf->plan_timer_armed = 0;
}

// Until the clock is set this returns without locking and leaves the timer armed for another try.
void zarvo_openapi_plan_startup_check(openapi_config *conf, const ipc_tm *now) {
    if (conf == nullptr || now == nullptr || now->year < OPENAPI_CLOCK_SET_YEAR) return;
    ipc_lock_guard lock(&gs_settings_mutex);
    apply_plans(conf);
    // Tested under the lock because a fetch may have applied the plans and removed the timer in
    // the meantime; the plans are then applied again, but the timer is not deleted twice.
    if (conf->plan_timer_armed == 1) {
        ipc_del_timer(&gs_plan_timer);
        conf->plan_timer_armed = 0;
    }
}
