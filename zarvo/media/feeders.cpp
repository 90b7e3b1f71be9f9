// Media feeders. The live and cloud state is one record under one mutex,
// taken once per frame by the host's threads; a frame sees the values of the
// last key frame. The event window has a mutex of its own, shared by the
// notices and the timer work that closes the window.
#include "zarvo/media/feeders.h"

#include <pthread.h>

#include "runtime/clock.h"
#include "runtime/lock.h"
#include "runtime/timer.h"
#include "zarvo/live_status.h"
#include "zarvo/media/media_package.h"
#include "zarvo/media/stream_buf.h"
#include "zarvo_log.h"

namespace {

constexpr uint32_t H264_NAL_IDR = 5;
constexpr uint32_t H264_NAL_SPS = 7;
constexpr uint32_t H265_NAL_IDR_W_RADL = 19;
constexpr uint32_t H265_NAL_VPS = 32;
constexpr uint64_t USEC_PER_MINUTE = 60000000ULL;
constexpr int LIVE_STATUS_ON = 1;
constexpr int GATE_OPEN = 1;
// A timer fires at the earliest one tick before its period; work that runs
// sooner after the last notice belongs to an arming that notice replaced.
constexpr uint64_t EVENT_WINDOW_MIN_MS = (ZARVO_CLOUD_EVENT_WINDOW_SECS - 1) * 1000ULL - 500;

// Live and cloud state, one record under one mutex: each frame, status
// change and event notice reads and changes it as a whole. Frames are copied
// into the stream buffers after the lock is released; section marks (no
// copy) are queued under it so that a failed mark leaves the state as it was.
pthread_mutex_t gs_state_lock = PTHREAD_MUTEX_INITIALIZER;
const zarvo_feeder_state STATE_AT_LOAD = {0, 0, 0, 0, ZARVO_CLOUD_DEFAULT_VIDEO_TIME, 0, 0, 0, 0, 0};
zarvo_feeder_state gs_state = STATE_AT_LOAD;  // under gs_state_lock

// Event window. Lock order: gs_event_timer_lock, then gs_state_lock.
pthread_mutex_t gs_event_timer_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t gs_event_timer_once = PTHREAD_ONCE_INIT;
ipc_timer gs_event_timer;
bool gs_event_timer_armed;     // under gs_event_timer_lock
uint64_t gs_last_notice_ms;    // under gs_event_timer_lock

bool is_key_frame(const VideoFrame *frame) {
    const uint32_t t = frame->frame_type;
    return t == H264_NAL_IDR || t == H264_NAL_SPS || t == H265_NAL_IDR_W_RADL || t == H265_NAL_VPS;
}

int cache(uint32_t using_, int chn, uint32_t kind, const void *record) {
    const StreamPktDesc desc{kind, record};
    return zarvo_cache_stream(using_, chn, &desc);
}

int queue_section_mark(int chn) {
    const int ret = cache(ZARVO_STREAM_BUF_CLOUD, chn, SUB_USING_SECTION, nullptr);
    if (ret != 0) DLOG(DLOG_ERROR, "zarvo_cache_stream err! [%s][%d]\r\n");
    return ret;
}

// A length of 0 or less would put a mark before every frame and use up the
// node pool; it stands for the default length.
uint64_t section_len_us(int minutes) {
    return static_cast<uint64_t>(minutes > 0 ? minutes : ZARVO_CLOUD_DEFAULT_VIDEO_TIME) * USEC_PER_MINUTE;
}

int audio_feeder(uint32_t using_, const AudioFrame *frame) {
    int gate;
    {
        ipc_lock_guard lock(&gs_state_lock);
        gate = gs_state.live_audio_gate;
    }
    if (gate != GATE_OPEN) return 0;
    return cache(using_, 0, SUB_USING_AUDIO, frame);
}

// With gs_event_timer_lock held: closes the window unless a notice re-armed
// it after the arming whose work is running (expired_only).
void close_event_window(bool expired_only) {
    if (expired_only && gs_event_timer_armed && ipc_get_jiffies() - gs_last_notice_ms < EVENT_WINDOW_MIN_MS) return;
    {
        ipc_lock_guard lock(&gs_state_lock);
        gs_state.event_state = 0;
    }
    gs_event_timer_armed = false;
}

void event_window_expired(void *) {
    ipc_lock_guard lock(&gs_event_timer_lock);
    close_event_window(true);
}

void init_event_timer() { ipc_init_timer(&gs_event_timer, event_window_expired, nullptr); }

}  // namespace

extern "C" {

ZARVO_API int zarvo_send_live_data(int chn, const VideoFrame *frame) {
    if (frame == nullptr) {
        DLOG(DLOG_ERROR, "Param input error [%s][%d]\r\n");
        return -1;
    }
    const bool key = is_key_frame(frame);
    const int live_on = key && zarvo_get_live_status() == LIVE_STATUS_ON ? 1 : 0;
    bool queue;
    {
        ipc_lock_guard lock(&gs_state_lock);
        if (key) {
            gs_state.live_on = live_on;
            gs_state.live_chn = chn;
        }
        queue = gs_state.live_on == 1 && gs_state.live_chn == chn;
        gs_state.live_audio_gate = queue ? GATE_OPEN : 0;
    }
    return queue ? cache(ZARVO_STREAM_BUF_LIVE, chn, SUB_USING_VIDEO, frame) : 0;
}

ZARVO_API int zarvo_send_live_audio_data(const AudioFrame *frame) {
    return audio_feeder(ZARVO_STREAM_BUF_LIVE, frame);
}

ZARVO_API int zarvo_send_cloud_audio_data(const AudioFrame *frame) {
    return audio_feeder(ZARVO_STREAM_BUF_CLOUD, frame);
}

ZARVO_API int zarvo_send_cloud_data(int chn, const VideoFrame *frame) {
    if (frame == nullptr) {
        DLOG(DLOG_ERROR, "Param input error [%s][%d]\r\n");
        return -1;
    }
    const uint64_t pts = frame->pts;
    if (pts < ZARVO_CLOUD_MIN_PTS) return 0;

    {
        ipc_lock_guard lock(&gs_state_lock);
        zarvo_feeder_state &st = gs_state;
        if (is_key_frame(frame)) {
            const bool decided = st.mode == 0 || st.mode == 1;
            const int desired = (st.mode == 0 ? st.cloud_switch : st.event_state) == 1 ? 1 : 0;
            if (decided) {
                if (st.rec_state == 0 && desired == 1) {
                    st.section_start = pts;
                } else if (st.rec_state == 1 && desired == 0) {
                    const int ret = queue_section_mark(chn);
                    if (ret != 0) return ret;
                }
                st.rec_state = desired;
            }
            st.cloud_chn = chn;
        }

        if (st.rec_state != 1 || st.cloud_chn != chn) return 0;
        if (pts - st.section_start > section_len_us(st.video_time)) {
            const int ret = queue_section_mark(chn);
            if (ret != 0) return ret;
            st.section_start = pts;
        }
    }
    return cache(ZARVO_STREAM_BUF_CLOUD, chn, SUB_USING_VIDEO, frame);
}

// Queued like the feeders' own marks: only the sender thread writes on the
// link, and the mark keeps its place among the cloud frames.
ZARVO_API int zarvo_send_cloud_data_section_mark(void) { return queue_section_mark(0); }

ZARVO_API int zarvo_set_cloud_status(int cloud_switch, int video_time, int mode) {
    ipc_lock_guard lock(&gs_state_lock);
    gs_state.cloud_switch = cloud_switch;
    gs_state.video_time = video_time;
    gs_state.mode = mode;
    return 0;
}

ZARVO_API int zarvo_cloud_detect_event_notice(int event) {
    if (event != 1) return event;
    pthread_once(&gs_event_timer_once, init_event_timer);
    ipc_lock_guard lock(&gs_event_timer_lock);
    {
        ipc_lock_guard state_lock(&gs_state_lock);
        gs_state.event_state = gs_state.cloud_switch == 1 ? 1 : 0;
    }
    if (gs_event_timer_armed) ipc_del_timer(&gs_event_timer);
    ipc_add_timer(&gs_event_timer, ZARVO_CLOUD_EVENT_WINDOW_SECS, 0);
    gs_event_timer_armed = true;
    gs_last_notice_ms = ipc_get_jiffies();
    return 0;
}

ZARVO_API int zarvo_cloud_stop_storage_fun(void *) {
    ipc_lock_guard lock(&gs_event_timer_lock);
    close_event_window(false);
    return 0;
}

}  // extern "C"

void zarvo_get_feeder_state(zarvo_feeder_state *out) {
    ipc_lock_guard lock(&gs_state_lock);
    *out = gs_state;
}

void zarvo_reset_feeder_state(void) {
    pthread_once(&gs_event_timer_once, init_event_timer);
    ipc_lock_guard lock(&gs_event_timer_lock);
    if (gs_event_timer_armed) ipc_del_timer(&gs_event_timer);
    gs_event_timer_armed = false;
    ipc_lock_guard state_lock(&gs_state_lock);
    gs_state = STATE_AT_LOAD;
}
