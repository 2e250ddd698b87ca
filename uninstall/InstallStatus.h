// `/status`: which components are installed, where and in which edition, and
// every item of the product that is still on this system, as the removals
// themselves would find it.
#pragma once

#include "Platform.h"

#include <optional>
#include <string>
#include <vector>

struct ComponentStatus {
    std::string name;
    bool installed = false;
    std::string path;     // "" when unknown
    std::string edition;  // "" when unknown
};

struct InstallStatus {
    std::vector<ComponentStatus> components;
    bool daemonServesTeacher = false;
    // Items of the product still present, and what the run would do to each.
    std::vector<std::pair<std::string, std::string>> leftovers;  // path, what it is
    std::vector<std::string> keptFolders;

    // The status of the system behind the platform.
    static InstallStatus make(platform::Platform& system);
    // Nothing of the product is present; folders kept for other files aside.
    bool clean() const;
};

// Prints the status, as text or one JSON document; returns the exit status:
// 0 when nothing of the product is found, 1 when something is.
int printStatus(const InstallStatus& status, bool json);
