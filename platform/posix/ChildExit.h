// A child's end as something to poll for, beside its output and the
// interrupt descriptor, so that a wait goes on the moment the child ends.
//
// Linux gives a pidfd; macOS a kqueue watching for the exit; elsewhere, or
// when those fail, a pipe that a SIGCHLD handler writes to (shared by every
// child, so it only says "look again"). With none of them the caller's own
// periodic look is all there is.
#pragma once

#include "FileTree.h"

#include <sys/types.h>

namespace platform {

class ChildExit {
public:
    explicit ChildExit(pid_t pid);

    // Readable once the child may have ended; -1 when there is nothing to
    // poll.
    int descriptor() const { return fd_; }
    // Called after a wake-up, so that a shared pipe does not stay readable.
    void consume();

private:
    UniqueFd own_;         // a pidfd or a kqueue: ours alone
    int fd_ = -1;          // own_, or the shared SIGCHLD pipe
    bool shared_ = false;  // fd_ is the SIGCHLD pipe
};

}  // namespace platform
