// A platform for dry runs: it looks at the system through another platform
// but changes nothing. Removals, rewrites and programs are recorded as steps
// instead, and every later question is answered as if the recorded removals
// and rewrites had already happened, so the same engine code plans exactly
// what a real run would do.
#pragma once

#include "ForwardingPlatform.h"

#include <map>
#include <set>

namespace platform {

struct PlannedStep {
    enum class Kind { Run, Start, Delete, RemoveEmptyFolder, Rewrite };
    Kind kind;
    std::string path;               // launch path, or the path changed
    std::vector<std::string> args;  // for programs
};

class PlanningPlatform : public ForwardingPlatform {
public:
    explicit PlanningPlatform(Platform& system) : ForwardingPlatform(system) {}

    const std::vector<PlannedStep>& steps() const { return steps_; }

    std::optional<FileStatus> status(const std::string& path) override;
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override;
    ReadResult readFile(const std::string& path) override;
    WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override;
    RemoveResult removeItem(const std::string& path) override;
    RemoveResult removeEmptyFolder(const std::string& path) override;
    RemoveResult removeStaleTemporaries(const std::string& path) override;
    Result setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                           uint32_t mode) override;
    Result createFolders(const std::string& path, const std::string& owner, const std::string& group,
                         uint32_t mode) override;

    // Programs are not started: they pass as having ended well, with no output.
    CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                           std::chrono::seconds limit, ProgramOutput output) override;
    ProgramEnd start(const std::string& launchPath, const std::vector<std::string>& args) override;

    // A plan writes nothing to the system log.
    void log(const std::string&) override {}

private:
    // The path, or a folder above it, is planned for removal.
    bool removed(const std::string& path) const;
    RemoveResult plan(PlannedStep::Kind kind, const std::string& path);

    std::vector<PlannedStep> steps_;
    std::set<std::string> removed_;
    std::map<std::string, std::string> written_;
};

}  // namespace platform
