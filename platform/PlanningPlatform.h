// A platform for dry runs: it looks at the system through another platform
// but changes nothing. Removals, rewrites and programs are recorded as steps
// instead, and every later question is answered as if the recorded removals
// and rewrites had already happened, so the same engine code plans exactly
// what a real run would do.
#pragma once

#include "Platform.h"

#include <map>
#include <set>

namespace platform {

struct PlannedStep {
    enum class Kind { Run, Start, Delete, Rewrite };
    Kind kind;
    std::string path;               // launch path, or the path changed
    std::vector<std::string> args;  // for programs
};

class PlanningPlatform : public Platform {
public:
    explicit PlanningPlatform(Platform& system) : system_(system) {}

    const std::vector<PlannedStep>& steps() const { return steps_; }
    // What the run would have written to the system log.
    const std::vector<std::string>& logLines() const { return logLines_; }

    bool exists(const std::string& path) override;
    bool isFolder(const std::string& path) override;
    bool removeItem(const std::string& path) override;
    bool removeEmptyFolder(const std::string& path) override;
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override;
    std::unique_ptr<FolderWalk> walkFolder(const std::string& path) override;
    std::optional<std::string> readFile(const std::string& path) override;
    bool writeFileAtomically(const std::string& path, std::string_view bytes) override;
    std::optional<FileStatus> status(const std::string& path) override;

    std::optional<std::string> userNameForUid(uint32_t uid) override;
    std::optional<std::string> groupNameForGid(uint32_t gid) override;
    bool setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                         uint32_t mode, std::string& error) override;
    bool createFolders(const std::string& path, const std::string& owner, const std::string& group,
                       uint32_t mode, std::string& error) override;

    // Programs are not started: they pass as started, with no output.
    void run(const std::string& launchPath, const std::vector<std::string>& args) override;
    CapturedRun runCapturingOutput(const std::string& launchPath,
                                   const std::vector<std::string>& args) override;
    void start(const std::string& launchPath, const std::vector<std::string>& args) override;

    void log(const std::string& message) override;

    std::optional<uint32_t> consoleOwner() override;
    std::optional<ConsoleSession> consoleSession() override;
    std::string productVersion() override;

private:
    // The path, or a folder above it, is planned for removal.
    bool removed(const std::string& path) const;

    Platform& system_;
    std::vector<PlannedStep> steps_;
    std::vector<std::string> logLines_;
    std::set<std::string> removed_;
    std::map<std::string, std::string> written_;
};

}  // namespace platform
