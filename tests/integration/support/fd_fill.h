// A host with an odd descriptor table, set up from the environment just
// before the host starts the library:
//   ZARVO_IT_FD_ZERO=closed      descriptor 0 closed (standard input moves
//                                to another descriptor first, so the host
//                                still reads its commands)
//   ZARVO_IT_FD_ZERO=PATH        descriptor 0 a file opened for writing
//   ZARVO_IT_FD_LIMIT=N          RLIMIT_NOFILE lowered (or raised) to N
//   ZARVO_IT_FD_FILL_BELOW=N     every free descriptor below N held open
//   ZARVO_IT_FD_RELEASE=PATH     the held descriptors are closed once PATH
//                                exists
// Reported in the results file: {"ev":"fds","filled":N,"stdin":FD,
// "next":FD} (next: the descriptor the next open would get, -1 none) and
// {"ev":"fds_released","closed":N}.
#pragma once

namespace zarvo_it {

// Applies the settings above; false (after printing why) when one cannot
// be applied. Does nothing when none is set.
bool apply_fd_plan();

}  // namespace zarvo_it
