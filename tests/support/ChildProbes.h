// Helpers for tests that start real children: stand-in scripts, the log they
// get, and what is left of them afterwards.
#pragma once

#include "FileTree.h"
#include "Process.h"
#include "Sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace probes {

inline bool haveProc()
{
    return access("/proc/self/status", R_OK) == 0;
}

// A /bin/sh script at the target path; returns its host path.
inline std::string script(Sandbox& box, const std::string& path, const std::string& body)
{
    box.file(path, "#!/bin/sh\n" + body + "\n");
    chmod(box.host(path).c_str(), 0755);
    return box.host(path);
}

inline std::string read(const std::string& hostPath)
{
    auto file = platform::files::readFile(hostPath);
    return file.done() ? file.bytes : "<unreadable>";
}

struct LogRecord {
    std::vector<std::string> lines;
    platform::process::Log log()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// The state letter of a process ('Z' for a zombie), or nothing when it is gone.
inline std::optional<char> processState(pid_t pid)
{
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) {
        return std::nullopt;
    }
    // "pid (name) S ppid ...": the name may hold anything, so look after its ")".
    return stat.substr(stat.rfind(')') + 2, 1)[0];
}

// Child processes of this process and their states.
inline std::map<pid_t, char> children()
{
    std::map<pid_t, char> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    while (const dirent* entry = readdir(proc.get())) {
        std::ifstream statFile(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        if (!std::getline(statFile, stat)) {
            continue;
        }
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == getpid()) {
            found[pid_t(std::atoi(entry->d_name))] = state;
        }
    }
    return found;
}

// Whether the process has ended (gone, or a zombie that nobody has reaped
// yet), waiting for it up to `patience`.
inline bool endsWithin(pid_t pid, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto state = processState(pid);
        if (!state || *state == 'Z') {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// This process's standard error sent to another descriptor while it lives.
class ScopedStandardError {
public:
    explicit ScopedStandardError(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
    ~ScopedStandardError()
    {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    ScopedStandardError(const ScopedStandardError&) = delete;
    ScopedStandardError& operator=(const ScopedStandardError&) = delete;

private:
    int saved_;
};

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace probes
