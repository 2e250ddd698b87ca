// Ending a child with everything it started.
#pragma once

#include <sys/types.h>

namespace platform {

// Sends SIGKILL to the process group `leader` leads and to every process
// whose session is `leader`'s: a process that moved to a group of its own
// (as macOS su puts the shell it starts) is still in the session. Looks
// again while new members turn up, a few times at most. Only safe while the
// number can't name another session: before `leader` is reaped, or while a
// member keeps the session alive.
void killSession(pid_t leader);

}  // namespace platform
