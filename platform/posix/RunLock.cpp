#include "RunLock.h"

#include "Interrupt.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// How often a waiting run tries the lock again; a signal to stop wakes it at once.
constexpr int kRetryMilliseconds = 100;

}  // namespace

std::optional<RunLock> RunLock::take(const std::string& hostPath, const std::function<void(pid_t)>& waiting,
                                     std::string& why)
{
    UniqueFd fd(open(hostPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) {
        // A system without the folder (a bare rehearsal tree) has no other run.
        why = errno == ENOENT ? "" : std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return std::nullopt;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_SETLK, &whole) == 0) {
        return RunLock(std::move(fd));
    }
    // Who holds it, for the line that says why we wait.
    struct flock holder = whole;
    if (fcntl(fd.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
        waiting(holder.l_pid);
    } else {
        waiting(0);
    }
    // Not F_SETLKW: the interrupt handlers restart calls, so a blocking wait
    // would outlast a request to stop for as long as the other run lasts.
    for (;;) {
        throwIfInterrupted();
        if (fcntl(fd.get(), F_SETLK, &whole) == 0) {
            return RunLock(std::move(fd));
        }
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        struct pollfd interrupt {
            interruptDescriptor(), POLLIN, 0
        };
        poll(&interrupt, 1, kRetryMilliseconds);
    }
}

}  // namespace platform
