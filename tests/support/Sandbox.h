// A scratch system under a temporary folder for end-to-end runs of the real
// tool with --root: files, stand-in programs that record how they were
// started, and the tool's output split into its parts.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Every entry under a host folder, by its path relative to the folder, with
// what it holds: a file's bytes, a link's target ("-> target"), "<folder>" for
// a folder. Links are not followed; the names in `skip` are left out, and the
// folder's own path inside a file reads "<root>", so that two samples compare.
using TreeSnapshot = std::map<std::string, std::string>;

// The system tools the uninstaller starts, each at its fixed launch path.
inline const std::vector<std::string> kSystemTools = {"/usr/bin/killall", "/bin/launchctl", "/usr/bin/su",
                                                      "/usr/bin/profiles", "/usr/bin/defaults"};
TreeSnapshot snapshotTree(const std::string& folder, const std::set<std::string>& skip = {});

class Sandbox {
public:
    Sandbox()
    {
        char pattern[] = "/tmp/qvsandbox.XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directories(root_ + "/dev");
    }
    ~Sandbox()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string host(const std::string& path) const { return root_ + path; }

    void file(const std::string& path, const std::string& content = "")
    {
        std::filesystem::create_directories(std::filesystem::path(host(path)).parent_path());
        std::ofstream(host(path), std::ios::binary) << content;
    }
    void folder(const std::string& path) { std::filesystem::create_directories(host(path)); }
    void link(const std::string& path, const std::string& target)
    {
        std::filesystem::create_directories(std::filesystem::path(host(path)).parent_path());
        std::filesystem::create_symlink(target, host(path));
    }
    bool exists(const std::string& path) const
    {
        struct stat st;
        return lstat(host(path).c_str(), &st) == 0;
    }

    // A program at the path that appends one line, its target path and its
    // arguments separated by "|", to the record, then runs the extra shell text.
    void standIn(const std::string& path, const std::string& extra = "")
    {
        file(path, "#!/bin/sh\n"
                   "p=\"$0\"; line=\"${p#" +
                       root_ +
                       "}\"\n"
                       "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                       "printf '%s\\n' \"$line\" >> '" +
                       root_ + "/.commands'\n" + extra + "\n");
        chmod(host(path).c_str(), 0755);
    }
    // A Mac as macOS ships it, without the product (scripts/make-sample.sh
    // --system), with stand-ins for every system tool the tool may start.
    void systemTools() const
    {
        const std::string command = "bash '" QV_SOURCE_DIR "/scripts/make-sample.sh' --system '" + root_ + "'";
        if (std::system(command.c_str()) != 0) {
            std::abort();
        }
    }
    std::vector<std::string> commands() const { return lines(root_ + "/.commands"); }

    // Lays out the sample Mac of scripts/make-sample.sh (every component of
    // every brand, the user's own files, recording stand-ins) for a release.
    bool layOutSample(const std::string& version) const;
    // Starts `qvuninstall --root <this> /uninstall` in the background with
    // its output dropped; the caller waits for it.
    pid_t startUninstall() const;

    void systemVersion(const std::string& version)
    {
        file("/System/Library/CoreServices/SystemVersion.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
             "<key>ProductVersion</key><string>" +
                 version + "</string>\n</dict>\n</plist>\n");
    }
    // "/dev/console" owned by this uid.
    void console(uid_t owner)
    {
        file("/dev/console");
        if (chown(host("/dev/console").c_str(), owner, 0) != 0) {
            std::abort();
        }
    }

    struct Result {
        int status = -1;
        std::string out;
        std::string err;
        // The messages of the system-log lines on standard error, prefix removed.
        std::vector<std::string> log() const;
    };
    // Runs the built tool with --root and the arguments; prefix runs it
    // through another program first (e.g. setpriv).
    Result run(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) const;

    static Result runTool(const std::vector<std::string>& argv);

    // The lines of a host file; none when it can't be read.
    static std::vector<std::string> lines(const std::string& path)
    {
        std::vector<std::string> result;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    std::string root_;
};

#include "PosixPlatform.h"
#include "ReadBack.h"

// The real platform over a sandbox, with the log kept for the test.
class SandboxPlatform : public platform::PosixPlatform {
public:
    explicit SandboxPlatform(const Sandbox& box) : PosixPlatform(box.root()) {}
    void log(const std::string& message) override { logLines.push_back(message); }
    std::vector<std::string> logLines;
};

// A removal's result in one line, "removed", "absent" or "failed" and each
// problem as " | path: reason", with `root` taken off the start of the paths.
inline std::string describe(const platform::RemoveResult& result, const std::string& root = "")
{
    using Outcome = platform::RemoveResult::Outcome;
    std::string text = result.outcome == Outcome::Done     ? "removed"
                       : result.outcome == Outcome::Absent ? "absent"
                                                           : "failed";
    for (const auto& problem : result.problems) {
        std::string path = problem.path;
        if (!root.empty() && path.starts_with(root)) {
            path.erase(0, root.size());
        }
        text += " | " + path + ": " + problem.reason;
    }
    return text;
}
