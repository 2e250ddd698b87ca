// The one seam between the tool and the system it runs on.
//
// Every file, process, log line, console question and version answer the
// engine needs goes through a Platform, which the engine's objects are given
// when they are made. PosixPlatform is the real one (with its sandbox root);
// PlanningPlatform records instead of acting; tests hand in recording fakes.
// Paths given to a Platform are always the target system's own absolute paths.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Owner, group and permission bits of an item (after following links).
struct FileStatus {
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t mode = 0;  // permission bits only
    bool isFolder = false;
};

// What the console-user store knows; nothing at all when it can't be reached.
struct ConsoleSession {
    std::optional<std::string> name;  // "loginwindow" while nobody is logged on
    std::optional<uint32_t> uid;
};

// Why one item stayed when a removal could not take it (target paths).
struct RemovalProblem {
    std::string path;
    std::string reason;  // the system's error text, or why the tool kept it
    int error = 0;       // the system's errno behind the reason; 0 when the tool kept it
};

// What a removal did: removed everything, found nothing there, or left
// something, with the first problems met.
struct RemoveResult {
    enum class Outcome { Removed, Absent, Failed };
    Outcome outcome = Outcome::Absent;
    std::vector<RemovalProblem> problems;

    bool removed() const { return outcome == Outcome::Removed; }
    bool failed() const { return outcome == Outcome::Failed; }
};

// What a rewrite did: the new bytes in place, or why the target is as it was.
struct WriteResult {
    bool written = false;
    std::string reason;  // when not written: the system's error text, or why it was refused

    explicit operator bool() const { return written; }
};

// How a started program ended.
struct ProgramEnd {
    bool started = false;
    std::optional<int> exitStatus;  // when it exited
    std::optional<int> signal;      // when a signal ended it
    bool timedOut = false;          // killed by us after its time limit

    // Ended on its own with status 0.
    bool succeeded() const { return exitStatus == 0; }
};

// A program that ran with its standard output captured.
struct CapturedRun {
    ProgramEnd end;
    std::string output;
};

// Where a capturing run sends the program's standard error.
enum class ErrorOutput {
    Drop,     // read and dropped: a tool whose complaints mean nothing here
    Inherit,  // our own standard error: a question put to a program, whose
              // failure to start is not logged either
};

// The largest file the tool reads: what it reads is a property list of
// kilobytes, and a huge or endless file must cost neither memory nor time.
inline constexpr size_t kMaxReadSize = size_t(16) << 20;

// How long a program may run before it is killed: the product's own
// clean-up gets long, a system tool less, a query about a program little.
inline constexpr std::chrono::seconds kProductProgramLimit{600};
inline constexpr std::chrono::seconds kSystemToolLimit{120};
inline constexpr std::chrono::seconds kQueryLimit{10};

class Platform {
public:
    virtual ~Platform() = default;

    // --- files ---
    // Something is at the path, following a final symbolic link.
    virtual bool exists(const std::string& path) = 0;
    // Something is at the path and, after following links, it is a folder.
    virtual bool isFolder(const std::string& path) = 0;
    // Removes a file, a link (never its target) or a folder with everything in
    // it, without following any link inside. Removed when all of it is gone,
    // absent when nothing was there, failed with what stayed and why.
    virtual RemoveResult removeItem(const std::string& path) = 0;
    // Removes the folder only while nothing but a ".DS_Store" file is in it,
    // so that nothing put there after a look inside goes with it; a link in
    // its place is removed itself.
    virtual RemoveResult removeEmptyFolder(const std::string& path) = 0;
    // Why a removal of the item would fail, as far as a look at it and its
    // folder tells (immutable, read-only file system, permission); nothing
    // when nothing stands in the way that such a look can see.
    virtual std::optional<std::string> whyNotRemovable(const std::string& path) = 0;
    // Names in a folder (not "." or ".."), or nothing when it can't be listed.
    virtual std::optional<std::vector<std::string>> listFolder(const std::string& path) = 0;
    // The name of the first item in the folder other than a ".DS_Store" file;
    // nothing when there is none or the folder can't be read.
    virtual std::optional<std::string> firstItemIn(const std::string& folder) = 0;
    // The whole file, or nothing when it can't be read.
    virtual std::optional<std::string> readFile(const std::string& path) = 0;
    // Writes a temporary file beside the target, flushes it, renames it over
    // the target, keeping the owner, mode and extended attributes of the file
    // that was there. A target that is a link or not a regular file is left.
    // Not written: the target is as it was, and the reason says why.
    virtual WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) = 0;
    // Removes the temporary files that a rewrite of the file at the path,
    // killed before its end, left beside it.
    virtual RemoveResult removeStaleTemporaries(const std::string& path) = 0;
    virtual std::optional<FileStatus> status(const std::string& path) = 0;

    // --- accounts and ownership ---
    virtual std::optional<std::string> userNameForUid(uint32_t uid) = 0;
    virtual std::optional<std::string> groupNameForGid(uint32_t gid) = 0;
    // Gives an existing item the named owner and group and the permission
    // bits. On failure, false and the reason in error.
    virtual bool setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                                 uint32_t mode, std::string& error) = 0;
    // Creates the folder and every missing parent with that owner, group and
    // mode. On failure, false and the reason in error.
    virtual bool createFolders(const std::string& path, const std::string& owner, const std::string& group,
                               uint32_t mode, std::string& error) = 0;

    // --- processes ---
    // Why the program at the path must not be run as root: it is reached
    // through a link below the root, or it or a folder on the way to it is
    // not root's own or can be written by others. Nothing when it may run.
    virtual std::optional<std::string> whyNotTrusted(const std::string& program) = 0;
    // Starts the program with exactly these arguments and waits for its end,
    // killing it once it has run for longer than the limit. A program that
    // can't be started is logged, and that is all.
    virtual ProgramEnd run(const std::string& launchPath, const std::vector<std::string>& args,
                           std::chrono::seconds limit) = 0;
    // As run, with the first megabyte of standard output kept while the
    // program runs, and its standard error sent as asked.
    virtual CapturedRun runCapturingOutput(const std::string& launchPath, const std::vector<std::string>& args,
                                           std::chrono::seconds limit, ErrorOutput errors) = 0;
    // Starts the program and returns at once; it is reaped when it ends.
    virtual void start(const std::string& launchPath, const std::vector<std::string>& args) = 0;

    // --- the system log ---
    virtual void log(const std::string& message) = 0;

    // --- the console ---
    // Owner uid of "/dev/console", or nothing when it can't be examined.
    virtual std::optional<uint32_t> consoleOwner() = 0;
    // The console-user store; nothing when it can't be reached.
    virtual std::optional<ConsoleSession> consoleSession() = 0;

    // --- the system release ---
    // The product version text, such as "10.15.7"; empty when unknown.
    virtual std::string productVersion() = 0;
    // The tool runs on macOS, where the system's own privacy controls may
    // refuse a removal that the file's owner and mode allow.
    virtual bool onMacOS() = 0;
};

}  // namespace platform
