#include "UninstallPlan.h"

#include "QuorvexUninstaller.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace {

const char* const kNote = "Programs are not started; what they would change themselves is not known.";

// The folder named in a line the removals log, or "" for other lines.
std::string folderIn(const std::string& line, const std::string& prefix)
{
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() <= prefix.size() || line[prefix.size()] != '/') {
        return "";
    }
    return line.substr(prefix.size());
}

void addOnce(std::vector<std::string>& list, const std::string& item)
{
    if (std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

std::string actionOf(const platform::PlannedStep& step, const UninstallPlan& plan)
{
    using Kind = platform::PlannedStep::Kind;
    switch (step.kind) {
    case Kind::Run:
        return "run";
    case Kind::Start:
        return "start";
    case Kind::Rewrite:
        return "rewrite";
    case Kind::Delete:
        break;
    }
    const auto& emptied = plan.emptiedFolders;
    return std::find(emptied.begin(), emptied.end(), step.path) != emptied.end() ? "remove-empty-folder" : "delete";
}

}  // namespace

UninstallPlan UninstallPlan::make()
{
    platform::PlanningPlatform planner(platform::current());
    {
        platform::ScopedPlatform planning(planner);
        QuorvexUninstaller uninstaller;
        uninstaller.uninstallStudent();
        uninstaller.uninstallTeacher();
        uninstaller.uninstallVidoVudedav();
    }
    UninstallPlan plan;
    plan.steps = planner.steps();
    for (const auto& line : planner.logLines()) {
        if (auto kept = folderIn(line, "folder not empty: "); !kept.empty() && planner.isFolder(kept)) {
            addOnce(plan.keptFolders, kept);
        }
        if (auto emptied = folderIn(line, "removing empty folder "); !emptied.empty()) {
            addOnce(plan.emptiedFolders, emptied);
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
            nlohmann::json item = {{"action", actionOf(step, plan)}, {"path", step.path}};
            if (step.kind == platform::PlannedStep::Kind::Run || step.kind == platform::PlannedStep::Kind::Start) {
                item["arguments"] = step.args;
            }
            steps.push_back(std::move(item));
        }
        nlohmann::json document = {{"steps", steps}, {"keptFolders", plan.keptFolders}, {"note", kNote}};
        std::cout << document.dump(2) << "\n";
        return;
    }
    std::cout << "# What `qvuninstall /uninstall` would do here, in order. Nothing was changed.\n"
              << "# " << kNote << "\n";
    for (const auto& step : plan.steps) {
        std::cout << actionOf(step, plan) << " " << shellQuoted(step.path);
        for (const auto& arg : step.args) {
            std::cout << " " << shellQuoted(arg);
        }
        std::cout << "\n";
    }
    for (const auto& folder : plan.keptFolders) {
        std::cout << "# kept, it holds other files: " << shellQuoted(folder) << "\n";
    }
}
