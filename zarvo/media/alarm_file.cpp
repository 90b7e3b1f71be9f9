#include "zarvo/media/alarm_file.h"

extern "C" {

ZARVO_API int zarvo_alarm_file_sender_start(void) { return 0; }
ZARVO_API int send_mp4_file(uint64_t) { return -1; }
ZARVO_API int get_mp4_file_num(void) { return 0; }
ZARVO_API int remove_mp4_file_num(const char *) { return -1; }
ZARVO_API int64_t get_file_size(const char *) { return -1; }

}  // extern "C"
