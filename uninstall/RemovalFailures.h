// The line the tool logs for each item a removal could not take.
#pragma once

#include "OSVersion.h"
#include "Platform.h"

#include <string>

// What a removal refused by macOS's App Management needs from the administrator.
inline const std::string kAppManagementBlock =
    "blocked by macOS App Management (give the program that runs qvuninstall Full Disk Access)";

// From macOS 13, App Management refuses changes inside another developer's
// application bundle with EPERM, unless the program responsible for the run
// (Terminal, a management agent) has App Management or Full Disk Access.
// Names such problems so, when neither an immutable flag nor a read-only
// file system explains them.
void nameAppManagementBlocks(platform::Platform& system, const VersionNumbers& release, platform::RemoveResult& result);

// Logs "cannot remove PATH: REASON" for each problem of the removal, so that
// an item that stays is always named; nothing when the removal did its job.
void logRemovalFailures(platform::Platform& system, const platform::RemoveResult& result);
