// Where every removal of a run tells what it could not take: one sink that
// writes the log line and keeps the report entry, whichever part of the
// engine asked for the removal.
#pragma once

#include "ForwardingPlatform.h"
#include "OSVersion.h"

#include <functional>
#include <string>
#include <vector>

// What a removal refused by macOS's App Management needs from the administrator.
inline const std::string kAppManagementBlock =
    "blocked by macOS App Management (give the program that runs qvuninstall Full Disk Access)";

// From macOS 13, App Management refuses changes inside another developer's
// application bundle with EPERM, unless the program responsible for the run
// (Terminal, a management agent) has App Management or Full Disk Access.
// Names such problems so, when neither an immutable flag nor a read-only
// file system explains them.
void nameAppManagementBlocks(platform::Platform& system, const VersionNumbers& release, platform::RemoveResult& result);

// Passes every call to the platform below; each problem of a removal (an
// item, an empty folder, a killed rewrite's leftovers) is logged as
// "cannot remove PATH: REASON" and kept, so that an item that stays is
// always named, once.
class RemovalFailures : public platform::ForwardingPlatform {
public:
    // `release` is asked only when a removal fails.
    RemovalFailures(platform::Platform& inner, std::function<VersionNumbers()> release)
        : ForwardingPlatform(inner)
        , release_(std::move(release))
    {
    }

    platform::RemoveResult removeItem(const std::string& path) override;
    platform::RemoveResult removeEmptyFolder(const std::string& path) override;
    platform::RemoveResult removeStaleTemporaries(const std::string& path) override;

    const std::vector<platform::RemovalProblem>& problems() const { return problems_; }

private:
    platform::RemoveResult noted(platform::RemoveResult result);

    std::function<VersionNumbers()> release_;
    std::vector<platform::RemovalProblem> problems_;
};
