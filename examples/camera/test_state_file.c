/* Checks of the stored-registration file: a registration survives a save and
 * a load, and files the camera did not write are refused instead of being
 * handed to the library. Usage: test_state_file DIR (a writable directory). */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state_file.h"
#include "test_check.h"

/* fsync calls on directories and on regular files, counted by a wrapper
 * (the test links with -Wl,--wrap=fsync). */
static int gs_dir_syncs, gs_file_syncs;
/* The linker's wrap option sends the program's fsync calls to __wrap_fsync and binds __real_fsync
   to the library function, so a counted flush is still carried out. */
int __real_fsync(int fd);
int __wrap_fsync(int fd);
int __wrap_fsync(int fd) {
    struct stat st;
    /* The kind is read from the descriptor, as fsync is given no path; when fstat fails nothing is
       counted but the call still goes through. */
    if (fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) ++gs_dir_syncs;
        if (S_ISREG(st.st_mode)) ++gs_file_syncs;
    }
    return __real_fsync(fd);
}

static void write_file(const char *path, const char *text) {
    FILE *f = fopen(path, "w");
    if (f == NULL) {
        perror(path);
        /* A fixture that cannot be written counts as a failure itself, so the program cannot pass
           on a missing input. */
        ++gs_failures;
        return;
    }
    fputs(text, f);
    fclose(f);
}

/* Builds a state that compares equal to a loaded one: bytes after each text are zero and lengths
   count the terminator ("tok" gives 4). Texts must be shorter than their fields, since nothing
   here checks. An empty text would get length 1, while a load gives 0. */
static platform_state_info make_state(const char *token, const char *unified, uint32_t type) {
    platform_state_info s;
    memset(&s, 0, sizeof(s));
    s.registered = 1;
    memcpy(s.device_token, token, strlen(token));
    s.device_token_len = (uint32_t)strlen(token) + 1;
    memcpy(s.unified_id, unified, strlen(unified));
    s.unified_id_len = (uint32_t)strlen(unified) + 1;
    s.platform_type = type;
    return s;
}

static void test_round_trip(const char *dir) {
    char path[512];
    snprintf(path, sizeof(path), "%s/state.txt", dir);
    remove(path);

    gs_case = "missing file";
    platform_state_info got;
    /* The non-zero fill proves that the load clears the struct itself, even when there is no file. */
    memset(&got, 0x5a, sizeof(got));
    CHECK(camera_state_load(path, &got) == 1);
    CHECK(got.registered == 0 && got.device_token_len == 0 && got.device_token[0] == '\0');

    /* 35 characters fill a 36-byte field with its terminator. */
    const char *token = "0123456789abcdef0123456789abcdef012";
    gs_case = "round trip of the longest texts";
    platform_state_info s = make_state(token, "UID000000000001", 1);
    /* Counting starts just before the save; the load in between flushes nothing, so the totals
       checked below belong to the save alone. */
    gs_dir_syncs = gs_file_syncs = 0;
    CHECK(camera_state_save(path, &s) == 0);
    CHECK(camera_state_load(path, &got) == 0);
    CHECK(memcmp(&got, &s, sizeof(s)) == 0);
    gs_case = "a save flushes the file and its directory (which holds the rename)";
    CHECK(gs_file_syncs == 1 && gs_dir_syncs == 1);

    gs_case = "a cleared registration replaces the stored one";
    platform_state_info cleared;
    memset(&cleared, 0, sizeof(cleared));
    CHECK(camera_state_save(path, &cleared) == 0);
    CHECK(camera_state_load(path, &got) == 0);
    /* Empty texts are written as keys with nothing after the equals sign and load back with length
       0, not 1, which keeps the structs identical. */
    CHECK(memcmp(&got, &cleared, sizeof(cleared)) == 0);

    gs_case = "registered 0 keeps the token it came with";
    s = make_state("tok", "UID2", 0);
    s.registered = 0;
    CHECK(camera_state_save(path, &s) == 0);
    CHECK(camera_state_load(path, &got) == 0);
    CHECK(memcmp(&got, &s, sizeof(s)) == 0);

    gs_case = "a token that fills its field without terminator is not saved";
    memset(&s, 0, sizeof(s));
    s.registered = 1;
    memset(s.device_token, 'a', sizeof(s.device_token));
    /* With a 36-byte field the length is 41; the save caps the 40 text bytes at 36, finds no zero
       among them and refuses, as 36 leaves no room for a terminator. */
    s.device_token_len = sizeof(s.device_token) + 5;
    CHECK(camera_state_save(path, &s) == -1);
    CHECK(camera_state_load(path, &got) == 0); /* the earlier file is kept */
    CHECK(got.registered == 0 && strcmp(got.device_token, "tok") == 0);

    gs_case = "a token with a control character is not saved";
    /* Written out, the newline would split the value and leave "cd" as a line without an equals
       sign, which the load rejects as malformed. */
    s = make_state("ab\ncd", "UID3", 1);
    CHECK(camera_state_save(path, &s) == -1);

    gs_case = "saving into a missing directory fails";
    char bad[600];
    snprintf(bad, sizeof(bad), "%s/no/such/dir/state.txt", dir);
    s = make_state("tok", "UID4", 1);
    /* Removing the temporary name fails with ENOENT, which the save tolerates; it is creating the
       file that then fails. */
    CHECK(camera_state_save(bad, &s) == -1);
}

/* The token is a credential: whatever lies at the temporary name beside the
 * file (left by an older run or put there by someone else), the saved file is
 * the owner's only and nothing is written through a link. */
static void test_leftover_temporary(const char *dir) {
    char path[512], tmp[520], other[512];
    snprintf(path, sizeof(path), "%s/private.txt", dir);
    /* Must match the name camera_state_save builds, or the leftovers planted here would never be
       met. */
    snprintf(tmp, sizeof(tmp), "%s.tmp", path);
    snprintf(other, sizeof(other), "%s/elsewhere.txt", dir);
    platform_state_info s = make_state("secret-token", "UID5", 1);
    struct stat st;

    gs_case = "a readable leftover temporary file";
    remove(path);
    remove(tmp);
    write_file(tmp, "old\n");
    /* Set explicitly because the umask may have narrowed the mode at creation. Opening this file
       again would keep 0644, since the mode given to open applies only to a file it creates. */
    CHECK(chmod(tmp, 0644) == 0);
    CHECK(camera_state_save(path, &s) == 0);
    CHECK(stat(path, &st) == 0 && (st.st_mode & 0777) == 0600);

    gs_case = "a link at the temporary name";
    remove(path);
    remove(other);
    write_file(other, "untouched\n");
    /* symlink needs the name to be free; the rename in the previous save has freed it. */
    CHECK(symlink(other, tmp) == 0);
    CHECK(camera_state_save(path, &s) == 0);
    /* lstat looks at the name itself: a link renamed into place would show up here, whereas stat
       would report the file behind it. */
    CHECK(lstat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600);
    char text[64] = "";
    FILE *f = fopen(other, "r");
    CHECK(f != NULL);
    if (f != NULL) {
        CHECK(fgets(text, sizeof(text), f) != NULL);
        fclose(f);
    }
    CHECK(strcmp(text, "untouched\n") == 0);
    platform_state_info got;
    CHECK(camera_state_load(path, &got) == 0 && memcmp(&got, &s, sizeof(s)) == 0);
    /* A successful save leaves nothing here; this clears the link if one failed. */
    remove(tmp);
}

/* One file content and what loading it must give; an empty token stands for a cleared field with
   length 0. */
struct load_case {
    const char *name;
    const char *text;
    int rc;
    uint32_t registered;
    const char *token;
};

/* Refused files expect registered 0 even where a valid registered=1 came first, because a failed
   load clears what it had parsed. The overlong line is refused although its key is unknown: fgets
   stops after 127 characters with no newline and more to read. */
static void test_load_cases(const char *dir) {
    static const struct load_case cases[] = {
        {"comments, blank lines and CRLF", "# x\n\nregistered=1\r\ndevice_token=t1\r\n", 0, 1, "t1"},
        {"unknown keys are skipped", "registered=1\nfuture=7\ndevice_token=t2\n", 0, 1, "t2"},
        {"no final new line", "registered=1\ndevice_token=t3", 0, 1, "t3"},
        {"a line without =", "registered=1\ngarbage\n", -1, 0, ""},
        {"a negative number", "registered=-1\n", -1, 0, ""},
        {"a number with a tail", "platform_type=1x\n", -1, 0, ""},
        {"a token of 36 characters", "device_token=0123456789abcdef0123456789abcdef0123\n", -1, 0, ""},
        {"a token with a space", "device_token=a b\n", -1, 0, ""},
        {"an overlong line",
         "comment=0123456789012345678901234567890123456789012345678901234567890123456789"
         "0123456789012345678901234567890123456789012345678901234567890123456789\n",
         -1, 0, ""},
    };
    char path[512];
    snprintf(path, sizeof(path), "%s/case.txt", dir);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const struct load_case *c = &cases[i];
        gs_case = c->name;
        write_file(path, c->text);
        platform_state_info got;
        memset(&got, 0x5a, sizeof(got));
        CHECK(camera_state_load(path, &got) == c->rc);
        CHECK(got.registered == c->registered);
        CHECK(strcmp(got.device_token, c->token) == 0);
        /* The length counts the terminator, so "t1" gives 3. */
        CHECK(got.device_token_len == (c->token[0] ? strlen(c->token) + 1 : 0));
    }
}

/* A path as long as the save takes (its temporary name must fit): the
 * directory part alone is longer than 255 characters. */
static void test_long_directory(const char *dir) {
    char sub[300], path[310];
    const size_t base = strlen(dir) + 1;
    gs_case = "a save into a directory of 256 characters";
    /* At least two filler characters must fit after the slash; otherwise the case is skipped
       without counting as a failure. */
    if (base >= 256 - 1) {
        fprintf(stderr, "skipped: %s is too long\n", dir);
        return;
    }
    snprintf(sub, sizeof(sub), "%s/", dir);
    /* Pads the path to 256 characters: a 6-character dir gives base 7 and 249 filler characters.
       This overwrites the terminator from snprintf, so a new one is set next. */
    memset(sub + base, 'd', 256 - base);
    sub[256] = '\0';
    mkdir(sub, 0700);
    snprintf(path, sizeof(path), "%s/s", sub);
    remove(path);
    platform_state_info s = make_state("tok", "UID6", 1), got;
    gs_dir_syncs = gs_file_syncs = 0;
    CHECK(camera_state_save(path, &s) == 0);
    CHECK(gs_file_syncs == 1 && gs_dir_syncs == 1);
    CHECK(camera_state_load(path, &got) == 0 && memcmp(&got, &s, sizeof(s)) == 0);
    /* The file goes first, as rmdir removes only an empty directory. */
    remove(path);
    rmdir(sub);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    /* The result is ignored so that an existing directory can be used again. */
    mkdir(argv[1], 0700);
    test_round_trip(argv[1]);
    test_load_cases(argv[1]);
    test_leftover_temporary(argv[1]);
    test_long_directory(argv[1]);
    return checks_result("state file");
}
