// Alarm clips are not recorded yet, so there is nothing to upload and no
// thread to start.
#include "zarvo/media/alarm_file.h"

extern "C" ZARVO_API int zarvo_alarm_file_sender_start(void) { return 0; }
