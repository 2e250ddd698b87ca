#include "Process.h"

#include "FileTree.h"
#include "SystemLog.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::process {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
// A child that stops again this soon after we continued it is killed.
constexpr auto kStopGrace = std::chrono::seconds(2);
// How long output is still read after the child has ended.
constexpr auto kDrainTime = std::chrono::seconds(2);
// How long a killed child may take to go before a thread of ours waits for it.
constexpr auto kReapTime = std::chrono::seconds(5);

void say(const Log& log, const std::string& line)
{
    if (log) {
        log(line);
    }
}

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
    say(log, "cannot start " + name + ": " + describe(error));
}

// "600 s", "0.25 s"
std::string secondsText(Limit limit)
{
    char text[32];
    snprintf(text, sizeof text, "%g s", double(limit.count()) / 1000.0);
    return text;
}

Clock::time_point deadlineAfter(Limit limit)
{
    const auto now = Clock::now();
    if (limit <= Limit::zero()) {
        return now;
    }
    if (limit >= std::chrono::duration_cast<Limit>(Clock::time_point::max() - now)) {
        return Clock::time_point::max();
    }
    return now + limit;
}

// Whole milliseconds until the deadline, rounded up, at most `most`.
milliseconds until(Clock::time_point deadline, milliseconds most)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return milliseconds::zero();
    }
    return left >= most ? most : std::chrono::ceil<milliseconds>(left);
}

// Pauses between looks at a child: short at first, so that a quick program
// costs next to nothing, then at most 50 ms.
class Backoff {
public:
    milliseconds next()
    {
        const auto step = step_;
        step_ = std::min(step_ * 2, milliseconds(50));
        return step;
    }

private:
    milliseconds step_{1};
};

// --- the environment ---

bool plainValue(std::string_view value, size_t longest)
{
    return !value.empty() && value.size() <= longest &&
           std::none_of(value.begin(), value.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
}

bool onlyCharacters(std::string_view value, std::string_view punctuation)
{
    return std::all_of(value.begin(), value.end(), [punctuation](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               punctuation.find(c) != std::string_view::npos;
    });
}

bool absolutePath(std::string_view value)
{
    return plainValue(value, 1024) && value.front() == '/';
}

bool accountName(std::string_view value)
{
    return plainValue(value, 255) && value.front() != '-' && onlyCharacters(value, "._-");
}

// "en_US.UTF-8", "de_DE@euro", "C": never a path, never a format.
bool localeName(std::string_view value)
{
    return plainValue(value, 64) && onlyCharacters(value, "._@-");
}

bool localeCategory(std::string_view name)
{
    return name.size() > 3 && name.starts_with("LC_") &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

using ValueCheck = bool (*)(std::string_view);

ValueCheck checkFor(std::string_view name)
{
    if (name == "HOME" || name == "TMPDIR") {
        return absolutePath;
    }
    if (name == "USER" || name == "LOGNAME") {
        return accountName;
    }
    if (name == "LANG" || localeCategory(name)) {
        return localeName;
    }
    return nullptr;
}

// --- starting ---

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

void startInRootFolder([[maybe_unused]] posix_spawn_file_actions_t* actions)
{
#if defined(__APPLE__)
    if (__builtin_available(macOS 10.15, *)) {
        posix_spawn_file_actions_addchdir_np(actions, "/");
    }
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 29)
    posix_spawn_file_actions_addchdir_np(actions, "/");
#endif
    // Where the system can't do it at spawn time, the child keeps our folder.
}

// How a child starts: its own session, clean signal state, input from
// /dev/null, only descriptors 0-2, and the redirections asked for.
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
#ifdef POSIX_SPAWN_SETSID
        flags |= POSIX_SPAWN_SETSID;
#else
        // No new session to be had: a process group of its own at least.
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes_, 0);
#endif
#ifdef __APPLE__
        // Nothing is inherited but what the file actions name. Naming one
        // that is closed here (a tool started with no standard input) would
        // make macOS refuse the whole start with EBADF.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
        for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) {
                posix_spawn_file_actions_addinherit_np(&actions_, fd);
            }
        }
#endif
        posix_spawnattr_setflags(&attributes_, flags);
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        startInRootFolder(&actions_);
    }
    ~Spawn()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    void redirect(int from, int to)
    {
        posix_spawn_file_actions_adddup2(&actions_, from, to);
    }

    // The child's pid, or nothing (logged) when it could not be started.
    std::optional<pid_t> launch(const std::string& file, const std::string& name, const std::vector<std::string>& args,
                                const Log& log)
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
        auto variables = childEnvironment(environ);
        std::vector<char*> env;
        env.reserve(variables.size() + 1);
        for (auto& variable : variables) {
            env.push_back(variable.data());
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

// --- waiting ---

// A started child, watched to its end; never left unreaped.
class Child {
public:
    Child(pid_t pid, std::string name, Log log) : pid_(pid), name_(std::move(name)), log_(std::move(log))
    {
        end_.started = true;
    }
    ~Child()
    {
        if (!reaped_) {
            terminate();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Looks once, without blocking: true once the child has ended. A
    // stopped child is continued, or killed when it stops again too soon.
    bool ended()
    {
        if (reaped_) {
            return true;
        }
        int status = 0;
        pid_t found = waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (found == 0 || (found < 0 && errno == EINTR)) {
            return false;
        }
        if (found < 0) {
            // Reaped behind our back (SIGCHLD ignored): how it ended is lost.
            reaped_ = true;
        } else if (WIFSTOPPED(status)) {
            stopped();
        } else {
            record(status);
        }
        return reaped_;
    }

    void killAtLimit(Limit limit)
    {
        end_.timedOut = true;
        kill("still running after " + secondsText(limit));
    }

    ProgramEnd end() const { return end_; }

private:
    void record(int status)
    {
        if (WIFEXITED(status)) {
            end_.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            end_.signal = WTERMSIG(status);
        }
        reaped_ = true;
    }

    void stopped()
    {
        const auto now = Clock::now();
        if (continuedAt_ && now - *continuedAt_ < kStopGrace) {
            kill("stopped again after being continued");
            return;
        }
        signalAll(SIGCONT);
        continuedAt_ = now;
    }

    void kill(const std::string& why)
    {
        say(log_, "killed " + name_ + ": " + why);
        terminate();
    }

    // The child leads its own process group: the group takes what it started.
    // Only ever before it is reaped, while its pid can't name anyone else.
    void signalAll(int signal)
    {
        ::kill(-pid_, signal);
        ::kill(pid_, signal);
    }

    void terminate()
    {
        signalAll(SIGKILL);
        const auto giveUp = Clock::now() + kReapTime;
        Backoff pause;
        while (!reaped_) {
            int status = 0;
            pid_t found = waitpid(pid_, &status, WNOHANG);
            if (found == pid_) {
                record(status);
            } else if (found < 0 && errno != EINTR) {
                reaped_ = true;
            } else if (Clock::now() >= giveUp) {
                abandon();
            } else {
                std::this_thread::sleep_for(pause.next());
            }
        }
    }

    // Killed but held in the kernel (a hung file system): a thread of ours
    // reaps it whenever it goes, and we go on.
    void abandon()
    {
        try {
            std::thread([pid = pid_] {
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // Left a zombie, rather than waiting without end.
        }
        end_.signal = SIGKILL;
        reaped_ = true;
    }

    pid_t pid_;
    std::string name_;
    Log log_;
    bool reaped_ = false;
    ProgramEnd end_;
    std::optional<Clock::time_point> continuedAt_;
};

// Reads a child's output pipes as they fill: keeps the first bytes of the
// first pipe, drops everything else.
class OutputReader {
public:
    explicit OutputReader(std::vector<UniqueFd> pipes) : pipes_(std::move(pipes)) {}

    std::string output;
    bool cut = false;

    bool open() const
    {
        return std::any_of(pipes_.begin(), pipes_.end(), [](const UniqueFd& fd) { return bool(fd); });
    }

    // Waits up to `wait` for output and reads what came. False at once when
    // every pipe is at its end.
    bool readFor(milliseconds wait)
    {
        if (!open()) {
            return false;
        }
        std::vector<pollfd> watched;
        for (const auto& fd : pipes_) {
            watched.push_back({fd.get(), POLLIN, 0});  // poll skips closed ones (-1)
        }
        if (poll(watched.data(), nfds_t(watched.size()), int(wait.count())) <= 0) {
            return true;
        }
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd >= 0 && watched[i].revents != 0) {
                readOnce(i);
            }
        }
        return true;
    }

private:
    void readOnce(size_t index)
    {
        char buffer[65536];
        ssize_t n = read(pipes_[index].get(), buffer, sizeof buffer);
        if (n > 0) {
            if (index == 0) {
                keep(std::string_view(buffer, size_t(n)));
            }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            pipes_[index].reset();
        }
    }

    void keep(std::string_view bytes)
    {
        const size_t room = kMaxCapturedOutput - output.size();
        if (bytes.size() > room) {
            cut = true;
        }
        output.append(bytes.substr(0, room));
    }

    std::vector<UniqueFd> pipes_;
};

// Watches the child until it ends or its deadline passes, reading its
// output meanwhile if there is a reader.
void waitFor(Child& child, Clock::time_point deadline, Limit limit, OutputReader* reader)
{
    Backoff pause;
    while (!child.ended()) {
        const auto wait = until(deadline, pause.next());
        if (wait == milliseconds::zero()) {
            child.killAtLimit(limit);
            return;
        }
        if (!reader || !reader->readFor(wait)) {
            std::this_thread::sleep_for(wait);
        }
    }
}

}  // namespace

std::vector<std::string> childEnvironment(const char* const* ours)
{
    std::vector<std::string> env{kPath};
    std::set<std::string_view> seen;
    for (; ours && *ours; ++ours) {
        std::string_view entry(*ours);
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const auto name = entry.substr(0, equals);
        // The first entry of a name decides, as it does for getenv.
        if (!seen.insert(name).second) {
            continue;
        }
        const ValueCheck check = checkFor(name);
        if (check && check(entry.substr(equals + 1))) {
            env.emplace_back(entry);
        }
    }
    return env;
}

ProgramEnd run(const std::string& file, const std::string& name, const std::vector<std::string>& args, Limit limit,
               const Log& log)
{
    const auto deadline = deadlineAfter(limit);
    auto pid = Spawn().launch(file, name, args, log);
    if (!pid) {
        return {};
    }
    Child child(*pid, name, log);
    waitFor(child, deadline, limit, nullptr);
    return child.end();
}

Capture runCapturingOutput(const std::string& file, const std::string& name, const std::vector<std::string>& args,
                           Limit limit, ErrorOutput errors, const Log& log)
{
    const auto deadline = deadlineAfter(limit);
    auto output = makePipe();
    auto errorPipe = errors == ErrorOutput::Drop ? makePipe() : std::optional<Pipe>(Pipe{});
    if (!output || !errorPipe) {
        logStartFailure(log, name, errno);
        return {};
    }
    Spawn spawn;
    spawn.redirect(output->writeEnd.get(), STDOUT_FILENO);
    if (errorPipe->writeEnd) {
        spawn.redirect(errorPipe->writeEnd.get(), STDERR_FILENO);
    }
    auto pid = spawn.launch(file, name, args, log);
    // Only the child may hold the write ends, so that reading ends with it.
    output->writeEnd.reset();
    errorPipe->writeEnd.reset();
    if (!pid) {
        return {};
    }
    Child child(*pid, name, log);
    std::vector<UniqueFd> pipes;
    pipes.push_back(std::move(output->readEnd));
    if (errorPipe->readEnd) {
        pipes.push_back(std::move(errorPipe->readEnd));
    }
    OutputReader reader(std::move(pipes));
    waitFor(child, deadline, limit, &reader);

    // Whatever the child wrote before it ended is still to be read; a process
    // it left behind may hold the pipes for ever.
    const auto drained = deadlineAfter(kDrainTime);
    while (reader.open()) {
        const auto wait = until(drained, kDrainTime);
        if (wait == milliseconds::zero()) {
            say(log, "stopped reading the output of " + name + ": a process it left holds it open");
            break;
        }
        reader.readFor(wait);
    }
    if (reader.cut) {
        say(log, "kept the first " + std::to_string(kMaxCapturedOutput) + " bytes of the output of " + name +
                     ", dropped the rest");
    }
    return Capture{child.end(), std::move(reader.output), reader.cut};
}

bool start(const std::string& file, const std::string& name, const std::vector<std::string>& args, Limit limit,
           const Log& log)
{
    const auto deadline = deadlineAfter(limit);
    auto pid = Spawn().launch(file, name, args, log);
    if (!pid) {
        return false;
    }
    auto watch = [pid = *pid, name, deadline, limit] {
        Child child(pid, name, [](const std::string& line) { systemLog(line); });
        waitFor(child, deadline, limit, nullptr);
    };
    try {
        std::thread(watch).detach();
    } catch (const std::system_error&) {
        // No thread to be had: waiting here, bounded, beats leaving a zombie.
        watch();
    }
    return true;
}

}  // namespace platform::process
