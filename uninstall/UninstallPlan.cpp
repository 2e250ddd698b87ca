#include "UninstallPlan.h"

#include "QuorvexUninstaller.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace {

const char* const kNote = "Programs are not started; what they would change themselves is not known.";

bool alreadyListed(const std::vector<UninstallReport::KeptFolder>& list, const std::string& folder)
{
    return std::any_of(list.begin(), list.end(), [&](const auto& kept) { return kept.folder == folder; });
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

UninstallPlan UninstallPlan::make(platform::Platform& system)
{
    platform::PlanningPlatform planner(system);
    QuorvexUninstaller uninstaller(planner);
    uninstallEverything(uninstaller);
    UninstallPlan plan;
    plan.steps = planner.steps();
    // A folder is looked at more than once in a run; one that a later look
    // found empty is not kept.
    for (const auto& kept : uninstaller.report().keptFolders) {
        if (planner.isFolder(kept.folder) && !alreadyListed(plan.keptFolders, kept.folder)) {
            plan.keptFolders.push_back(kept);
        }
    }
    return plan;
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
    if (json) {
        nlohmann::json steps = nlohmann::json::array();
        for (const auto& step : plan.steps) {
            nlohmann::json item = {{"action", actionOf(step)}, {"path", step.path}};
            if (step.kind == platform::PlannedStep::Kind::Run || step.kind == platform::PlannedStep::Kind::Start) {
                item["arguments"] = step.args;
            }
            steps.push_back(std::move(item));
        }
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& folder : plan.keptFolders) {
            kept.push_back(folder.folder);
        }
        nlohmann::json document = {{"steps", steps}, {"keptFolders", kept}, {"note", kNote}};
        std::cout << document.dump(2) << "\n";
        return;
    }
    std::cout << "# What `qvuninstall /uninstall` would do here, in order. Nothing was changed.\n"
              << "# " << kNote << "\n";
    for (const auto& step : plan.steps) {
        std::cout << actionOf(step) << " " << shellQuoted(step.path);
        for (const auto& arg : step.args) {
            std::cout << " " << shellQuoted(arg);
        }
        std::cout << "\n";
    }
    for (const auto& kept : plan.keptFolders) {
        std::cout << "# kept, it holds other files: " << shellQuoted(kept.folder) << "\n";
    }
}
