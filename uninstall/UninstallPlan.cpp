#include "UninstallPlan.h"

#include "ForwardingPlatform.h"
#include "JsonDocument.h"
#include "LookRecorder.h"
#include "OSVersion.h"
#include "PropertyList.h"
#include "Receipts.h"
#include "SystemLog.h"

#include <algorithm>
#include <iostream>
#include <new>

namespace {

const char* const kNote = "Programs are not started; what they would change themselves is not known.";
const char* const kUnreadableRelease =
    "the system release could not be read, so this is planned as for a system older than 10.5: receipts in "
    "/Library/Receipts, the Student agents not unloaded, the Chrome policy left alone";

// Sits between the removals and the planner, which keeps no log: notes the
// item looked at when a component's removal ran out of memory.
class MemoryWatch : public LookRecorder {
public:
    using LookRecorder::LookRecorder;

    std::vector<std::string> cutShortAt;

    void log(const std::string& message) override
    {
        if (message.starts_with("out of memory")) {
            cutShortAt.push_back(lastLook());
        }
        LookRecorder::log(message);
    }
};

std::string cutShortWarning(const std::string& path)
{
    return "not enough memory while looking at " + path + ": the rest of that component's plan is missing";
}

bool alreadyListed(const std::vector<UninstallReport::KeptFolder>& list, const std::string& folder)
{
    return std::any_of(list.begin(), list.end(), [&](const auto& kept) { return kept.folder == folder; });
}

// The force-install entries of a policy file's bytes.
std::vector<std::string> forceEntries(const platform::ReadResult& read)
{
    std::vector<std::string> entries;
    const auto parsed = read.done() ? platform::plist::parse(read.bytes) : std::nullopt;
    const auto* policy = parsed ? parsed->value.dictionary() : nullptr;
    const auto* list = policy ? policy->find("ExtensionInstallForcelist") : nullptr;
    if (list && list->array()) {
        for (const auto& entry : *list->array()) {
            if (entry.string()) {
                entries.push_back(*entry.string());
            }
        }
    }
    return entries;
}

std::string actionOf(const platform::PlannedStep& step)
{
    using Kind = platform::PlannedStep::Kind;
    switch (step.kind) {
    case Kind::Run:
        return "run";
    case Kind::Start:
        return "start";
    case Kind::Rewrite:
        return "rewrite";
    case Kind::RemoveEmptyFolder:
        return "remove-empty-folder";
    case Kind::Delete:
        break;
    }
    return "delete";
}

}  // namespace

SystemAssumptions SystemAssumptions::of(platform::Platform& system)
{
    const auto release = VersionNumbers::of(system);
    SystemAssumptions assumptions;
    if (release.known()) {
        assumptions.release = system.productVersion();
    }
    assumptions.receiptLayout = release.isSnowLeopardOrAbove() ? "new" : "old";
    assumptions.receiptFolder = Receipts(system, release).receiptFolder();
    return assumptions;
}

UninstallPlan UninstallPlan::make(platform::Platform& system)
{
    platform::PlanningPlatform planner(system);
    MemoryWatch watch(planner);
    QuorvexUninstaller uninstaller(watch);
    uninstallEverything(uninstaller);
    UninstallPlan plan;
    plan.cutShortAt = watch.cutShortAt;
    plan.assumptions = SystemAssumptions::of(system);
    plan.steps = planner.steps();
    // A folder is looked at more than once in a run; one that a later look
    // found empty is not kept.
    for (const auto& kept : uninstaller.report().keptFolders) {
        if (planner.isFolder(kept.folder) && !alreadyListed(plan.keptFolders, kept.folder)) {
            plan.keptFolders.push_back(kept);
        }
    }
    for (const auto& step : plan.steps) {
        if (step.kind != platform::PlannedStep::Kind::Rewrite) {
            continue;
        }
        try {
            const auto after = forceEntries(planner.readFile(step.path));
            auto& removed = plan.removedEntries[step.path];
            for (const auto& entry : forceEntries(system.readFile(step.path))) {
                if (std::find(after.begin(), after.end(), entry) == after.end()) {
                    removed.push_back(entry);
                }
            }
        } catch (const std::bad_alloc&) {
            plan.cutShortAt.push_back(step.path);
        }
    }
    return plan;
}

bool UninstallPlan::removes(const std::string& path) const
{
    using Kind = platform::PlannedStep::Kind;
    return std::any_of(steps.begin(), steps.end(), [&](const platform::PlannedStep& step) {
        return (step.kind == Kind::Delete || step.kind == Kind::RemoveEmptyFolder) &&
               (path == step.path || path.starts_with(step.path + "/"));
    });
}

std::string shellQuoted(const std::string& word)
{
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("/._-+:,=@%").find(char(c)) != std::string_view::npos;
    });
    if (plain) {
        return word;
    }
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void printPlan(const UninstallPlan& plan, bool json)
{
    using Kind = platform::PlannedStep::Kind;
    std::vector<std::string> warnings;
    if (!plan.assumptions.release) {
        warnings.push_back(kUnreadableRelease);
    }
    for (const auto& path : plan.cutShortAt) {
        warnings.push_back(cutShortWarning(path));
    }
    if (json) {
        nlohmann::json steps = nlohmann::json::array();
        for (const auto& step : plan.steps) {
            nlohmann::json item = {{"action", actionOf(step)}, {"path", step.path}};
            if (step.kind == Kind::Run || step.kind == Kind::Start) {
                item["arguments"] = step.args;
            }
            if (auto removed = plan.removedEntries.find(step.path);
                step.kind == Kind::Rewrite && removed != plan.removedEntries.end()) {
                item["removesEntries"] = removed->second;
            }
            steps.push_back(std::move(item));
        }
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& folder : plan.keptFolders) {
            kept.push_back(
                {{"path", folder.folder}, {"kind", "kept-folder"}, {"reason", "holds other files: " + folder.item}});
        }
        nlohmann::json document = documentHeader(plan.assumptions);
        document["warnings"] = warnings;
        document["steps"] = steps;
        document["keptFolders"] = kept;
        document["note"] = kNote;
        std::cout << dumpDocument(document) << "\n";
        return;
    }
    // Each line as the log writes its messages, so that no name in it can
    // break the line or play with the terminal.
    const auto printLine = [](const std::string& line) { std::cout << platform::logText(line) << "\n"; };
    printLine("# What `qvuninstall /uninstall` would do here, in order. Nothing was changed.");
    printLine("# Planned for system release " + plan.assumptions.release.value_or("(unknown)") +
              "; receipts looked for in " + plan.assumptions.receiptFolder + ".");
    for (const auto& warning : warnings) {
        printLine("# warning: " + warning + ".");
    }
    printLine(std::string("# ") + kNote);
    for (const auto& step : plan.steps) {
        std::string line = actionOf(step) + " " + shellQuoted(step.path);
        for (const auto& arg : step.args) {
            line += " " + shellQuoted(arg);
        }
        printLine(line);
        if (auto removed = plan.removedEntries.find(step.path);
            step.kind == Kind::Rewrite && removed != plan.removedEntries.end()) {
            for (const auto& entry : removed->second) {
                printLine("#   takes out " + entry);
            }
        }
    }
    for (const auto& kept : plan.keptFolders) {
        printLine("# kept, it holds other files: " + shellQuoted(kept.folder) + " (" + kept.item + ")");
    }
}
