// The playback link: a second gateway connection of its own record, opened,
// fed and closed by the host (zarvo_playback.h). It is only written to: no
// reader, no keep-alive and no reconnection of its own. Its login carries
// channel id 1 and keeps its answer in the playback record, so the main
// session's login state and channel id are never touched.
//
// Threads: setup, push and stop hold one lock over their whole call, so
// they never overlap on the record; stop first shuts the socket down without
// the lock, which makes a push blocked in a write (or a setup blocked in its
// login) return at once instead of holding the close up for the write
// time-out.
#ifndef ZARVO_MEDIA_PLAYBACK_H
#define ZARVO_MEDIA_PLAYBACK_H

#include "zarvo/handle.h"
#include "zarvo_playback.h"

// Channel id of the playback link's login.
#define ZARVO_PLAYBACK_CHANNEL_ID 1
// Further attempts after a failed connection, and after a failed login.
#define ZARVO_PLAYBACK_SETUP_RETRIES 6

// 1 while the playback link is open (set up and not stopped). Any thread.
int zarvo_playback_is_open(void);

#endif
