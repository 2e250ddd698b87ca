#include "Process.h"

#include "FileTree.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::process {
namespace {

// strerror_r comes in two kinds; either gives the text.
[[maybe_unused]] const char* errorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* errorText(const char* result, const char*)
{
    return result;
}

std::string describe(int error)
{
    char buffer[256] = "";
    return errorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

void logStartFailure(const Log& log, const std::string& name, int error)
{
    log("cannot start " + name + ": " + describe(error));
}

bool loadsCode(const char* variable)
{
    return strncmp(variable, "DYLD_", 5) == 0 || strncmp(variable, "LD_", 3) == 0;
}

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

std::optional<Pipe> makePipe()
{
    int fds[2];
#ifdef __APPLE__
    if (pipe(fds) != 0) {
        return std::nullopt;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
#endif
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// How a child starts: clean signal state, only descriptors 0-2, and the
// redirections asked for.
class Spawn {
public:
    Spawn()
    {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&actions_);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
        // Nothing is inherited but what the file actions name. Naming one
        // that is closed here (a tool started with no standard input) would
        // make macOS refuse the whole start with EBADF.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
        for (int fd = 0; fd <= 2; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) {
                posix_spawn_file_actions_addinherit_np(&actions_, fd);
            }
        }
#endif
        posix_spawnattr_setflags(&attributes_, flags);
    }
    ~Spawn()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    void redirect(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

    // The child's pid, or nothing (logged) when it could not be started.
    std::optional<pid_t> launch(const std::string& file, const std::string& name,
                                const std::vector<std::string>& args, const Log& log)
    {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
        // Also closes what others opened without close-on-exec; after the
        // redirections, whose sources it closes too.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(name.c_str()));
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> env;
        for (char** variable = environ; variable && *variable; ++variable) {
            if (!loadsCode(*variable)) {
                env.push_back(*variable);
            }
        }
        env.push_back(nullptr);

        pid_t pid = 0;
        int error = posix_spawn(&pid, file.c_str(), &actions_, &attributes_, argv.data(), env.data());
        if (error != 0) {
            logStartFailure(log, name, error);
            return std::nullopt;
        }
        return pid;
    }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads both pipes until the child has closed them; only standard output is kept.
std::string drain(int outputFd, int errorFd)
{
    std::string output;
    pollfd watched[2] = {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) {
                continue;
            }
            ssize_t n = read(watched[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (i == 0) {
                    output.append(buffer, size_t(n));
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                watched[i].fd = -1;  // poll skips it from now on
                --open;
            }
        }
    }
    return output;
}

}  // namespace

bool run(const std::string& file, const std::string& name, const std::vector<std::string>& args,
         const Log& log)
{
    auto pid = Spawn().launch(file, name, args, log);
    if (pid) {
        waitFor(*pid);
    }
    return pid.has_value();
}

CapturedRun runCapturingOutput(const std::string& file, const std::string& name,
                               const std::vector<std::string>& args, const Log& log)
{
    auto output = makePipe();
    auto errors = makePipe();
    if (!output || !errors) {
        logStartFailure(log, name, errno);
        return {};
    }
    Spawn spawn;
    spawn.redirect(output->writeEnd.get(), STDOUT_FILENO);
    spawn.redirect(errors->writeEnd.get(), STDERR_FILENO);
    auto pid = spawn.launch(file, name, args, log);
    // Only the child may hold the write ends, so that reading ends with it.
    output->writeEnd.reset();
    errors->writeEnd.reset();
    if (!pid) {
        return {};
    }
    CapturedRun result;
    result.started = true;
    result.output = drain(output->readEnd.get(), errors->readEnd.get());
    output->readEnd.reset();
    errors->readEnd.reset();
    result.exitStatus = waitFor(*pid);
    return result;
}

bool start(const std::string& file, const std::string& name, const std::vector<std::string>& args,
           const Log& log)
{
    auto pid = Spawn().launch(file, name, args, log);
    if (!pid) {
        return false;
    }
    try {
        std::thread([child = *pid] { waitFor(child); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: waiting here beats leaving a zombie.
        waitFor(*pid);
    }
    return true;
}

}  // namespace platform::process
