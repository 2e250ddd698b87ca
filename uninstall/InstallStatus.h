// `/status`: which components are installed, where and in which edition, and
// what of the product is on this system, in three groups:
//   left       what `/uninstall` would remove that is still there;
//   traces     product files `/uninstall` leaves by design (receipts outside
//              its rules, brand files it has no list entry for, items it
//              skips by rule, product folders kept for what else they hold);
//   unchecked  what could not be read, so could not be judged.
#pragma once

#include "Platform.h"
#include "UninstallPlan.h"

#include <optional>
#include <string>
#include <vector>

struct ComponentStatus {
    std::string name;
    bool installed = false;
    std::optional<std::string> path;     // nothing when unknown
    std::optional<std::string> edition;  // nothing when unknown
};

struct StatusEntry {
    std::string path;                   // the target system's own path
    std::string kind;                   // from the fixed lists of the manual page
    std::optional<std::string> reason;  // nothing when none is known
    std::vector<std::string> entries;   // the Chrome policy entries, for "policy-entries"
};

struct InstallStatus {
    SystemAssumptions assumptions;
    std::vector<ComponentStatus> components;
    bool daemonServesTeacher = false;
    std::vector<StatusEntry> left;
    std::vector<StatusEntry> traces;
    std::vector<StatusEntry> unchecked;

    // The status of the system behind the platform.
    static InstallStatus make(platform::Platform& system);
    // "clean", "left" or "unchecked".
    std::string result() const;
    // 0 clean, 1 something left, 3 nothing left but something not checked.
    int exitStatus() const;
};

// Prints the status, as text or one JSON document; returns the exit status.
int printStatus(const InstallStatus& status, bool json);
