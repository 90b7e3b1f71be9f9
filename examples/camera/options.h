/* Command-line options of the example camera. */
#ifndef CAMERA_OPTIONS_H
#define CAMERA_OPTIONS_H

/* Bounds of the texts the camera hands to the library; each leaves room for
 * a terminator inside the library's fixed field. */
#define CAMERA_PLATFORM_URL_MAX 127
#define CAMERA_ACCESS_KEY_MAX 35
#define CAMERA_ACCESS_SECRET_MAX 35
#define CAMERA_COMMENT_MAX 35
#define CAMERA_DEV_ID_MAX 31
#define CAMERA_MODEL_MAX 31
#define CAMERA_FIRMWARE_MAX 135
#define CAMERA_IFACE_MAX 23
#define CAMERA_PATH_MAX 255
#define CAMERA_PRODUCT_SECRET_MAX 6
/* The upgrade directory leaves room for "/firmware.ctx" in a 64-byte path. */
#define CAMERA_UPGRADE_DIR_MAX 48

typedef struct camera_options {
    const char *platform_url;
    const char *access_key;
    const char *access_secret;
    const char *comment;
    const char *ca_file;       /* null: the library's default trust store */
    const char *state_file;    /* stored registration */
    const char *dev_id;
    const char *model;
    const char *firmware;
    const char *iface;
    const char *jpeg;          /* snapshot picture */
    const char *product_secret;    /* null: the library's default */
    const char *gateway_cert_name; /* null: the gateway address */
    const char *clip;          /* Annex-B video played as the encoder; null: no video */
    const char *audio;         /* G.711 A-law played with it; null: no audio */
    const char *clip_dir;      /* where alarm clips are written; null: the library's "./" */
    const char *upgrade_dir;   /* firmware download and installation */
    int console_mode;          /* ZARVO_CONSOLE_* */
    unsigned buf_len;          /* stream-buffer ring bytes, each buffer */
    unsigned frame_cnt;        /* frames each stream buffer is sized for */
    unsigned seconds;          /* 0: run until SIGINT/SIGTERM */
    unsigned status_interval;  /* seconds between status lines */
    unsigned fps;              /* frame rate of the clip */
    unsigned event_at;         /* seconds after start of a motion event; 0: none */
    int verbose;               /* also print getter calls */
    int retry_jitter;          /* zarvo_set_session_retry_jitter(1) */
} camera_options;

/* Fills opts from argv. Returns 0, 1 after printing the usage for --help,
 * or -1 after printing what is wrong. */
int camera_parse_options(int argc, char **argv, camera_options *opts);

#endif
