// What `/uninstall` would do on this system, worked out by running the very
// same removals over a platform that records instead of acting.
#pragma once

#include "PlanningPlatform.h"
#include "QuorvexUninstaller.h"

#include <string>
#include <vector>

struct UninstallPlan {
    std::vector<platform::PlannedStep> steps;
    // Product folders that would stay because they hold something else, each
    // with the item that keeps it.
    std::vector<UninstallReport::KeptFolder> keptFolders;

    // Plans a run on the system behind the platform; changes nothing.
    static UninstallPlan make(platform::Platform& system);
};

// `/plan`: the steps, one a line, or one JSON document.
void printPlan(const UninstallPlan& plan, bool json);

// A step's path and arguments, quoted the way a shell would need them.
std::string shellQuoted(const std::string& word);
