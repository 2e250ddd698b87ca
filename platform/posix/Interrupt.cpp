#include "Interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace platform {
namespace {

std::atomic<int> noted{0};
// The self-pipe: written by the handlers, never read, so it stays readable.
int readEnd = -1;
int writeEnd = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

extern "C" void noteInterrupt(int signal)
{
    const int saved = errno;
    int none = 0;
    noted.compare_exchange_strong(none, signal);
    if (writeEnd >= 0) {
        const char byte = 0;
        (void)!write(writeEnd, &byte, 1);  // a full pipe is readable enough
    }
    errno = saved;
}

bool makeSelfPipe()
{
    if (readEnd >= 0) {
        return true;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    for (int fd : fds) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

}  // namespace

bool catchInterrupts()
{
    if (!makeSelfPipe()) {
        return false;
    }
    bool all = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // One ignored by whoever started us (nohup) stays ignored.
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = noteInterrupt;
        sigemptyset(&action.sa_mask);
        // Calls under way go on: the handler only takes note.
        action.sa_flags = SA_RESTART;
        all = sigaction(signal, &action, nullptr) == 0 && all;
    }
    return all;
}

int interruptSignal()
{
    return noted.load();
}

int interruptDescriptor()
{
    return readEnd;
}

void throwIfInterrupted()
{
    if (const int signal = noted.load(); signal != 0) {
        throw Interrupted{signal};
    }
}

void forgetInterrupt()
{
    noted.store(0);
    char buffer[64];
    while (readEnd >= 0 && read(readEnd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace platform
