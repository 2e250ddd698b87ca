#include "InstallStatus.h"

#include "QuorvexInstall.h"
#include "UninstallPlan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace {

std::string studentEdition(const QuorvexInstall& install)
{
    if (install.studentHomeIsInstalled()) {
        return "Home";
    }
    return install.studentLiteIsInstalled() ? "Lite" : "";
}

}  // namespace

InstallStatus InstallStatus::make(platform::Platform& system)
{
    QuorvexInstall install(system);
    InstallStatus status;

    ComponentStatus student{"Student", install.studentIsInstalled(), "", ""};
    if (student.installed) {
        student.path = install.studentInstallPath().value_or("");
        student.edition = studentEdition(install);
    }
    ComponentStatus teacher{"Teacher", install.teacherIsInstalled(), "", ""};
    if (teacher.installed) {
        teacher.path = install.teacherInstallPath();
        teacher.edition = install.teacherType().value_or("");
    }
    ComponentStatus vido{"Vido Vudedav", install.vidoVudedavIsInstalled(), "", ""};
    if (vido.installed) {
        vido.path = install.vidoVudedavInstallPath();
        vido.edition = install.vidoVudedavType().value_or("");
    }
    status.components = {student, teacher, vido};
    status.daemonServesTeacher = install.daemonIsServingTeacher();

    // What is left is what a run would take: plan one and keep its changes.
    const auto plan = UninstallPlan::make(system);
    for (const auto& step : plan.steps) {
        using Kind = platform::PlannedStep::Kind;
        if (step.kind == Kind::Rewrite) {
            status.leftovers.push_back({step.path, "holds the product's entries"});
        } else if (step.kind == Kind::Delete) {
            status.leftovers.push_back({step.path, "item"});
        } else if (step.kind == Kind::RemoveEmptyFolder) {
            status.leftovers.push_back({step.path, "empty folder"});
        }
    }
    for (const auto& kept : plan.keptFolders) {
        status.keptFolders.push_back(kept.folder);
    }
    return status;
}

bool InstallStatus::clean() const
{
    return leftovers.empty() &&
           std::none_of(components.begin(), components.end(), [](const auto& c) { return c.installed; });
}

int printStatus(const InstallStatus& status, bool json)
{
    const int exitStatus = status.clean() ? 0 : 1;
    if (json) {
        nlohmann::json components = nlohmann::json::array();
        for (const auto& c : status.components) {
            components.push_back(
                {{"name", c.name}, {"installed", c.installed}, {"path", c.path}, {"edition", c.edition}});
        }
        nlohmann::json leftovers = nlohmann::json::array();
        for (const auto& [path, what] : status.leftovers) {
            leftovers.push_back({{"path", path}, {"what", what}});
        }
        nlohmann::json document = {{"components", components},
                                   {"daemonServesTeacher", status.daemonServesTeacher},
                                   {"leftovers", leftovers},
                                   {"keptFolders", status.keptFolders},
                                   {"clean", status.clean()}};
        std::cout << document.dump(2) << "\n";
        return exitStatus;
    }
    for (const auto& c : status.components) {
        std::cout << c.name << ": " << (c.installed ? "installed" : "not installed");
        if (!c.path.empty()) {
            std::cout << " in " << c.path;
        }
        if (!c.edition.empty()) {
            std::cout << ", edition " << c.edition;
        }
        std::cout << "\n";
    }
    std::cout << "Daemon serves the Teacher: " << (status.daemonServesTeacher ? "yes" : "no") << "\n";
    std::cout << (status.leftovers.empty() ? "Nothing of the product is left.\n" : "Left of the product:\n");
    for (const auto& [path, what] : status.leftovers) {
        std::cout << "  " << path << " (" << what << ")\n";
    }
    if (!status.keptFolders.empty()) {
        std::cout << "Kept because they hold other files:\n";
        for (const auto& folder : status.keptFolders) {
            std::cout << "  " << folder << "\n";
        }
    }
    return exitStatus;
}
