// What `/uninstall` would do on this system, worked out by running the very
// same removals over a platform that records instead of acting.
#pragma once

#include "PlanningPlatform.h"
#include "QuorvexUninstaller.h"
#include "ReportNames.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// What a plan or a status takes the system to be: its release as read (nothing
// when it can't be read, and the run then takes the older system's branches)
// and the receipt folder that release keeps its receipts in.
struct SystemAssumptions {
    std::optional<std::string> release;
    std::optional<ReceiptLayout> receiptLayout;  // nothing until the release has been looked at
    std::string receiptFolder;

    static SystemAssumptions of(platform::Platform& system);
};

struct UninstallPlan {
    SystemAssumptions assumptions;
    std::vector<platform::PlannedStep> steps;
    // Product folders that would stay because they hold something else, each
    // with the item that keeps it.
    std::vector<UninstallReport::KeptFolder> keptFolders;
    // For each file the run would rewrite, the Chrome policy entries it takes out.
    std::map<std::string, std::vector<std::string>> removedEntries;
    // Where memory ran out: the item each cut-short component's removal was
    // looking at. The rest of that component's plan is missing.
    std::vector<std::string> cutShortAt;

    // Plans a run on the system behind the platform; changes nothing.
    static UninstallPlan make(platform::Platform& system);
    // The run would remove the path, or a folder above it.
    bool removes(const std::string& path) const;
};
