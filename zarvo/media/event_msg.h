// The gateway messages of alarm events, alarm-file pieces and cloud-capture
// pictures, built from the record copies the media pump takes from the
// stream buffers, and written at once on the gateway link:
//   event:   DevIpCamCmd type 4, msg = the event text, data = the picture
//   piece:   DevIpCamCmd type 9, msg = the piece numbering, data = the piece
//   capture: MediaPackage type 5, data = the JPEG, ipcam_time = pts / 1000
// Each goes in a ZARVOMessage behind a 4-byte big-endian length. A message
// that fits RTP_PLAYBACK_PD_BUF_LEN (every piece does) is packed into a
// static buffer; a larger one (a whole picture) into a buffer allocated for
// it. Sender thread only.
#ifndef ZARVO_MEDIA_EVENT_MSG_H
#define ZARVO_MEDIA_EVENT_MSG_H

#include <stdint.h>

#include "zarvo/media/events.h"
#include "zarvo_export.h"

// DevIpCamCmd types of the two alarm messages.
#define ZARVO_IPC_ALARM_EVENT_TYPE 4
#define ZARVO_IPC_ALARM_FILE_TYPE 9

// What an event text says about its record.
struct zarvo_event_text_para {
    uint64_t time_ms;
    int32_t alarm_type;
    uint32_t media;      // 1 picture, 2 clip
    uint32_t code_type;  // of the picture
};

extern "C" {

// The event text: {"msgTimeStamp", "msgSession", "msgSequence",
// "msgCategory": "camera", "msgContent": {"requestParams": {"alarmType",
// "channel": 0, "isPicture", "picType", "isRecord"}}}, printed with
// cJSON_Print, numbered with the handle's next session and sequence. picType
// is 1 for a JPEG (code_type 26) and 0 otherwise. 0 and *out (free with
// cJSON_free), or -1.
ZARVO_API int zarvo_pack_send_evnet_info(zarvo_handle *handle, const zarvo_event_text_para *para, char **out);

// The text of a file piece: {"msgTimeStamp", "msgSequence", "msgSession",
// "msgCategory": "camera", "msgContent": {"requestParams": {"totalPackets",
// "currentPacketNo", "fileType"}}}. 0 and *out, or -1.
int zarvo_pack_event_file_info(zarvo_handle *handle, const EventFileRecord *record, char **out);

// Senders of the media pump; copy is the record copy in the ring (4-byte
// aligned). 0 when written; -1 when the message could not be built or the
// write failed (the pump then ends the session); a record copy that does
// not hold what it says is dropped with 0.
ZARVO_API int zarvo_send_event(const uint8_t *copy);
ZARVO_API int zarvo_send_event_file(const uint8_t *copy);
ZARVO_API int zarvo_send_cloud_snap_data(const uint8_t *copy);

}  // extern "C"

#endif
