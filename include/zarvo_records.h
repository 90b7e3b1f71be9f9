/* Records exchanged with the host's picture, detection, storage and
 * recording slots (mpp, alarm, dev_mgmt and playback tables). Each is a
 * plain record passed by pointer; the caller owns it for the duration of the
 * call. Fields marked "not read" belong to the host; the library neither
 * reads nor writes them. Byte layouts are those of the 32-bit ARM target. */
#ifndef ZARVO_RECORDS_H
#define ZARVO_RECORDS_H

#include <stdint.h>
#include "zarvo_export.h"

ZARVO_EXTERN_C_BEGIN

/* Periods per time domain: seven days of five periods each. */
#define ZARVO_DEFENSE_PERIOD_MAX 35
#define ZARVO_OSD_TITLE_LEN 64

/* A moment of the week: day (weekday as the platform numbers it), hour,
 * minute, second. */
typedef struct time_point {
    int8_t day;
    int8_t hour;
    int8_t minute;
    int8_t second;
} time_point;

typedef struct period {
    time_point start;
    time_point end;
} period;

typedef struct point {
    int32_t x;
    int32_t y;
} point;

typedef struct rectangle {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} rectangle;

/* On-screen display (mpp.get_osd / mpp.set_osd; 100 bytes). */
struct osd_info {
    int32_t titleShowStatus;
    char title[ZARVO_OSD_TITLE_LEN]; /* terminated, at most 63 characters */
    int32_t title_len;               /* length of title plus one */
    int32_t titleLocation;
    int32_t timeShowStatus;
    int32_t transparency;            /* -1: leave unchanged */
    int32_t fontSize;                /* -1: leave unchanged */
    int32_t fontColor[3];            /* red, green, blue; -1: leave unchanged */
};
typedef struct osd_info osd_info;

/* Picture settings (mpp.get_image_display_para / set_image_display_para;
 * 36 bytes). The day bytes of begin and end are not used. On a set call a
 * field holding -1 (every byte 0xFF) means "leave unchanged". */
struct image_display_para {
    int32_t switchType;
    time_point begin;
    time_point end;
    int8_t dayLum;
    int8_t dayHue;
    int8_t daySatu;
    int8_t dayContrast;
    int8_t dayDenoise;
    int8_t dayAdjustSharpType;
    int8_t daySharp;
    int8_t day_reserved;
    int8_t nightLum;
    int8_t nightHue;
    int8_t nightSatu;
    int8_t nightContrast;
    int8_t nightDenoise;
    int8_t nightAdjustSharpType;
    int8_t nightSharp;
    int8_t night_reserved;
    int8_t useFlip;
    int8_t useMirror;
    int8_t useWdr;
    int8_t gammaParaGroup;
    int8_t blcMode;
    int8_t reserved[3];
};
typedef struct image_display_para image_display_para;

/* When a detection is armed (the md, id and cd defense-time slots; 284
 * bytes). On a set call num is the count of valid periods. */
struct defense_time_para {
    int32_t num;
    period periods[ZARVO_DEFENSE_PERIOD_MAX];
};
typedef struct defense_time_para defense_time_para;

/* Alarm settings of one event type (alarm table; type 1 = motion). */
struct detect_event_alarm_para {
    uint32_t interval;
    uint32_t media_type; /* 1 or 2 */
};
typedef struct detect_event_alarm_para detect_event_alarm_para;

/* Motion-detection area (mpp md area slots; 24 bytes). */
struct md_area_para {
    int32_t sensitivity;
    int32_t area_num;
    rectangle area;
};
typedef struct md_area_para md_area_para;

/* Intrusion detection (mpp id area slots; 72 bytes). */
struct id_area_para {
    int32_t sensitivity;
    int32_t interval;
    int32_t detect_area_num; /* 0 or 1 */
    int32_t flags[3];
    rectangle detect_area;
    rectangle min_area;
    rectangle max_area;
};
typedef struct id_area_para id_area_para;

/* Cross-line detection (mpp cd area slots; 88 bytes). */
struct cd_area_para {
    int32_t sensitivity;
    int32_t line_num;       /* 0 or 1 */
    int32_t coordinate_num; /* 0 or 1 */
    int32_t min_area_num;
    int32_t max_area_num;
    int32_t direction;
    point line_begin;
    point line_end;
    point point_a;
    point point_b;
    rectangle min_area;
    rectangle max_area;
};
typedef struct cd_area_para cd_area_para;

/* SD card (dev_mgmt.get_sd_info; 80 bytes). Sizes are passed through in the
 * host's own unit. */
struct sd_info {
    int32_t status;  /* 0 = no card */
    int32_t fs_type; /* 1 = FAT32 */
    char name[48];   /* terminated */
    int64_t total;
    uint8_t reserved[8];
    int64_t remain;
};
typedef struct sd_info sd_info;

/* Time range of a recording query (playback.stor_query_video; 40 bytes);
 * the library zeroes it and sets every field. */
struct video_query_info {
    uint64_t video_start_pts; /* microseconds since 1970 */
    uint64_t video_end_pts;
    uint32_t selector;        /* 3 */
    uint32_t reserved0;
    uint8_t selector1;        /* 3 */
    uint8_t selector2;        /* 1 */
    uint8_t reserved1[14];
};
typedef struct video_query_info video_query_info;

/* One recording in the host's answer block (64 bytes). */
typedef struct video_query_entry {
    uint64_t start; /* microseconds since 1970 */
    uint64_t end;
    uint8_t reserved0[12];
    uint32_t kind;  /* the low 16 bits are reported */
    uint8_t reserved1[8];
    uint8_t continues; /* 1: the next entry continues this one without a gap */
    uint8_t reserved2[23];
} video_query_entry;

/* The host's answer block: this header, then count video_query_entry
 * records (reach them with VIDEO_QUERY_ENTRIES). The library merges the
 * entries in place before it releases the block. */
typedef struct video_query_list {
    uint32_t reserved;
    int32_t count;
} video_query_list;

#define VIDEO_QUERY_ENTRIES(list) \
    ((video_query_entry *)((unsigned char *)(list) + sizeof(video_query_list)))

/* Second argument of playback.stor_query_video. The library zeroes it and
 * sets flag to 1; the host returns its block in list, which the library
 * hands to free_fn once it has answered. */
struct video_query_result {
    video_query_list *list;
    uint32_t flag;
    void (*free_fn)(void *list);
};
typedef struct video_query_result video_query_result;

struct zarvo_handle;

/* Tells the platform the live-view resolution now in use: code 1 is
 * 1280x720, 2 is 1920x1080; other codes are refused with -1. Pass a null
 * handle for the main session. Any thread; 0 when the notice is queued. */
ZARVO_API int zarvo_send_live_resolution_change(int code, struct zarvo_handle *h);

ZARVO_EXTERN_C_END

#endif
