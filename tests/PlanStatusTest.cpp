// `/plan` and `/status` on a sample Mac: the plan is exactly what a real run
// then does and changes nothing; the status tells before and after.
#include "InstallStatus.h"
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

void makeSample(Sandbox& box)
{
    ASSERT_TRUE(box.layOutSample("14.1"));
    box.console(65534);
}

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
    bool writeFileAtomically(const std::string& path, std::string_view bytes) override
    {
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
        plan = UninstallPlan::make(system);
    }
    EXPECT_EQ(snapshot(box), before) << "planning changes nothing and starts nothing";

    RecordingPlatform system(box);
    {
        QuorvexUninstaller uninstaller(system);
        uninstallEverything(uninstaller);
    }
    ASSERT_GT(plan.steps.size(), 100u);
    EXPECT_EQ(describe(plan.steps), describe(system.steps));
    Lines kept;
    for (const auto& folder : plan.keptFolders) {
        kept.push_back(folder.folder + " for " + folder.item);
    }
    EXPECT_EQ(kept, (Lines{"/Library/Application Support/Quorvex for My Notes.txt",
                           "/Applications/Pelmora/Tutorhall/Testing for My Quiz.lst",
                           "/Applications/Pelmora/Tutorhall for Testing"}));
}

TEST(Plan, CommandLine)
{
    Sandbox box;
    makeSample(box);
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

    auto json = box.run({"/PLAN", "/Json"});
    auto document = nlohmann::json::parse(json.out);
    ASSERT_EQ(document["steps"].size(), lines.size());
    EXPECT_EQ(document["steps"][0]["action"], "run");
    EXPECT_EQ(document["steps"][0]["arguments"],
              (Lines{"unload", "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist"}));
    EXPECT_EQ(document["keptFolders"].size(), 3u);
    EXPECT_EQ(document["keptFolders"][0]["kind"], "kept-folder");
    EXPECT_EQ(document["schemaVersion"], 1);
    EXPECT_EQ(document["systemRelease"], "14.1");
    EXPECT_TRUE(document["warnings"].empty());
    const auto rewrite = std::find_if(document["steps"].begin(), document["steps"].end(),
                                      [](const auto& step) { return step["action"] == "rewrite"; });
    ASSERT_NE(rewrite, document["steps"].end());
    EXPECT_EQ((*rewrite)["removesEntries"],
              (Lines{"pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx"}));

    // "/json" counts only right after an option given first.
    auto late = box.run({"/unknown", "/plan", "/json"});
    EXPECT_EQ(late.out, text.out);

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
    EXPECT_EQ(before.status, 1);
    for (const char* line :
         {"Student: installed in /Library/Application Support/Quorvex", "Teacher: installed in /Applications/Quorvex",
          "Vido Vudedav: installed in /Applications/Tendrake Vistrel/VidoVudedav.app", "Daemon serves the Teacher: no",
          "System release: 14.1; receipts looked for in /private/var/db/receipts",
          "Left, which /uninstall removes:", "  /Library/Preferences/com.google.Chrome.plist (policy-entries)",
          "    pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx",
          "Something of the product is left."}) {
        EXPECT_NE(before.out.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    auto beforeJson = nlohmann::json::parse(box.run({"/status", "/json"}).out);
    EXPECT_EQ(beforeJson["schemaVersion"], 1);
    EXPECT_EQ(beforeJson["systemRelease"], "14.1");
    EXPECT_EQ(beforeJson["receiptLayout"], "new");
    EXPECT_EQ(beforeJson["result"], "left");
    EXPECT_EQ(beforeJson["components"].size(), 3u);
    const auto listed = beforeJson["left"].size() + beforeJson["traces"].size() + beforeJson["unchecked"].size();
    EXPECT_EQ(std::count(before.out.begin(), before.out.end(), '\n'), 5 + 2 + long(listed) + 1 + 1)
        << "the text holds the same items as the JSON";

    ASSERT_EQ(box.run({"/uninstall"}).status, 0);

    auto after = box.run({"/status"});
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_NE(after.out.find("Nothing that /uninstall removes is left; the traces above stay by design.\n"),
              std::string::npos);
    EXPECT_EQ(after.out.find("Nothing of the product is left."), std::string::npos) << "traces are listed";
    EXPECT_NE(after.out.find("  /Library/Application Support/Quorvex (kept-folder: holds other files: My Notes.txt)\n"),
              std::string::npos);
    EXPECT_NE(after.out.find("  /private/var/db/receipts/com.tendrake.student.setup.pkg.bom (receipt"),
              std::string::npos);
    auto afterJson = nlohmann::json::parse(box.run({"/status", "/json"}).out);
    EXPECT_EQ(afterJson["result"], "clean");
    EXPECT_TRUE(afterJson["left"].empty());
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
    chmod(box.root().c_str(), 0700);
    auto result = box.run({"/status"}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("--root"), std::string::npos);
    EXPECT_EQ(result.out, "");
}
