// Cloud plans are not followed yet: the console's test-plan commands say so.
#include "runtime/console.h"
#include "zarvo/media/cloud_plan.h"

extern "C" {

ZARVO_API void zarvo_apply_test_cloud_storage_plan(void) { cli_print("\r\ncloud plans are not available\r\n"); }
ZARVO_API void zarvo_apply_test_cloud_capture_plan(void) { cli_print("\r\ncloud plans are not available\r\n"); }

}  // extern "C"
