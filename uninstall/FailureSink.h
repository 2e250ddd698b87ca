// Where every failure of a run is told: one sink that writes the log line
// and keeps the report entry, whichever part of the engine met it.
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
void nameAppManagementBlocks(platform::Platform& system, const VersionNumbers& release, platform::Result& result);

// Passes every call to the platform below and keeps each problem met:
//   a removal's (an item, an empty folder, a killed rewrite's leftovers),
//     logged as "cannot remove PATH: REASON";
//   a program that could not be started, logged as "cannot start PATH:
//     REASON", unless it was only asked a question (its output kept, its
//     complaints passed on), whose failure the asker handles;
//   a rewrite's, logged by the writer, who knows what the file is to the
//     product ("Chrome policy PATH left as it is: REASON").
// So an item that stays is always named, once.
class FailureSink : public platform::ForwardingPlatform {
public:
    // `release` is asked only when a removal fails.
    FailureSink(platform::Platform& inner, std::function<VersionNumbers()> release)
        : ForwardingPlatform(inner)
        , release_(std::move(release))
    {
    }

    platform::RemoveResult removeItem(const std::string& path) override;
    platform::RemoveResult removeEmptyFolder(const std::string& path) override;
    platform::RemoveResult removeStaleTemporaries(const std::string& path) override;
    platform::WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override;
    platform::CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                                     std::chrono::seconds limit, platform::ProgramOutput output) override;
    platform::ProgramEnd start(const std::string& launchPath, const std::vector<std::string>& args) override;

    const std::vector<platform::Problem>& problems() const { return problems_; }

private:
    platform::RemoveResult removal(platform::RemoveResult result);
    platform::ProgramEnd programStart(platform::ProgramEnd end);

    std::function<VersionNumbers()> release_;
    std::vector<platform::Problem> problems_;
};
