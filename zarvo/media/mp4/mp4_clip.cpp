#include "zarvo/media/mp4/mp4_writer.h"

extern "C" {

ZARVO_API int set_alarm_mp4_file_path(const char *, uint32_t) { return -1; }
ZARVO_API int mp4_init(uint64_t) { return -1; }
ZARVO_API int write_fram_to_mp4_file(const uint8_t *, uint32_t, int) { return -1; }
ZARVO_API int mp4_close(void) { return -1; }
ZARVO_API int mp4_abort(void) { return 0; }

ZARVO_API int GetInstance(void) { return -1; }
ZARVO_API int ReleaseInstance(int) { return -1; }
ZARVO_API int SetVideoFrameRate(int, uint32_t) { return -1; }
ZARVO_API int StartWrite(int, const char *) { return -1; }
ZARVO_API int InsertVideoBuffer(int, const uint8_t *, uint32_t) { return -1; }
ZARVO_API int InsertAudioBuffer(int, const uint8_t *, uint32_t) { return 0; }
ZARVO_API int StartRead(int, const char *) { return 0; }
ZARVO_API int Stop(int) { return -1; }

ZARVO_API int open_h264(const char *) { return -1; }
ZARVO_API uint8_t *read_nal_from_h264(uint32_t *) { return nullptr; }
ZARVO_API void close_h264(void) {}

}  // extern "C"
