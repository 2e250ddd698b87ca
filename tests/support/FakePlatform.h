// A platform that keeps its files in memory and records what is asked of it.
// Engine tests run against it; the real platform is tested on real folders.
#pragma once

#include "Platform.h"
#include "ReadBack.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Paths are compared as exact strings, so "/a/b" and "/a/b/" or "/A/b" are different items. Tests
// set the public fields directly, and each override answers only from them.
class FakePlatform : public platform::Platform {
public:
    // Folders are entries with isFolder; a file's content is its bytes.
    struct Node {
        // Set by addFolder, so a path may be a folder and still hold bytes or a status of its own.
        bool isFolder = false;
        std::string bytes;
        // Owner, group and mode as setOwnerAndMode leaves them; its isFolder is overwritten by
        // status() with the node's own.
        platform::FileStatus status;
    };
    // Ordered by path, which gives listFolder its order. "/" is never stored, because addFolder
    // stops at one character.
    std::map<std::string, Node> files;  // absolute path -> node
    std::vector<std::string> logLines;
    // Filled by record for runProgram and start alike; the last entry is the call under way.
    std::vector<std::vector<std::string>> commands;  // launch path, then arguments
    // One entry per removeItem call that found the item (removeEmptyFolder included), not one per
    // item erased beneath it.
    std::vector<std::string> removed;
    std::optional<uint32_t> consoleUid;               // owner of /dev/console
    std::optional<platform::ConsoleSession> session;  // nothing: store unreachable
    std::string version;                              // the release the kernel reports
    // Runs when a command is "started", to play the program's part.
    std::function<void(const std::vector<std::string>&)> onCommand;
    std::string capturedOutput;
    int capturedExitStatus = 0;

    // Makes every missing folder above it first, e.g. "/a/b/c" marks "/a" and "/a/b"; an existing
    // entry at the path is replaced, status and all.
    void addFile(const std::string& path, std::string bytes = "")
    {
        addFolder(parent(path));
        files[path] = Node{false, std::move(bytes), {}};
    }
    // Only sets isFolder, so bytes and status already on any of these entries stay as they were.
    void addFolder(const std::string& path)
    {
        for (std::string p = path; p.size() > 1; p = parent(p)) {
            files[p].isFolder = true;
        }
    }

    // A path that isn't there returns a default result and is not added to removed.
    platform::RemoveResult removeItem(const std::string& path) override
    {
        if (!exists(path)) {
            return {};
        }
        removed.push_back(path);
        // The trailing slash keeps "/a/bc" from going with "/a/b".
        std::string prefix = path + "/";
        for (auto it = files.begin(); it != files.end();) {
            if (it->first == path || it->first.compare(0, prefix.size(), prefix) == 0) {
                it = files.erase(it);
            } else {
                ++it;
            }
        }
        return {platform::Result::Outcome::Done, {}};
    }
    // Refuses while firstItemIn finds something inside; otherwise removal is the same as
    // removeItem's.
    platform::RemoveResult removeEmptyFolder(const std::string& path) override
    {
        if (firstItemIn(path)) {
            return platform::Result::failure(path, "Directory not empty", ENOTEMPTY);
        }
        return removeItem(path);
    }
    // Items a removal would fail on, with the reason.
    std::map<std::string, std::string> unremovable;
    // Only answers the question; removeItem does not consult this map.
    std::optional<std::string> whyNotRemovable(const std::string& path) override
    {
        auto it = unremovable.find(path);
        return it == unremovable.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Gives direct children only, by comparing each path's parent, e.g. with "/a/b" and "/a/b/c"
    // stored, "/a" lists just "b".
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
    // A missing path gives a default result; a folder fails with EISDIR; a file gives Done and a
    // copy of its bytes.
    platform::ReadResult readFile(const std::string& path) override
    {
        platform::ReadResult read;
        auto it = files.find(path);
        if (it == files.end()) {
            return read;
        }
        if (it->second.isFolder) {
            // Assigns just the Result part, so bytes stay empty.
            static_cast<platform::Result&>(read) = platform::Result::failure(path, "Is a directory", EISDIR);
            return read;
        }
        read.outcome = platform::Result::Outcome::Done;
        read.bytes = it->second.bytes;
        return read;
    }
    // The parent folder must exist; the path is created if new, and an existing status is kept.
    platform::WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override
    {
        if (!isFolder(parent(path))) {
            return platform::Result::failure(path, "No such file or directory", ENOENT);
        }
        files[path].bytes = std::string(bytes);
        return {platform::Result::Outcome::Done, {}};
    }
    // Nothing is left of a rewrite in memory.
    platform::RemoveResult removeStaleTemporaries(const std::string&) override { return {}; }
    // The folder flag always comes from the node, whatever the stored status says.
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

    // Only root and wheel are known until a test adds names; setOwnerAndMode fails on any other
    // name.
    std::map<uint32_t, std::string> users{{0, "root"}};
    std::map<uint32_t, std::string> groups{{0, "wheel"}};
    std::optional<std::string> userNameForUid(uint32_t uid) override { return name(users, uid); }
    std::optional<std::string> groupNameForGid(uint32_t gid) override { return name(groups, gid); }
    // Names are turned into ids by searching these maps; the whole status is replaced.
    platform::Result setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                                     uint32_t mode) override
    {
        auto it = files.find(path);
        auto uid = id(users, owner), gid = id(groups, group);
        if (it == files.end() || !uid || !gid) {
            return platform::Result::failure(path, "cannot set owner of " + path);
        }
        it->second.status = {*uid, *gid, mode, it->second.isFolder};
        return {platform::Result::Outcome::Done, {}};
    }
    // Folders above the last one are created with a default status; only the last gets owner,
    // group and mode.
    platform::Result createFolders(const std::string& path, const std::string& owner, const std::string& group,
                                   uint32_t mode) override
    {
        addFolder(path);
        return setOwnerAndMode(path, owner, group, mode);
    }

    // Programs that must not be run as root, with the reason.
    std::map<std::string, std::string> untrusted;
    // Looked up by the exact launch path, as untrusted is keyed.
    std::optional<std::string> whyNotTrusted(const std::string& program) override
    {
        auto it = untrusted.find(program);
        return it == untrusted.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // The exit status of a command (launch path, then arguments); 0 when unset.
    std::function<int(const std::vector<std::string>&)> exitStatusOf;
    // Commands that never end of themselves: each is stopped at its limit,
    // which is kept in stoppedAfter.
    std::function<bool(const std::vector<std::string>&)> hangs;
    std::vector<std::chrono::seconds> stoppedAfter;
    // A run whose output is kept gets capturedOutput and capturedExitStatus.
    platform::CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                                     std::chrono::seconds limit, platform::ProgramOutput output) override
    {
        // Recorded first, so hangs and onCommand see this call as commands.back().
        record(launchPath, args);
        // A hanging command reports a timeout with no output whatever the output mode.
        if (hangs && hangs(commands.back())) {
            stoppedAfter.push_back(limit);
            platform::ProgramEnd end;
            end.outcome = platform::Result::Outcome::Done;
            end.timedOut = true;
            return {end, ""};
        }
        // Only passed-through runs use exitStatusOf; kept-output runs always get
        // capturedExitStatus and capturedOutput.
        if (output == platform::ProgramOutput::Pass) {
            return {ended(exitStatusOf ? exitStatusOf(commands.back()) : 0), ""};
        }
        return {ended(capturedExitStatus), capturedOutput};
    }
    // Starting is recorded and always reported done; hangs and exitStatusOf are not consulted.
    platform::ProgramEnd start(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        record(launchPath, args);
        platform::ProgramEnd end;
        end.outcome = platform::Result::Outcome::Done;
        return end;
    }

    void log(const std::string& message) override { logLines.push_back(message); }
    platform::Console console() override { return {consoleUid, session}; }
    bool macOS = false;
    platform::SystemFacts systemFacts() override { return {macOS, version}; }

    static platform::ProgramEnd ended(int status)
    {
        platform::ProgramEnd end;
        end.outcome = platform::Result::Outcome::Done;
        end.exitStatus = status;
        return end;
    }

    // E.g. "/a/b" gives "/a", "/a" gives "/", and a name with no slash gives "/".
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
    // With one name under two ids, the lowest id wins, as the map is ordered.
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
