// A platform that keeps its files in memory and records what is asked of it.
// Engine tests run against it; the real platform is tested on real folders.
#pragma once

#include "Platform.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class FakePlatform : public platform::Platform {
public:
    // Folders are entries with isFolder; a file's content is its bytes.
    struct Node {
        bool isFolder = false;
        std::string bytes;
        platform::FileStatus status;
    };
    std::map<std::string, Node> files;  // absolute path -> node
    std::vector<std::string> logLines;
    std::vector<std::vector<std::string>> commands;  // launch path, then arguments
    std::vector<std::string> removed;
    std::optional<uint32_t> console;                  // owner of /dev/console
    std::optional<platform::ConsoleSession> session;  // nothing: store unreachable
    std::string version;
    // Runs when a command is "started", to play the program's part.
    std::function<void(const std::vector<std::string>&)> onCommand;
    std::string capturedOutput;
    int capturedExitStatus = 0;

    void addFile(const std::string& path, std::string bytes = "")
    {
        addFolder(parent(path));
        files[path] = Node{false, std::move(bytes), {}};
    }
    void addFolder(const std::string& path)
    {
        for (std::string p = path; p.size() > 1; p = parent(p)) {
            files[p].isFolder = true;
        }
    }

    bool exists(const std::string& path) override { return files.count(path) != 0; }
    bool isFolder(const std::string& path) override
    {
        auto it = files.find(path);
        return it != files.end() && it->second.isFolder;
    }
    platform::RemoveResult removeItem(const std::string& path) override
    {
        if (!exists(path)) {
            return {};
        }
        removed.push_back(path);
        std::string prefix = path + "/";
        for (auto it = files.begin(); it != files.end();) {
            if (it->first == path || it->first.compare(0, prefix.size(), prefix) == 0) {
                it = files.erase(it);
            } else {
                ++it;
            }
        }
        return {platform::RemoveResult::Outcome::Removed, {}};
    }
    platform::RemoveResult removeEmptyFolder(const std::string& path) override
    {
        if (firstItemIn(path)) {
            return {platform::RemoveResult::Outcome::Failed, {{path, "Directory not empty"}}};
        }
        return removeItem(path);
    }
    // Items a removal would fail on, with the reason.
    std::map<std::string, std::string> unremovable;
    std::optional<std::string> whyNotRemovable(const std::string& path) override
    {
        auto it = unremovable.find(path);
        return it == unremovable.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override
    {
        if (!isFolder(path)) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (const auto& [p, node] : files) {
            if (parent(p) == path) {
                names.push_back(p.substr(path.size() + 1));
            }
        }
        return names;
    }
    std::optional<std::string> firstItemIn(const std::string& folder) override
    {
        for (const auto& name : listFolder(folder).value_or(std::vector<std::string>())) {
            if (name != ".DS_Store" || isFolder(folder + "/" + name)) {
                return name;
            }
        }
        return std::nullopt;
    }
    std::optional<std::string> readFile(const std::string& path) override
    {
        auto it = files.find(path);
        if (it == files.end() || it->second.isFolder) {
            return std::nullopt;
        }
        return it->second.bytes;
    }
    platform::WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override
    {
        if (!isFolder(parent(path))) {
            return {false, "No such file or directory"};
        }
        files[path].bytes = std::string(bytes);
        return {true, ""};
    }
    // Nothing is left of a rewrite in memory.
    platform::RemoveResult removeStaleTemporaries(const std::string&) override { return {}; }
    std::optional<platform::FileStatus> status(const std::string& path) override
    {
        auto it = files.find(path);
        if (it == files.end()) {
            return std::nullopt;
        }
        auto st = it->second.status;
        st.isFolder = it->second.isFolder;
        return st;
    }

    std::map<uint32_t, std::string> users{{0, "root"}};
    std::map<uint32_t, std::string> groups{{0, "wheel"}};
    std::optional<std::string> userNameForUid(uint32_t uid) override { return name(users, uid); }
    std::optional<std::string> groupNameForGid(uint32_t gid) override { return name(groups, gid); }
    bool setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group, uint32_t mode,
                         std::string& error) override
    {
        auto it = files.find(path);
        auto uid = id(users, owner), gid = id(groups, group);
        if (it == files.end() || !uid || !gid) {
            error = "cannot set owner of " + path;
            return false;
        }
        it->second.status = {*uid, *gid, mode, it->second.isFolder};
        return true;
    }
    bool createFolders(const std::string& path, const std::string& owner, const std::string& group, uint32_t mode,
                       std::string& error) override
    {
        addFolder(path);
        return setOwnerAndMode(path, owner, group, mode, error);
    }

    // Programs that must not be run as root, with the reason.
    std::map<std::string, std::string> untrusted;
    std::optional<std::string> whyNotTrusted(const std::string& program) override
    {
        auto it = untrusted.find(program);
        return it == untrusted.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // The exit status of a command (launch path, then arguments); 0 when unset.
    std::function<int(const std::vector<std::string>&)> exitStatusOf;
    platform::ProgramEnd run(const std::string& launchPath, const std::vector<std::string>& args,
                             std::chrono::seconds) override
    {
        record(launchPath, args);
        return {true, exitStatusOf ? exitStatusOf(commands.back()) : 0, std::nullopt, false};
    }
    platform::CapturedRun runCapturingOutput(const std::string& launchPath, const std::vector<std::string>& args,
                                             std::chrono::seconds, platform::ErrorOutput) override
    {
        record(launchPath, args);
        return {{true, capturedExitStatus, std::nullopt, false}, capturedOutput};
    }
    void start(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        record(launchPath, args);
    }

    void log(const std::string& message) override { logLines.push_back(message); }
    std::optional<uint32_t> consoleOwner() override { return console; }
    std::optional<platform::ConsoleSession> consoleSession() override { return session; }
    std::string productVersion() override { return version; }
    bool macOS = false;
    bool onMacOS() override { return macOS; }

    static std::string parent(const std::string& path)
    {
        auto slash = path.rfind('/');
        return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }

private:
    static std::optional<std::string> name(const std::map<uint32_t, std::string>& names, uint32_t id)
    {
        auto it = names.find(id);
        return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    static std::optional<uint32_t> id(const std::map<uint32_t, std::string>& names, const std::string& name)
    {
        for (const auto& [id, n] : names) {
            if (n == name) {
                return id;
            }
        }
        return std::nullopt;
    }
    void record(const std::string& launchPath, const std::vector<std::string>& args)
    {
        std::vector<std::string> command{launchPath};
        command.insert(command.end(), args.begin(), args.end());
        commands.push_back(command);
        if (onCommand) {
            onCommand(command);
        }
    }
};
