// Programs started for real: stand-in shell scripts in a sandbox folder
// record how they were started.
#include "ChildProbes.h"
#include "Interrupt.h"
#include "PosixPlatform.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <set>

// Declared so the test can pass the real process environment to childEnvironment and compare its
// result with what each started child actually sees.
extern char** environ;

using namespace platform;
using namespace probes;
using namespace std::chrono_literals;

namespace {

// Passed as the time limit to every run; it is generous because none of these tests expects a run
// to time out.
constexpr auto kLimit = 60s;

// Sets an environment variable for the life of the object. On destruction it puts back the earlier
// value, or removes the variable if there was none.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The old value is copied into a std::string at once, because the pointer getenv returns
        // may no longer be valid after the setenv that follows.
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the caller's string must outlive this object. In the
    // detached-child test, hostileNames is declared before hostile and is therefore destroyed
    // after it.
    const char* name_;
    // Empty means the variable was unset before. The destructor then removes it rather than
    // setting it to an empty value.
    std::optional<std::string> old_;
};

// Lines "N -> target" of `ls -l /proc/self/fd/` as a map.
std::map<int, std::string> descriptors(const std::string& listing)
{
    std::map<int, std::string> fds;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        // A listing line such as "lrwx------ 1 u g 64 Jan 1 12:00 3 -> pipe:[9]" holds the
        // descriptor number as the word just before " -> " and the target after it. Lines without
        // an arrow, such as "total 0", are skipped.
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;
        }
        // The search starts just left of the arrow, so it finds the space before the number. In
        // "...12:00 3 -> x" that space sits right before '3', so the length arrow - space - 1 is 1
        // and stoi reads "3".
        auto space = line.rfind(' ', arrow - 1);
        fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
    }
    return fds;
}

// Splits text at newlines and drops them. A final line without a newline is kept, and a trailing
// newline adds no empty entry.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

}  // namespace

TEST(ProcessTest, PassesExactlyTheArgumentsWithoutAShell)
{
    Sandbox box;
    // The script writes each argument it receives in angle brackets, one per line, to a sandbox
    // file. The host path is single-quoted so it stays one word.
    std::string program = script(box, "/usr/bin/record",
                                 "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > '" + box.host("/args") + "'");
    // Each of these would be changed by shell parsing: the empty string, the globbing star, the
    // dollar sign, the quotes, the semicolon and the embedded newline. They come back unchanged
    // only if the list goes straight to the program.
    std::vector<std::string> args{"-9", "two words", "", "$HOME", "*", "'quoted'", "semi;colon", "new\nline"};
    LogRecord record;
    // The first argument is the file executed; the second is the name the child is started under.
    auto end = process::run(program, "/usr/bin/record", args, kLimit, record.log());
    EXPECT_TRUE(end.started());
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_EQ(read(box.host("/args")), "<-9>\n<two words>\n<>\n<$HOME>\n<*>\n<'quoted'>\n<semi;colon>\n<new\nline>\n");
    EXPECT_TRUE(record.lines.empty());
}

TEST(ProcessTest, StartsProgramUnderTheGivenName)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    LogRecord record;
    // The shell prints its own /proc cmdline with NUL separators turned into newlines. The first
    // entry must be "/usr/bin/probe", not "/bin/sh". The trailing ':' stops a shell that execs its
    // last command from becoming tr, so $$ still names the shell.
    auto run = process::runCapturingOutput("/bin/sh", "/usr/bin/probe", {"-c", "tr '\\0' '\\n' < /proc/$$/cmdline; :"},
                                           kLimit, process::ErrorOutput::Drop, record.log());
    EXPECT_EQ(run.output, "/usr/bin/probe\n-c\ntr '\\0' '\\n' < /proc/$$/cmdline; :\n");
}

TEST(ProcessTest, ChildEnvironmentIsAFixedSetOfPlainValues)
{
    using Entries = std::vector<std::string>;
    const std::string path = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    struct Case {
        const char* name;
        Entries ours;
        Entries expected;  // after PATH
    };
    // Every result starts with the fixed PATH, and the caller's PATH is never used. Beyond it only
    // a named set of variables is kept, and only when the value is plain. In "the first entry of a
    // name decides", the rejected HOME=relative also blocks the later HOME=/root, while USER=root,
    // being first, wins over USER=evil.
    const Case cases[] = {
        {"nothing of ours", {}, {}},
        {"our PATH never", {"PATH=/tmp/evil:/usr/bin"}, {}},
        {"the kept set",
         {"HOME=/var/root", "USER=root", "LOGNAME=root", "LANG=en_US.UTF-8", "LC_ALL=C", "LC_CTYPE=de_DE@euro",
          "TMPDIR=/var/folders/x_/T/", "LC_TERMINAL_VERSION=3.4.0"},
         {"HOME=/var/root", "USER=root", "LOGNAME=root", "LANG=en_US.UTF-8", "LC_ALL=C", "LC_CTYPE=de_DE@euro",
          "TMPDIR=/var/folders/x_/T/", "LC_TERMINAL_VERSION=3.4.0"}},
        {"code loaders and shell hooks",
         {"BASH_ENV=/tmp/x", "ENV=/tmp/x", "IFS=/", "PERL5OPT=-Mx", "PYTHONSTARTUP=/tmp/x", "BASH_FUNC_x%%=() { id; }",
          "LD_PRELOAD=/tmp/x.so", "DYLD_INSERT_LIBRARIES=/tmp/x", "SHELLOPTS=xtrace", "PS4=$(id)", "CDPATH=/tmp",
          "QV_OTHER=1"},
         {}},
        {"locale as a path or a format", {"LANG=../../tmp/evil", "LC_MESSAGES=/tmp/x", "LC_TIME=%n%n"}, {}},
        {"relative or empty folders", {"HOME=relative", "TMPDIR=", "LANG="}, {}},
        {"control characters", {"HOME=/root\n2026-12-12 forged", "USER=ro\x1bt", "LANG=C\t", "TMPDIR=/tmp\x7f"}, {}},
        {"too long", {"HOME=/" + std::string(2000, 'a'), "LANG=" + std::string(100, 'C')}, {}},
        {"odd account names", {"USER=-rf", "LOGNAME=a b", "USER=root;id"}, {}},
        {"lookalike names", {"LC_=C", "LC_all=C", "LCX=C", "home=/root", "LANGUAGE=en"}, {}},
        {"the first entry of a name decides", {"HOME=relative", "HOME=/root", "USER=root", "USER=evil"}, {"USER=root"}},
        {"entries without a value", {"JUSTNAME", "HOME=/root"}, {"HOME=/root"}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> ours;
        for (const auto& entry : c.ours) {
            ours.push_back(entry.c_str());
        }
        // childEnvironment reads a null-terminated array like environ, so the terminator is
        // appended. The strings stay owned by c.ours for the call.
        ours.push_back(nullptr);
        // Expected order: the fixed PATH first, then the kept entries in the order they were
        // given.
        Entries expected{path};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(process::childEnvironment(ours.data()), expected) << c.name;
    }
}

// What a child finds at its start: environment, folder, input, session and
// terminal, the same whichever way it is started.
TEST(ProcessTest, ChildStartsDetachedWithTheFixedEnvironment)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    Sandbox box;
    box.folder("/work");
    // The probe prints its environment, working folder, the target of descriptor 0, group, session
    // and terminal, and whether /dev/tty opens. ${stat##*") "} cuts through the last ") " so a
    // command name with spaces cannot shift fields; after it, $3 is pgrp, $4 session and $5
    // tty_nr. Given a file name, it writes to name.part and renames it, so a poller never reads
    // half a report.
    const std::string probe = script(box, "/usr/bin/probe", R"sh(
report() {
    tr '\0' '\n' < /proc/$$/environ
    echo "cwd=$(readlink /proc/$$/cwd)"
    echo "stdin=$(readlink /proc/$$/fd/0)"
    read -r stat < /proc/$$/stat
    set -- ${stat##*") "}
    echo "pid=$$ pgrp=$3 session=$4 tty=$5"
    if ( : < /dev/tty ) 2>/dev/null; then echo terminal=yes; else echo terminal=no; fi
}
if [ "$1" = - ]; then report; else report > "$1.part" && mv "$1.part" "$1"; fi)sh");

    // The test environment holds an unwanted PATH, a kept HOME and LANG, a relative TMPDIR and
    // several shell and loader hooks, so the children show what filtering does to the real
    // environ.
    ScopedVariable path("PATH", "/tmp/evil:/usr/bin:/bin");
    ScopedVariable home("HOME", "/var/root");
    ScopedVariable lang("LANG", "C.UTF-8");
    ScopedVariable tmp("TMPDIR", "relative/tmp");
    const std::vector<std::string> hostileNames = {
        "BASH_ENV", "ENV", "IFS", "PERL5OPT", "PYTHONSTARTUP", "BASH_FUNC_x%%", "LD_PRELOAD", "DYLD_INSERT_LIBRARIES"};
    std::vector<ScopedVariable> hostile;
    // Reserving keeps emplace_back from reallocating. A reallocation would copy the
    // ScopedVariables and destroy the old ones, whose destructors would restore the variables
    // early.
    hostile.reserve(hostileNames.size());
    for (const auto& name : hostileNames) {
        hostile.emplace_back(name.c_str(), name == "LD_PRELOAD" ? "" : "/tmp/evil");
    }
    // Computed after the variables are set and by the same filter, so the comparison holds
    // whatever else the test runner's environment contains.
    std::vector<std::string> expectedEnvironment = process::childEnvironment(environ);
    // getcwd with a null buffer allocates one; it is freed once the folder is restored. Moving
    // into /work shows whether a child inherits our folder or starts in "/".
    char* before = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(box.host("/work").c_str()), 0);

    std::map<std::string, std::string> reports;
    LogRecord record;
    const std::string ranFile = box.host("/run"), startedFile = box.host("/start");
    EXPECT_TRUE(process::run(probe, "/usr/bin/probe", {ranFile}, kLimit, record.log()).started());
    reports["run"] = read(ranFile);
    reports["capture"] =
        process::runCapturingOutput(probe, "/usr/bin/probe", {"-"}, kLimit, process::ErrorOutput::Drop, record.log())
            .output;
    EXPECT_TRUE(process::start(probe, "/usr/bin/probe", {startedFile}).started());
    // start does not wait, so the report file is polled for up to ten seconds. The rename in the
    // probe means its presence implies it is complete.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !box.exists("/start") && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
    }
    reports["start"] = read(startedFile);
    ASSERT_EQ(chdir(before), 0);
    free(before);
    EXPECT_TRUE(record.lines.empty());

    // These checks keep the per-child comparison below from passing trivially. PATH must come
    // first and HOME and LANG must each appear once, while the relative TMPDIR is absent.
    ASSERT_EQ(expectedEnvironment.front(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    for (const char* kept : {"HOME=/var/root", "LANG=C.UTF-8"}) {
        EXPECT_EQ(std::count(expectedEnvironment.begin(), expectedEnvironment.end(), kept), 1) << kept;
    }
    for (const auto& [how, report] : reports) {
        std::vector<std::string> environment;
        std::map<std::string, std::string> facts;
        // The three probe facts are taken by name, and the pid line, whose name part is "pid", is
        // kept whole. Every other line counts as an environment entry, so one extra or missing
        // variable fails the equality.
        for (const auto& line : lines(report)) {
            auto equals = line.find('=');
            std::string name = line.substr(0, equals);
            if (name == "cwd" || name == "stdin" || name == "terminal") {
                facts[name] = line.substr(equals + 1);
            } else if (name == "pid") {
                facts[name] = line;
            } else {
                environment.push_back(line);
            }
        }
        EXPECT_EQ(environment, expectedEnvironment) << how << "\n" << report;
        for (const auto& name : hostileNames) {
            // The whole report is searched, so a hostile name anywhere in the output fails, not
            // only in the environment part.
            EXPECT_EQ(report.find(name + "="), std::string::npos) << how << ": " << name;
        }
        EXPECT_EQ(facts["cwd"], "/") << how;
        EXPECT_EQ(facts["stdin"], "/dev/null") << how;
        EXPECT_EQ(facts["terminal"], "no") << how;
        // Leader of its own session and group, with no terminal (tty 0).
        std::istringstream ids(facts["pid"]);
        std::string pid, pgrp, session, tty;
        ids >> pid >> pgrp >> session >> tty;
        // Drops the "pid=" prefix. For "pid=4711 pgrp=4711 session=4711 tty=0" the checks pass:
        // the child leads its own group and session, and tty_nr 0 means no controlling terminal.
        pid = pid.substr(4);
        EXPECT_EQ("pgrp=" + pid, pgrp) << how << ": " << facts["pid"];
        EXPECT_EQ("session=" + pid, session) << how << ": " << facts["pid"];
        EXPECT_EQ(tty, "tty=0") << how << ": " << facts["pid"];
    }
}

TEST(ProcessTest, ChildHoldsNoDescriptorOfOurs)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    Sandbox box;
    // Opened the careless way, as a library might: still not passed on.
    int inheritable = open(box.root().c_str(), O_RDONLY);
    // At least 3 means it lies beyond the standard descriptors, so it would show up in a child's
    // listing if passed on.
    ASSERT_GE(inheritable, 3);
    LogRecord record;

    // The script execs ls, so /proc/self names the listing process itself. The same check is made
    // for a capturing run and for a plain run whose listing goes to a file.
    std::string listing = script(box, "/bin/list", "exec ls -l /proc/self/fd/");
    auto captured =
        process::runCapturingOutput(listing, "/bin/list", {}, kLimit, process::ErrorOutput::Drop, record.log());
    std::string toFile = script(box, "/bin/list-to-file", "exec ls -l /proc/self/fd/ > '" + box.host("/fds") + "'");
    process::run(toFile, "/bin/list-to-file", {}, kLimit, record.log());
    close(inheritable);

    for (const auto& [how, text] :
         {std::pair{"capturing", captured.output}, std::pair{"run", read(box.host("/fds"))}}) {
        auto fds = descriptors(text);
        for (int standard : {0, 1, 2}) {
            EXPECT_TRUE(fds.count(standard)) << how << " lacks " << standard << "\n" << text;
        }
        for (const auto& [fd, target] : fds) {
            // Beyond 0-2 only ls's own listing of /proc/self/fd.
            EXPECT_TRUE(fd <= 2 || target.rfind("/proc/", 0) == 0) << how << ": fd " << fd << " -> " << target;
        }
    }
    // In a capturing run the child's standard output is a pipe to us, and ls shows its target as
    // "pipe:[...]".
    EXPECT_EQ(descriptors(captured.output)[1].rfind("pipe:", 0), 0u);
}

TEST(ProcessTest, ChildStartsWithNoSignalBlockedOrIgnored)
{
#ifndef SIGRTMIN
    // SIGRTMIN is needed to compute the reserved range below, so without it the test is skipped.
    GTEST_SKIP() << "needs /proc";
#else
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    // Blocks SIGUSR1 and SIGTERM on this thread and ignores SIGUSR2 and SIGPIPE. A child that
    // inherited either setting would show nonzero SigBlk or SigIgn bits. The previous states are
    // kept for restoring right after the run.
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    struct sigaction ignore {
    }, previousUsr2{}, previousPipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &previousUsr2);
    sigaction(SIGPIPE, &ignore, &previousPipe);

    // Read while the changes are in force, to confirm below that they took effect.
    std::ifstream self("/proc/thread-self/status");
    std::string ours((std::istreambuf_iterator<char>(self)), {});
    LogRecord record;
    // grep reads its own status; a shell would reset its signal mask first.
    std::string grep = access("/usr/bin/grep", X_OK) == 0 ? "/usr/bin/grep" : "/bin/grep";
    // grep prints two lines, "SigBlk:" and "SigIgn:", each followed by a hex mask. The loop reads
    // each line as a name word and a mask word.
    auto run = process::runCapturingOutput(grep, "grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, kLimit,
                                           process::ErrorOutput::Drop, record.log());

    sigaction(SIGPIPE, &previousPipe, nullptr);
    sigaction(SIGUSR2, &previousUsr2, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    // If our own mask were empty, a clean child mask would prove nothing.
    ASSERT_EQ(ours.find("SigBlk:\t0000000000000000"), std::string::npos) << "the test's own mask did not take";
    std::istringstream lines(run.output);
    std::string name;
    std::string mask;
    int seen = 0;
    for (; lines >> name >> mask; ++seen) {
        // Signals from 32 up to SIGRTMIN belong to the C library, which
        // sets them up for itself in every program.
        uint64_t bits = std::stoull(mask, nullptr, 16);
        for (int reserved = 32; reserved < SIGRTMIN; ++reserved) {
            bits &= ~(uint64_t(1) << (reserved - 1));
        }
        EXPECT_EQ(bits, 0u) << name << " " << mask;
    }
    // Exactly the two status lines must have been read.
    EXPECT_EQ(seen, 2) << run.output;
#endif
}

TEST(ProcessTest, ProgramThatCannotStartComesBackWithWhy)
{
    Sandbox box;
    box.file("/bin/not-executable", "#!/bin/sh\n");
    // Without execute permission, starting fails with "Permission denied"; the missing path gives
    // "No such file or directory".
    chmod(box.host("/bin/not-executable").c_str(), 0644);
    struct Case {
        const char* path;
        const char* reason;
    };
    for (const Case& c :
         {Case{"/usr/bin/missing", "No such file or directory"}, Case{"/bin/not-executable", "Permission denied"}}) {
        const std::string file = box.host(c.path);
        // The end must report not started, with no exit status, signal or timeout. The single
        // problem is returned as "path: reason", naming the path the caller gave rather than the
        // host file. Any other problem count yields "?", which fails the comparison.
        const auto problemOf = [&](const platform::ProgramEnd& end) {
            EXPECT_FALSE(end.started()) << c.path;
            EXPECT_FALSE(end.exitStatus || end.signal || end.timedOut) << c.path;
            return end.problems.size() == 1 ? end.problems[0].path + ": " + end.problems[0].reason : "?";
        };
        const std::string expected = std::string(c.path) + ": " + c.reason;
        LogRecord record;
        EXPECT_EQ(problemOf(process::run(file, c.path, {"x"}, kLimit, record.log())), expected);
        // Both error modes must report the same problem and capture no output.
        for (auto errors : {process::ErrorOutput::Drop, process::ErrorOutput::Inherit}) {
            auto captured = process::runCapturingOutput(file, c.path, {"x"}, kLimit, errors, record.log());
            EXPECT_EQ(problemOf(captured.end), expected);
            EXPECT_EQ(captured.output, "") << c.path;
        }
        EXPECT_EQ(problemOf(process::start(file, c.path, {"x"})), expected);
        // The caller tells of it: nothing is logged here.
        EXPECT_TRUE(record.lines.empty()) << c.path;
    }
}

TEST(ProcessTest, CapturesOutputAndHowTheProgramEnded)
{
    const size_t cap = process::kMaxCapturedOutput;
    struct Case {
        const char* name;
        const char* command;
        std::optional<int> exitStatus;
        std::optional<int> signal;
        std::string output;
        bool cut;
    };
    // In "plain", stderr noise is dropped. "killed" ends by SIGKILL, so there is no exit status,
    // but the output written before is kept. Exactly the cap in bytes is not cut, one byte more
    // is; the reader keeps draining, so the child still reaches exit 4.
    const Case cases[] = {
        {"plain", "echo hello; echo noise >&2; exit 3", 3, {}, "hello\n", false},
        {"killed", "echo partial; kill -9 $$", {}, SIGKILL, "partial\n", false},
        // A megabyte on each stream at once: stalls unless both are read.
        {"a megabyte on each stream",
         "head -c 1048576 /dev/zero | tr '\\0' e >&2 & head -c 1048576 /dev/zero | tr '\\0' o; wait",
         0,
         {},
         std::string(cap, 'o'),
         false},
        // The child is not held up: it writes everything and ends as usual.
        {"past the cap",
         "head -c 1048577 /dev/zero | tr '\\0' o; head -c 3000000 /dev/zero; exit 4",
         4,
         {},
         std::string(cap, 'o'),
         true},
    };
    for (const auto& c : cases) {
        LogRecord record;
        auto run = process::runCapturingOutput("/bin/sh", "/bin/sh", {"-c", c.command}, kLimit,
                                               process::ErrorOutput::Drop, record.log());
        EXPECT_TRUE(run.end.started()) << c.name;
        EXPECT_EQ(run.end.exitStatus, c.exitStatus) << c.name;
        EXPECT_EQ(run.end.signal, c.signal) << c.name;
        EXPECT_FALSE(run.end.timedOut) << c.name;
        EXPECT_EQ(run.output.size(), c.output.size()) << c.name;
        // Compared with EXPECT_TRUE so a failure does not print megabyte-long strings. The size
        // check above gives the short message.
        EXPECT_TRUE(run.output == c.output) << c.name;
        EXPECT_EQ(run.outputCut, c.cut) << c.name;
        std::vector<std::string> expectedLog;
        if (c.cut) {
            expectedLog.push_back("kept the first 1048576 bytes of the output of /bin/sh, dropped the rest");
        }
        EXPECT_EQ(record.lines, expectedLog) << c.name;
    }
}

TEST(ProcessTest, CapturingRunDropsOrPassesOnStandardError)
{
    Sandbox box;
    struct Case {
        const char* name;
        process::ErrorOutput errors;
        const char* ours;  // what reaches our standard error
    };
    for (const Case& c : {Case{"drop", process::ErrorOutput::Drop, ""},
                          Case{"inherit", process::ErrorOutput::Inherit, "to standard error\n"}}) {
        const std::string errors = box.host(std::string("/") + c.name);
        // This file receives our standard error for the length of the inner block. It is read
        // after the block, so the inherit case finds the child's line there and the drop case
        // finds it empty.
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << c.name;
        process::Capture run;
        {
            ScopedStandardError redirected(fd);
            run = process::runCapturingOutput("/bin/sh", "/bin/sh", {"-c", "echo out; echo to standard error >&2"},
                                              kLimit, c.errors, {});
        }
        close(fd);
        EXPECT_EQ(run.end.exitStatus, 0) << c.name;
        EXPECT_EQ(run.output, "out\n") << c.name;
        EXPECT_EQ(read(errors), c.ours) << c.name;
    }
}

TEST(ProcessTest, StartedProgramIsReapedWhenItEnds)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    Sandbox box;
    std::string program = script(box, "/usr/bin/quick", "echo done > '" + box.host("/ran") + "'");
    LogRecord record;
    ASSERT_TRUE(process::start(program, "/usr/bin/quick", {}).started());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits both for the script's output and for children() to empty, so an unreaped, finished
    // child keeps the loop going until the deadline.
    while ((!box.exists("/ran") || !children().empty()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(read(box.host("/ran")), "done\n");
    auto left = children();
    // The message is built only when the check fails, that is when left has an entry for begin()
    // to point at.
    EXPECT_TRUE(left.empty()) << "child left in state " << left.begin()->second;
}

// A signal that asks us to stop, while a child runs: the child and what it
// started, in its group or another of its session, are killed at once and
// the wait throws; after that, nothing that would change the system begins.
TEST(ProcessTest, AnInterruptEndsTheChildWithItsSessionAndStopsWhatFollows)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    Sandbox box;
    const std::string pidFile = box.host("/helper");
    // With perl, the helper moves into a process group of its own within the same session, so
    // killing only the child's group would miss it. Without perl, a background sleep stays in the
    // child's group.
    const bool perl = access("/usr/bin/perl", X_OK) == 0;
    // The script starts the helper, publishes its pid through a .part rename, then sleeps, so it
    // is still running when the signal arrives.
    const std::string program = script(box, "/usr/bin/long",
                                       (perl ? "/usr/bin/perl -e 'setpgrp(0, 0); sleep 1000' &" : "sleep 1000 &") +
                                           std::string(" echo $! > '") + pidFile + ".part'; mv '" + pidFile +
                                           ".part' '" + pidFile + "'; echo going; sleep 1000");
    // With interrupts caught, the SIGTERM below is expected to come back as Interrupted from the
    // wait instead of ending the test process.
    ASSERT_TRUE(catchInterrupts());
    struct Way {
        const char* name;
        std::function<void()> call;
    };
    LogRecord record;
    const Way ways[] = {
        {"run", [&] { process::run(program, "/usr/bin/long", {}, kLimit, record.log()); }},
        {"capture",
         [&] {
             process::runCapturingOutput(program, "/usr/bin/long", {}, kLimit, process::ErrorOutput::Drop,
                                         record.log());
         }},
    };
    for (const auto& way : ways) {
        // Clears the interrupt recorded by the previous way, so each way starts unstopped.
        forgetInterrupt();
        unlink(pidFile.c_str());
        // Sends SIGTERM to our own process once the helper's pid is published. The ten-second cap
        // makes sure the signal is always sent.
        std::thread signaller([&] {
            for (auto deadline = std::chrono::steady_clock::now() + 10s;
                 !box.exists("/helper") && std::chrono::steady_clock::now() < deadline;) {
                std::this_thread::sleep_for(5ms);
            }
            kill(getpid(), SIGTERM);
        });
        const auto started = std::chrono::steady_clock::now();
        int caught = 0;
        try {
            way.call();
        } catch (const Interrupted& stop) {
            caught = stop.signal;
        }
        const auto signalledAfter = secondsSince(started);
        signaller.join();
        EXPECT_EQ(caught, SIGTERM) << way.name;
        // Under five seconds shows the wait ended on the signal, not on kLimit or the child's
        // sleep.
        EXPECT_LT(signalledAfter, 5.0) << way.name;
        const auto helper = std::atoi(read(pidFile).c_str());
        ASSERT_GT(helper, 0) << way.name;
        EXPECT_TRUE(endsWithin(helper, 2s)) << way.name << ": the helper lives on";
        // A helper still alive is killed so that a failure does not leave a sleeper behind.
        if (!endsWithin(helper, 0ms)) {
            kill(helper, SIGKILL);
        }
        EXPECT_TRUE(children().empty()) << way.name;
    }
    // front() is used only in the failure message, which is built only when lines is not empty.
    EXPECT_TRUE(record.lines.empty()) << record.lines.front();

    // Once asked to stop, the platform begins no change and starts nothing.
    box.file("/keep", "x");
    // The interrupt is still recorded, so removing and running must throw and /keep must survive,
    // while reading still works.
    PosixPlatform sandbox(box.root());
    EXPECT_THROW(sandbox.removeItem("/keep"), Interrupted);
    EXPECT_THROW(sandbox.run("/usr/bin/long", {}, 1s), Interrupted);
    EXPECT_TRUE(box.exists("/keep"));
    EXPECT_TRUE(contentsOf(sandbox, "/keep")) << "reads go on";

    // Clears the interrupt and resets these three signals to their default handling, so later
    // tests in this process start unaffected.
    forgetInterrupt();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(signal, SIG_DFL);
    }
}
