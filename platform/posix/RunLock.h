// One /uninstall at a time on a system.
#pragma once

#include "FileTree.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// Holds an exclusive lock on a file for as long as it lives.
class RunLock {
public:
    // Takes the lock on the regular file at the host path, making it when
    // missing (never through a final link). While another process holds it,
    // calls `waiting` once with that process's id, then waits, throwing
    // Interrupted when a signal asks us to stop meanwhile. Nothing, with
    // the reason, when the file can't be opened or locked; with no reason
    // when its folder does not exist.
    static std::optional<RunLock> take(const std::string& hostPath, const std::function<void(pid_t)>& waiting,
                                       std::string& why);

private:
    explicit RunLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace platform
