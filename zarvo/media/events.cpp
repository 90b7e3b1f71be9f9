// Alarm events and cloud-capture pictures, from the host's call to the
// stream buffers.
#include "zarvo/media/events.h"

#include <cstddef>
#include <cstring>

#include "runtime/lock.h"
#include "zarvo/host_ops.h"
#include "zarvo/media/event_file.h"
#include "zarvo/media/feeders.h"
#include "zarvo/openapi/openapi_notify.h"
#include "zarvo_lifecycle.h"
#include "zarvo_log.h"
#include "zarvo_mp4.h"

#if defined(__arm__)
// Checked on 32-bit ARM only: the host fills these structures, so a field that moves must stop the
// build instead of being read at the wrong offset.
static_assert(offsetof(AlarmEventInfo, time) == 0, "AlarmEventInfo.time");
static_assert(offsetof(AlarmEventInfo, type) == 8, "AlarmEventInfo.type");
static_assert(sizeof(AlarmEventInfo) == 16, "AlarmEventInfo");
static_assert(offsetof(SnapPicture, pts) == 8, "SnapPicture.pts");
static_assert(offsetof(SnapPicture, code_type) == 16, "SnapPicture.code_type");
static_assert(offsetof(SnapPicture, data_len) == 20, "SnapPicture.data_len");
static_assert(offsetof(SnapPicture, data) == 24, "SnapPicture.data");
#endif

namespace {

struct AlarmTypeRow {
    uint32_t host_type;
    int32_t alarm_type;
};

// Compared for equality, not as bit flags: a host type of 3 has no row and is refused, although 1
// and 2 both have one.
constexpr AlarmTypeRow kAlarmTypes[] = {{0, 0}, {1, 1001}, {2, 1003}, {4, 1031}, {8, 1032}};

constexpr uint32_t kPictureHeaderLen = offsetof(SnapPicture, data);

const zarvo_event_backend kLibraryBackend = {
    zarvo_get_access_state, zarvo_openapi_push_alarm_event, mp4_init,         write_fram_to_mp4_file,
    mp4_close,              send_mp4_file,                  get_mp4_file_num, mp4_abort,
};

zarvo_event_backend gs_backend = kLibraryBackend;

// The alarm clip: open between an accepted start and the end stage.
pthread_mutex_t gs_clip_mutex = PTHREAD_MUTEX_INITIALIZER;
// Set only after clip_init succeeded. Both clip variables are read and written under
// gs_clip_mutex.
bool gs_clip_open;
uint64_t gs_clip_start_ms;

template <typename Fn>
void pick(Fn &slot, Fn given, Fn fallback) {
    slot = given != nullptr ? given : fallback;
}

// Frame kind for the clip writer, or 0 for a frame the clip does not take.
int clip_kind_of(uint32_t frame_type) {
    switch (frame_type) {
        case 5: return ZARVO_MP4_KEY_FRAME;
        case 1: return ZARVO_MP4_OTHER_FRAME;
        default: return 0;
    }
}

// Runs with gs_clip_mutex held and a clip open. A frame of another type or without data is left
// out, and the clip stays open for the next one.
void clip_write(const VideoFrame *frame) {
    const int kind = clip_kind_of(frame->frame_type);
    if (kind == 0) {
        DLOG(DLOG_DEBUG, "frame_type %u not written to the clip [%s][%d]\r\n", frame->frame_type);
        return;
    }
    if (frame->data == nullptr || frame->data_len == 0) return;
    gs_backend.clip_write(frame->data, frame->data_len, kind);
}

}  // namespace

bool zarvo_event_alarm_type(uint32_t host_type, int32_t *alarm_type) {
    for (const AlarmTypeRow &row : kAlarmTypes) {
        if (row.host_type == host_type) {
            *alarm_type = row.alarm_type;
            return true;
        }
    }
    return false;
}

// Rounds up without adding to len first, which could overflow near UINT32_MAX. A length of exactly
// one piece gives 1, one byte more gives 2, and 0 gives 0.
uint32_t zarvo_event_piece_count(uint32_t len) {
    return len / ZARVO_EVENT_PIECE_LEN + (len % ZARVO_EVENT_PIECE_LEN != 0 ? 1 : 0);
}

// Returns the number of pieces handed over, not the number kept, since a full buffer may drop
// some. One record serves all pieces because each call copies it before returning.
uint32_t zarvo_event_queue_picture_pieces(const SnapPicture *picture, uint64_t time_ms) {
    const uint32_t n = zarvo_event_piece_count(picture->data_len);
    EventFileRecord record;
    std::memset(&record, 0, sizeof(record));
    record.fileType = ZARVO_EVENT_FILE_JPEG;
    record.time = time_ms;
    record.totalPackets = n;
    for (uint32_t i = 1; i <= n; ++i) {
        // Packet numbers start at 1 but offsets at 0. For a picture one byte longer than two
        // pieces, piece 3 starts at two piece lengths and holds 1 byte; for an exact multiple the
        // last piece is full.
        const uint32_t offset = (i - 1) * ZARVO_EVENT_PIECE_LEN;
        record.currentPacketNo = i;
        record.data_len = i < n ? ZARVO_EVENT_PIECE_LEN : picture->data_len - offset;
        // The stream buffer only reads the piece; the record type is shared
        // with the clip sender, which hands over its own buffer.
        record.data = const_cast<uint8_t *>(picture->data) + offset;
        zarvo_send_event_file_to_buf(&record);
    }
    return n;
}

// A null b restores the library functions, and a null member in b falls back to its library
// function, so no slot of gs_backend becomes null.
void zarvo_event_set_backend(const zarvo_event_backend *b) {
    zarvo_event_backend next = kLibraryBackend;
    if (b != nullptr) {
        pick(next.access_state, b->access_state, kLibraryBackend.access_state);
        pick(next.push_alarm, b->push_alarm, kLibraryBackend.push_alarm);
        pick(next.clip_init, b->clip_init, kLibraryBackend.clip_init);
        pick(next.clip_write, b->clip_write, kLibraryBackend.clip_write);
        pick(next.clip_close, b->clip_close, kLibraryBackend.clip_close);
        pick(next.clip_send, b->clip_send, kLibraryBackend.clip_send);
        pick(next.clip_num, b->clip_num, kLibraryBackend.clip_num);
        pick(next.clip_abort, b->clip_abort, kLibraryBackend.clip_abort);
    }
    // The swap and the cleared flag share one lock, so later frames of a clip begun on the old
    // backend do not reach one that saw no start.
    ipc_lock_guard guard(&gs_clip_mutex);
    gs_backend = next;
    gs_clip_open = false;
}

int zarvo_event_clip_is_open(void) {
    ipc_lock_guard guard(&gs_clip_mutex);
    return gs_clip_open ? 1 : 0;
}

extern "C" {

ZARVO_API int zarvo_send_event_to_buf(const SnapPicture *picture, const AlarmEventInfo *info, uint32_t media) {
    if (picture == nullptr || info == nullptr) return -1;
    int32_t alarm_type = 0;
    if (!zarvo_event_alarm_type(info->type, &alarm_type)) {
        DLOG(DLOG_ERROR, "event type not support [%s][%d]\r\n");
        return -1;
    }
    // Keeps the sum for record.data_len below from wrapping; with a 24-byte header the largest
    // accepted picture is 4294967271 bytes.
    if (picture->data_len > UINT32_MAX - kPictureHeaderLen) {
        DLOG(DLOG_ERROR, "event picture too large, data_len %u [%s][%d]\r\n", picture->data_len);
        return -1;
    }
    const uint64_t time_ms = info->time / 1000;
    gs_backend.push_alarm(alarm_type, time_ms);

    EventRecord record;
    std::memset(&record, 0, sizeof(record));
    record.media = media;
    record.time = time_ms;
    record.alarm_type = alarm_type;
    // Covers header and picture together, which is what zarvo_send_event checks before it sends:
    // 1000 JPEG bytes behind a 24-byte header give 1024.
    record.data_len = picture->data_len + kPictureHeaderLen;
    record.data = const_cast<SnapPicture *>(picture);
    const StreamPktDesc desc{SUB_USING_EVENT, &record};
    zarvo_cache_stream(ZARVO_STREAM_BUF_LIVE, 0, &desc);
    return 0;
}

ZARVO_API int zarvo_send_event_image_data(const SnapPicture *picture, const AlarmEventInfo *info) {
    if (picture == nullptr || info == nullptr) {
        DLOG(DLOG_ERROR, "null picture or event info [%s][%d]\r\n");
        return -1;
    }
    // A refused event is only logged; the pieces are queued and 0 is returned all the same. An
    // accepted event is handed over ahead of its pieces.
    if (zarvo_send_event_to_buf(picture, info, ZARVO_EVENT_MEDIA_PICTURE) != 0) {
        DLOG(DLOG_ERROR, "zarvo_send_event_to_buf err [%s][%d]\r\n");
    }
    zarvo_event_queue_picture_pieces(picture, info->time / 1000);
    return 0;
}

ZARVO_API int zarvo_send_event_video_data(int stage, const VideoFrame *frame, const SnapPicture *picture,
                                          const AlarmEventInfo *info) {
    if (gs_backend.access_state() == 0) return -1;
    if (stage < ZARVO_EVENT_CLIP_START || stage > ZARVO_EVENT_CLIP_END) return 0;
    if (frame == nullptr) {
        DLOG(DLOG_ERROR, "null frame, stage %d [%s][%d]\r\n", stage);
        return -1;
    }
    // The event goes out before the clip is tried, so it is reported even when the clip is refused
    // below.
    if (stage == ZARVO_EVENT_CLIP_START) {
        if (picture == nullptr || info == nullptr) {
            DLOG(DLOG_ERROR, "null picture or event info [%s][%d]\r\n");
            return -1;
        }
        zarvo_send_event_to_buf(picture, info, ZARVO_EVENT_MEDIA_VIDEO);
    }

    ipc_lock_guard guard(&gs_clip_mutex);
    switch (stage) {
        case ZARVO_EVENT_CLIP_START:
            // An unfinished clip is never sent: its file, handle and write
            // buffer go before anything else happens.
            if (gs_clip_open) {
                DLOG(DLOG_WARNING, "unfinished alarm clip dropped for a new one [%s][%d]\r\n");
                gs_backend.clip_abort();
                gs_clip_open = false;
            }
            gs_clip_start_ms = info->time / 1000;
            // A count of 1 still lets a new clip start; 2 or more refuses it. gs_clip_open is then
            // false, so the later frames and the end stage are ignored with 0.
            if (gs_backend.clip_num() > 1) {
                DLOG(DLOG_ERROR, "alarm mp4 file is sending [%s][%d]\r\n");
                return -1;
            }
            if (gs_backend.clip_init(gs_clip_start_ms) != 0) {
                DLOG(DLOG_ERROR, "mp4_init err [%s][%d]\r\n");
                return -1;
            }
            gs_clip_open = true;
            clip_write(frame);
            break;
        case ZARVO_EVENT_CLIP_FRAME:
            if (gs_clip_open) clip_write(frame);
            break;
        default:
            if (!gs_clip_open) break;
            clip_write(frame);
            // A clip that could not be finished has been deleted by the
            // writer; queued, it would take a slot for a file that is gone.
            if (gs_backend.clip_close() == 0) gs_backend.clip_send(gs_clip_start_ms);
            // Cleared whether or not the close worked, so the next start does not abort a clip
            // that is already finished.
            gs_clip_open = false;
            break;
    }
    return 0;
}

ZARVO_API int zarvo_cloud_capture_send_jpeg(zarvo_handle *handle) {
    // The handle's own functions take precedence over the global set. Working on one copy means
    // the picture is freed by the same set that made it.
    const zarvo_mpp_ops mpp_copy =
        zarvo_host_ops_copy(handle != nullptr && handle->mpp_ops != nullptr ? handle->mpp_ops : zarvo_get_mpp_ops());
    const zarvo_mpp_ops *mpp = &mpp_copy;
    if (mpp->snap_picture == nullptr) {
        DLOG(DLOG_ERROR, "no snap_picture function [%s][%d]\r\n");
        return -1;
    }
    // Tested before the snapshot, since a picture taken without it could not be given back.
    if (mpp->free_snap_picture == nullptr) {
        DLOG(DLOG_ERROR, "no free_snap_picture function [%s][%d]\r\n");
        return -1;
    }
    SnapPicture *picture = nullptr;
    mpp->snap_picture(&picture);
    // The snap call's result is not used: a null picture or a pts below the limit means failure.
    if (picture == nullptr || picture->pts < ZARVO_CLOUD_MIN_PTS) {
        DLOG(DLOG_ERROR, "IENC time is incorrect [%s][%d]\r\n");
        mpp->free_snap_picture(&picture);
        return -1;
    }
    const StreamPktDesc desc{SUB_USING_IMAGE, picture};
    zarvo_cache_stream(ZARVO_STREAM_BUF_CLOUD, 0, &desc);
    mpp->free_snap_picture(&picture);
    return 0;
}

}  // extern "C"
