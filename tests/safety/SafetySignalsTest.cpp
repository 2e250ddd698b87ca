// A run whose standard error is closed early, or which meets a file-size
// limit, still runs to its end: the failed writes are dropped, the rest done.
// One that is asked to stop ends what it runs, then itself.
#include "ChildProbes.h"
#include "FileTree.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Starts the tool with the arguments, standard input from /dev/null, output
// to `out` and standard error to the file.
pid_t startTool(const std::vector<std::string>& args, int out, const std::string& errPath)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(QV_TOOL_PATH)};
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(QV_TOOL_PATH, argv.data());
        _exit(127);
    }
    return pid;
}

// The child's wait status once it ends within the time, or nothing (it is
// then killed and reaped).
std::optional<int> reapedWithin(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(SafetySignals, ClosedStandardErrorAndFileSizeLimitEndNothing)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    const std::string policy = "/Library/Preferences/com.google.Chrome.plist";
    struct Case {
        const char* name;
        // Runs the tool (TOOL and ROOT set in its environment); prints its exit status.
        const char* shell;
        bool policyRewritten;
    };
    const Case cases[] = {
        {"standard error read for one line only",
         "\"$TOOL\" --root \"$ROOT\" /uninstall 2>&1 | head -1 >/dev/null; "
         "echo ${PIPESTATUS[0]}",
         true},
        // bash counts the limit in KiB: the policy can't be written whole.
        {"a file-size limit below the policy's size",
         "(ulimit -f 1; exec \"$TOOL\" --root \"$ROOT\" /uninstall "
         "2>/dev/null); echo $?",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ASSERT_TRUE(box.layOutSample("14.1"));
        // A policy over the limit: other parties' entries padded out.
        std::string padding(4096, 'x');
        box.file(policy, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                         "<key>ExtensionInstallForcelist</key><array>"
                         "<string>pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx"
                         "</string></array><key>Padding</key><string>" +
                             padding + "</string></dict></plist>\n");
        const auto before = snapshotTree(box.root());

        const auto result = Sandbox::runTool(
            {"/usr/bin/env", std::string("TOOL=") + QV_TOOL_PATH, "ROOT=" + box.root(), "/bin/bash", "-c", c.shell});
        EXPECT_EQ(result.out, "0\n") << "the tool ran to its end and exited 0: " << result.err;

        const auto after = snapshotTree(box.root());
        EXPECT_FALSE(box.exists("/Applications/Quorvex/Teacher.app")) << "the Teacher removal ran";
        EXPECT_FALSE(box.exists("/Applications/Tendrake Vistrel/VidoVudedav.app")) << "the last removal ran";
        ASSERT_TRUE(after.count(policy));
        EXPECT_EQ(after.at(policy) != before.at(policy), c.policyRewritten);
        for (const auto& [path, content] : after) {
            EXPECT_FALSE(path.find(".com.google.Chrome.plist.") != std::string::npos) << "temporary left: " << path;
        }
    }
}

TEST(SafetySignals, ARerunRemovesWhatAKilledRewriteLeft)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("14.1"));
    const std::string left = "/Library/Preferences/.com.google.Chrome.plist.aB3xY9";
    const std::string notOurs = "/Library/Preferences/.com.google.Chrome.plist.keep";
    box.file(left, "half a policy");
    box.file(notOurs, "someone's");
    const auto result = box.run({"/uninstall"});
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(box.exists(left));
    EXPECT_TRUE(box.exists(notOurs)) << "only the exact pattern goes";

    // The plan shows it before.
    Sandbox again;
    ASSERT_TRUE(again.layOutSample("14.1"));
    again.file(left, "half a policy");
    const auto plan = again.run({"/plan"});
    EXPECT_NE(plan.out.find("delete /Library/Preferences/.com.google.Chrome.plist.aB3xY9\n"), std::string::npos)
        << plan.out;
}

// Started with standard streams closed, the tool must not let its own pipes
// and files take their numbers: its log lines would then go into its lock
// file, or into the pipe that wakes it for interrupts, which then wakes it
// for ever. While Teacher runs, the tool's 0, 1 and 2 are /dev/null.
TEST(SafetySignals, ClosedStandardStreamsAreNullForTheWholeRun)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    if (access("/proc/self/fd", R_OK) != 0) {
        GTEST_SKIP() << "needs /proc";
    }
    const std::string teacher = "/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher";
    struct Case {
        const char* closing;
        std::vector<int> closed;
    };
    for (const Case& c : {Case{"2>&-", {2}}, Case{"1>&- 2>&-", {1, 2}}, Case{"0<&- 1>&- 2>&-", {0, 1, 2}}}) {
        SCOPED_TRACE(c.closing);
        Sandbox box;
        ASSERT_TRUE(box.layOutSample("14.1"));
        // Teacher is started by the tool itself, so its parent is the tool.
        box.standIn(teacher, "for fd in 0 1 2; do readlink /proc/$PPID/fd/$fd; done > '" + box.host("/.fds") + "'");

        const auto result =
            Sandbox::runTool({"/usr/bin/env", std::string("TOOL=") + QV_TOOL_PATH, "ROOT=" + box.root(), "/bin/bash",
                              "-c", std::string("\"$TOOL\" --root \"$ROOT\" /uninstall ") + c.closing + "; echo $?"});
        EXPECT_EQ(result.out, "0\n");
        const auto fds = Sandbox::lines(box.host("/.fds"));
        ASSERT_EQ(fds.size(), 3u);
        for (int fd : c.closed) {
            EXPECT_EQ(fds[fd], "/dev/null") << "descriptor " << fd;
        }
        EXPECT_EQ(platform::files::readFile(box.host("/var/run/qvuninstall.lock")).bytes, "");
        EXPECT_FALSE(box.exists("/Applications/Quorvex/VidoVudedav.app")) << "the run went on to its end";
    }
}

// SIGINT, SIGTERM or SIGHUP while a product program runs: the program and
// what it started (even in a group of its own) are killed, the run stops with
// one line and 128+N, and no temporary file of the policy's rewrite is left.
TEST(SafetySignals, AnInterruptEndsTheProgramAndItsChildrenAndTheRun)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    if (access("/proc/self/stat", R_OK) != 0) {
        GTEST_SKIP() << "needs /proc";
    }
    const std::string teacher = "/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher";
    struct Case {
        const char* name;
        int signal;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ASSERT_TRUE(box.layOutSample("14.1"));
        const std::string started = box.host("/.teacher"), helper = box.host("/.helper");
        // A long clean-up that leaves a helper in a process group of its own.
        const bool perl = access("/usr/bin/perl", X_OK) == 0;
        const std::string helperStart =
            perl ? "/usr/bin/perl -e 'setpgrp(0, 0); sleep 1000' & echo $! > '" + helper + "'\n"
                 : "sleep 1000 & echo $! > '" + helper + "'\n";
        box.standIn(teacher, helperStart + "echo $$ > '" + started + ".part'; mv '" + started + ".part' '" + started +
                                 "'\nsleep 1000\n");
        const std::string errPath = box.host("/.err");

        const int null = open("/dev/null", O_WRONLY);
        const pid_t tool = startTool({"--root", box.root(), "/uninstall"}, null, errPath);
        close(null);
        ASSERT_GE(tool, 0);
        const bool teacherRan = waitFor([&] { return access(started.c_str(), F_OK) == 0; }, std::chrono::seconds(60));
        kill(tool, teacherRan ? c.signal : SIGKILL);
        const auto signalled = std::chrono::steady_clock::now();
        // Still running after 20 s, it is killed; -1 then fails every check.
        const int status = reapedWithin(tool, std::chrono::seconds(20)).value_or(-1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        ASSERT_TRUE(teacherRan) << "Teacher never started";

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal) << "status " << status;
        EXPECT_LT(seconds, 5.0);
        std::cout << c.name << ": exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << " after "
                  << seconds << " s\n";
        const auto err = platform::files::readFile(errPath).bytes;
        EXPECT_NE(err.find("] interrupted by signal " + std::to_string(c.signal) + "\n"), std::string::npos) << err;
        for (const auto& file : {started, helper}) {
            const auto pid = std::atoi(platform::files::readFile(file).bytes.c_str());
            ASSERT_GT(pid, 0) << file;
            // Gone, or a zombie left to init. A killed process on a busy
            // machine may need a moment to be scheduled and die.
            const bool gone = probes::endsWithin(pid, std::chrono::seconds(2));
            EXPECT_TRUE(gone) << file << " lives on in state " << probes::processState(pid).value_or('?');
            if (!gone) {
                kill(pid, SIGKILL);
            }
        }
        // The run stopped there: what comes after Teacher is still there.
        EXPECT_TRUE(box.exists("/Applications/Quorvex/VidoVudedav.app"));
        for (const auto& [path, content] : snapshotTree(box.root())) {
            EXPECT_EQ(path.find(".com.google.Chrome.plist."), std::string::npos) << "temporary left: " << path;
        }
    }
}

// A run waiting for another one's lock is asked to stop: it stops then, not
// when the other run lets go.
TEST(SafetySignals, ARunWaitingForTheLockStopsWhenAsked)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("14.1"));
    const std::string started = box.host("/.teacher");
    box.standIn("/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher", "touch '" + started + "'\nsleep 60\n");
    const pid_t first = box.startUninstall();
    ASSERT_TRUE(waitFor([&] { return access(started.c_str(), F_OK) == 0; }, std::chrono::seconds(60)));

    const std::string errPath = box.host("/.err");
    const int null = open("/dev/null", O_WRONLY);
    const pid_t second = startTool({"--root", box.root(), "/uninstall"}, null, errPath);
    close(null);
    const bool waited = waitFor(
        [&] {
            return platform::files::readFile(errPath).bytes.find("waiting for another qvuninstall run") !=
                   std::string::npos;
        },
        std::chrono::seconds(20));
    kill(second, SIGTERM);
    const auto status = reapedWithin(second, std::chrono::seconds(10));
    kill(first, SIGTERM);
    reapedWithin(first, std::chrono::seconds(20));

    ASSERT_TRUE(waited) << platform::files::readFile(errPath).bytes;
    ASSERT_TRUE(status) << "still waiting 10 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << *status;
    EXPECT_NE(platform::files::readFile(errPath).bytes.find("] interrupted by signal 15\n"), std::string::npos);
}

// A signal that comes when nothing is left to stop still ends the tool with
// 128+N: here /status has done its work and is held writing its list into a
// full pipe when SIGTERM comes.
TEST(SafetySignals, ASignalAfterTheLastStepStillEndsTheToolWithItsStatus)
{
#ifndef F_GETPIPE_SZ
    GTEST_SKIP() << "needs the pipe's size";
#else
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("14.1"));
    // Traces enough for a list larger than any pipe holds.
    for (int i = 0; i < 3000; ++i) {
        box.file("/private/var/tmp/com.quorvex.leftover" + std::to_string(i));
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
    const std::string errPath = box.host("/.err");
    const pid_t tool = startTool({"--root", box.root(), "/status"}, fds[1], errPath);
    close(fds[1]);
    const bool full = waitFor(
        [&] {
            int queued = 0;
            return ioctl(fds[0], FIONREAD, &queued) == 0 && queued >= capacity;
        },
        std::chrono::seconds(30));
    kill(tool, SIGTERM);
    std::string listed;
    char buffer[65536];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
        listed.append(buffer, size_t(got));
    }
    close(fds[0]);
    const auto status = reapedWithin(tool, std::chrono::seconds(10));

    ASSERT_TRUE(full) << "the list never filled the pipe";
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << *status;
    EXPECT_NE(platform::files::readFile(errPath).bytes.find("] interrupted by signal 15\n"), std::string::npos);
    EXPECT_NE(listed.find("com.quorvex.leftover2999"), std::string::npos) << "the list was written whole";
#endif
}
