// set-cloud-storage and set-cloud-capture.
#include "zarvo/commands/cloud_plan_cmd.h"

#include "zarvo/commands/answer.h"
#include "zarvo/json.h"
#include "zarvo/commands/records_convert.h"
#include "zarvo/media/cloud_plan.h"
#include "zarvo/openapi/schedule.h"
#include "zarvo_log.h"

namespace {

// Applies the platform's cloud storage and cloud capture commands. Both handlers load the current
// plan into a local copy, overwrite its fields from the JSON parameters, store the copy and
// initialise the plan, whose result goes out as the answer. A missing or unknown value returns -1
// before the store, so the plan in use stays untouched and no answer is sent from here. The
// readers log their failures and write a field only on success.
template <typename T>
bool read_number(const cJSON *params, const char *key, T *field) {
    json_content c;
    if (zarvo_get_json_content(params, key, cJSON_Number, &c) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_json_content err [%s][%d]\r\n");
        return false;
    }
    *field = static_cast<T>(c.value_int);
    return true;
}

// "resolution" as the host's stream number; false (logged) when unknown.
bool read_resolution(const cJSON *params, uint32_t *stream) {
    int32_t resolution = 0;
    if (!read_number(params, "resolution", &resolution)) return false;
    // Kept signed until the test, because a negative result marks an unknown resolution and would
    // turn into a large stream number once cast.
    const int converted = zarvo_resolution_to_protocol(resolution);
    if (converted < 0) {
        DLOG(DLOG_ERROR, "zarvo_resolution_to_protocol err [%s][%d]\r\n");
        return false;
    }
    *stream = static_cast<uint32_t>(converted);
    return true;
}

}  // namespace

extern "C" {

ZARVO_API int zarvo_set_cloud_storage(cJSON *params, zarvo_handle *h) {
    if (h == nullptr || h->cloud_storage == nullptr) {
        DLOG(DLOG_ERROR, "malloc for cloud_storage_para err [%s][%d]\r\n");
        return -1;
    }
    cloud_storage_para plan;
    zarvo_cloud_plan_load_storage(h->cloud_storage, &plan);
    int32_t num = 0;
    if (!read_number(params, "valueListNum", &num)) return -1;
    // num serves only this warning; a larger value does not stop the command, and the stored count
    // comes from the schedule conversion below.
    if (num > ZARVO_PLAN_WEEK_CNT) DLOG(DLOG_WARNING, "value_list_num > %d [%s][%d]\r\n", ZARVO_PLAN_WEEK_CNT);
    if (!read_number(params, "cloudStorageSwitch", &plan.switch_) || !read_resolution(params, &plan.stream) ||
        !read_number(params, "bitRate", &plan.bit_rate) || !read_number(params, "videoTime", &plan.video_time))
        return -1;
    // Starts at CLOUD_PLAN_ENTRY_CNT and is passed by address; what the conversion leaves in it
    // becomes the plan's count.
    int count = CLOUD_PLAN_ENTRY_CNT;
    if (zarvo_get_schedule_cloud_storage(plan.entries, plan.record_mode, &count, params) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_schedule err [%s][%d]\r\n");
        return -1;
    }
    plan.count = static_cast<uint32_t>(count);
    zarvo_cloud_plan_store_storage(h->cloud_storage, &plan);
    // Has to follow the store, since it works on the host's plan and not on the local copy. Its
    // result reaches the platform only; the 0 returned here says that the plan was stored.
    zarvo_response_platform(zarvo_init_cloud_storage_plan(h->cloud_storage), h);
    return 0;
}

ZARVO_API int zarvo_set_cloud_capture(cJSON *params, zarvo_handle *h) {
    if (h == nullptr || h->cloud_capture == nullptr) {
        DLOG(DLOG_ERROR, "malloc for cloud_capture_para err [%s][%d]\r\n");
        return -1;
    }
    cloud_capture_para plan;
    zarvo_cloud_plan_load_capture(h->cloud_capture, &plan);
    int32_t num = 0;
    if (!read_number(params, "valueListNum", &num)) return -1;
    if (num > ZARVO_PLAN_WEEK_CNT)
        DLOG(DLOG_WARNING, "Cloud capture vlue_list_num is bigger than %d [%s][%d]\r\n", ZARVO_PLAN_WEEK_CNT);
    // Evaluation stops at the first value that fails. Fields read before it have changed in the
    // local copy only, which is then dropped.
    if (!read_number(params, "captureSwitch", &plan.switch_) || !read_resolution(params, &plan.resolution) ||
        !read_number(params, "interval", &plan.interval))
        return -1;
    int count = CLOUD_PLAN_ENTRY_CNT;
    if (zarvo_get_schedule_cloud_capture(plan.entries, &count, params) != 0) {
        DLOG(DLOG_ERROR, "zarvo_get_schedule err [%s][%d]\r\n");
        return -1;
    }
    plan.count = static_cast<uint32_t>(count);
    zarvo_cloud_plan_store_capture(h->cloud_capture, &plan);
    zarvo_response_platform(zarvo_init_cloud_capture_plan(h->cloud_capture), h);
    return 0;
}

}  // extern "C"
