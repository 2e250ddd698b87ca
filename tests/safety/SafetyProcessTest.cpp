// Children that turn on the tool running as root: one that tries to type into
// the operator's terminal, one that stops itself, one that leaves a process
// holding its output, one that never ends, one that writes gigabytes, and the
// variables a caller can plant for the programs the tool starts. Each run
// ends within its bounds and leaves nothing running.
#include "ChildProbes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

using namespace platform;
using namespace probes;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 60s;

// The ways to start a child that wait for it.
enum class Way { Run, Capture };

process::Capture runAs(Way way, const std::string& file, const std::string& name, process::Limit limit,
                       const process::Log& log)
{
    if (way == Way::Run) {
        return {process::run(file, name, {}, limit, log), "", false};
    }
    return process::runCapturingOutput(file, name, {}, limit, process::ErrorOutput::Drop, log);
}

const char* wayName(Way way)
{
    return way == Way::Run ? "run" : "capture";
}

std::optional<pid_t> pidIn(const std::string& hostPath)
{
    auto text = files::readFile(hostPath);
    if (!text.done() || text.bytes.empty()) {
        return std::nullopt;
    }
    return pid_t(std::atoi(text.bytes.c_str()));
}

bool waitForFile(const std::string& hostPath, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (access(hostPath.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Whether the process ends within `patience`; one that doesn't is killed, so
// that a failing case leaves nothing behind.
bool ended(pid_t pid, std::chrono::milliseconds patience)
{
    if (endsWithin(pid, patience)) {
        return true;
    }
    kill(pid, SIGKILL);
    return false;
}

std::string legacyTiocsti()
{
    std::ifstream in("/proc/sys/dev/tty/legacy_tiocsti");
    std::string value;
    std::getline(in, value);
    return value;
}

}  // namespace

// As `su` to the console user does, the child runs someone else's code,
// started by a tool whose descriptors are the operator's terminal. In a
// session of its own it has no controlling terminal, and its output and
// error are the tool's pipes, so it has no way to push keystrokes into that
// terminal's input (which the operator's shell would run after the tool).
TEST(SafetyProcess, ChildCannotTypeIntoTheOperatorsTerminal)
{
    if (!haveProc() || access("/usr/bin/perl", X_OK) != 0) {
        GTEST_SKIP() << "needs /proc and perl";
    }
    Sandbox box;
    const std::string report = box.host("/report");
    // Opens its report as root, then becomes nobody: no privilege left that
    // lets it into a terminal that isn't its own.
    box.file("/attack.pl", R"pl(
use POSIX ();
my ($out, $request) = @ARGV;
open(my $report, ">", $out) or die "$out: $!";
if ($< == 0) { $) = "65534 65534"; $( = 65534; POSIX::setuid(65534) or die "setuid: $!"; }
my $terminal = open(my $tty, "<", "/dev/tty") ? "yes" : "no";
my ($pushed, $error) = (0, 0);
for my $c (split //, "id\n") {
    if (ioctl(STDERR, $request, $c)) { $pushed++ } else { $error = $! + 0; last }
}
print $report "terminal=$terminal pushed=$pushed error=$error\n";
)pl");
    const std::string su =
        script(box, "/usr/bin/su",
               "exec /usr/bin/perl '" + box.host("/attack.pl") + "' '" + report + "' " + std::to_string(TIOCSTI));

    // A session of the operator's own, with a terminal: the tool's place.
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pid_t operatorSession = fork();
    ASSERT_GE(operatorSession, 0);
    if (operatorSession == 0) {
        close(result[0]);
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || setsid() < 0) {
            _exit(2);
        }
        int terminal = open(ptsname(master), O_RDWR);
        if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) {
            _exit(3);
        }
        dup2(terminal, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        process::run(su, "/usr/bin/su", {}, 20s, {});
        int pending = -1;
        ioctl(terminal, FIONREAD, &pending);
        std::string line = "pending=" + std::to_string(pending) + "\n";
        (void)!write(result[1], line.data(), line.size());
        _exit(0);
    }
    close(result[1]);
    int status = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; waitpid(operatorSession, &status, WNOHANG) == 0;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(operatorSession, SIGKILL);
            waitpid(operatorSession, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    char buffer[64] = "";
    ssize_t n = read(result[0], buffer, sizeof buffer - 1);
    close(result[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "operator's session failed: " << status;
    const std::string pending(buffer, n > 0 ? size_t(n) : 0);
    const std::string attack = read(report);

    EXPECT_NE(attack.find("terminal=no "), std::string::npos) << attack;
    // Its standard error is no terminal at all, whatever the kernel allows.
    EXPECT_NE(attack.find("pushed=0 error=" + std::to_string(ENOTTY)), std::string::npos)
        << attack << " (legacy_tiocsti " << legacyTiocsti() << ")";
    EXPECT_EQ(pending, "pending=0\n");
}

// A child that stops itself is continued; one that keeps stopping is killed.
TEST(SafetyProcess, StoppedChildrenEndWithinTheirBounds)
{
    Sandbox box;
    struct Case {
        const char* name;
        const char* body;
        std::optional<int> exitStatus;
        std::optional<int> signal;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"stops once", "kill -STOP $$; exit 7", 7, {}, {}},
        {"keeps stopping",
         "while :; do kill -STOP $$; done",
         {},
         SIGKILL,
         {"killed /usr/bin/stopper: stopped again after being continued"}},
    };
    for (const auto& c : cases) {
        const std::string program = script(box, "/usr/bin/stopper", c.body);
        for (Way way : {Way::Run, Way::Capture}) {
            LogRecord record;
            const auto started = std::chrono::steady_clock::now();
            auto end = runAs(way, program, "/usr/bin/stopper", kLimit, record.log()).end;
            const double seconds = secondsSince(started);
            EXPECT_LT(seconds, 10.0) << c.name << " " << wayName(way);
            EXPECT_EQ(end.exitStatus, c.exitStatus) << c.name << " " << wayName(way);
            EXPECT_EQ(end.signal, c.signal) << c.name << " " << wayName(way);
            EXPECT_FALSE(end.timedOut) << c.name << " " << wayName(way);
            EXPECT_EQ(record.lines, c.log) << c.name << " " << wayName(way);
            EXPECT_TRUE(children().empty()) << c.name << " " << wayName(way);
        }
    }
}

// A child that ends but leaves a process of its own holding its output: that
// output is read for 2 s more, then let go.
TEST(SafetyProcess, OutputHeldByALeftoverProcessCostsAtMostTheDrainTime)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    Sandbox box;
    const std::string pidFile = box.host("/leftover");
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> log;
        double most;  // seconds
    };
    const Case cases[] = {
        {"holds the output",
         "sleep 30 & echo $! > '" + pidFile + "'; echo hi",
         {"stopped reading the output of /usr/bin/forker: a process it left holds it open"},
         6.0},
        {"lets go of the output", "sleep 30 >/dev/null 2>&1 & echo $! > '" + pidFile + "'; echo hi", {}, 1.5},
    };
    for (const auto& c : cases) {
        const std::string program = script(box, "/usr/bin/forker", c.body);
        LogRecord record;
        const auto started = std::chrono::steady_clock::now();
        auto run = process::runCapturingOutput(program, "/usr/bin/forker", {}, kLimit, process::ErrorOutput::Drop,
                                               record.log());
        const double seconds = secondsSince(started);
        auto leftover = pidIn(pidFile);
        if (leftover) {
            kill(*leftover, SIGKILL);
        }
        EXPECT_LT(seconds, c.most) << c.name;
        EXPECT_EQ(run.end.exitStatus, 0) << c.name;
        EXPECT_EQ(run.output, "hi\n") << c.name;
        EXPECT_EQ(record.lines, c.log) << c.name;
        ASSERT_TRUE(leftover) << c.name;
        // Only the leftover was ours to leave; it is the test's to end.
        EXPECT_TRUE(endsWithin(*leftover, 5s)) << c.name;
    }
}

// A child that never ends is killed at its limit together with what it
// started, reaped, and logged with one line.
TEST(SafetyProcess, EndlessChildIsKilledAtItsLimitWithWhatItStarted)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    Sandbox box;
    const std::string pidFile = box.host("/helper");
    const std::string groupFile = box.host("/group");
    struct Case {
        const char* name;
        std::string helper;  // shell text that starts a helper in the background
        bool ownGroup;       // the helper leads a process group of its own
    };
    std::vector<Case> cases{{"helper in the child's group", "sleep 1000 &", false}};
    if (access("/usr/bin/perl", X_OK) == 0) {
        // As macOS su does with the shell it starts: same session, own group.
        cases.push_back({"helper in a group of its own",
                         "/usr/bin/perl -e 'setpgrp(0, 0); open(my $f, \">\", $ARGV[0]); print $f getpgrp(); "
                         "close($f); sleep 1000' '" +
                             groupFile + "' &",
                         true});
    }
    const std::string line = "killed /usr/bin/endless: still running after 0.3 s";

    for (const auto& c : cases) {
        const std::string program =
            script(box, "/usr/bin/endless", c.helper + " echo $! > '" + pidFile + "'; while :; do sleep 1; done");
        for (Way way : {Way::Run, Way::Capture}) {
            unlink(pidFile.c_str());
            unlink(groupFile.c_str());
            LogRecord record;
            const auto started = std::chrono::steady_clock::now();
            auto end = runAs(way, program, "/usr/bin/endless", 300ms, record.log()).end;
            const double seconds = secondsSince(started);
            EXPECT_GE(seconds, 0.3) << c.name << " " << wayName(way);
            EXPECT_LT(seconds, 5.0) << c.name << " " << wayName(way);
            EXPECT_TRUE(end.timedOut) << c.name << " " << wayName(way);
            EXPECT_EQ(end.signal, SIGKILL) << c.name << " " << wayName(way);
            EXPECT_FALSE(end.exitStatus) << c.name << " " << wayName(way);
            EXPECT_EQ(record.lines, std::vector<std::string>{line}) << c.name << " " << wayName(way);
            auto helper = pidIn(pidFile);
            ASSERT_TRUE(helper) << c.name << " " << wayName(way);
            if (c.ownGroup) {
                EXPECT_EQ(pidIn(groupFile), helper) << c.name << " " << wayName(way) << ": not in a group of its own";
            }
            EXPECT_TRUE(ended(*helper, 2s)) << c.name << " " << wayName(way) << ": the child's own child lives on";
            EXPECT_TRUE(children().empty()) << c.name << " " << wayName(way);
        }
    }
}

// A program started without waiting (the preferences refresh) is neither
// limited nor killed by us, as we may be gone long before it ends; it prints
// nothing to our output, and it is reaped when it ends.
TEST(SafetyProcess, StartedProgramIsNotWaitedForAndPrintsNothing)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    Sandbox box;
    const std::string pidFile = box.host("/started");
    const std::string program = script(box, "/usr/bin/defaults",
                                       "echo $$ > '" + pidFile + ".part'; mv '" + pidFile + ".part' '" + pidFile +
                                           "'; while :; do echo policy; echo noise >&2; sleep 0.1; done");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    LogRecord record;
    bool started = false;
    double seconds = 0;
    {
        ScopedStandardError redirected(pipeFds[1]);
        const auto begun = std::chrono::steady_clock::now();
        started = process::start(program, "/usr/bin/defaults", {"read", "x"}).started();
        seconds = secondsSince(begun);
    }
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(pipeFds[1]);
    ASSERT_TRUE(started);
    EXPECT_LT(seconds, 1.0) << "not waited for";
    ASSERT_TRUE(waitForFile(pidFile, 5s));
    auto pid = pidIn(pidFile);
    ASSERT_TRUE(pid);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(endsWithin(*pid, 0ms)) << "still running: nothing of ours limits it";
    for (int fd : {1, 2}) {
        char target[256] = "";
        const std::string link = "/proc/" + std::to_string(*pid) + "/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        EXPECT_EQ(std::string(target, n > 0 ? size_t(n) : 0), "/dev/null") << "fd " << fd;
    }
    kill(-*pid, SIGKILL);
    EXPECT_TRUE(ended(*pid, 5s));
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         !children().empty() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(children().empty()) << "reaped once it ended";
    // Every write end is closed now: what the pipe holds is all it got.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    char buffer[256];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    close(pipeFds[0]);
    EXPECT_EQ(n, 0) << "our output got: " << std::string(buffer, n > 0 ? size_t(n) : 0);
    EXPECT_TRUE(record.lines.empty());
}

// Gigabytes of output: the first mebibyte is kept, the rest read and dropped
// as it comes, so neither time nor memory grows with it.
TEST(SafetyProcess, HugeOutputKeepsTheFirstMebibyte)
{
    const long long size = 3LL << 30;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    LogRecord record;
    const auto started = std::chrono::steady_clock::now();
    auto run =
        process::runCapturingOutput("/usr/bin/head", "/usr/bin/profiles", {"-c", std::to_string(size), "/dev/zero"},
                                    120s, process::ErrorOutput::Drop, record.log());
    const double seconds = secondsSince(started);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);

    EXPECT_EQ(run.end.exitStatus, 0);
    EXPECT_FALSE(run.end.timedOut);
    EXPECT_EQ(run.output, std::string(process::kMaxCapturedOutput, '\0'));
    EXPECT_TRUE(run.outputCut);
    EXPECT_EQ(record.lines, std::vector<std::string>{
                                "kept the first 1048576 bytes of the output of /usr/bin/profiles, dropped the rest"});
    // Bounds against a hang or a buffer that grows, not a speed figure
    // (bench/child_output.sh measures that).
    EXPECT_LT(seconds, 90.0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024) << "kilobytes more at the peak";
    std::cout << "3 GiB of output read in " << seconds << " s\n";
}

// End to end: whatever the caller plants in the tool's environment, every
// program it starts as root (system tools, the product's own programs, the
// policy refresh it doesn't wait for) gets only the fixed set.
TEST(SafetyProcess, ProgramsTheToolStartsGetOnlyTheFixedEnvironment)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("10.15.7"));
    std::vector<std::string> programs = kSystemTools;
    programs.push_back("/Library/Application Support/Quorvex/student.app/Contents/MacOS/student");
    for (size_t i = 0; i < programs.size(); ++i) {
        // The environment the program was given, before its shell adds to it.
        box.standIn(programs[i], "tr '\\0' '\\n' < /proc/$$/environ > '" + box.root() + "/.env" + std::to_string(i) +
                                     ".part'; mv '" + box.root() + "/.env" + std::to_string(i) + ".part' '" +
                                     box.root() + "/.env" + std::to_string(i) + "'");
    }
    auto result = box.run({"/uninstall"}, {"/usr/bin/env", "LD_LIBRARY_PATH=/tmp/x", "DYLD_INSERT_LIBRARIES=/tmp/y",
                                           "BASH_ENV=/tmp/evil", "ENV=/tmp/evil", "IFS=/", "PERL5OPT=-Mevil",
                                           "PYTHONSTARTUP=/tmp/evil", "BASH_FUNC_id%%=() { echo evil; }", "QV_CANARY=1",
                                           "PATH=/tmp/evil:/usr/bin:/bin", "LANG=../../tmp/evil", "HOME=/var/root"});
    ASSERT_EQ(result.status, 0) << result.err;

    for (size_t i = 0; i < programs.size(); ++i) {
        const std::string path = box.root() + "/.env" + std::to_string(i);
        // The policy refresh is not waited for.
        ASSERT_TRUE(waitForFile(path, 5s)) << programs[i] << " was not started";
        std::set<std::string> names;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            const std::string name = line.substr(0, line.find('='));
            names.insert(name);
            const bool allowed = name == "PATH" || name == "HOME" || name == "USER" || name == "LOGNAME" ||
                                 name == "LANG" || name == "TMPDIR" || name.starts_with("LC_");
            EXPECT_TRUE(allowed) << programs[i] << ": " << line;
            if (name == "PATH") {
                EXPECT_EQ(line, "PATH=/usr/bin:/bin:/usr/sbin:/sbin") << programs[i];
            }
            if (name == "HOME") {
                EXPECT_EQ(line, "HOME=/var/root") << programs[i];
            }
        }
        EXPECT_TRUE(names.count("PATH")) << programs[i];
        EXPECT_FALSE(names.count("LANG")) << programs[i] << ": a locale path passed";
    }
}

// As a console user's login script can through `su -l`, a program the tool
// runs leaves a process of its own session keeping the program's standard
// output, waiting to write into it and to read from it. The caller's
// capture of the tool's output still ends soon after the tool, and that
// process holds only a pipe that nobody reads: what it writes later reaches
// no one.
TEST(SafetyProcess, AProcessLeftByALoginScriptHoldsNothingOfTheCallers)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("10.15.7"));
    const std::string left = box.root() + "/.left", go = box.root() + "/.go", result = box.root() + "/.result";
    // Waits (30 s at most) for the test's word, then writes to its output
    // and reads from it.
    const std::string leftover = script(
        box, "/.leftover",
        "trap '' PIPE; echo $$ > '" + left + ".part'; mv '" + left + ".part' '" + left + "'\ni=0; while [ ! -e '" + go +
            "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
            "if echo FORGED 2>/dev/null; then r=wrote; else r=refused; fi; echo $r > '" +
            result + ".part'\nread x <&1; echo \"read status $?\" >> '" + result + ".part'; mv '" + result +
            ".part' '" + result + "'");
    box.standIn("/usr/bin/su", "setsid '" + leftover + "' &");

    const auto started = std::chrono::steady_clock::now();
    auto run =
        Sandbox::runTool({"/usr/bin/env", std::string("TOOL=") + QV_TOOL_PATH, "ROOT=" + box.root(), "/bin/bash", "-c",
                          "out=$(\"$TOOL\" --root \"$ROOT\" /uninstall 2>&1); echo \"status $?\"; "
                          "printf '%s\\n' \"$out\""});
    const double seconds = secondsSince(started);
    auto pid = pidIn(left);
    ASSERT_TRUE(pid) << "su never ran: " << run.out;
    const bool stillThere = !endsWithin(*pid, 0ms);

    ASSERT_EQ(creat(go.c_str(), 0644) >= 0, true);
    ASSERT_TRUE(waitForFile(result, 10s));
    const std::string written = read(result);
    ended(*pid, 2s);

    std::cout << "the caller's capture ended after " << seconds << " s; the leftover's later write: " << written;
    EXPECT_LT(seconds, 8.0) << "the caller's capture waited for the leftover";
    EXPECT_TRUE(stillThere) << "the leftover was gone before the capture ended, which proves nothing";
    EXPECT_EQ(run.out.rfind("status 0\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("stopped reading the output of /usr/bin/su: a process it left holds it open"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("FORGED"), std::string::npos) << run.out;
    EXPECT_EQ(written.rfind("refused\n", 0), 0u) << "its write reached someone: " << written;
    EXPECT_EQ(written.find("read status 0"), std::string::npos) << written;
}
