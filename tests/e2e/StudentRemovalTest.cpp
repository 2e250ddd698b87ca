// Whole runs of the real tool on a sample Mac (scripts/make-sample.sh): the
// Student removal's order, its choices by release and console, and what is
// left of every component afterwards.
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <pwd.h>
#include <thread>

using Lines = std::vector<std::string>;

namespace {

// The policy file the removal may rewrite; the tests compare its bytes before and after the run
// and look inside it for what must stay and what must go.
const std::string kPolicy = "/Library/Preferences/com.google.Chrome.plist";
// Recorded commands are a program and its arguments joined by '|', as every expected list below
// shows; this one is a defaults read of the policy file.
const std::string kRefresh = "/usr/bin/defaults|read|" + kPolicy;

// A failed ASSERT here returns only from this helper, not from the calling test, so the test goes
// on and then fails on its later checks instead.
void makeSample(const Sandbox& box, const std::string& version)
{
    ASSERT_TRUE(box.layOutSample(version));
}

// Reads the whole file as bytes; a file that can't be opened gives an empty string rather than an
// error.
std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The policy refresh is started without waiting, so its line may come late
// and anywhere; it is taken out and reported on its own.
bool takeRefresh(const Sandbox& box, Lines& commands)
{
    // Polls up to 50 times, 20 ms apart, about a second in all, reading the full command list
    // afresh each time. On a hit the list comes back without the refresh line, so exact
    // comparisons of the ordered steps hold wherever that line landed. On a miss it holds the last
    // list read, and a case that expects no refresh always pays the whole second.
    for (int i = 0; i < 50; ++i) {
        commands = box.commands();
        auto it = std::find(commands.begin(), commands.end(), kRefresh);
        if (it != commands.end()) {
            commands.erase(it);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Every path under the root, relative, sorted; the stand-in system aside.
Lines tree(const Sandbox& box)
{
    // Lists paths relative to the root: each iterated path is cut after root().size() characters,
    // so root + '/Library' comes back as '/Library'.
    Lines paths;
    for (auto it = std::filesystem::recursive_directory_iterator(box.root());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        std::string path = it->path().string().substr(box.root().size());
        if (path.rfind("/usr", 0) == 0 || path.rfind("/bin", 0) == 0 || path.rfind("/dev", 0) == 0 ||
            path.rfind("/System", 0) == 0 || path == "/.commands") {
            continue;
        }
        paths.push_back(path);
    }
    // Sorted so the comparison doesn't depend on the order in which the directory iterator visits
    // entries.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

// A full run on release 14.1 with uid 65534 at the console takes every step; the test pins their
// exact order, the first log lines and the files left.
TEST(StudentRemoval, CommandsInOrderOnACurrentRelease)
{
    Sandbox box;
    makeSample(box, "14.1");
    // The log names uid 65534 as nobody; with a non-root user at the console, the agents are
    // unloaded through su and launchctl bootout.
    box.console(65534);

    auto result = box.run({"/uninstall"});
    ASSERT_EQ(result.status, 0);

    Lines commands;
    // The refresh line is taken out first; without that, the exact list below would fail whenever
    // the late line fell in a different place.
    EXPECT_TRUE(takeRefresh(box, commands)) << "the policy file was rewritten, so Chrome is told";
    // Each agent is unloaded twice: once through su as the console user in the Aqua session, then
    // by bootout from that user's gui domain.
    const std::string su = "/usr/bin/su|-l|nobody|-c|/bin/launchctl unload -S Aqua ";
    // The domain uses this host's own uid for nobody, looked up at run time, so the expected text
    // matches whatever number the machine gives it.
    const std::string bootout = "/bin/launchctl|bootout|gui/" + std::to_string(getpwnam("nobody")->pw_uid) + "|";
    // The expected order is: the daemon unloaded, each agent unloaded both ways, the agents
    // killed, each brand's Student program run with /removeff, both profiles removed, Teacher
    // killed, each brand's Teacher run with /remove, and then the last process killed.
    EXPECT_EQ(commands,
              (Lines{"/bin/launchctl|unload|/Library/LaunchDaemons/com.quorvex.qvdaemon.plist",
                     su + "/Library/LaunchAgents/com.quorvex.student.plist",
                     bootout + "/Library/LaunchAgents/com.quorvex.student.plist",
                     su + "/Library/LaunchAgents/com.quorvex.qvutil.plist",
                     bootout + "/Library/LaunchAgents/com.quorvex.qvutil.plist", "/usr/bin/killall|-9|student",
                     "/usr/bin/killall|-9|qvutil",
                     "/Library/Application Support/Quorvex/student.app/Contents/MacOS/student|/removeff",
                     "/Library/Application Support/Tendrake/Vistrel/student.app/Contents/MacOS/student|/removeff",
                     "/usr/bin/profiles|-R|-v|-p|com.quorvex.chrome.policy",
                     "/usr/bin/profiles|-R|-v|-p|com.vistrel.chrome.policy", "/usr/bin/killall|-9|Teacher",
                     "/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher|/remove",
                     "/Applications/Tendrake Vistrel/Teacher.app/Contents/MacOS/Teacher|/remove",
                     "/Applications/Pelmora/Tutorhall/Teacher.app/Contents/MacOS/Teacher|/remove",
                     "/Applications/Dunmarsh/Benchmoor/Teacher.app/Contents/MacOS/Teacher|/remove",
                     "/usr/bin/killall|-9|VidoVudedav"}));

    const auto log = result.log();
    // Takes at most five lines, so a shorter log fails the comparison instead of reading past its
    // end.
    const Lines head(log.begin(), log.begin() + std::min<size_t>(log.size(), 5));
    // 'logged on user is nobody' comes once for each su unload, so twice, between the daemon's
    // stop line and the agents' stop lines.
    EXPECT_EQ(head, (Lines{"Stopped qvdaemon.", "logged on user is nobody", "logged on user is nobody",
                           "Stopped student.", "Stopped qvutil."}));
    // The line appears four times in one run, the same count as the Teacher programs run with
    // /remove.
    EXPECT_EQ(std::count(log.begin(), log.end(), "deleting applications..."), 4);

    // Only the user's own files, the folders that hold them and the parents
    // no step takes are left; the policy keeps the other extension.
    EXPECT_EQ(tree(box), (Lines{"/Applications",
                                "/Applications/Dunmarsh",
                                "/Applications/Pelmora",
                                "/Applications/Pelmora/Tutorhall",
                                "/Applications/Pelmora/Tutorhall/Testing",
                                "/Applications/Pelmora/Tutorhall/Testing/My Quiz.lst",
                                "/Library",
                                "/Library/Application Support",
                                "/Library/Application Support/Quorvex",
                                "/Library/Application Support/Quorvex/.DS_Store",
                                "/Library/Application Support/Quorvex/My Notes.txt",
                                "/Library/LaunchAgents",
                                "/Library/LaunchDaemons",
                                "/Library/Logs",
                                "/Library/Logs/qvuninstall.log",
                                "/Library/Preferences",
                                "/Library/Preferences/com.example.editor.plist",
                                kPolicy,
                                "/Library/Receipts",
                                "/Library/Receipts/com.quorvex.student.setup.pkg",
                                "/Library/Receipts/com.quorvex.student.setup.pkg/Contents",
                                "/Library/Receipts/com.quorvex.student.setup.pkg/Contents/Info.plist",
                                "/Library/Receipts/com.quorvex.teacher.pkg",
                                "/Library/Receipts/com.quorvex.teacher.pkg/Contents",
                                "/Library/Receipts/com.quorvex.teacher.pkg/Contents/Info.plist",
                                "/Library/Receipts/com.quorvex.vidovudedav.pkg",
                                "/Library/Receipts/com.quorvex.vidovudedav.pkg/Contents",
                                "/Library/Receipts/com.quorvex.vidovudedav.pkg/Contents/Info.plist",
                                "/Library/Receipts/com.tendrake.student.setup.pkg",
                                "/Library/Receipts/com.tendrake.student.setup.pkg/Contents",
                                "/Library/Receipts/com.tendrake.student.setup.pkg/Contents/Info.plist",
                                "/Users",
                                "/Users/nobody",
                                "/Users/nobody/Documents",
                                "/Users/nobody/Documents/homework.txt",
                                "/etc",
                                "/private",
                                "/private/etc",
                                "/private/tmp",
                                "/private/var",
                                "/private/var/db",
                                "/private/var/db/receipts",
                                "/private/var/db/receipts/com.tendrake.student.setup.pkg.bom",
                                "/private/var/db/receipts/com.tendrake.student.setup.pkg.plist",
                                "/private/var/run",
                                "/private/var/run/qvuninstall.lock",
                                "/private/var/tmp",
                                "/private/var/tmp/somebody-else.log",
                                "/tmp",
                                "/var"}))
        << "the old receipt folder is not looked at on a current release";
    // The policy must stay a binary plist with its 'bplist00' header intact, keep one listed
    // string and HomepageLocation, and lose the other string.
    const std::string policy = read(box.host(kPolicy));
    EXPECT_EQ(policy.rfind("bplist00", 0), 0u) << "binary stays binary";
    EXPECT_NE(policy.find("aaaabbbbccccddddeeeeffffgggghhhh"), std::string::npos);
    EXPECT_NE(policy.find("HomepageLocation"), std::string::npos);
    EXPECT_EQ(policy.find("pbhdlemkagiocjnfpkdbmgealhcoinjf"), std::string::npos);
}

// Each case lays out a fresh sample for one release and one console uid and checks which optional
// steps ran; the kill of the Student agents is expected in every case.
TEST(StudentRemoval, ChoicesByReleaseAndConsole)
{
    struct Case {
        const char* version;
        uid_t console;
        // agentsUnloaded expects the two su unload commands and their two log lines;
        // policyRewritten expects both the refresh command and changed policy bytes;
        // profilesRemoved expects two profiles commands.
        bool agentsUnloaded;
        bool policyRewritten;
        bool profilesRemoved;
        // The receipts folder this release uses; after the run it may hold only Tendrake Student
        // receipts, receiptsLeft of them.
        const char* receiptsEmptied;
        int receiptsLeft;  // the sister brand's Student receipts stay in the new layout
    };
    // For example, 10.4.11 takes none of the optional steps and empties /Library/Receipts
    // entirely, while 10.6.8 with console uid 0 rewrites the policy but unloads no agents, since
    // root is at the console.
    const Case cases[] = {
        {"10.4.11", 65534, false, false, false, "/Library/Receipts", 0},
        {"10.6.8", 65534, true, true, false, "/private/var/db/receipts", 2},
        {"10.6.8", 0, false, true, false, "/private/var/db/receipts", 2},
        {"10.15.7", 65534, true, true, true, "/private/var/db/receipts", 2},
        {"14.1", 0, false, true, true, "/private/var/db/receipts", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " console uid " + std::to_string(c.console));
        Sandbox box;
        makeSample(box, c.version);
        box.console(c.console);
        // The policy bytes before the run, so a rewrite shows as any difference afterwards.
        const std::string before = read(box.host(kPolicy));

        auto result = box.run({"/uninstall"});
        EXPECT_EQ(result.status, 0);

        Lines commands;
        // When no refresh is expected, takeRefresh waits its full second before it returns false.
        EXPECT_EQ(takeRefresh(box, commands), c.policyRewritten);
        // Counts the command lines that start with the given prefix.
        auto count = [&](const std::string& prefix) {
            return std::count_if(commands.begin(), commands.end(),
                                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(count("/usr/bin/su|"), c.agentsUnloaded ? 2 : 0);
        EXPECT_EQ(count("/usr/bin/killall|-9|student"), 1) << "agents are killed in any case";
        EXPECT_EQ(count("/usr/bin/profiles|"), c.profilesRemoved ? 2 : 0);
        EXPECT_EQ(read(box.host(kPolicy)) != before, c.policyRewritten);
        auto log = result.log();
        EXPECT_EQ(std::count(log.begin(), log.end(), "logged on user is nobody"), c.agentsUnloaded ? 2 : 0);
        int left = 0;
        // Every entry left in this release's receipts folder must name tendrake.student, and their
        // count must equal receiptsLeft: 0 for the old layout, 2 for the new.
        for (const auto& entry : std::filesystem::directory_iterator(box.host(c.receiptsEmptied))) {
            std::string name = entry.path().filename();
            EXPECT_NE(name.find("tendrake.student"), std::string::npos) << name << " left";
            ++left;
        }
        EXPECT_EQ(left, c.receiptsLeft);
    }
}

// A second run with root at the console finds nothing left: the tree is unchanged, the run still
// exits 0, and its log has no receipt or empty-folder lines.
TEST(StudentRemoval, SecondRunFindsNothingAndSaysSo)
{
    Sandbox box;
    makeSample(box, "14.1");
    box.console(0);
    ASSERT_EQ(box.run({"/uninstall"}).status, 0);
    // The tree after the first run is the reference that the second run must leave untouched.
    const Lines after = tree(box);

    auto again = box.run({"/uninstall"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(tree(box), after);
    const auto log = again.log();
    // Only the stop lines and one 'deleting applications...' lead the log; no 'logged on user'
    // line comes, since root is at the console.
    const Lines expected = {"Stopped qvdaemon.", "Stopped student.", "Stopped qvutil.", "deleting applications..."};
    EXPECT_EQ(Lines(log.begin(), log.begin() + 4), expected);
    // There are still four such lines, as on the first run.
    EXPECT_EQ(std::count(log.begin(), log.end(), "deleting applications..."), 4);
    // Nothing remains for the receipt or empty-folder steps to act on, so none of their lines may
    // appear.
    for (const auto& line : log) {
        EXPECT_EQ(line.find("receipt"), std::string::npos) << line;
        EXPECT_EQ(line.find("removing empty folder"), std::string::npos) << line;
    }
}

// profiles is replaced by a script that writes 1 MiB to stdout and 1 MiB to stderr. A run that
// drained only one stream, or neither, would leave the tool blocked on a full pipe and never
// finish.
TEST(StudentRemoval, ChattyProfilesToolDoesNotStallTheRun)
{
    Sandbox box;
    makeSample(box, "14.1");
    // More than any pipe holds, on both streams.
    box.standIn("/usr/bin/profiles",
                "head -c 1048576 /dev/zero | tr '\\0' a\nhead -c 1048576 /dev/zero | tr '\\0' b >&2");
    auto result = box.run({"/uninstall"});
    EXPECT_EQ(result.status, 0);
    // Quorvex's application folder being gone shows that the run went past the profiles step.
    EXPECT_FALSE(box.exists("/Applications/Quorvex"));
    // None of the tool's output may show up in the run's own stdout.
    EXPECT_EQ(result.out.find("aaaa"), std::string::npos) << "the tool's output is read, not passed on";
}

TEST(StudentRemoval, MissingToolsAndProgramsDoNotStopTheRun)
{
    Sandbox box;
    makeSample(box, "14.1");
    // Every path in kSystemTools is deleted from the sandbox, so each call to one of them fails to
    // start.
    for (const auto& tool : kSystemTools) {
        std::filesystem::remove(box.host(tool));
    }
    // A Student executable that is there but can't be run.
    chmod(box.host("/Library/Application Support/Quorvex/student.app/Contents/MacOS/student").c_str(), 0644);
    // The run must still exit 0 and remove what needs no tool, while the user's note stays.
    auto result = box.run({"/uninstall"});
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(box.exists("/Library/Application Support/Tendrake"));
    EXPECT_FALSE(box.exists("/Applications/Tendrake Vistrel"));
    EXPECT_TRUE(box.exists("/Library/Application Support/Quorvex/My Notes.txt"));
}

// Both brands' Student programs are replaced by a script that records which watched paths still
// exist when it is given /removeff; the removal must run each program before it deletes any of
// those paths.
TEST(StudentRemoval, StudentProgramRunsBeforeAnyFileOfTheComponentGoes)
{
    Sandbox box;
    makeSample(box, "14.1");
    // What the Student program may want to clean up after: every file the
    // removal deletes after running it, one of each kind per brand.
    const Lines watched = {"/Library/LaunchAgents/com.quorvex.student.plist",
                           "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist",
                           "/Library/LaunchAgents/com.quorvex.qvutil.plist",
                           "/var/tmp/com.quorvex.qvdaemon",
                           "/Library/Preferences/com.quorvex.student.settings.plist",
                           "/Library/Preferences/com.tendrake.student.settings.plist",
                           "/Library/Preferences/com.pelmora.student.settings.plist",
                           "/Library/Preferences/com.dunmarsh.student.settings.plist",
                           "/var/tmp/qvdaemon.log",
                           "/var/tmp/student.log",
                           "/var/tmp/qvutil.log",
                           "/var/tmp/qvkdata.bin",
                           "/var/tmp/qvkdata1.bin",
                           "/private/var/db/receipts/com.quorvex.student.setup.pkg.plist",
                           "/Library/Application Support/Quorvex/qvconfig",
                           "/Library/Application Support/Tendrake/Vistrel/qvconfig",
                           "/Library/Application Support/Pelmora/Student/qvconfig",
                           "/Library/Application Support/Dunmarsh/qvconfig",
                           "/Applications/student.app"};
    // The script exits at once for any other first argument, so only the /removeff call records
    // anything.
    std::string check = "[ \"$1\" = /removeff ] || exit 0\nfor p in";
    for (const auto& path : watched) {
        check += " '" + path + "'";
    }
    // Each watched path is checked under the sandbox root and, if present, appended to /.present
    // in the list's order.
    check += "; do [ -e '" + box.root() + "'\"$p\" ] && printf '%s\\n' \"$p\" >> '" + box.host("/.present") + "'; done";
    // Taken by value, since the braced list holds const char* and the loop builds a new path from
    // each.
    for (const std::string folder :
         {"/Library/Application Support/Quorvex", "/Library/Application Support/Tendrake/Vistrel"}) {
        box.standIn(folder + "/student.app/Contents/MacOS/student", check);
    }

    ASSERT_EQ(box.run({"/uninstall"}).status, 0);

    // One line for each watched path found, across both programs' calls.
    std::ifstream in(box.host("/.present"));
    Lines seen;
    for (std::string line; std::getline(in, line);) {
        seen.push_back(line);
    }
    // Both brands' programs ran and found everything still there.
    Lines expected = watched;
    // Two copies back to back: one program's call saw every path, then the other program's did
    // too.
    expected.insert(expected.end(), watched.begin(), watched.end());
    EXPECT_EQ(seen, expected);
    // After the programs ran, the files they saw are gone.
    EXPECT_FALSE(box.exists("/Library/LaunchDaemons/com.quorvex.qvdaemon.plist")) << "and it all went afterwards";
    EXPECT_FALSE(box.exists("/Applications/student.app"));
}

// A name is text, never a format: the unified log would otherwise read
// "%s" and "%n" in it as conversions.
TEST(StudentRemoval, PercentSignsInNamesLogAsThemselves)
{
    // A user file with % signs in its name sits in a Teacher folder. The run logs it as 'folder
    // not empty: <name>'; the name must appear verbatim and the file must stay.
    Sandbox box;
    makeSample(box, "14.1");
    box.file("/Applications/Dunmarsh/Benchmoor/Testing/%s%n%@.txt", "mine");
    auto result = box.run({"/uninstall"});
    EXPECT_EQ(result.status, 0);
    const auto log = result.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "folder not empty: %s%n%@.txt"), log.end());
    EXPECT_TRUE(box.exists("/Applications/Dunmarsh/Benchmoor/Testing/%s%n%@.txt"));
}
