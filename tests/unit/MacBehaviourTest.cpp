// What the engine does differently on a current Mac, through an in-memory
// platform: agents taken out of the console user's launchd domain, system
// accounts at the console, removals refused by App Management, and file
// systems that ignore case.
#include "CaseInsensitivePlatform.h"
#include "FailureSink.h"
#include "FakePlatform.h"
#include "InstallStatus.h"
#include "QuorvexPaths.h"
#include "QuorvexUninstaller.h"
#include "RunRecord.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using Lines = std::vector<std::string>;

namespace {

// The two agent plists a Student removal unloads, one per launchd job.
const std::string kStudentAgent = "/Library/LaunchAgents/com.quorvex.student.plist";
const std::string kUtilityAgent = "/Library/LaunchAgents/com.quorvex.qvutil.plist";

// The launchctl and su commands of a Student removal, one line each.
Lines agentCommands(const FakePlatform& fake)
{
    // Keeps only su commands and launchctl bootouts, joining arguments with '|' so that an empty
    // user name shows as "||".
    Lines lines;
    for (const auto& command : fake.commands) {
        if (command[0] == "/usr/bin/su" || (command[0] == "/bin/launchctl" && command[1] == "bootout")) {
            std::string line = command[0];
            for (size_t i = 1; i < command.size(); ++i) {
                line += "|" + command[i];
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Returns the log lines starting with prefix, in their order.
Lines linesStarting(const Lines& log, const std::string& prefix)
{
    Lines found;
    std::copy_if(log.begin(), log.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.starts_with(prefix); });
    return found;
}

}  // namespace

TEST(MacBehaviour, AgentsLeaveTheConsoleUsersDomain)
{
    // The legacy unload runs as the console user through su -l; bootout names the gui domain by
    // uid, as in gui/501.
    const std::string suStudent = "/usr/bin/su|-l|pat|-c|/bin/launchctl unload -S Aqua " + kStudentAgent;
    const std::string suUtility = "/usr/bin/su|-l|pat|-c|/bin/launchctl unload -S Aqua " + kUtilityAgent;
    const std::string bootStudent = "/bin/launchctl|bootout|gui/501|" + kStudentAgent;
    const std::string bootUtility = "/bin/launchctl|bootout|gui/501|" + kUtilityAgent;
    // console is the uid that owns the console, session is what the session store answers, and
    // bootoutStatus is the exit status every bootout gets.
    struct Case {
        const char* name;
        const char* release;
        std::optional<uint32_t> console;
        std::optional<platform::ConsoleSession> session;
        int bootoutStatus;
        Lines commands;
        Lines failures;
    };
    const platform::ConsoleSession pat{"pat", 501};
    // Before 10.15 only su runs. From 10.15 a bootout follows each su. Without a session the su
    // gets an empty name while bootout still uses uid 501. uid 0, uid 248 and a name starting with
    // '_' run nothing. Exit 113 and 3 mean not loaded and log nothing, while 5 logs one line per
    // agent.
    const Case cases[] = {
        {"10.9: the legacy unload alone", "10.9.5", 501, pat, 0, {suStudent, suUtility}, {}},
        {"10.15 with a user: bootout after each su",
         "10.15.7",
         501,
         pat,
         0,
         {suStudent, bootStudent, suUtility, bootUtility},
         {}},
        {"14.1, the store unreachable: the console's owner",
         "14.1",
         501,
         std::nullopt,
         0,
         {"/usr/bin/su|-l||-c|/bin/launchctl unload -S Aqua " + kStudentAgent, bootStudent,
          "/usr/bin/su|-l||-c|/bin/launchctl unload -S Aqua " + kUtilityAgent, bootUtility},
         {}},
        {"no user: the login window", "14.1", 0, platform::ConsoleSession{"loginwindow", 0}, 0, {}, {}},
        {"Setup Assistant at the console", "14.1", 248, platform::ConsoleSession{"_mbsetupuser", 248}, 0, {}, {}},
        {"a system account by name only", "14.1", 501, platform::ConsoleSession{"_daemon", 501}, 0, {}, {}},
        {"not loaded there (113): no line",
         "14.1",
         501,
         pat,
         113,
         {suStudent, bootStudent, suUtility, bootUtility},
         {}},
        {"not loaded there (3): no line", "14.1", 501, pat, 3, {suStudent, bootStudent, suUtility, bootUtility}, {}},
        {"bootout fails (5): one line each",
         "14.1",
         501,
         pat,
         5,
         {suStudent, bootStudent, suUtility, bootUtility},
         {"cannot unload " + kStudentAgent + " from gui/501: exit status 5",
          "cannot unload " + kUtilityAgent + " from gui/501: exit status 5"}},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        fake.version = c.release;
        fake.consoleUid = c.console;
        fake.session = c.session;
        // Captures c by reference; that is only valid within this iteration, and each fake lives
        // no longer than that.
        fake.exitStatusOf = [&](const Lines& command) {
            return command[0] == "/bin/launchctl" && command[1] == "bootout" ? c.bootoutStatus : 0;
        };
        QuorvexUninstaller(fake).uninstallStudent();
        EXPECT_EQ(agentCommands(fake), c.commands) << c.name;
        EXPECT_EQ(linesStarting(fake.logLines, "cannot unload "), c.failures) << c.name;
    }

    // A launchctl that hangs is stopped at the system tools' bound, with
    // one line each, and the run goes on.
    FakePlatform fake;
    fake.version = "14.1";
    fake.consoleUid = 501;
    fake.session = pat;
    // Every bootout hangs, so each is stopped at the bound and recorded in stoppedAfter: two
    // entries, one per agent.
    fake.hangs = [](const Lines& command) { return command[0] == "/bin/launchctl" && command[1] == "bootout"; };
    QuorvexUninstaller(fake).uninstallStudent();
    EXPECT_EQ(agentCommands(fake), (Lines{suStudent, bootStudent, suUtility, bootUtility}));
    EXPECT_EQ(fake.stoppedAfter, (std::vector<std::chrono::seconds>(2, platform::kSystemToolLimit)));
    EXPECT_EQ(linesStarting(fake.logLines, "cannot unload "),
              (Lines{"cannot unload " + kStudentAgent + " from gui/501: was stopped after running too long",
                     "cannot unload " + kUtilityAgent + " from gui/501: was stopped after running too long"}));
}

namespace {

// A fake whose removals inside the given folder fail as the system would.
class RefusingPlatform : public FakePlatform {
public:
    // Any path that starts with this string is refused; the match is on text, not on folders.
    std::string refusedFolder;
    int refusal = EPERM;
    // A refused path is reported as the Teacher binary inside it when that file exists, otherwise
    // as the path itself. Other paths go through the ordinary removal.
    platform::RemoveResult removeItem(const std::string& path) override
    {
        if (path.starts_with(refusedFolder)) {
            const std::string inside = path + "/Contents/MacOS/Teacher";
            return platform::Result::failure(files.count(inside) ? inside : path, std::strerror(refusal), refusal);
        }
        return FakePlatform::removeItem(path);
    }
};

}  // namespace

TEST(MacBehaviour, AppManagementIsNamed)
{
    const std::string teacher = "/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher";
    const std::string blocked = "cannot remove " + teacher + ": " + kAppManagementBlock;
    const std::string plain = "cannot remove " + teacher + ": " + std::strerror(EPERM);
    struct Case {
        const char* name;
        bool macOS;
        const char* release;
        std::string refusedFolder;
        int refusal;
        bool immutable;
        std::string line;
    };
    // The App Management reason appears only with all of: macOS, release 13 or later, EPERM, a
    // path inside a .app, and no unremovable note on the file. Dropping any one of them gives the
    // plain strerror text.
    const Case cases[] = {
        {"macOS 14, EPERM inside an application", true, "14.1", "/Applications/Quorvex/Teacher.app", EPERM, false,
         blocked},
        {"macOS 13", true, "13.0", "/Applications/Quorvex/Teacher.app", EPERM, false, blocked},
        {"macOS 12 has no App Management", true, "12.7", "/Applications/Quorvex/Teacher.app", EPERM, false, plain},
        {"not a Mac", false, "14.1", "/Applications/Quorvex/Teacher.app", EPERM, false, plain},
        {"an immutable file explains it", true, "14.1", "/Applications/Quorvex/Teacher.app", EPERM, true, plain},
        {"another error", true, "14.1", "/Applications/Quorvex/Teacher.app", EACCES, false,
         "cannot remove " + teacher + ": " + std::strerror(EACCES)},
        {"outside an application", true, "14.1", "/Applications/Quorvex/mupdate.zip", EPERM, false,
         "cannot remove /Applications/Quorvex/mupdate.zip: " + std::string(std::strerror(EPERM))},
    };
    for (const auto& c : cases) {
        RefusingPlatform fake;
        fake.macOS = c.macOS;
        fake.version = c.release;
        fake.refusedFolder = c.refusedFolder;
        fake.refusal = c.refusal;
        fake.addFile(teacher);
        // Both files exist in every case and only one is refused, so each case gives exactly one
        // failure.
        fake.addFile("/Applications/Quorvex/mupdate.zip");
        if (c.immutable) {
            fake.unremovable[teacher] = "it is immutable";
        }
        QuorvexUninstaller uninstaller(fake);
        uninstaller.uninstallTeacherInPath("/Applications/Quorvex");
        EXPECT_EQ(linesStarting(fake.logLines, "cannot remove "), Lines{c.line}) << c.name;
        ASSERT_EQ(uninstaller.report().failures.size(), 1u) << c.name;
        // The report's path and reason, joined the way the log joins them, must give the same
        // line.
        EXPECT_EQ("cannot remove " + uninstaller.report().failures[0].path + ": " +
                      uninstaller.report().failures[0].reason,
                  c.line)
            << c.name << ": the report says the same";
    }
}

// The file system ignores case, so another vendor's files that differ from ours only in case would
// match a lookup. The test requires that all of them stay, and that none of them is run.
TEST(MacBehaviour, LookAlikesOfOtherVendorsStay)
{
    CaseInsensitivePlatform fake;
    fake.version = "14.1";
    // Another vendor's, each differing from a name of ours only in case.
    const Lines theirs = {"/Applications/Student.app/Contents/MacOS/student",
                          "/Applications/quorvex/Teacher.app/Contents/MacOS/Teacher",
                          "/Applications/Tendrake Vistrel/vidovudedav.app/Contents/Info.plist",
                          "/Library/Preferences/com.Quorvex.teacher.plist", "/var/tmp/Teacher.log"};
    for (const auto& path : theirs) {
        fake.addFile(path);
    }
    // Spelt exactly as the removal means it, so it is the one file that must go.
    fake.addFile("/var/tmp/student.log");  // ours, spelt as we mean it
    QuorvexUninstaller uninstaller(fake);
    uninstaller.uninstallStudent();
    uninstaller.uninstallTeacher();
    uninstaller.uninstallVidoVudedav();

    for (const auto& path : theirs) {
        EXPECT_TRUE(fake.files.count(path)) << path;
    }
    EXPECT_FALSE(fake.files.count("/var/tmp/student.log"));
    // No command may be launched from under /Applications/, so a look-alike binary is never run.
    for (const auto& command : fake.commands) {
        EXPECT_EQ(command[0].find("/Applications/"), std::string::npos) << command[0] << " was run";
    }
}

TEST(MacBehaviour, LogTextIsItsOwnFormat)
{
    // Every '%' is doubled, so logged text cannot act as a format: the input has five and the
    // output ten.
    EXPECT_EQ(platform::syslogFormat("100% of %s%n, %%"), "100%% of %%s%%n, %%%%");
    EXPECT_EQ(platform::syslogFormat("no signs"), "no signs");
}

// A look at an item can't see App Management; /status says what the last
// run met, from its record.
TEST(MacBehaviour, StatusGivesTheLastRunsReason)
{
    const std::string teacher = "/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher";
    FakePlatform fake;
    fake.macOS = true;
    fake.version = "14.1";
    fake.addFile(teacher);
    // The record is split into runs by "== " lines, and only the last run's failures count.
    fake.addFile(kRunRecordPath, "== an older run\ncannot remove /Applications/Quorvex/mupdate.zip: Busy\n"
                                 "== the last run\nStopped Teacher.\ncannot remove " +
                                     teacher + ": " + kAppManagementBlock +
                                     "\nfinished: 3 items removed, 1 could not be removed\n");
    fake.addFile("/Applications/Quorvex/mupdate.zip");
    // Reasons are keyed by the item left behind: the bundle path, not the binary that failed
    // inside it.
    const auto status = InstallStatus::make(fake);
    std::map<std::string, std::string> reasons;
    for (const auto& entry : status.left) {
        reasons[entry.path] = entry.reason.value_or("");
    }
    EXPECT_EQ(reasons["/Applications/Quorvex/Teacher.app"],
              "the last run could not remove " + teacher + ": " + kAppManagementBlock);
    // The older run's failure on mupdate.zip gives no reason, and value_or turns that into "".
    EXPECT_EQ(reasons["/Applications/Quorvex/mupdate.zip"], "") << "only the last run counts";
}
