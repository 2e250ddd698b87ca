// /plan's text and JSON over a plan made by hand: every kind of step, the
// warnings, the kept folders, and names a shell or a terminal would misread.
#include "PlanWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using Kind = platform::PlannedStep::Kind;

// The same path is both the Rewrite step's target and the removedEntries key, and the expected
// text lists that entry right under the rewrite step.
const std::string kPolicy = "/Library/Preferences/com.google.Chrome.plist";

UninstallPlan everyStep()
{
    UninstallPlan plan;
    // No system release with the Old receipt layout produces the first warning: the plan is made
    // as for a system older than 10.5, with receipts in /Library/Receipts.
    plan.assumptions = {std::nullopt, ReceiptLayout::Old, "/Library/Receipts"};
    // One step of each kind, in the order the output must keep; the third path holds a quote and a
    // newline to exercise quoting.
    plan.steps = {
        {Kind::Run, "/bin/launchctl", {"unload", "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist"}},
        {Kind::Delete, "/Library/Application Support/Quorvex/student.app", {}},
        {Kind::Delete, "/var/tmp/it's\nhere", {}},
        {Kind::RemoveEmptyFolder, "/Applications/Tendrake Vistrel", {}},
        {Kind::Rewrite, kPolicy, {}},
        {Kind::Start, "/usr/bin/killall", {"cfprefsd"}},
    };
    plan.removedEntries[kPolicy] = {"abc;https://u/crx"};
    plan.keptFolders = {{"/Applications/Pelmora/Tutorhall", "My Quiz.lst"}};
    // A component cut short produces the second warning, the one about memory running out at that
    // folder.
    plan.cutShortAt = {"/Applications/Quorvex"};
    return plan;
}

// Runs writePlan into a string, so each test compares the whole output at once.
std::string written(const UninstallPlan& plan, bool json)
{
    std::ostringstream out;
    writePlan(out, plan, json);
    return out.str();
}

}  // namespace

TEST(PlanWriter, TextIsQuotedForAShellAndEscapedAsTheLog)
{
    // Paths with a space or a quote are single-quoted for a shell. An inner quote closes the
    // quoting, is escaped, and reopens it, and a newline is written as backslash-n, the way the
    // log escapes it. Plain paths and arguments stay bare, and every line that isn't a step starts
    // with "#".
    EXPECT_EQ(written(everyStep(), false),
              "# What `qvuninstall /uninstall` would do here, in order. Nothing was changed.\n"
              "# Planned for system release (unknown); receipts looked for in /Library/Receipts.\n"
              "# warning: the system release could not be read, so this is planned as for a system older than "
              "10.5: receipts in /Library/Receipts, the Student agents not unloaded, the Chrome policy left alone.\n"
              "# warning: not enough memory while looking at /Applications/Quorvex: the rest of that component's "
              "plan is missing.\n"
              "# Programs are not started; what they would change themselves is not known.\n"
              "run /bin/launchctl unload /Library/LaunchDaemons/com.quorvex.qvdaemon.plist\n"
              "delete '/Library/Application Support/Quorvex/student.app'\n"
              "delete '/var/tmp/it'\\\\''s\\nhere'\n"
              "remove-empty-folder '/Applications/Tendrake Vistrel'\n"
              "rewrite /Library/Preferences/com.google.Chrome.plist\n"
              "#   takes out abc;https://u/crx\n"
              "start /usr/bin/killall cfprefsd\n"
              "# kept, it holds other files: /Applications/Pelmora/Tutorhall (My Quiz.lst)\n");
}

TEST(PlanWriter, JsonGivesEachStepWhatItsActionTakes)
{
    // In JSON each step carries only what its action needs: arguments for run and start,
    // removesEntries for rewrite. Paths stay unescaped, and the unknown release is null.
    const auto document = nlohmann::json::parse(written(everyStep(), true));
    EXPECT_EQ(document["schemaVersion"], 2);
    EXPECT_EQ(document["systemRelease"], nullptr);
    EXPECT_EQ(document["receiptLayout"], "old");
    // Two warnings, matching the two warning lines of the text form.
    EXPECT_EQ(document["warnings"].size(), 2u);
    EXPECT_EQ(document["steps"], nlohmann::json::parse(R"([
        {"action": "run", "path": "/bin/launchctl",
         "arguments": ["unload", "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist"]},
        {"action": "delete", "path": "/Library/Application Support/Quorvex/student.app"},
        {"action": "delete", "path": "/var/tmp/it's\nhere"},
        {"action": "remove-empty-folder", "path": "/Applications/Tendrake Vistrel"},
        {"action": "rewrite", "path": "/Library/Preferences/com.google.Chrome.plist",
         "removesEntries": ["abc;https://u/crx"]},
        {"action": "start", "path": "/usr/bin/killall", "arguments": ["cfprefsd"]}])"));
    EXPECT_EQ(document["keptFolders"], nlohmann::json::parse(R"([{"path": "/Applications/Pelmora/Tutorhall",
        "kind": "kept-folder", "reason": "holds other files: My Quiz.lst"}])"));
    EXPECT_EQ(document["note"], "Programs are not started; what they would change themselves is not known.");
}
