// What every test host program shares besides the fake tables: its results
// file (one JSON object per line, with "t", the seconds since it was opened),
// command-line options taken out of argv, whole-file reads, and a watcher
// that reports each change of the access state.
#pragma once

#include <cjson/cJSON.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvo_it {

// Opens (truncates) the results file. false when it cannot be written.
bool results_open(const char *path);

// A new object {"ev": ev} for results_emit.
cJSON *result_event(const char *ev);

// Adds "t", writes obj as one line and deletes it. Any thread.
void results_emit(cJSON *obj);

// Reads the whole file into out (appended); false when it cannot be read,
// is empty or is larger than max bytes.
bool read_whole_file(const char *path, std::vector<uint8_t> &out, size_t max);

// Removes "name value" from argv and returns the value in *value; false
// (argv unchanged) when name is not there.
bool take_option(int &argc, char **argv, const char *name, const char **value);

// Starts fn on a thread with a stack of stack_size bytes. false when it
// cannot be started.
bool start_thread(pthread_t *t, void *(*fn)(void *), size_t stack_size = 256 * 1024);

// Starts a detached thread "host_watch" that emits {"ev":"access","state":S}
// at every change of zarvo_get_access_state (polled every 20 ms).
bool start_access_watch();

// Applies the test settings (trusted CA file and session retry period when
// given, console off: its UDP port is fixed and only tests holding its lock
// open it), then zarvo_init and zarvo_start. 0, or the host's exit status: 3
// for a refused setting, 4 when zarvo_init failed, 5 when zarvo_start did.
int start_library(const char *ca_file, const char *retry_seconds, unsigned buf_len, unsigned frame_cnt);

}  // namespace zarvo_it
