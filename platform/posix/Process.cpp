#include "Process.h"

#include "ChildExit.h"
#include "FileTree.h"
#include "Interrupt.h"
#include "Session.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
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
// How often a running child is looked at for a stop, which no exit event
// reports.
constexpr milliseconds kLookAgain{50};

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

ProgramEnd notStarted(const std::string& name, int error)
{
    return ProgramEnd::notStarted(name, describe(error), error);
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

// Moves a descriptor above 0-2: a tool started with one of those closed must
// not hand a pipe out under a standard number, nor copy into its own pipe.
bool aboveStandardDescriptors(UniqueFd& fd)
{
    if (fd.get() > STDERR_FILENO) {
        return true;
    }
    UniqueFd moved(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!moved) {
        return false;
    }
    fd = std::move(moved);
    return true;
}

// A pipe whose ends close on exec; the read end does not block.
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
    Pipe made{UniqueFd(fds[0]), UniqueFd(fds[1])};
    if (!aboveStandardDescriptors(made.readEnd) || !aboveStandardDescriptors(made.writeEnd)) {
        return std::nullopt;
    }
    fcntl(made.readEnd.get(), F_SETFL, fcntl(made.readEnd.get(), F_GETFL) | O_NONBLOCK);
    return made;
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
// /dev/null, only descriptors 0-2, and standard output and error as the
// caller sets them (it must set both).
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
        // Nothing is inherited but what the file actions create: input from
        // /dev/null and the output pipes (or /dev/null) duplicated to 1 and 2.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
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

    // `from` is above 2 (see makePipe), so the duplicate is a new descriptor
    // without close-on-exec.
    void redirect(int from, int to)
    {
        posix_spawn_file_actions_adddup2(&actions_, from, to);
    }

    void discard(int to)
    {
        posix_spawn_file_actions_addopen(&actions_, to, "/dev/null", O_WRONLY, 0);
    }

    // The child's pid, or nothing and the errno when it could not be started.
    std::optional<pid_t> launch(const std::string& file, const std::string& name, const std::vector<std::string>& args,
                                int& error)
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
        error = posix_spawn(&pid, file.c_str(), &actions_, &attributes_, argv.data(), env.data());
        if (error != 0) {
            return std::nullopt;
        }
        return pid;
    }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

// --- waiting ---

// Waits up to `wait` for any of the descriptors; an interrupted wait counts
// as a wake-up.
void pollFor(std::vector<pollfd>& watched, milliseconds wait)
{
    if (poll(watched.data(), nfds_t(watched.size()), int(wait.count())) <= 0) {
        for (auto& entry : watched) {
            entry.revents = 0;
        }
    }
}

// A started child, watched to its end. Its end is seen without reaping it,
// so that its pid (its session's number) can't be given to another process
// while what it left may still be killed; it is reaped when we are done.
class Child {
public:
    Child(pid_t pid, std::string name, Log log) : pid_(pid), name_(std::move(name)), log_(std::move(log)), exit_(pid)
    {
        end_.outcome = Result::Outcome::Done;
    }
    ~Child()
    {
        if (state_ == State::Running) {
            terminate();
        }
        reap();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Readable when the child may have ended (-1: look on a timer only).
    int exitDescriptor() const { return exit_.descriptor(); }

    // Looks once, without blocking: true once the child has ended. A
    // stopped child is continued, or killed when it stops again too soon.
    bool ended()
    {
        exit_.consume();
        if (state_ != State::Running) {
            return true;
        }
        if (lookForExit(WNOWAIT)) {
            return true;
        }
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid_), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == pid_) {
            stopped();
        }
        return state_ != State::Running;
    }

    void killAtLimit(Limit limit)
    {
        end_.timedOut = true;
        kill("still running after " + secondsText(limit));
    }

    // Ends the child and all it started, now; then throws Interrupted.
    [[noreturn]] void interrupt(int signal)
    {
        terminate();
        throw Interrupted{signal};
    }

    ProgramEnd end() const { return end_; }

private:
    enum class State { Running, Ended, Reaped };

    // Whether the child has ended, reaping it unless `keep` is WNOWAIT.
    bool lookForExit(int keep)
    {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | keep) != 0) {
            if (errno != EINTR) {
                // Reaped behind our back (SIGCHLD ignored): how it ended is lost.
                state_ = State::Reaped;
            }
            return state_ != State::Running;
        }
        if (info.si_pid != pid_) {
            return false;
        }
        if (info.si_code == CLD_EXITED) {
            end_.exitStatus = info.si_status;
        } else {
            end_.signal = info.si_status;
        }
        state_ = keep == WNOWAIT ? State::Ended : State::Reaped;
        return true;
    }

    void stopped()
    {
        const auto now = Clock::now();
        if (continuedAt_ && now - *continuedAt_ < kStopGrace) {
            kill("stopped again after being continued");
            return;
        }
        ::kill(-pid_, SIGCONT);
        ::kill(pid_, SIGCONT);
        continuedAt_ = now;
    }

    void kill(const std::string& why)
    {
        say(log_, "killed " + name_ + ": " + why);
        terminate();
    }

    // Kills the child's whole session, then waits a bounded time for the
    // child itself to go. Safe while the child is not reaped.
    void terminate()
    {
        if (state_ == State::Reaped) {
            return;
        }
        killSession(pid_);
        const auto giveUp = deadlineAfter(kReapTime);
        while (state_ == State::Running) {
            if (lookForExit(WNOWAIT)) {
                break;
            }
            const auto wait = until(giveUp, kLookAgain);
            if (wait == milliseconds::zero()) {
                abandon();
                return;
            }
            std::vector<pollfd> watched{{exit_.descriptor(), POLLIN, 0}};
            pollFor(watched, wait);
            exit_.consume();
        }
    }

    void reap()
    {
        if (state_ == State::Ended) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            state_ = State::Reaped;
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
        state_ = State::Reaped;
    }

    pid_t pid_;
    std::string name_;
    Log log_;
    ChildExit exit_;
    State state_ = State::Running;
    ProgramEnd end_;
    std::optional<Clock::time_point> continuedAt_;
};

// The child's standard output and error as they come: each pipe's bytes are
// kept (the first kMaxCapturedOutput of them), dropped, or copied to a
// descriptor of ours. A copy waits until that descriptor takes more, so a
// caller who reads slowly never holds up the watch on the child; while
// kCopyBuffer bytes wait, the child's pipe is left unread.
class Output {
public:
    enum class Use { Keep, Drop, Copy };

    std::string kept;
    bool cut = false;

    void add(UniqueFd pipe, Use use, int copyTo = -1) { streams_.push_back({std::move(pipe), use, copyTo, {}}); }

    // Some pipe is still open.
    bool open() const
    {
        return std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return bool(s.pipe); });
    }
    // Something read waits to be copied.
    bool copying() const
    {
        return std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return !s.pending.empty(); });
    }

    // Appends what to poll for: each stream's pipe, then its copy's descriptor.
    void watch(std::vector<pollfd>& watched) const
    {
        for (const auto& stream : streams_) {
            const bool room = stream.pending.size() < kCopyBuffer;
            watched.push_back({room ? stream.pipe.get() : -1, POLLIN, 0});
            watched.push_back({stream.pending.empty() ? -1 : stream.copyTo, POLLOUT, 0});
        }
    }

    // Acts on what the poll found, from watched[first] on.
    void handle(const std::vector<pollfd>& watched, size_t first)
    {
        for (size_t i = 0; i < streams_.size(); ++i) {
            if (watched[first + 2 * i].revents != 0) {
                read(streams_[i]);
            }
            if (watched[first + 2 * i + 1].revents != 0) {
                copy(streams_[i]);
            }
        }
    }

private:
    static constexpr size_t kCopyBuffer = 65536;

    struct Stream {
        UniqueFd pipe;
        Use use;
        int copyTo;
        std::string pending;
    };

    void read(Stream& stream)
    {
        char buffer[65536];
        ssize_t n = ::read(stream.pipe.get(), buffer, sizeof buffer);
        if (n > 0) {
            const std::string_view bytes(buffer, size_t(n));
            if (stream.use == Use::Keep) {
                keep(bytes);
            } else if (stream.use == Use::Copy && stream.copyTo >= 0) {
                stream.pending.append(bytes);
            }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            stream.pipe.reset();
        }
    }

    // At most PIPE_BUF bytes, which a pipe that polls writable takes at once.
    void copy(Stream& stream)
    {
        const size_t most = std::min(stream.pending.size(), size_t(PIPE_BUF));
        ssize_t n = write(stream.copyTo, stream.pending.data(), most);
        if (n > 0) {
            stream.pending.erase(0, size_t(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            // Closed, or a reader gone: the rest of this stream is dropped.
            stream.copyTo = -1;
            stream.pending.clear();
        }
    }

    void keep(std::string_view bytes)
    {
        const size_t room = kMaxCapturedOutput - kept.size();
        if (bytes.size() > room) {
            cut = true;
        }
        kept.append(bytes.substr(0, room));
    }

    std::vector<Stream> streams_;
};

// Watches the child until it ends or its deadline passes, taking its output
// meanwhile. An interrupt ends the child and throws.
void waitFor(Child& child, Clock::time_point deadline, Limit limit, Output& output)
{
    std::vector<pollfd> watched;
    while (!child.ended()) {
        if (const int signal = interruptSignal()) {
            child.interrupt(signal);
        }
        // Stops don't wake a pidfd or a kqueue: looked for on this timer.
        const auto wait = until(deadline, kLookAgain);
        if (wait == milliseconds::zero()) {
            child.killAtLimit(limit);
            return;
        }
        watched.assign({{child.exitDescriptor(), POLLIN, 0}, {interruptDescriptor(), POLLIN, 0}});
        output.watch(watched);
        pollFor(watched, wait);
        output.handle(watched, 2);
    }
}

// Whatever the child wrote before it ended is still to be read and copied; a
// process it left behind may hold the pipes for ever, so only for a while.
void drain(Child& child, Output& output, const std::string& name, const Log& log)
{
    const auto drained = deadlineAfter(kDrainTime);
    std::vector<pollfd> watched;
    while (output.open() || output.copying()) {
        if (const int signal = interruptSignal()) {
            child.interrupt(signal);
        }
        const auto wait = until(drained, kDrainTime);
        if (wait == milliseconds::zero()) {
            if (output.open()) {
                say(log, "stopped reading the output of " + name + ": a process it left holds it open");
            }
            return;
        }
        watched.assign({{interruptDescriptor(), POLLIN, 0}});
        output.watch(watched);
        pollFor(watched, wait);
        output.handle(watched, 1);
    }
}

// Starts the program with its standard output and error as pipes of ours,
// used as asked (copied to our own 1 and 2), and waits for its end and for
// its output, bounded.
Capture runWithOutput(const std::string& file, const std::string& name, const std::vector<std::string>& args,
                      Limit limit, const Log& log, Output::Use standardOutput, Output::Use standardError)
{
    const auto deadline = deadlineAfter(limit);
    auto outputPipe = makePipe();
    auto errorPipe = outputPipe ? makePipe() : std::nullopt;
    if (!errorPipe) {
        return {notStarted(name, errno), "", false};
    }
    Spawn spawn;
    spawn.redirect(outputPipe->writeEnd.get(), STDOUT_FILENO);
    spawn.redirect(errorPipe->writeEnd.get(), STDERR_FILENO);
    int error = 0;
    auto pid = spawn.launch(file, name, args, error);
    // Only the child may hold the write ends, so that reading ends with it.
    outputPipe->writeEnd.reset();
    errorPipe->writeEnd.reset();
    if (!pid) {
        return {notStarted(name, error), "", false};
    }
    Output output;
    output.add(std::move(outputPipe->readEnd), standardOutput, STDOUT_FILENO);
    output.add(std::move(errorPipe->readEnd), standardError, STDERR_FILENO);
    Child child(*pid, name, log);
    waitFor(child, deadline, limit, output);
    drain(child, output, name, log);
    return Capture{child.end(), std::move(output.kept), output.cut};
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
    return runWithOutput(file, name, args, limit, log, Output::Use::Copy, Output::Use::Copy).end;
}

Capture runCapturingOutput(const std::string& file, const std::string& name, const std::vector<std::string>& args,
                           Limit limit, ErrorOutput errors, const Log& log)
{
    auto capture = runWithOutput(file, name, args, limit, log, Output::Use::Keep,
                                 errors == ErrorOutput::Drop ? Output::Use::Drop : Output::Use::Copy);
    if (capture.outputCut) {
        say(log, "kept the first " + std::to_string(kMaxCapturedOutput) + " bytes of the output of " + name +
                     ", dropped the rest");
    }
    return capture;
}

namespace {

void* reap(void* child)
{
    const std::unique_ptr<pid_t> pid(static_cast<pid_t*>(child));
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

}  // namespace

ProgramEnd start(const std::string& file, const std::string& name, const std::vector<std::string>& args)
{
    Spawn spawn;
    spawn.discard(STDOUT_FILENO);
    spawn.discard(STDERR_FILENO);
    int error = 0;
    auto pid = spawn.launch(file, name, args, error);
    if (!pid) {
        return notStarted(name, error);
    }
    // A detached thread of our own reaps it. A plain pthread, not a
    // std::thread: the latter's state, freed inside the C++ library when the
    // thread ends, trips the sanitizers' type check of our test builds.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t reaper;
    auto child = std::make_unique<pid_t>(*pid);
    if (pthread_create(&reaper, &attributes, reap, child.get()) == 0) {
        (void)child.release();  // the thread owns it now
    }
    // Without a thread it stays a zombie until we exit.
    pthread_attr_destroy(&attributes);
    ProgramEnd end;
    end.outcome = Result::Outcome::Done;
    return end;
}

}  // namespace platform::process
