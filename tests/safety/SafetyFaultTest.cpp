// Failures in the middle of a run: removals, rewrites and program starts that
// fail, injected through the platform and made real with immutable files,
// read-only mounts and a full disk. The run goes on to its end, removes
// everything else, and never leaves the Chrome policy half-written.
#include "FaultyPlatform.h"
#include "MachineChanges.h"
#include "PropertyList.h"
#include "QuorvexUninstaller.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

namespace fs = std::filesystem;
namespace plist = platform::plist;
using Lines = std::vector<std::string>;

namespace {

const std::string kPolicy = "/Library/Preferences/com.google.Chrome.plist";

void makeSample(const Sandbox& box)
{
    ASSERT_TRUE(box.layOutSample("10.15.7"));
}

using Tree = TreeSnapshot;

// The tree without the stand-ins' record.
Tree tree(const Sandbox& box)
{
    // The run record differs from run to run by its times.
    return snapshotTree(box.root(), {"/.commands", "/Library/Logs/qvuninstall.log"});
}

// The entries where two trees differ, one per line, for failure messages.
std::string differences(const Tree& expected, const Tree& actual)
{
    std::string text;
    for (const auto& [path, content] : expected) {
        auto it = actual.find(path);
        if (it == actual.end()) {
            text += "  missing: " + path + "\n";
        } else if (it->second != content) {
            text += "  changed: " + path + "\n";
        }
    }
    for (const auto& [path, content] : actual) {
        if (!expected.count(path)) {
            text += "  extra:   " + path + "\n";
        }
    }
    return text;
}

// What an undisturbed run leaves, plus the items a failure keeps (as they
// were before the run), their contents, and the folders that hold them with
// the Finder files in those.
Tree withKept(Tree result, const Tree& before, const Lines& kept)
{
    for (std::string item : kept) {
        // The trees are the host's, where /var is the link's target.
        if (item.starts_with("/var/")) {
            item = "/private" + item;
        }
        for (const auto& [path, content] : before) {
            const bool inside = path == item || path.starts_with(item + "/");
            const bool holds = item.starts_with(path + "/");
            const bool finderFile = path.ends_with("/.DS_Store") &&
                                    item.starts_with(path.substr(0, path.size() - std::strlen(".DS_Store")));
            if (inside || holds || finderFile) {
                result[path] = content;
            }
        }
    }
    return result;
}

// The log without the lines of the empty-folder checks, which a kept item
// changes by design; everything else must come as in an undisturbed run.
Lines withoutFolderChecks(const Lines& log)
{
    Lines kept;
    std::copy_if(log.begin(), log.end(), std::back_inserter(kept), [](const std::string& line) {
        return !line.starts_with("folder not empty: ") && !line.starts_with("removing empty folder ") &&
               !line.starts_with("finished: ");
    });
    return kept;
}

// Takes the lines that name an item a removal could not take out of the log.
Lines takeFailureLines(Lines& log)
{
    Lines failures;
    std::copy_if(log.begin(), log.end(), std::back_inserter(failures),
                 [](const std::string& line) { return line.starts_with("cannot remove "); });
    std::erase_if(log, [](const std::string& line) { return line.starts_with("cannot remove "); });
    return failures;
}

// Some failure line names the item, a folder that holds it, or something in it.
bool named(const Lines& failures, const std::string& item)
{
    return std::any_of(failures.begin(), failures.end(), [&](const std::string& line) {
        const std::string path = line.substr(std::string("cannot remove ").size(), line.rfind(": ") - 14);
        return item == path || item.starts_with(path + "/") || path.starts_with(item + "/");
    });
}

bool contains(const Lines& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The three removals of an /uninstall run, in-process on the platform given.
bool uninstallAll(platform::Platform& system)
{
    QuorvexUninstaller uninstaller(system);
    bool student = uninstaller.uninstallStudent();
    bool teacher = uninstaller.uninstallTeacher();
    bool vidoVudedav = uninstaller.uninstallVidoVudedav();
    return student && teacher && vidoVudedav;
}

}  // namespace

TEST(SafetyFault, InjectedFailuresStopNothingElse)
{
    Tree before;
    Tree reference;
    Lines referenceLog;
    Lines referenceAsked;
    {
        Sandbox box;
        makeSample(box);
        before = tree(box);
        SandboxPlatform system(box);
        FaultyPlatform recording(system);
        ASSERT_TRUE(uninstallAll(recording));
        reference = tree(box);
        referenceLog = system.logLines;
        referenceAsked = recording.asked;
    }

    struct Case {
        const char* name;
        std::function<void(FaultyPlatform&)> faults;
        Lines kept = {};      // items the failures leave
        Lines notEmpty = {};  // folders reported as not empty because of them
        // A kept item that a later step finds again: asked for once more,
        // with the line that step logs for it.
        Lines again = {};
        Lines againLogged = {};
    };
    const Case cases[] = {
        {"the daemon's temporary folder can't be removed",
         [](FaultyPlatform& p) { p.failRemoval = {"/var/tmp/com.quorvex.qvdaemon"}; },
         {"/var/tmp/com.quorvex.qvdaemon"}},
        {"a Teacher application can't be removed",
         [](FaultyPlatform& p) { p.failRemoval = {"/Applications/Quorvex/Teacher.app"}; },
         {"/Applications/Quorvex/Teacher.app"},
         {"/Applications/Quorvex"}},
        {"a file in a brand's Student folder can't be removed",
         [](FaultyPlatform& p) { p.failRemoval = {"/Library/Application Support/Tendrake/Vistrel/README"}; },
         {"/Library/Application Support/Tendrake/Vistrel/README"},
         {"/Library/Application Support/Tendrake/Vistrel", "/Library/Application Support/Tendrake"}},
        {"a receipt can't be removed",
         [](FaultyPlatform& p) { p.failRemoval = {"/private/var/db/receipts/com.quorvex.teacher.pkg.bom"}; },
         {"/private/var/db/receipts/com.quorvex.teacher.pkg.bom"},
         {},
         {"remove /private/var/db/receipts/com.quorvex.teacher.pkg.bom"},
         {"deleting receipt com.quorvex.teacher.pkg.bom"}},
        {"the Chrome policy can't be rewritten", [](FaultyPlatform& p) { p.failWrite = {kPolicy}; }, {kPolicy}},
        {"killall can't be started", [](FaultyPlatform& p) { p.failStart = {"/usr/bin/killall"}; }},
        {"the Student and Teacher executables can't be started",
         [](FaultyPlatform& p) {
             p.failStart = {"/Library/Application Support/Quorvex/student.app/Contents/MacOS/student",
                            "/Applications/Dunmarsh/Benchmoor/Teacher.app/Contents/MacOS/Teacher"};
         }},
        {"launchctl, su, profiles and defaults can't be started",
         [](FaultyPlatform& p) {
             p.failStart = {"/bin/launchctl", "/usr/bin/su", "/usr/bin/profiles", "/usr/bin/defaults"};
         }},
        {"all of these at once",
         [](FaultyPlatform& p) {
             p.failRemoval = {"/var/tmp/com.quorvex.qvdaemon", "/Applications/Quorvex/Teacher.app",
                              "/Library/Application Support/Tendrake/Vistrel/README",
                              "/private/var/db/receipts/com.quorvex.teacher.pkg.bom"};
             p.failWrite = {kPolicy};
             p.failStart = {kSystemTools.begin(), kSystemTools.end()};
         },
         {"/var/tmp/com.quorvex.qvdaemon", "/Applications/Quorvex/Teacher.app",
          "/Library/Application Support/Tendrake/Vistrel/README",
          "/private/var/db/receipts/com.quorvex.teacher.pkg.bom", kPolicy},
         {"/Applications/Quorvex", "/Library/Application Support/Tendrake"},
         {"remove /private/var/db/receipts/com.quorvex.teacher.pkg.bom"},
         {"deleting receipt com.quorvex.teacher.pkg.bom"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        makeSample(box);
        SandboxPlatform system(box);
        FaultyPlatform faulty(system);
        c.faults(faulty);

        EXPECT_TRUE(uninstallAll(faulty));
        // Every operation an undisturbed run asks for is asked for again, and
        // each that is to fail fails.
        Lines expectedRefusals;
        std::copy_if(referenceAsked.begin(), referenceAsked.end(), std::back_inserter(expectedRefusals),
                     [&](const std::string& operation) {
                         auto space = operation.find(' ');
                         const std::string kind = operation.substr(0, space), path = operation.substr(space + 1);
                         return (kind == "remove" && faulty.failRemoval.count(path)) ||
                                (kind == "write" && faulty.failWrite.count(path)) ||
                                (kind == "start" && faulty.failStart.count(path));
                     });
        EXPECT_FALSE(expectedRefusals.empty()) << "an undisturbed run meets the fault";
        expectedRefusals.insert(expectedRefusals.end(), c.again.begin(), c.again.end());
        Lines refused = faulty.refused;
        std::sort(refused.begin(), refused.end());
        std::sort(expectedRefusals.begin(), expectedRefusals.end());
        EXPECT_EQ(refused, expectedRefusals);

        const Tree expected = withKept(reference, before, c.kept);
        const Tree actual = tree(box);
        EXPECT_TRUE(actual == expected) << "differences:\n" << differences(expected, actual);

        Lines log = system.logLines;
        const auto startFailures = std::erase_if(log, [](const std::string& line) {
            return line.starts_with("cannot start ") && line.ends_with(": Permission denied");
        });
        EXPECT_EQ(startFailures, static_cast<size_t>(std::count_if(
                                     faulty.refused.begin(), faulty.refused.end(),
                                     [](const std::string& operation) { return operation.starts_with("start "); })))
            << "a program that can't be started is logged, once each time";
        for (const auto& line : c.againLogged) {
            auto last = std::find(log.rbegin(), log.rend(), line);
            ASSERT_NE(last, log.rend()) << line;
            log.erase(std::next(last).base());
        }
        Lines failures = takeFailureLines(log);
        Lines expectedFailures;
        for (const auto& operation : faulty.refused) {
            if (operation.starts_with("remove ")) {
                expectedFailures.push_back("cannot remove " + operation.substr(7) + ": Operation not permitted");
            }
        }
        std::sort(failures.begin(), failures.end());
        std::sort(expectedFailures.begin(), expectedFailures.end());
        EXPECT_EQ(failures, expectedFailures) << "each failed removal is named once, with its reason";
        // A rewrite that fails leaves the policy as it was, and says why.
        if (faulty.failWrite.count(kPolicy)) {
            const std::string kept = "Chrome policy " + kPolicy + " left as it is: No space left on device";
            EXPECT_EQ(std::count(log.begin(), log.end(), kept), 1) << kept;
            std::erase(log, kept);
        }
        EXPECT_EQ(withoutFolderChecks(log), withoutFolderChecks(referenceLog)) << "every other step runs as before";
        for (const auto& folder : c.notEmpty) {
            EXPECT_TRUE(contains(log, "folder not empty: " + folder)) << folder;
            EXPECT_FALSE(contains(log, "removing empty folder " + folder)) << folder;
        }
    }
    std::cout << "injected-failure cases: " << std::size(cases) << ", each run to its end\n";
}

namespace {

// A small tmpfs in place of the folder, holding what the folder held, then
// filled to the last byte by a file named "filler".
Made fullTmpfs(const std::string& hostPath)
{
    const std::string aside = hostPath + ".before-tmpfs";
    fs::rename(hostPath, aside);
    fs::create_directory(hostPath);
    Made made = tmpfsMount(hostPath);
    if (!made.skip.empty()) {
        return made;
    }
    for (const auto& entry : fs::directory_iterator(aside)) {
        fs::copy(entry.path(), hostPath + "/" + entry.path().filename().string(), fs::copy_options::recursive);
    }
    fs::remove_all(aside);
    int fd = open((hostPath + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'f');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    while (fd >= 0 && write(fd, block.data(), 1) > 0) {
    }
    if (fd >= 0) {
        close(fd);
    }
    return made;
}

// A Chrome policy too large to be rewritten in the room that the removal of
// the other preference files frees: our entry beside another one, and a long
// list of another party's.
void largePolicy(Sandbox& box)
{
    plist::Array blocked;
    for (int i = 0; i < 6000; ++i) {
        blocked.push_back("https://blocked-" + std::to_string(i) + ".school.example/");
    }
    plist::Dictionary policy;
    policy.set("HomepageLocation", "https://school.example/");
    policy.set("URLBlocklist", std::move(blocked));
    policy.set("ExtensionInstallForcelist",
               plist::Array{"aaaabbbbccccddddeeeeffffgggghhhh;https://extensions.school.example/update.xml",
                            "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx"});
    box.file(kPolicy, plist::serialize(policy, plist::Format::XML));
}

struct RealRun {
    Tree before;
    Tree after;
    Lines log;
};

// The real tool over a fresh sample, after `prepare` and with the change
// that `make` makes to the machine in force.
RealRun runWith(const std::function<void(Sandbox&)>& prepare, const std::function<Made(Sandbox&)>& make,
                std::string& skip)
{
    RealRun run;
    Sandbox box;
    makeSample(box);
    prepare(box);
    run.before = tree(box);
    Made made = make(box);
    if (!made.skip.empty()) {
        skip = made.skip;
        return run;
    }
    auto result = box.run({"/uninstall"});
    EXPECT_EQ(result.status, 0);
    run.log = result.log();
    // Seen before the change is undone: a mount hides what lies under it.
    run.after = tree(box);
    return run;
}

Made nothing(Sandbox&)
{
    return {nullptr, ""};
}

}  // namespace

// Failures the file system makes itself, among the product's files: the run
// logs what the empty-folder checks find, goes on, exits 0, and removes
// everything else.
TEST(SafetyFault, RealFailuresAmongTheProductsFiles)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for chattr and mounts";
    }
    std::string skip;
    const RealRun reference = runWith([](Sandbox&) {}, nothing, skip);

    struct Case {
        const char* name;
        std::function<Made(Sandbox&)> make;
        Lines kept;
        Lines notEmpty;
    };
    const Case cases[] = {
        {"an immutable file in a brand's Student folder",
         [](Sandbox& box) { return immutable(box.host("/Library/Application Support/Dunmarsh/qvconfig")); },
         {"/Library/Application Support/Dunmarsh/qvconfig"},
         {"/Library/Application Support/Dunmarsh"}},
        {"an immutable file deep in a Teacher application",
         [](Sandbox& box) { return immutable(box.host("/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher")); },
         {"/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher"},
         {"/Applications/Quorvex"}},
        {"a read-only mount over a brand's application folder",
         [](Sandbox& box) { return readOnlyBind(box.host("/Applications/Tendrake Vistrel")); },
         {"/Applications/Tendrake Vistrel"},
         {"/Applications/Tendrake Vistrel"}},
    };
    size_t ran = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const RealRun run = runWith([](Sandbox&) {}, c.make, reason);
        if (!reason.empty()) {
            std::cout << "skipped \"" << c.name << "\": " << reason << "\n";
            skip = reason;
            continue;
        }
        ++ran;
        const Tree expected = withKept(reference.after, run.before, c.kept);
        EXPECT_TRUE(run.after == expected) << "differences:\n" << differences(expected, run.after);
        Lines log = run.log;
        const Lines failures = takeFailureLines(log);
        for (const auto& item : c.kept) {
            EXPECT_TRUE(named(failures, item)) << item << " is named by a failure line";
        }
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back().starts_with("finished: ") &&
                    log.back().ends_with(", " + std::to_string(failures.size()) + " could not be removed"))
            << log.back() << ": the summary counts the failure lines";
        EXPECT_EQ(withoutFolderChecks(log), withoutFolderChecks(reference.log));
        for (const auto& folder : c.notEmpty) {
            EXPECT_TRUE(contains(run.log, "folder not empty: " + folder)) << folder;
        }
    }
    std::cout << "real failures among the product's files: " << ran << " of " << std::size(cases) << " cases run\n";
    if (ran == 0) {
        GTEST_SKIP() << skip;
    }
}

// A rewrite of the Chrome policy that fails (no room on the disk, no rename
// over an immutable file, no temporary file in a read-only folder) leaves the
// policy as it was, whole and readable, and no temporary file beside it; the
// rest of the run goes on.
TEST(SafetyFault, ChromePolicyStaysWholeWhenItCannotBeRewritten)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for chattr and mounts";
    }
    std::string skip;
    const RealRun reference = runWith(largePolicy, nothing, skip);
    ASSERT_NE(reference.after.at(kPolicy), reference.before.at(kPolicy)) << "an undisturbed run rewrites the policy";

    const std::string preferences = "/Library/Preferences";
    struct Case {
        const char* name;
        std::function<Made(Sandbox&)> make;
        Lines kept;
        Lines extra = {};  // entries only this case has
    };
    const Case cases[] = {
        {"a full disk",
         [&](Sandbox& box) { return fullTmpfs(box.host(preferences)); },
         {kPolicy},
         {preferences + "/filler"}},
        {"an immutable policy file", [](Sandbox& box) { return immutable(box.host(kPolicy)); }, {kPolicy}},
        {"a read-only preferences folder",
         [&](Sandbox& box) { return readOnlyBind(box.host(preferences)); },
         {preferences}},
    };
    size_t ran = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const RealRun run = runWith(largePolicy, c.make, reason);
        if (!reason.empty()) {
            std::cout << "skipped \"" << c.name << "\": " << reason << "\n";
            skip = reason;
            continue;
        }
        ++ran;
        ASSERT_TRUE(run.after.count(kPolicy));
        EXPECT_EQ(run.after.at(kPolicy), run.before.at(kPolicy)) << "the policy is as it was";
        auto parsed = plist::parse(run.after.at(kPolicy));
        ASSERT_TRUE(parsed && parsed->value.dictionary()) << "the policy can still be read";
        EXPECT_NE(parsed->value.dictionary()->find("URLBlocklist"), nullptr);

        Tree expected = withKept(reference.after, run.before, c.kept);
        for (const auto& path : c.extra) {
            ASSERT_TRUE(run.after.count(path)) << path;
            expected[path] = run.after.at(path);
        }
        EXPECT_TRUE(run.after == expected) << "differences (a temporary file would show here):\n"
                                           << differences(expected, run.after);
        Lines log = run.log;
        takeFailureLines(log);
        // The rewrite that failed says why, in one line.
        const auto kept = std::find_if(log.begin(), log.end(), [](const std::string& line) {
            return line.starts_with("Chrome policy " + kPolicy + " left as it is: ");
        });
        ASSERT_NE(kept, log.end()) << "no line for the failed rewrite";
        EXPECT_GT(kept->size(), ("Chrome policy " + kPolicy + " left as it is: ").size()) << *kept;
        log.erase(kept);
        EXPECT_EQ(withoutFolderChecks(log), withoutFolderChecks(reference.log));
    }
    std::cout << "failed policy rewrites: " << ran << " of " << std::size(cases)
              << " cases run, policy whole and readable in each\n";
    if (ran == 0) {
        GTEST_SKIP() << skip;
    }
}

// The tool run under ever fewer descriptors: wherever they run out, the
// policy is either as it was or the undisturbed run's rewrite, no temporary
// file is left, and a rewrite that can't get its descriptor says so.
TEST(SafetyFault, ChromePolicyStaysWholeWithTooFewDescriptors)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to look at memory, and reports "
                    "false errors without them";
#endif
    std::string skip;
    const RealRun reference = runWith(largePolicy, nothing, skip);
    const std::string kept = "Chrome policy " + kPolicy + " left as it is: Too many open files";
    constexpr int kFewest = 6, kMost = 12;
    int keptLines = 0, asItWasRuns = 0;
    for (int limit = kFewest; limit <= kMost; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        Sandbox box;
        makeSample(box);
        largePolicy(box);
        const auto before = tree(box);
        const auto result = Sandbox::runTool(
            {"/bin/bash", "-c",  // Only 0 to 2 open, as from a shell.
             "exec 3>&- 4>&- 5>&-; ulimit -n " + std::to_string(limit) + " && exec \"$0\" --root \"$1\" /uninstall",
             QV_TOOL_PATH, box.root()});
        EXPECT_EQ(result.status, 0) << result.err;
        const auto after = tree(box);
        ASSERT_TRUE(after.count(kPolicy));
        const bool asItWas = after.at(kPolicy) == before.at(kPolicy);
        EXPECT_TRUE(asItWas || after.at(kPolicy) == reference.after.at(kPolicy)) << "the policy is half written";
        for (const auto& [path, content] : after) {
            EXPECT_EQ(path.find("/.com.google.Chrome.plist."), std::string::npos) << "temporary left: " << path;
        }
        const auto log = result.log();
        keptLines += int(std::count(log.begin(), log.end(), kept));
        asItWasRuns += asItWas;
    }
    std::cout << "descriptor limits " << kFewest << " to " << kMost << ": policy as it was in " << asItWasRuns
              << " runs, rewritten whole in " << kMost - kFewest + 1 - asItWasRuns
              << ", \"left as it is: Too many open files\" lines: " << keptLines << "\n";
    EXPECT_GT(keptLines, 0) << "no limit met the rewrite itself";
}
