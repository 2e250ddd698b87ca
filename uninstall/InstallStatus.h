// `/status`: which components are installed, where and in which edition, and
// what of the product is on this system, in three groups:
//   left       what `/uninstall` would remove that is still there;
//   traces     product files `/uninstall` leaves by design (receipts outside
//              its rules, brand files it has no list entry for, items it
//              skips by rule, product folders kept for what else they hold,
//              Chrome policies that still name the product's extension in a
//              form it doesn't take, names that differ only in case);
//   unchecked  what could not be read, so could not be judged.
#pragma once

#include "Platform.h"
#include "ReportNames.h"
#include "UninstallPlan.h"

#include <optional>
#include <string>
#include <vector>

// One brand's copy of a component, or a file that makes the component count
// as installed when no brand's folder holds any of it.
struct ComponentInstall {
    std::optional<std::string> brand;    // "Quorvex", "Tendrake", ...; nothing for a file of no brand
    std::string path;                    // the folder, bundle or file that is there
    std::optional<std::string> version;  // the bundle's CFBundleShortVersionString, when known
};

struct ComponentStatus {
    std::string name;
    bool installed = false;
    std::optional<std::string> edition;  // "Standard", "Home" or "Lite"; nothing when unknown
    std::vector<ComponentInstall> installs;
};

struct StatusEntry {
    std::string path;                   // the target system's own path
    EntryKind kind;                     // printed as the manual page's lists name it
    std::optional<std::string> reason;  // nothing when none is known
    std::vector<std::string> entries;   // the Chrome policy entries, for PolicyEntries and PolicyEntry
};

struct InstallStatus {
    SystemAssumptions assumptions;
    std::vector<ComponentStatus> components;
    bool daemonServesTeacher = false;
    std::vector<StatusEntry> left;
    std::vector<StatusEntry> traces;
    std::vector<StatusEntry> unchecked;

    // The status of the system behind the platform.
    static InstallStatus make(platform::Platform& target);
    const std::vector<StatusEntry>& group(StatusGroup which) const;
    // Left when something is left, else Unchecked when something could not
    // be checked, else Traces when traces are listed, else Clean.
    StatusResult result() const;
    // 1 something left, 3 nothing left but something not checked, else 0.
    int exitStatus() const;
};
