// Weekly cloud-recording and cloud-capture plans.
#ifndef ZARVO_MEDIA_CLOUD_PLAN_H
#define ZARVO_MEDIA_CLOUD_PLAN_H

#include "zarvo_export.h"

extern "C" {

// Apply the built-in test plans ("zarvo set-cloud-storage-conf" and
// "zarvo set-cloud-capture-conf" on the console).
ZARVO_API void zarvo_apply_test_cloud_storage_plan(void);
ZARVO_API void zarvo_apply_test_cloud_capture_plan(void);

}  // extern "C"

#endif
