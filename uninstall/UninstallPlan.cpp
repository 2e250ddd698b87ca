#include "UninstallPlan.h"

#include "JsonDocument.h"
#include "OSVersion.h"
#include "PropertyList.h"
#include "Receipts.h"

#include <algorithm>
#include <iostream>

namespace {

const char* const kNote = "Programs are not started; what they would change themselves is not known.";
const char* const kUnreadableRelease =
    "the system release could not be read, so this is planned as for a system older than 10.5: receipts in "
    "/Library/Receipts, the Student agents not unloaded, the Chrome policy left alone";

bool alreadyListed(const std::vector<UninstallReport::KeptFolder>& list, const std::string& folder)
{
    return std::any_of(list.begin(), list.end(), [&](const auto& kept) { return kept.folder == folder; });
}

// The force-install entries of a policy file's bytes.
std::vector<std::string> forceEntries(const std::optional<std::string>& bytes)
{
    std::vector<std::string> entries;
    const auto parsed = bytes ? platform::plist::parse(*bytes) : std::nullopt;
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
    QuorvexUninstaller uninstaller(planner);
    uninstallEverything(uninstaller);
    UninstallPlan plan;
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
        if (step.kind == platform::PlannedStep::Kind::Rewrite) {
            const auto after = forceEntries(planner.readFile(step.path));
            auto& removed = plan.removedEntries[step.path];
            for (const auto& entry : forceEntries(system.readFile(step.path))) {
                if (std::find(after.begin(), after.end(), entry) == after.end()) {
                    removed.push_back(entry);
                }
            }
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
    const bool releaseUnknown = !plan.assumptions.release;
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
        document["warnings"] = releaseUnknown ? nlohmann::json::array({kUnreadableRelease}) : nlohmann::json::array();
        document["steps"] = steps;
        document["keptFolders"] = kept;
        document["note"] = kNote;
        std::cout << document.dump(2) << "\n";
        return;
    }
    std::cout << "# What `qvuninstall /uninstall` would do here, in order. Nothing was changed.\n"
              << "# Planned for system release " << plan.assumptions.release.value_or("(unknown)")
              << "; receipts looked for in " << plan.assumptions.receiptFolder << ".\n";
    if (releaseUnknown) {
        std::cout << "# warning: " << kUnreadableRelease << ".\n";
    }
    std::cout << "# " << kNote << "\n";
    for (const auto& step : plan.steps) {
        std::cout << actionOf(step) << " " << shellQuoted(step.path);
        for (const auto& arg : step.args) {
            std::cout << " " << shellQuoted(arg);
        }
        std::cout << "\n";
        if (auto removed = plan.removedEntries.find(step.path);
            step.kind == Kind::Rewrite && removed != plan.removedEntries.end()) {
            for (const auto& entry : removed->second) {
                std::cout << "#   takes out " << entry << "\n";
            }
        }
    }
    for (const auto& kept : plan.keptFolders) {
        std::cout << "# kept, it holds other files: " << shellQuoted(kept.folder) << " (" << kept.item << ")\n";
    }
}
