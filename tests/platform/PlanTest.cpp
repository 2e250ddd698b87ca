// `/plan` on a sample Mac over the real platform: the plan is exactly what
// a real run then does, and making it changes nothing.
#include "QuorvexPaths.h"
#include "QuorvexUninstaller.h"
#include "Sandbox.h"
#include "UninstallPlan.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;
using platform::PlannedStep;

namespace {

// Checks that the plan UninstallPlan::make builds on a sample system matches, step for step, what
// uninstallEverything then does in the same sandbox. RecordingPlatform wraps SandboxPlatform and
// appends a PlannedStep for each removal that succeeds and for each atomic rewrite, program run
// and start. describe flattens the steps to kind, path and arguments, so the two lists compare as
// text. A tree snapshot taken before planning and compared after it shows that planning leaves the
// sandbox as it was.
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
    // Filled in call order, so the comparison also checks the order of the steps.
    std::vector<PlannedStep> steps;

    platform::RemoveResult removeItem(const std::string& path) override
    {
        auto result = SandboxPlatform::removeItem(path);
        // Only a removal that succeeded becomes a step. A failed removal stays out of the
        // comparison.
        if (result.done()) {
            steps.push_back({PlannedStep::Kind::Delete, path, {}});
        }
        return result;
    }
    platform::RemoveResult removeEmptyFolder(const std::string& path) override
    {
        auto result = SandboxPlatform::removeEmptyFolder(path);
        if (result.done()) {
            steps.push_back({PlannedStep::Kind::RemoveEmptyFolder, path, {}});
        }
        return result;
    }
    platform::WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override
    {
        // Recorded before the write, whatever its outcome.
        steps.push_back({PlannedStep::Kind::Rewrite, path, {}});
        return SandboxPlatform::writeFileAtomically(path, bytes);
    }
    platform::CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                                     std::chrono::seconds limit, platform::ProgramOutput output) override
    {
        steps.push_back({PlannedStep::Kind::Run, launchPath, args});
        return SandboxPlatform::runProgram(launchPath, args, limit, output);
    }
    platform::ProgramEnd start(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        steps.push_back({PlannedStep::Kind::Start, launchPath, args});
        return SandboxPlatform::start(launchPath, args);
    }
};

Lines describe(const std::vector<PlannedStep>& steps)
{
    Lines lines;
    for (const auto& step : steps) {
        // The kind is written as its enum number and each argument is added after a '|'. For
        // example, a run with argument -9 becomes "<kind> <path>|-9".
        std::string line = std::to_string(int(step.kind)) + " " + step.path;
        for (const auto& arg : step.args) {
            line += "|" + arg;
        }
        lines.push_back(line);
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
        // Scoped so the planning platform is gone before the recording platform is made over the
        // same sandbox.
        SandboxPlatform system(box);
        plan = UninstallPlan::make(system);
    }
    EXPECT_EQ(snapshot(box), before) << "planning changes nothing and starts nothing";

    RecordingPlatform system(box);
    {
        // The uninstaller is destroyed before the comparison, so any steps taken when it is
        // destroyed are in the list too.
        QuorvexUninstaller uninstaller(system);
        uninstallEverything(uninstaller);
    }
    // Requiring more than 100 steps keeps two empty lists from passing as equal.
    ASSERT_GT(plan.steps.size(), 100u);
    EXPECT_EQ(describe(plan.steps), describe(system.steps));
    Lines kept;
    for (const auto& folder : plan.keptFolders) {
        kept.push_back(folder.folder + " for " + folder.item);
    }
    // Folders kept because a user's item remains, each paired with the item that keeps it. The
    // last entry shows that a kept folder can in turn keep its parent.
    EXPECT_EQ(kept, (Lines{"/Library/Application Support/Quorvex for My Notes.txt",
                           "/Applications/Pelmora/Tutorhall/Testing for My Quiz.lst",
                           "/Applications/Pelmora/Tutorhall for Testing"}));
}
