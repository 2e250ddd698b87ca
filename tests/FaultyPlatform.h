// A platform over another one that fails the operations it is told to fail,
// as a disk, a file system or a program start can, and passes everything else
// through. The removals, rewrites and starts asked of it are recorded, and
// which of them it refused.
#pragma once

#include "Platform.h"

#include <set>
#include <string>
#include <vector>

class FaultyPlatform : public platform::Platform {
public:
    explicit FaultyPlatform(platform::Platform& inner) : inner_(inner) {}

    // Target paths whose removal fails with nothing removed.
    std::set<std::string> failRemoval;
    // Target paths whose atomic rewrite fails before the file is touched, as a
    // failed write or rename of the temporary file leaves it.
    std::set<std::string> failWrite;
    // Launch paths of programs that can't be started (run, captured or not).
    std::set<std::string> failStart;
    // Each removal, rewrite and start asked for, as "remove PATH", "write PATH"
    // or "start PATH", in order; and those of them that were failed.
    std::vector<std::string> asked;
    std::vector<std::string> refused;

    bool exists(const std::string& path) override { return inner_.exists(path); }
    bool isFolder(const std::string& path) override { return inner_.isFolder(path); }
    bool removeItem(const std::string& path) override
    {
        if (refuse("remove ", path, failRemoval)) {
            return false;
        }
        return inner_.removeItem(path);
    }
    bool removeEmptyFolder(const std::string& path) override
    {
        if (refuse("remove ", path, failRemoval)) {
            return false;
        }
        return inner_.removeEmptyFolder(path);
    }
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override
    {
        return inner_.listFolder(path);
    }
    std::unique_ptr<platform::FolderWalk> walkFolder(const std::string& path) override
    {
        return inner_.walkFolder(path);
    }
    std::optional<std::string> readFile(const std::string& path) override { return inner_.readFile(path); }
    bool writeFileAtomically(const std::string& path, std::string_view bytes) override
    {
        if (refuse("write ", path, failWrite)) {
            return false;
        }
        return inner_.writeFileAtomically(path, bytes);
    }
    std::optional<platform::FileStatus> status(const std::string& path) override { return inner_.status(path); }

    std::optional<std::string> userNameForUid(uint32_t uid) override { return inner_.userNameForUid(uid); }
    std::optional<std::string> groupNameForGid(uint32_t gid) override { return inner_.groupNameForGid(gid); }
    bool setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                         uint32_t mode, std::string& error) override
    {
        return inner_.setOwnerAndMode(path, owner, group, mode, error);
    }
    bool createFolders(const std::string& path, const std::string& owner, const std::string& group,
                       uint32_t mode, std::string& error) override
    {
        return inner_.createFolders(path, owner, group, mode, error);
    }

    // A program that can't be started is logged the way the real platform
    // logs it, and that is all.
    void run(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        if (!refuseStart(launchPath)) {
            inner_.run(launchPath, args);
        }
    }
    platform::CapturedRun runCapturingOutput(const std::string& launchPath,
                                             const std::vector<std::string>& args) override
    {
        if (refuseStart(launchPath)) {
            return {};
        }
        return inner_.runCapturingOutput(launchPath, args);
    }
    void start(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        if (!refuseStart(launchPath)) {
            inner_.start(launchPath, args);
        }
    }

    void log(const std::string& message) override { inner_.log(message); }
    std::optional<uint32_t> consoleOwner() override { return inner_.consoleOwner(); }
    std::optional<platform::ConsoleSession> consoleSession() override { return inner_.consoleSession(); }
    std::string productVersion() override { return inner_.productVersion(); }

private:
    bool refuse(const char* operation, const std::string& path, const std::set<std::string>& failing)
    {
        asked.push_back(operation + path);
        if (!failing.count(path)) {
            return false;
        }
        refused.push_back(asked.back());
        return true;
    }
    bool refuseStart(const std::string& launchPath)
    {
        if (!refuse("start ", launchPath, failStart)) {
            return false;
        }
        inner_.log("cannot start " + launchPath + ": Permission denied");
        return true;
    }

    platform::Platform& inner_;
};
