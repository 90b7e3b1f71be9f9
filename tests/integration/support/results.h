// The results file of a test host: one JSON event per line, each with the
// seconds since the host started in "t", written whole under a lock so that
// several threads can report.
#pragma once

#include <cjson/cJSON.h>
#include <pthread.h>

#include <cstddef>

namespace zarvo_it {

// Opens (truncates) the results file; false when it cannot be written.
bool open_results(const char *path);

// A new event object {"ev": ev}; hand it to emit.
cJSON *event(const char *ev);

// Adds "t", writes obj as one line and deletes it.
void emit(cJSON *obj);

// Starts a detached thread that reports every change of
// zarvo_get_access_state as {"ev":"access","state":N} (polled every 20 ms).
bool start_access_watch();

// Starts a joinable thread with a stack of stack_size bytes.
bool start_thread(pthread_t *t, void *(*fn)(void *), void *arg = nullptr, size_t stack_size = 256 * 1024);

// Removes "name value" from argv and returns value in *value; false when
// the option is not there.
bool take_option(int &argc, char **argv, const char *name, const char **value);

}  // namespace zarvo_it
