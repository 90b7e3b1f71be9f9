// The alarm-file sender: uploads finished alarm clips in pieces.
#ifndef ZARVO_MEDIA_ALARM_FILE_H
#define ZARVO_MEDIA_ALARM_FILE_H

#include "zarvo_export.h"

extern "C" {

// Starts the alarm-file sender thread once; 0, or the thread-creation error.
ZARVO_API int zarvo_alarm_file_sender_start(void);

}  // extern "C"

#endif
