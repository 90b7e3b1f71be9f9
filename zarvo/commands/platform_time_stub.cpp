// The platform-time request belongs to the device-control commands; until
// they are in, the supervisor's timer asks for nothing.
#include "zarvo/commands/platform_time.h"

extern "C" ZARVO_API int zarvo_get_zarvo_platform_time(void) { return 0; }
