// Programs started for real: stand-in shell scripts in a sandbox folder
// record how they were started.
#include "FileTree.h"
#include "Process.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace platform;

namespace {

// Tests that read /proc skip on systems without it.
bool haveProc()
{
    return access("/proc/self/status", R_OK) == 0;
}

// A /bin/sh script at the target path; returns its host path.
std::string script(Sandbox& box, const std::string& path, const std::string& body)
{
    box.file(path, "#!/bin/sh\n" + body + "\n");
    chmod(box.host(path).c_str(), 0755);
    return box.host(path);
}

std::string read(const std::string& hostPath)
{
    // A visible marker, so a missing output file fails comparisons with a clear value.
    auto file = files::readFile(hostPath);
    return file.read() ? file.bytes : "<unreadable>";
}

struct LogRecord {
    std::vector<std::string> lines;
    // The returned log captures this, so the LogRecord must outlive every call that uses it.
    process::Log log()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// Restores the earlier value on destruction, or unsets the variable if it had none. name_ keeps
// the pointer, so the name must outlive the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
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
    const char* name_;
    std::optional<std::string> old_;
};

// Lines "N -> target" of `ls -l /proc/self/fd/` as a map.
std::map<int, std::string> descriptors(const std::string& listing)
{
    std::map<int, std::string> fds;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;
        }
        // The fd number is the word just before the arrow. In "... 64 Jan 3 -> /x", the space
        // before the arrow's start gives "3".
        auto space = line.rfind(' ', arrow - 1);
        fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
    }
    return fds;
}

// Child processes of this process and their states ('Z' for a zombie).
std::map<pid_t, char> children()
{
    std::map<pid_t, char> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    while (const dirent* entry = readdir(proc.get())) {
        // Entries that are not processes have no stat file and are skipped. "self" and
        // "thread-self" report this process's own parent, so they never match.
        std::ifstream statFile(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        if (!std::getline(statFile, stat)) {
            continue;
        }
        // "pid (name) S ppid ...": the name may hold anything, so look after its ")".
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        // The state letter comes first after the name, then the parent pid.
        if (rest >> state >> parent && parent == getpid()) {
            found[pid_t(std::atoi(entry->d_name))] = state;
        }
    }
    return found;
}

}  // namespace

TEST(ProcessTest, PassesExactlyTheArgumentsWithoutAShell)
{
    Sandbox box;
    std::string program = script(box, "/usr/bin/record",
                                 "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > '" + box.host("/args") + "'");
    // Each argument holds something a shell would split, expand or treat as special, including an
    // empty one and a newline. Getting each back whole in its own <...> shows no shell was
    // involved.
    std::vector<std::string> args{"-9", "two words", "", "$HOME", "*", "'quoted'", "semi;colon", "new\nline"};
    LogRecord record;
    EXPECT_TRUE(process::run(program, "/usr/bin/record", args, record.log()));
    EXPECT_EQ(read(box.host("/args")), "<-9>\n<two words>\n<>\n<$HOME>\n<*>\n<'quoted'>\n<semi;colon>\n<new\nline>\n");
    // A successful start logs nothing.
    EXPECT_TRUE(record.lines.empty());
}

TEST(ProcessTest, StartsProgramUnderTheGivenName)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    LogRecord record;
    // The second argument becomes argv[0]. The trailing ':' keeps the shell from replacing itself
    // with tr, so /proc/$$ still shows the shell's own argument list, with its NUL separators
    // turned into newlines.
    auto run = process::runCapturingOutput("/bin/sh", "/usr/bin/probe", {"-c", "tr '\\0' '\\n' < /proc/$$/cmdline; :"},
                                           record.log());
    EXPECT_EQ(run.output, "/usr/bin/probe\n-c\ntr '\\0' '\\n' < /proc/$$/cmdline; :\n");
}

TEST(ProcessTest, InheritsFolderAndEnvironmentButNoLoaderVariables)
{
    Sandbox box;
    box.folder("/work");
    std::string program =
        script(box, "/usr/bin/env-probe", "env > '" + box.host("/env") + "'; pwd -P > '" + box.host("/pwd") + "'");
    // QV_ names, even ones containing LD_, must pass through. LD_PRELOAD is set even though it is
    // empty, and every LD_ and DYLD_ variable must be dropped.
    ScopedVariable kept("QV_PROBE", "kept value");
    ScopedVariable alsoKept("QV_LD_PRELOAD", "kept too");
    ScopedVariable preload("LD_PRELOAD", "");
    ScopedVariable ldOther("LD_FOO", "1");
    ScopedVariable dyld("DYLD_INSERT_LIBRARIES", "/tmp/x.dylib");
    // getcwd with a null buffer allocates, which is freed after the working folder is restored.
    char* before = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(box.host("/work").c_str()), 0);
    LogRecord record;
    bool started = process::run(program, "/usr/bin/env-probe", {}, record.log());
    ASSERT_EQ(chdir(before), 0);
    free(before);

    EXPECT_TRUE(started);
    // The leading newline lets the first variable also match the "\nNAME=" pattern.
    std::string env = "\n" + read(box.host("/env"));
    EXPECT_NE(env.find("\nQV_PROBE=kept value\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nQV_LD_PRELOAD=kept too\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nPATH="), std::string::npos) << env;
    for (const char* dropped : {"\nLD_", "\nDYLD_"}) {
        EXPECT_EQ(env.find(dropped), std::string::npos) << dropped << env;
    }
    // pwd -P resolves symbolic links, so the expected folder is resolved the same way.
    char* expected = realpath(box.host("/work").c_str(), nullptr);
    EXPECT_EQ(read(box.host("/pwd")), std::string(expected) + "\n");
    free(expected);
}

TEST(ProcessTest, ChildHoldsNoDescriptorOfOurs)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    Sandbox box;
    // Opened the careless way, as a library might: still not passed on.
    int inheritable = open(box.root().c_str(), O_RDONLY);
    ASSERT_GE(inheritable, 3);
    LogRecord record;

    // exec makes ls itself the process whose descriptors are listed, with no shell descriptors in
    // between.
    std::string listing = script(box, "/bin/list", "exec ls -l /proc/self/fd/");
    auto captured = process::runCapturingOutput(listing, "/bin/list", {}, record.log());
    std::string toFile = script(box, "/bin/list-to-file", "exec ls -l /proc/self/fd/ > '" + box.host("/fds") + "'");
    process::run(toFile, "/bin/list-to-file", {}, record.log());
    close(inheritable);

    // Both the capturing and the plain run are checked the same way.
    for (const auto& [how, text] : {std::pair{"capturing", captured.output}, std::pair{"run", read(box.host("/fds"))}}) {
        auto fds = descriptors(text);
        for (int standard : {0, 1, 2}) {
            EXPECT_TRUE(fds.count(standard)) << how << " lacks " << standard << "\n" << text;
        }
        for (const auto& [fd, target] : fds) {
            // Beyond 0-2 only ls's own listing of /proc/self/fd.
            EXPECT_TRUE(fd <= 2 || target.rfind("/proc/", 0) == 0) << how << ": fd " << fd << " -> " << target;
        }
    }
    // When output is captured, the child's stdout is a pipe.
    EXPECT_EQ(descriptors(captured.output)[1].rfind("pipe:", 0), 0u);
}

TEST(ProcessTest, ChildStartsWithNoSignalBlockedOrIgnored)
{
#ifndef SIGRTMIN
    GTEST_SKIP() << "needs /proc";
#else
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    // Two signals are blocked and two ignored in this thread, so a child that inherited either
    // setting would show nonzero SigBlk or SigIgn bits.
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    struct sigaction ignore {}, previousUsr2{}, previousPipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &previousUsr2);
    sigaction(SIGPIPE, &ignore, &previousPipe);

    // Read while the mask is set, to confirm below that the mask really took.
    std::ifstream self("/proc/thread-self/status");
    std::string ours((std::istreambuf_iterator<char>(self)), {});
    LogRecord record;
    // grep reads its own status; a shell would reset its signal mask first.
    std::string grep = access("/usr/bin/grep", X_OK) == 0 ? "/usr/bin/grep" : "/bin/grep";
    auto run = process::runCapturingOutput(grep, "grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, record.log());

    // Settings are restored before any assertion, so a failure cannot leave the test process with
    // signals blocked or ignored.
    sigaction(SIGPIPE, &previousPipe, nullptr);
    sigaction(SIGUSR2, &previousUsr2, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    ASSERT_EQ(ours.find("SigBlk:\t0000000000000000"), std::string::npos) << "the test's own mask did not take";
    std::istringstream lines(run.output);
    std::string name;
    std::string mask;
    int seen = 0;
    // Each grep line is a name and a hex mask, read as pairs.
    for (; lines >> name >> mask; ++seen) {
        // Signals from 32 up to SIGRTMIN belong to the C library, which
        // sets them up for itself in every program.
        uint64_t bits = std::stoull(mask, nullptr, 16);
        for (int reserved = 32; reserved < SIGRTMIN; ++reserved) {
            // Bit n-1 stands for signal n, so signal 32 clears bit 31.
            bits &= ~(uint64_t(1) << (reserved - 1));
        }
        EXPECT_EQ(bits, 0u) << name << " " << mask;
    }
    // Exactly the SigBlk and SigIgn lines must be there.
    EXPECT_EQ(seen, 2) << run.output;
#endif
}

TEST(ProcessTest, ProgramThatCannotStartIsLoggedOnceAndSkipped)
{
    Sandbox box;
    box.file("/bin/not-executable", "#!/bin/sh\n");
    // Without an execute bit exec fails with EACCES, and a missing file fails with ENOENT. The
    // expected texts are their strerror forms.
    chmod(box.host("/bin/not-executable").c_str(), 0644);
    struct Case {
        const char* path;
        const char* reason;
    };
    // Each of the three ways to start reports failure and logs exactly one line. The capturing one
    // also gives status -1 and no output.
    for (const Case& c : {Case{"/usr/bin/missing", "No such file or directory"},
                          Case{"/bin/not-executable", "Permission denied"}}) {
        std::string expected = std::string("cannot start ") + c.path + ": " + c.reason;
        std::string file = box.host(c.path);
        {
            LogRecord record;
            EXPECT_FALSE(process::run(file, c.path, {"x"}, record.log())) << c.path;
            EXPECT_EQ(record.lines, std::vector<std::string>{expected}) << c.path;
        }
        {
            LogRecord record;
            auto captured = process::runCapturingOutput(file, c.path, {"x"}, record.log());
            EXPECT_FALSE(captured.started) << c.path;
            EXPECT_EQ(captured.exitStatus, -1) << c.path;
            EXPECT_EQ(captured.output, "") << c.path;
            EXPECT_EQ(record.lines, std::vector<std::string>{expected}) << c.path;
        }
        {
            LogRecord record;
            EXPECT_FALSE(process::start(file, c.path, {"x"}, record.log())) << c.path;
            EXPECT_EQ(record.lines, std::vector<std::string>{expected}) << c.path;
        }
    }
}

TEST(ProcessTest, CapturesOutputAndExitStatus)
{
    struct Case {
        const char* name;
        const char* command;
        int exitStatus;
        std::string output;
    };
    const Case cases[] = {
        {"plain", "echo hello; echo noise >&2; exit 3", 3, "hello\n"},
        {"killed", "echo partial; kill -9 $$", -1, "partial\n"},
        // A megabyte on each stream at once: stalls unless both are read.
        {"big", "head -c 1048576 /dev/zero | tr '\\0' e >&2 & head -c 1048576 /dev/zero | tr '\\0' o; wait", 0,
         std::string(1 << 20, 'o')},
    };
    for (const auto& c : cases) {
        LogRecord record;
        // Only stdout is captured, so "noise" on stderr never reaches the output.
        auto run = process::runCapturingOutput("/bin/sh", "/bin/sh", {"-c", c.command}, record.log());
        EXPECT_TRUE(run.started) << c.name;
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.name;
        // Sizes are compared first, and the contents by boolean, so a mismatch in the megabyte
        // case does not print the whole string.
        EXPECT_EQ(run.output.size(), c.output.size()) << c.name;
        EXPECT_TRUE(run.output == c.output) << c.name;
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
    // start returns without waiting. The loop polls every 20 ms for up to 10 s until the script
    // has written /ran and no child is left, zombies included.
    ASSERT_TRUE(process::start(program, "/usr/bin/quick", {}, record.log()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!box.exists("/ran") || !children().empty()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(read(box.host("/ran")), "done\n");
    auto left = children();
    // gtest evaluates the message only on failure, so begin() is read only when the map is not
    // empty.
    EXPECT_TRUE(left.empty()) << "child left in state " << left.begin()->second;
}
