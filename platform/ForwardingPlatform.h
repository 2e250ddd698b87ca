// A platform that passes every call to another one. Wrappers derive from it
// and override only the calls they change.
#pragma once

#include "Platform.h"

namespace platform {

class ForwardingPlatform : public Platform {
public:
    // Only a reference is kept, so the inner platform must outlive this wrapper.
    explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

    // Each call passes its arguments through unchanged and returns the inner result as it is.
    // Platform's non-virtual helpers (exists, isFolder, firstItemIn, productVersion) call these
    // virtuals on this object, so they see a derived class's overrides and not the inner
    // platform's answers.
    std::optional<FileStatus> status(const std::string& path) override { return inner_.status(path); }
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override
    {
        return inner_.listFolder(path);
    }
    ReadResult readFile(const std::string& path) override { return inner_.readFile(path); }
    WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override
    {
        return inner_.writeFileAtomically(path, bytes);
    }
    RemoveResult removeItem(const std::string& path) override { return inner_.removeItem(path); }
    RemoveResult removeEmptyFolder(const std::string& path) override { return inner_.removeEmptyFolder(path); }
    RemoveResult removeStaleTemporaries(const std::string& path) override
    {
        return inner_.removeStaleTemporaries(path);
    }
    std::optional<std::string> whyNotRemovable(const std::string& path) override
    {
        return inner_.whyNotRemovable(path);
    }
    Result setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                           uint32_t mode) override
    {
        return inner_.setOwnerAndMode(path, owner, group, mode);
    }
    Result createFolders(const std::string& path, const std::string& owner, const std::string& group,
                         uint32_t mode) override
    {
        return inner_.createFolders(path, owner, group, mode);
    }

    std::optional<std::string> whyNotTrusted(const std::string& program) override
    {
        return inner_.whyNotTrusted(program);
    }
    // The limit and output choice reach the inner platform untouched; a wrapper that changes
    // neither need not override this.
    CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                           std::chrono::seconds limit, ProgramOutput output) override
    {
        return inner_.runProgram(launchPath, args, limit, output);
    }
    ProgramEnd start(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        return inner_.start(launchPath, args);
    }

    // Logging goes straight to the inner platform unless a derived class overrides it.
    void log(const std::string& message) override { inner_.log(message); }
    std::optional<std::string> userNameForUid(uint32_t uid) override { return inner_.userNameForUid(uid); }
    std::optional<std::string> groupNameForGid(uint32_t gid) override { return inner_.groupNameForGid(gid); }
    Console console() override { return inner_.console(); }
    SystemFacts systemFacts() override { return inner_.systemFacts(); }

protected:
    // A derived class reaches the real answers through this. PlanningPlatform, for one, asks
    // inner() about items it has planned no change for.
    Platform& inner() { return inner_; }

private:
    Platform& inner_;
};

}  // namespace platform
