#include "ChildExit.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#ifdef __APPLE__
#include <sys/event.h>
#endif
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace platform {
namespace {

int childPipeWrite = -1;

extern "C" void noteChild(int)
{
    const int saved = errno;
    const char byte = 0;
    (void)!write(childPipeWrite, &byte, 1);
    errno = saved;
}

// The read end of the SIGCHLD pipe, set up on first use; -1 when it can't be.
int childPipe()
{
    static std::once_flag once;
    static int readEnd = -1;
    std::call_once(once, [] {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        for (int fd : fds) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        childPipeWrite = fds[1];
        struct sigaction action {};
        action.sa_handler = noteChild;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(SIGCHLD, &action, nullptr) != 0) {
            close(fds[0]);
            close(fds[1]);
            childPipeWrite = -1;
            return;
        }
        readEnd = fds[0];
    });
    return readEnd;
}

// A descriptor of the child's own that becomes readable when it ends.
UniqueFd watchExit(pid_t pid)
{
#if defined(__linux__) && defined(SYS_pidfd_open)
    // The C library may lack a wrapper; the kernel (5.3 on) has the call.
    UniqueFd pidfd(int(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);
    }
    return pidfd;
#elif defined(__APPLE__)
    UniqueFd queue(kqueue());
    if (!queue) {
        return queue;
    }
    struct kevent change;
    EV_SET(&change, uintptr_t(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
    if (kevent(queue.get(), &change, 1, nullptr, 0, nullptr) != 0) {
        // ESRCH: already gone, which the caller's first look finds.
        return UniqueFd();
    }
    return queue;
#else
    (void)pid;
    return UniqueFd();
#endif
}

}  // namespace

ChildExit::ChildExit(pid_t pid) : own_(watchExit(pid))
{
    if (own_) {
        fd_ = own_.get();
    } else {
        fd_ = childPipe();
        shared_ = fd_ >= 0;
    }
}

void ChildExit::consume()
{
    if (!shared_) {
        return;
    }
    char buffer[64];
    while (read(fd_, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace platform
