// The real platform: POSIX calls, with every absolute path resolved under a
// root folder ("/" normally; a sandbox with --root).
//
// Once a signal has asked the tool to stop (Interrupt.h), each call that
// would change the system or start a program throws Interrupted instead, and
// a program being waited for is ended: a step under way completes, the next
// does not begin.
#pragma once

#include "FileTree.h"
#include "Platform.h"

namespace platform {

class PosixPlatform : public Platform {
public:
    explicit PosixPlatform(std::string root);

    // The host path that stands for a target path ("/a/b" -> root + "/a/b").
    std::string resolve(const std::string& path) const;

    std::optional<FileStatus> status(const std::string& path) override;
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override;
    // Nothing is reached through a link below the root.
    ReadResult readFile(const std::string& path) override;
    WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override;
    RemoveResult removeItem(const std::string& path) override;
    RemoveResult removeEmptyFolder(const std::string& path) override;
    RemoveResult removeStaleTemporaries(const std::string& path) override;
    std::optional<std::string> whyNotRemovable(const std::string& path) override;
    Result setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                           uint32_t mode) override;
    Result createFolders(const std::string& path, const std::string& owner, const std::string& group,
                         uint32_t mode) override;

    std::optional<std::string> whyNotTrusted(const std::string& program) override;
    CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                           std::chrono::seconds limit, ProgramOutput output) override;
    ProgramEnd start(const std::string& launchPath, const std::vector<std::string>& args) override;

    void log(const std::string& message) override;
    std::optional<std::string> userNameForUid(uint32_t uid) override;
    std::optional<std::string> groupNameForGid(uint32_t gid) override;
    Console console() override;
    SystemFacts systemFacts() override;

private:
    using FileRemoval = RemoveResult (*)(const std::string& path, const std::string& top);
    RemoveResult removeBelowRoot(const std::string& path, FileRemoval remove) const;
    // Problems named by host paths, named by target paths.
    Result toTarget(Result result) const;
    void nameByTarget(std::vector<Problem>& problems) const;

    std::string root_;  // without a trailing "/"; empty for "/"
};

}  // namespace platform
