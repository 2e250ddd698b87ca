#include "Session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include "FileTree.h"

#include <dirent.h>
#include <sys/syscall.h>
#endif
#ifdef __APPLE__
#include <libproc.h>
#endif

namespace platform {
namespace {

// How often the list of processes is read while killing turns up new ones
// (a member forking as it is killed).
constexpr int kLooks = 8;

std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> pids;
#if defined(__linux__)
    DIR* folder = opendir("/proc");
    if (!folder) {
        return pids;
    }
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0') {
            pids.push_back(pid_t(pid));
        }
    }
    closedir(folder);
#elif defined(__APPLE__)
    int count = proc_listallpids(nullptr, 0);
    if (count <= 0) {
        return pids;
    }
    // Room for those born while we ask.
    pids.resize(size_t(count) + 64);
    count = proc_listallpids(pids.data(), int(pids.size() * sizeof(pid_t)));
    pids.resize(count > 0 ? size_t(count) : 0);
#endif
    return pids;
}

// Kills `pid` if it is (still) in the session. Through a pidfd where there is
// one, so that a number freed and given to someone else between the look and
// the kill is never hit.
bool killMember(pid_t pid, pid_t session)
{
#if defined(__linux__) && defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    UniqueFd pidfd(int(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        return getsid(pid) == session && syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
    }
#endif
    return getsid(pid) == session && kill(pid, SIGKILL) == 0;
}

}  // namespace

void killSession(pid_t leader)
{
    kill(-leader, SIGKILL);
    kill(leader, SIGKILL);
    std::set<pid_t> killed{leader};
    for (int look = 0; look < kLooks; ++look) {
        bool more = false;
        for (pid_t pid : allProcesses()) {
            if (pid != getpid() && !killed.count(pid) && getsid(pid) == leader && killMember(pid, leader)) {
                killed.insert(pid);
                more = true;
            }
        }
        if (!more) {
            return;
        }
    }
}

}  // namespace platform
