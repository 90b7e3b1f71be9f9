// Alarm-file pieces: one piece of an alarm picture or clip queued in the
// live stream buffer for the media pump to send.
#ifndef ZARVO_MEDIA_EVENT_FILE_H
#define ZARVO_MEDIA_EVENT_FILE_H

#include "zarvo_export.h"
#include "zarvo_media.h"

extern "C" {

// Copies one piece (record and data) into the live buffer; the result of
// zarvo_cache_stream (0 also when a full buffer dropped it).
ZARVO_API int zarvo_send_event_file_to_buf(EventFileRecord *record);

}  // extern "C"

#endif
