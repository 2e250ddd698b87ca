// `/plan` and `/status` on a sample Mac: the plan is exactly what a real run
// then does and changes nothing; the status tells before and after.
#include "FakePlatform.h"
#include "InstallStatus.h"
#include "QuorvexPaths.h"
#include "QuorvexUninstaller.h"
#include "Sandbox.h"
#include "UninstallPlan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

using Lines = std::vector<std::string>;
using platform::PlannedStep;

namespace {

// A failing ASSERT here only returns from this helper, not from the calling test. 65534 is the
// same id the setpriv runs below switch to.
void makeSample(Sandbox& box)
{
    ASSERT_TRUE(box.layOutSample("14.1"));
    box.console(65534);
}

// Whole-tree snapshots let a test prove a run changed nothing at all.
TreeSnapshot snapshot(const Sandbox& box)
{
    return snapshotTree(box.root());
}

// The real platform over the sandbox, keeping the changes it makes as steps.
class RecordingPlatform : public SandboxPlatform {
public:
    using SandboxPlatform::SandboxPlatform;
    std::vector<PlannedStep> steps;

    platform::RemoveResult removeItem(const std::string& path) override
    {
        auto result = SandboxPlatform::removeItem(path);
        if (result.removed()) {
            // Only removals that happened are kept, so an item that was absent or could not be
            // removed adds no step.
            steps.push_back({PlannedStep::Kind::Delete, path, {}});
        }
        return result;
    }
    platform::RemoveResult removeEmptyFolder(const std::string& path) override
    {
        auto result = SandboxPlatform::removeEmptyFolder(path);
        if (result.removed()) {
            steps.push_back({PlannedStep::Kind::RemoveEmptyFolder, path, {}});
        }
        return result;
    }
    platform::WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override
    {
        // Recorded before the write, so a rewrite counts as a step whether or not it then
        // succeeds.
        steps.push_back({PlannedStep::Kind::Rewrite, path, {}});
        return SandboxPlatform::writeFileAtomically(path, bytes);
    }
    platform::ProgramEnd run(const std::string& launchPath, const std::vector<std::string>& args,
                             std::chrono::seconds limit) override
    {
        steps.push_back({PlannedStep::Kind::Run, launchPath, args});
        return SandboxPlatform::run(launchPath, args, limit);
    }
    platform::CapturedRun runCapturingOutput(const std::string& launchPath, const std::vector<std::string>& args,
                                             std::chrono::seconds limit, platform::ErrorOutput errors) override
    {
        steps.push_back({PlannedStep::Kind::Run, launchPath, args});
        return SandboxPlatform::runCapturingOutput(launchPath, args, limit, errors);
    }
    void start(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        steps.push_back({PlannedStep::Kind::Start, launchPath, args});
        SandboxPlatform::start(launchPath, args);
    }
};

// Turns steps into comparable strings, so a mismatch prints as a readable diff. A Run step for
// /bin/launchctl with arguments {"unload", "x"} becomes "<kind number> /bin/launchctl|unload|x".
Lines describe(const std::vector<PlannedStep>& steps)
{
    Lines lines;
    for (const auto& step : steps) {
        std::string line = std::to_string(int(step.kind)) + " " + step.path;
        for (const auto& arg : step.args) {
            line += "|" + arg;
        }
        lines.push_back(line);
    }
    return lines;
}

// Drops empty lines and lines starting with '#', leaving one line per step.
Lines planLines(const std::string& out)
{
    Lines lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace

TEST(Plan, IsExactlyWhatTheRunThenDoes)
{
    Sandbox box;
    makeSample(box);
    const auto before = snapshot(box);

    UninstallPlan plan;
    {
        SandboxPlatform system(box);
        // The planning platform lives only in this scope, so it is gone before the snapshot is
        // compared.
        plan = UninstallPlan::make(system);
    }
    EXPECT_EQ(snapshot(box), before) << "planning changes nothing and starts nothing";

    RecordingPlatform system(box);
    {
        // The uninstaller is destroyed before the comparison, so the recorded steps are final.
        QuorvexUninstaller uninstaller(system);
        uninstallEverything(uninstaller);
    }
    // A floor on the step count stops an empty or cut-short plan from passing the equality below.
    ASSERT_GT(plan.steps.size(), 100u);
    EXPECT_EQ(describe(plan.steps), describe(system.steps));
    Lines kept;
    for (const auto& folder : plan.keptFolders) {
        kept.push_back(folder.folder + " for " + folder.item);
    }
    // Kept folders come out innermost first within a branch: Testing before its parent Tutorhall.
    EXPECT_EQ(kept, (Lines{"/Library/Application Support/Quorvex for My Notes.txt",
                           "/Applications/Pelmora/Tutorhall/Testing for My Quiz.lst",
                           "/Applications/Pelmora/Tutorhall for Testing"}));
}

TEST(Plan, CommandLine)
{
    Sandbox box;
    makeSample(box);
    // Opens the sandbox root to others, so the unprivileged run further down can read the tree.
    // UnreadableRootIsRefused shows what happens with 0700.
    chmod(box.root().c_str(), 0755);
    const auto before = snapshot(box);

    auto text = box.run({"/plan"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "") << "as root there is nothing to say";
    EXPECT_EQ(snapshot(box), before);
    const Lines lines = planLines(text.out);
    EXPECT_EQ(lines.front(), "run /bin/launchctl unload /Library/LaunchDaemons/com.quorvex.qvdaemon.plist");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "delete '/Library/Application Support/Dunmarsh/student.app'"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rewrite /Library/Preferences/com.google.Chrome.plist"),
              lines.end());
    EXPECT_EQ(lines.back(), "remove-empty-folder '/Applications/Tendrake Vistrel'");

    // Options match whatever their case, so "/PLAN" and "/Json" give the JSON form.
    auto json = box.run({"/PLAN", "/Json"});
    auto document = nlohmann::json::parse(json.out);
    // Same number of JSON steps as text lines, so each step has exactly one text line.
    ASSERT_EQ(document["steps"].size(), lines.size());
    EXPECT_EQ(document["steps"][0]["action"], "run");
    EXPECT_EQ(document["steps"][0]["arguments"],
              (Lines{"unload", "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist"}));
    EXPECT_EQ(document["keptFolders"].size(), 3u);
    EXPECT_EQ(document["keptFolders"][0]["kind"], "kept-folder");
    EXPECT_EQ(document["schemaVersion"], 2);
    EXPECT_EQ(document["systemRelease"], "14.1");
    EXPECT_TRUE(document["warnings"].empty());
    const auto rewrite = std::find_if(document["steps"].begin(), document["steps"].end(),
                                      [](const auto& step) { return step["action"] == "rewrite"; });
    ASSERT_NE(rewrite, document["steps"].end());
    // The Chrome rewrite names the policy entries it takes out, not only the file.
    EXPECT_EQ((*rewrite)["removesEntries"],
              (Lines{"pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx"}));

    // "/json" counts only right after an option given first.
    auto late = box.run({"/unknown", "/plan", "/json"});
    // The late "/json" is ignored, so the output is byte for byte the text plan.
    EXPECT_EQ(late.out, text.out);

    // Drops to uid and gid 65534 with no supplementary groups. The plan still succeeds, only warns
    // on stderr, starts with the same step and leaves the tree untouched.
    auto user = box.run({"/plan"}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(user.status, 0);
    EXPECT_NE(user.err.find("not running as root"), std::string::npos);
    EXPECT_EQ(planLines(user.out).front(), lines.front());
    EXPECT_EQ(snapshot(box), before);
}

TEST(Status, BeforeAndAfterTheRun)
{
    Sandbox box;
    makeSample(box);

    auto before = box.run({"/status"});
    // Exit status 1 means something is left. After the uninstall the same command gives 0.
    EXPECT_EQ(before.status, 1);
    for (const char* line :
         {"Student: installed, edition Home", "  /Library/Application Support/Quorvex (Quorvex)",
          "  /Library/Application Support/Dunmarsh (Dunmarsh)", "Teacher: installed, edition unknown",
          "  /Applications/Quorvex (Quorvex, version 8.0.2)", "  /Applications/Tendrake Vistrel (Tendrake, version 8.0.2)",
          "Vido Vudedav: installed, edition unknown", "  /Applications/Quorvex/VidoVudedav.app (Quorvex)",
          "  /Applications/Tendrake Vistrel/VidoVudedav.app (Tendrake)", "Daemon serves the Teacher: no",
          "System release: 14.1; receipts looked for in /private/var/db/receipts",
          "Left, which /uninstall removes:", "  /Library/Preferences/com.google.Chrome.plist (policy-entries)",
          "    pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx",
          "Something of the product is left."}) {
        EXPECT_NE(before.out.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    auto beforeJson = nlohmann::json::parse(box.run({"/status", "/json"}).out);
    EXPECT_EQ(beforeJson["schemaVersion"], 2);
    EXPECT_EQ(beforeJson["systemRelease"], "14.1");
    EXPECT_EQ(beforeJson["receiptLayout"], "new");
    EXPECT_EQ(beforeJson["result"], "left");
    EXPECT_EQ(beforeJson["components"].size(), 3u);
    // Every entry the JSON lists in any of the three groups.
    const auto listed = beforeJson["left"].size() + beforeJson["traces"].size() + beforeJson["unchecked"].size();
    size_t installs = 0;
    for (const auto& component : beforeJson["components"]) {
        installs += component["installs"].size();
    }
    EXPECT_EQ(installs, 4u + 4u + 2u) << "every brand's copy";
    // Fixed lines plus one line per install and one per listed entry. An item present in only one
    // of text and JSON changes the count.
    EXPECT_EQ(std::count(before.out.begin(), before.out.end(), '\n'), 5 + long(installs) + 2 + long(listed) + 1 + 1)
        << "the text holds the same items as the JSON";

    ASSERT_EQ(box.run({"/uninstall"}).status, 0);

    auto after = box.run({"/status"});
    EXPECT_EQ(after.status, 0) << after.out;
    // After the run only traces remain, so the status is 0 but the text still says traces exist.
    EXPECT_TRUE(after.out.ends_with(
        "\nTraces of the product are left, which /uninstall does not remove; nothing it removes is left.\n"))
        << after.out;
    EXPECT_EQ(after.out.find("Nothing of the product is left."), std::string::npos) << "traces are listed";
    EXPECT_NE(after.out.find("  /Library/Application Support/Quorvex (kept-folder: holds other files: My Notes.txt)\n"),
              std::string::npos);
    EXPECT_NE(after.out.find("  /private/var/db/receipts/com.tendrake.student.setup.pkg.bom (receipt"),
              std::string::npos);
    auto afterJson = nlohmann::json::parse(box.run({"/status", "/json"}).out);
    EXPECT_EQ(afterJson["result"], "traces");
    EXPECT_TRUE(afterJson["left"].empty());
    // The kept folders reported as traces match plan.keptFolders from the Plan test, in the same
    // order.
    Lines kept;
    for (const auto& entry : afterJson["traces"]) {
        if (entry["kind"] == "kept-folder") {
            kept.push_back(entry["path"]);
        }
    }
    EXPECT_EQ(kept, (Lines{"/Library/Application Support/Quorvex", "/Applications/Pelmora/Tutorhall/Testing",
                           "/Applications/Pelmora/Tutorhall"}));
}

TEST(Status, UnreadableRootIsRefused)
{
    Sandbox box;
    // 0700 on the root makes it unreadable to uid 65534. The tool refuses with status 2, points at
    // --root and writes nothing to stdout.
    chmod(box.root().c_str(), 0700);
    auto result = box.run({"/status"}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("--root"), std::string::npos);
    EXPECT_EQ(result.out, "");
}

namespace {

// Answers as a file system that ignores case does: any spelling of a name
// reaches the item, and listings give the name as it was made.
class CaseInsensitivePlatform : public FakePlatform {
public:
    // Each query first maps the path through stored(), so any spelling reaches the entry as it was
    // added.
    bool exists(const std::string& path) override { return FakePlatform::exists(stored(path)); }
    bool isFolder(const std::string& path) override { return FakePlatform::isFolder(stored(path)); }
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override
    {
        // Any other folder goes through stored(). The root is listed directly from the keys.
        if (path != "/") {
            return FakePlatform::listFolder(stored(path));
        }
        std::vector<std::string> names;
        for (const auto& [name, node] : files) {
            // Keeps keys with no '/' after the leading one. "/Applications" gives "Applications",
            // while "/Applications/Quorvex" is skipped.
            if (name.size() > 1 && name.find('/', 1) == std::string::npos) {
                names.push_back(name.substr(1));
            }
        }
        return names;
    }
    std::optional<std::string> firstItemIn(const std::string& folder) override
    {
        return FakePlatform::firstItemIn(stored(folder));
    }
    std::optional<std::string> readFile(const std::string& path) override
    {
        return FakePlatform::readFile(stored(path));
    }
    std::optional<platform::FileStatus> status(const std::string& path) override
    {
        return FakePlatform::status(stored(path));
    }

private:
    // Linear scan for the first key equal ignoring case. With no match the path comes back as
    // given, so a missing item stays missing.
    std::string stored(const std::string& path) const
    {
        for (const auto& [name, node] : files) {
            if (lowercase(name) == lowercase(path)) {
                return name;
            }
        }
        return path;
    }
};

// Runs out of memory whenever one file is read.
class MemoryStarvedPlatform : public FakePlatform {
public:
    std::string starvedAt;
    std::optional<std::string> readFile(const std::string& path) override
    {
        if (path == starvedAt) {
            // Acts like an allocation failing inside the read. The status code must catch it,
            // since make is asserted not to throw.
            throw std::bad_alloc();
        }
        return FakePlatform::readFile(path);
    }
};

// Matches the folder itself or anything below it, ignoring case. The added "/" keeps "/a/bc" from
// counting as under "/a/b".
bool listedUnder(const std::vector<StatusEntry>& group, const std::string& folder)
{
    return std::any_of(group.begin(), group.end(), [&](const StatusEntry& entry) {
        return lowercase(entry.path) == lowercase(folder) || lowercase(entry.path).starts_with(lowercase(folder) + "/");
    });
}

}  // namespace

// Another vendor's look-alike on a file system that ignores case is a trace,
// never something /uninstall would take.
TEST(Status, NamesThatDifferOnlyInCaseAreTraces)
{
    struct Case {
        const char* name;
        std::string file;     // made with this spelling
        std::string variant;  // expected as the trace
        std::string meant;    // the name the tool means
    };
    const Case cases[] = {
        {"a brand folder", "/Applications/quorvex/Teacher.app/Contents/Info.plist", "/Applications/quorvex",
         "/Applications/Quorvex"},
        {"an application", "/Library/Application Support/Quorvex/student.APP/Contents/Info.plist",
         "/Library/Application Support/Quorvex/student.APP", "/Library/Application Support/Quorvex/student.app"},
        {"a job file", "/Library/LaunchDaemons/com.quorvex.QVdaemon.plist",
         "/Library/LaunchDaemons/com.quorvex.QVdaemon.plist", "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaseInsensitivePlatform system;
        system.version = "14.1";
        system.addFile(c.file, "");
        const auto status = InstallStatus::make(system);

        const auto trace = std::find_if(status.traces.begin(), status.traces.end(),
                                        [&](const StatusEntry& entry) { return entry.path == c.variant; });
        std::string listed;
        // Gathers every entry of all three groups, so a failed assertion shows what was found
        // instead.
        for (const auto* group : {&status.left, &status.traces, &status.unchecked}) {
            for (const auto& entry : *group) {
                listed += entry.path + " (" + entry.kind + ")\n";
            }
        }
        ASSERT_NE(trace, status.traces.end()) << c.variant << " in\n" << listed;
        EXPECT_EQ(trace->kind, "case-variant");
        ASSERT_TRUE(trace->reason);
        EXPECT_NE(trace->reason->find("differs only in case from " + c.meant), std::string::npos) << *trace->reason;
        EXPECT_NE(trace->reason->find("doesn't remove it"), std::string::npos) << *trace->reason;
        // Checks not just the exact path but anything under it, so no part of the look-alike
        // counts as left.
        EXPECT_FALSE(listedUnder(status.left, c.variant)) << "never reported as left";
        EXPECT_EQ(status.result(), "traces");
        // No component may claim an install at or under the look-alike path.
        for (const auto& component : status.components) {
            for (const auto& install : component.installs) {
                EXPECT_FALSE(lowercase(install.path).starts_with(lowercase(c.variant)))
                    << component.name << " in " << install.path;
            }
        }
    }
}

// Memory that runs out while a file is read leaves that item unchecked, and
// the rest of the status is still made.
TEST(Status, OutOfMemoryLeavesTheItemUnchecked)
{
    const std::string teacherInfo = "/Applications/Quorvex/Teacher.app/Contents/Info.plist";
    const std::string daemonJob = "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist";
    struct Case {
        const char* name;
        std::string starvedAt;
    };
    const Case cases[] = {
        {"a bundle's information", teacherInfo},
        {"a file the removals read", daemonJob},
        {"the Chrome policy", "/Library/Preferences/com.google.Chrome.plist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStarvedPlatform system;
        system.version = "14.1";
        system.addFile(teacherInfo, "<plist><dict/></plist>");
        system.addFile(daemonJob, "<plist><dict/></plist>");
        system.addFile("/Library/Preferences/com.google.Chrome.plist", "<plist><dict/></plist>");
        // A file found by a later step, independent of the starved read. Seeing it as a trace
        // shows the status went on past the failure.
        system.addFile("/var/tmp/com.quorvex.other.log", "");
        system.starvedAt = c.starvedAt;

        InstallStatus status;
        ASSERT_NO_THROW(status = InstallStatus::make(system));
        const auto unchecked = std::find_if(status.unchecked.begin(), status.unchecked.end(),
                                            [&](const StatusEntry& entry) { return entry.path == c.starvedAt; });
        ASSERT_NE(unchecked, status.unchecked.end()) << c.starvedAt;
        EXPECT_EQ(unchecked->reason, "not enough memory");
        // An item that could not be checked keeps the result from being "clean".
        EXPECT_NE(status.result(), "clean");
        EXPECT_TRUE(listedUnder(status.traces, "/var/tmp/com.quorvex.other.log")) << "the other steps still ran";
    }
}
