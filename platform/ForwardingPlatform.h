// A platform that passes every call to another one. Wrappers derive from it
// and override only the calls they change.
#pragma once

#include "Platform.h"

namespace platform {

class ForwardingPlatform : public Platform {
public:
    explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

    bool exists(const std::string& path) override { return inner_.exists(path); }
    bool isFolder(const std::string& path) override { return inner_.isFolder(path); }
    RemoveResult removeItem(const std::string& path) override { return inner_.removeItem(path); }
    RemoveResult removeEmptyFolder(const std::string& path) override { return inner_.removeEmptyFolder(path); }
    std::optional<std::string> whyNotRemovable(const std::string& path) override
    {
        return inner_.whyNotRemovable(path);
    }
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override
    {
        return inner_.listFolder(path);
    }
    std::optional<std::string> firstItemIn(const std::string& folder) override { return inner_.firstItemIn(folder); }
    std::optional<std::string> readFile(const std::string& path) override { return inner_.readFile(path); }
    WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override
    {
        return inner_.writeFileAtomically(path, bytes);
    }
    RemoveResult removeStaleTemporaries(const std::string& path) override
    {
        return inner_.removeStaleTemporaries(path);
    }
    std::optional<FileStatus> status(const std::string& path) override { return inner_.status(path); }

    std::optional<std::string> userNameForUid(uint32_t uid) override { return inner_.userNameForUid(uid); }
    std::optional<std::string> groupNameForGid(uint32_t gid) override { return inner_.groupNameForGid(gid); }
    bool setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group, uint32_t mode,
                         std::string& error) override
    {
        return inner_.setOwnerAndMode(path, owner, group, mode, error);
    }
    bool createFolders(const std::string& path, const std::string& owner, const std::string& group, uint32_t mode,
                       std::string& error) override
    {
        return inner_.createFolders(path, owner, group, mode, error);
    }

    std::optional<std::string> whyNotTrusted(const std::string& program) override
    {
        return inner_.whyNotTrusted(program);
    }
    ProgramEnd run(const std::string& launchPath, const std::vector<std::string>& args,
                   std::chrono::seconds limit) override
    {
        return inner_.run(launchPath, args, limit);
    }
    CapturedRun runCapturingOutput(const std::string& launchPath, const std::vector<std::string>& args,
                                   std::chrono::seconds limit, ErrorOutput errors) override
    {
        return inner_.runCapturingOutput(launchPath, args, limit, errors);
    }
    void start(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        inner_.start(launchPath, args);
    }

    void log(const std::string& message) override { inner_.log(message); }
    std::optional<uint32_t> consoleOwner() override { return inner_.consoleOwner(); }
    std::optional<ConsoleSession> consoleSession() override { return inner_.consoleSession(); }
    bool onMacOS() override { return inner_.onMacOS(); }
    std::string productVersion() override { return inner_.productVersion(); }

protected:
    Platform& inner() { return inner_; }

private:
    Platform& inner_;
};

}  // namespace platform
