// The alarm-file sender: a two-entry queue of finished alarm clips and the
// thread that uploads each one in pieces and then deletes it. The queue
// functions (send_mp4_file, get_mp4_file_num, remove_mp4_file_num,
// get_file_size) are declared in zarvo_mp4.h.
#ifndef ZARVO_MEDIA_ALARM_FILE_H
#define ZARVO_MEDIA_ALARM_FILE_H

#include "zarvo_export.h"
#include "zarvo_mp4.h"

extern "C" {

// Starts the alarm-file sender thread once; 0, or the thread-creation error.
ZARVO_API int zarvo_alarm_file_sender_start(void);

}  // extern "C"

#endif
