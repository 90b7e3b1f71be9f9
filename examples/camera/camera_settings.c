/* Picture, on-screen display, detection, SD-card and recording settings of
 * the example camera, kept in memory.
 *
 * Every setting the platform changes is read back by its query, so the demo
 * shows a change going in and coming out again. Values of -1 in a record the
 * library hands over mean "leave as it is" (the library sends them for
 * members the platform left out). The SD card holds a day of recordings:
 * a ten-minute segment every quarter of an hour, stored as five two-minute
 * files that continue into each other, every fourth segment an alarm
 * recording. */
#define _POSIX_C_SOURCE 200809L

#include "camera_settings.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "camera.h"
#include "zarvo_host.h"
#include "zarvo_records.h"

/* The recordings: how far back they go and how they are laid out. */
#define CAMERA_RECORD_HISTORY_S (24 * 3600)
/* A segment fills ten of these fifteen minutes (5 files of 120 s), so five minutes without a
   recording follow each one. The listing loop steps by this value from CAMERA_RECORD_HISTORY_S
   back, so the history must stay a multiple of it for the loop to land on the newest segment. */
#define CAMERA_RECORD_SEGMENT_EVERY_S (15 * 60)
#define CAMERA_RECORD_FILES_PER_SEGMENT 5
#define CAMERA_RECORD_FILE_S 120
#define CAMERA_RECORD_KIND_CONTINUOUS 1
#define CAMERA_RECORD_KIND_ALARM 2
/* The + 1 is there because the listing includes the segments at both ends of the day: 86400 / 900
   + 1 = 97 segments, times 5 files = 485 entries. */
#define CAMERA_RECORDS_MAX \
    ((CAMERA_RECORD_HISTORY_S / CAMERA_RECORD_SEGMENT_EVERY_S + 1) * CAMERA_RECORD_FILES_PER_SEGMENT)
/* The ull suffix forces 64-bit arithmetic; a present-day time in microseconds does not fit in 32
   bits. */
#define CAMERA_US_PER_S 1000000ull
/* The SD card, in MB. */
#define CAMERA_SD_TOTAL_MB 30436
#define CAMERA_SD_FILE_MB 24
#define CAMERA_SD_NAME "mmcblk0p1"
#define CAMERA_SD_FAT32 1
/* Event type of motion detection in the alarm table. */
#define CAMERA_EVENT_MOTION 1

/* Guards the settings records below. The slots copy a record in or out under it and print after
   releasing it, so slow output never holds up another slot. */
static pthread_mutex_t gs_lock = PTHREAD_MUTEX_INITIALIZER;
/* Borrowed from the caller of camera_settings_register and not guarded by gs_lock; it must stay
   valid for as long as slots can be called. */
static const camera_options *gs_opts;

/* title_len counts the terminating NUL: 20 characters + 1 = 21. set_osd keeps the same rule. */
static osd_info gs_osd = {
    .titleShowStatus = 1,
    .title = "zarvo example camera",
    .title_len = 21,
    .titleLocation = 1,
    .timeShowStatus = 1,
    .transparency = 30,
    .fontSize = 16,
    .fontColor = {255, 255, 255},
};

/* Day settings from 06:30 to 19:00, switched by the clock. */
static image_display_para gs_image = {
    .switchType = 1,
    .begin = {0, 6, 30, 0},
    .end = {0, 19, 0, 0},
    .dayLum = 50,
    .dayHue = 50,
    .daySatu = 55,
    .dayContrast = 50,
    .dayDenoise = 2,
    .dayAdjustSharpType = 1,
    .daySharp = 40,
    .nightLum = 45,
    .nightHue = 50,
    .nightSatu = 30,
    .nightContrast = 50,
    .nightDenoise = 5,
    .nightSharp = 20,
    .useWdr = 1,
    .gammaParaGroup = 1,
};

/* One kind of detection: the name used in messages and the times it is armed. It lets the three
   kinds share set_time and get_time. */
typedef struct detection {
    const char *name;
    defense_time_para time;
} detection;

/* These start with no periods; camera_settings_register fills in the default week. */
static detection gs_md = {"motion", {0}};
static detection gs_id = {"intrusion", {0}};
static detection gs_cd = {"cross-line", {0}};
static md_area_para gs_md_area = {50, 1, {0, 0, 1920, 1080}};
/* The middle of the picture, and a line across its lower part. */
static id_area_para gs_id_area = {
    .sensitivity = 60,
    .interval = 10,
    .detect_area_num = 1,
    .flags = {1, 1, 1},
    .detect_area = {480, 270, 960, 540},
    .min_area = {0, 0, 40, 40},
    .max_area = {0, 0, 1920, 1080},
};
/* The line runs level at y = 900 from x = 200 to 1700; point_a and point_b sit 100 above and 100
   below it at x = 960, one on either side. */
static cd_area_para gs_cd_area = {
    .sensitivity = 70,
    .line_num = 1,
    .coordinate_num = 1,
    .min_area_num = 1,
    .max_area_num = 1,
    .direction = 0,
    .line_begin = {200, 900},
    .line_end = {1700, 900},
    .point_a = {960, 800},
    .point_b = {960, 1000},
    .min_area = {0, 0, 40, 40},
    .max_area = {0, 0, 1920, 1080},
};
static detect_event_alarm_para gs_alarm = {30, 1};

/* Dereferences gs_opts, so camera_settings_register must have run. The getters call it after
   unlocking. */
static void note_read(const char *what) {
    if (gs_opts->verbose) camera_print("library reads %s", what);
}

/* Monday to Friday, 08:00 to 18:00: when nobody is expected at home. */
static void default_time_domain(defense_time_para *t) {
    /* Starting from zero makes a repeated call rewrite the five periods rather than append to
       them. */
    t->num = 0;
    for (int day = 1; day <= 5; ++day) {
        period *p = &t->periods[t->num++];
        p->start = (time_point){(int8_t)day, 8, 0, 0};
        p->end = (time_point){(int8_t)day, 18, 0, 0};
    }
}

/* ---- on-screen display ---------------------------------------------------- */

static int get_osd(osd_info *osd) {
    /* Copying the whole record under the lock keeps a reader from seeing half of a concurrent
       set_osd. */
    pthread_mutex_lock(&gs_lock);
    *osd = gs_osd;
    pthread_mutex_unlock(&gs_lock);
    note_read("the OSD");
    return 0;
}

static int set_osd(osd_info *osd) {
    pthread_mutex_lock(&gs_lock);
    memcpy(gs_osd.title, osd->title, sizeof(gs_osd.title));
    /* The incoming title may fill the array without a terminator; this makes the strlen below stop
       inside it, at the cost of the last byte of a title that long. */
    gs_osd.title[sizeof(gs_osd.title) - 1] = '\0';
    /* Derived from the stored title, not taken from the caller's title_len: "Door" gives 5. */
    gs_osd.title_len = (int32_t)strlen(gs_osd.title) + 1;
    gs_osd.titleLocation = osd->titleLocation;
    gs_osd.titleShowStatus = osd->titleShowStatus;
    gs_osd.timeShowStatus = osd->timeShowStatus;
    if (osd->transparency != -1) gs_osd.transparency = osd->transparency;
    if (osd->fontSize != -1) gs_osd.fontSize = osd->fontSize;
    /* Each colour component is merged by itself: {-1, 0, -1} applied to {255, 255, 255} gives
       {255, 0, 255}. */
    for (int i = 0; i < 3; ++i) {
        if (osd->fontColor[i] != -1) gs_osd.fontColor[i] = osd->fontColor[i];
    }
    /* A snapshot for the message, since gs_osd may change again once the lock is released. */
    osd_info now = gs_osd;
    pthread_mutex_unlock(&gs_lock);
    camera_print("OSD set: title \"%s\" %s at position %d, clock %s, font %d in %d,%d,%d, transparency %d",
                 now.title, now.titleShowStatus ? "shown" : "hidden", (int)now.titleLocation,
                 now.timeShowStatus ? "shown" : "hidden", (int)now.fontSize, (int)now.fontColor[0],
                 (int)now.fontColor[1], (int)now.fontColor[2], (int)now.transparency);
    return 0;
}

/* ---- picture ------------------------------------------------------------------ */

static int get_image_display_para(image_display_para *p) {
    pthread_mutex_lock(&gs_lock);
    *p = gs_image;
    pthread_mutex_unlock(&gs_lock);
    note_read("the picture settings");
    return 0;
}

static int set_image_display_para(image_display_para *p) {
    pthread_mutex_lock(&gs_lock);
    /* Compared as a whole member, apart from the byte-wise merge that follows. */
    if (p->switchType != -1) gs_image.switchType = p->switchType;
    /* Every byte after switchType is a setting of its own; -1 keeps it. */
    const int8_t *src = (const int8_t *)p + sizeof(p->switchType);
    /* Both pointers rely on the record's layout: switchType comes first and what follows is single
       signed bytes. A wider member added after it would be merged in pieces, and a part equal to
       0xff would be lost. */
    int8_t *dst = (int8_t *)&gs_image + sizeof(gs_image.switchType);
    /* The parts of a time are merged separately too: a begin with hour 7 and the rest -1 turns
       06:30 into 07:30. */
    for (size_t i = 0; i < sizeof(gs_image) - sizeof(gs_image.switchType); ++i) {
        if (src[i] != -1) dst[i] = src[i];
    }
    image_display_para now = gs_image;
    pthread_mutex_unlock(&gs_lock);
    camera_print("picture set: flip %d, mirror %d, day %02d:%02d:%02d to %02d:%02d:%02d, brightness %d/%d",
                 now.useFlip, now.useMirror, now.begin.hour, now.begin.minute, now.begin.second, now.end.hour,
                 now.end.minute, now.end.second, now.dayLum, now.nightLum);
    return 0;
}

/* ---- detection areas and times ----------------------------------------------- */

static int set_time(detection *d, defense_time_para *t) {
    /* Checked before anything is stored, so a refused record leaves the old times in force. Zero
       periods is valid and means the detection is never armed. */
    if (t->num < 0 || t->num > ZARVO_DEFENSE_PERIOD_MAX) return -1;
    pthread_mutex_lock(&gs_lock);
    d->time = *t;
    pthread_mutex_unlock(&gs_lock);
    if (t->num == 0) {
        camera_print("%s detection armed: never", d->name);
    } else {
        /* Reads the caller's record, not d->time, so it needs no lock. */
        const period *first = &t->periods[0];
        camera_print("%s detection armed in %d period(s), the first on day %d from %02d:%02d to %02d:%02d", d->name,
                     (int)t->num, first->start.day, first->start.hour, first->start.minute, first->end.hour,
                     first->end.minute);
    }
    return 0;
}

static int get_time(detection *d, defense_time_para *t) {
    pthread_mutex_lock(&gs_lock);
    *t = d->time;
    pthread_mutex_unlock(&gs_lock);
    note_read("a detection time domain");
    return 0;
}

/* The slots carry no argument saying which detection is meant, so each kind gets a thin wrapper
   that binds its own record. */
static int set_md_defense_time_para(defense_time_para *t) { return set_time(&gs_md, t); }
static int get_md_defense_time_para(defense_time_para *t) { return get_time(&gs_md, t); }
static int set_id_defense_time_para(defense_time_para *t) { return set_time(&gs_id, t); }
static int get_id_defense_time_para(defense_time_para *t) { return get_time(&gs_id, t); }
static int set_cd_defense_time_para(defense_time_para *t) { return set_time(&gs_cd, t); }
static int get_cd_defense_time_para(defense_time_para *t) { return get_time(&gs_cd, t); }

static int set_md_area_para(md_area_para *p) {
    pthread_mutex_lock(&gs_lock);
    /* Replaces the record as a whole, with no merging of members as in set_osd. */
    gs_md_area = *p;
    pthread_mutex_unlock(&gs_lock);
    camera_print("motion detection: sensitivity %d over %dx%d", (int)p->sensitivity, (int)p->area.width,
                 (int)p->area.height);
    return 0;
}

static int get_md_area_para(md_area_para *p) {
    pthread_mutex_lock(&gs_lock);
    *p = gs_md_area;
    pthread_mutex_unlock(&gs_lock);
    note_read("the motion area");
    return 0;
}

static int set_id_area_para(id_area_para *p) {
    pthread_mutex_lock(&gs_lock);
    gs_id_area = *p;
    pthread_mutex_unlock(&gs_lock);
    /* The record is stored either way; with a count of zero the rectangle is just left out of the
       message. */
    if (p->detect_area_num == 0) {
        camera_print("intrusion detection: sensitivity %d, no area", (int)p->sensitivity);
    } else {
        camera_print("intrusion detection: sensitivity %d, area %dx%d at %d,%d", (int)p->sensitivity,
                     (int)p->detect_area.width, (int)p->detect_area.height, (int)p->detect_area.x,
                     (int)p->detect_area.y);
    }
    return 0;
}

static int get_id_area_para(id_area_para *p) {
    pthread_mutex_lock(&gs_lock);
    *p = gs_id_area;
    pthread_mutex_unlock(&gs_lock);
    note_read("the intrusion area");
    return 0;
}

static int set_cd_area_para(cd_area_para *p) {
    pthread_mutex_lock(&gs_lock);
    gs_cd_area = *p;
    pthread_mutex_unlock(&gs_lock);
    if (p->line_num == 0) {
        camera_print("cross-line detection: sensitivity %d, no line", (int)p->sensitivity);
    } else {
        camera_print("cross-line detection: sensitivity %d, line %d,%d to %d,%d, direction %d", (int)p->sensitivity,
                     (int)p->line_begin.x, (int)p->line_begin.y, (int)p->line_end.x, (int)p->line_end.y,
                     (int)p->direction);
    }
    return 0;
}

static int get_cd_area_para(cd_area_para *p) {
    pthread_mutex_lock(&gs_lock);
    *p = gs_cd_area;
    pthread_mutex_unlock(&gs_lock);
    note_read("the cross-line settings");
    return 0;
}

/* ---- alarm ------------------------------------------------------------------- */

static int set_detect_event_alarm_para(int event_type, detect_event_alarm_para *para) {
    /* Alarm settings exist for motion alone. Another event type fails here with gs_alarm
       untouched. */
    if (event_type != CAMERA_EVENT_MOTION) return -1;
    pthread_mutex_lock(&gs_lock);
    gs_alarm = *para;
    pthread_mutex_unlock(&gs_lock);
    camera_print("motion alarms: at most one every %u s, with %s", (unsigned)para->interval,
                 para->media_type == 2 ? "a clip" : "a picture");
    return 0;
}

static int get_detect_event_alarm_para(int event_type, detect_event_alarm_para *para) {
    /* Fails without writing to *para, so the caller must not read it after -1. */
    if (event_type != CAMERA_EVENT_MOTION) return -1;
    pthread_mutex_lock(&gs_lock);
    *para = gs_alarm;
    pthread_mutex_unlock(&gs_lock);
    note_read("the alarm settings");
    return 0;
}

/* ---- SD card and recordings ----------------------------------------------------- */

static int get_sd_info(sd_info *info) {
    /* Members not set below read as zero. */
    memset(info, 0, sizeof(*info));
    info->status = 1;
    info->fs_type = CAMERA_SD_FAT32;
    snprintf(info->name, sizeof(info->name), "%s", CAMERA_SD_NAME);
    info->total = CAMERA_SD_TOTAL_MB;
    /* Assumes a full recording list: 30436 - 485 * 24 = 18796 MB. The figure is fixed; format_sd
       in device.c does not change it. */
    info->remain = CAMERA_SD_TOTAL_MB - (int64_t)CAMERA_RECORDS_MAX * CAMERA_SD_FILE_MB;
    note_read("the SD card");
    return 0;
}

/* Passed to the library as free_fn, the counterpart of the malloc in stor_query_video. */
static void free_record_list(void *list) { free(list); }

/* Lists the files that overlap the query's time range. */
static int stor_query_video(video_query_info *query, video_query_result *result) {
    /* One block holds the list header and room for the largest possible number of entries, so it
       never has to grow and a single free releases it. */
    video_query_list *list = malloc(sizeof(*list) + CAMERA_RECORDS_MAX * sizeof(video_query_entry));
    if (list == NULL) {
        camera_print("recording query: no memory");
        return -1;
    }
    /* Clears the header alone; each entry is cleared when it is used. */
    memset(list, 0, sizeof(*list));
    video_query_entry *e = VIDEO_QUERY_ENTRIES(list);
    const uint64_t now = (uint64_t)time(NULL);
    /* Rounds down to the quarter hour, then goes back one more, so that the newest segment is
       complete: at 10:07 this gives 09:45, whose last file ended at 09:55. No file listed lies in
       the future. */
    const uint64_t last = now - now % CAMERA_RECORD_SEGMENT_EVERY_S - CAMERA_RECORD_SEGMENT_EVERY_S;
    int n = 0;
    for (uint64_t seg = last - CAMERA_RECORD_HISTORY_S; seg <= last && n < CAMERA_RECORDS_MAX;
         seg += CAMERA_RECORD_SEGMENT_EVERY_S) {
        /* Counts quarter hours since 1970, so the segment starting on the full hour (UTC) is the
           alarm one. Tied to absolute time, a segment keeps its kind from one query to the next. */
        const int alarm = (seg / CAMERA_RECORD_SEGMENT_EVERY_S) % 4 == 0;
        for (int f = 0; f < CAMERA_RECORD_FILES_PER_SEGMENT && n < CAMERA_RECORDS_MAX; ++f) {
            /* File 2 of the 09:45 segment starts at 09:45 + 2 * 120 s = 09:49. */
            uint64_t start_us = (seg + (uint64_t)f * CAMERA_RECORD_FILE_S) * CAMERA_US_PER_S;
            uint64_t end_us = start_us + CAMERA_RECORD_FILE_S * CAMERA_US_PER_S;
            /* Files that merely touch the range are left out: for 09:47 to 09:49, file 0 (ends
               09:47) and file 2 (starts 09:49) are skipped and file 1 is listed. */
            if (end_us <= query->video_start_pts || start_us >= query->video_end_pts) continue;
            memset(&e[n], 0, sizeof(e[n]));
            e[n].start = start_us;
            e[n].end = end_us;
            e[n].kind = alarm ? CAMERA_RECORD_KIND_ALARM : CAMERA_RECORD_KIND_CONTINUOUS;
            /* Set for files 0 to 3 and clear for file 4. It describes the recording, not the
               answer: the last entry listed may have it set when the range cuts a segment short. */
            e[n].continues = f + 1 < CAMERA_RECORD_FILES_PER_SEGMENT;
            ++n;
        }
    }
    /* Entries are in time order. With no match the count is 0 and the call still succeeds, with a
       list that has to be freed. */
    list->count = n;
    /* From here the block belongs to the result and is released through free_fn. */
    result->list = list;
    result->free_fn = free_record_list;
    camera_print("recording query: %d file(s) on the SD card in the range asked for", n);
    return 0;
}

/* ---- registration -------------------------------------------------------------- */

int camera_settings_register(const camera_options *opts) {
    /* Must come before the tables are registered, because the slots use gs_opts. */
    gs_opts = opts;
    default_time_domain(&gs_md.time);
    default_time_domain(&gs_id.time);
    default_time_domain(&gs_cd.time);

    /* The library keeps copies of the tables: take them, fill in this part's
     * slots and hand them back. */
    zarvo_mpp_ops mpp = *zarvo_get_mpp_ops();
    mpp.set_osd = set_osd;
    mpp.get_osd = get_osd;
    mpp.set_image_display_para = set_image_display_para;
    mpp.get_image_display_para = get_image_display_para;
    mpp.set_md_area_para = set_md_area_para;
    mpp.get_md_area_para = get_md_area_para;
    mpp.set_md_defense_time_para = set_md_defense_time_para;
    mpp.get_md_defense_time_para = get_md_defense_time_para;
    mpp.set_cd_area_para = set_cd_area_para;
    mpp.get_cd_area_para = get_cd_area_para;
    mpp.set_cd_defense_time_para = set_cd_defense_time_para;
    mpp.get_cd_defense_time_para = get_cd_defense_time_para;
    mpp.set_id_area_para = set_id_area_para;
    mpp.get_id_area_para = get_id_area_para;
    mpp.set_id_defense_time_para = set_id_defense_time_para;
    mpp.get_id_defense_time_para = get_id_defense_time_para;

    /* Replaces the failing get_sd_info that camera_device_register put in; its reset and format
       slots are kept. Registering in the opposite order would bring the failing slot back. */
    zarvo_dev_mgmt_ops dev = *zarvo_get_dev_mgmt_ops();
    dev.get_sd_info = get_sd_info;
    zarvo_playback_ops playback = *zarvo_get_playback_ops();
    playback.stor_query_video = stor_query_video;
    /* Both slots of this table are filled here, so there is nothing to fetch first. The order is
       positional: set, then get. */
    zarvo_alarm_ops alarm = {set_detect_event_alarm_para, get_detect_event_alarm_para};

    /* The tables may be locals because the library copies them. The chain stops at the first
       failure, and tables registered before it stay registered. */
    if (zarvo_mpp_ops_register(&mpp) != 0 || zarvo_dev_mgmt_ops_register(&dev) != 0 ||
        zarvo_playback_ops_register(&playback) != 0 || zarvo_alarm_ops_register(&alarm) != 0) {
        camera_print("registering the settings slots failed");
        return -1;
    }
    return 0;
}
