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

// One thing that went wrong: the item (target path) or program it was met
// on, the text that tells it, and the system's errno behind it (0 when the
// tool itself refused).
struct Problem {
    std::string path;
    std::string reason;
    int error = 0;
};

// What an operation on one item did: done, found nothing there to act on,
// or failed, with the problems met (the first few, when there were many).
struct Result {
    enum class Outcome { Done, Absent, Failed };
    Outcome outcome = Outcome::Absent;
    std::vector<Problem> problems;

    bool done() const { return outcome == Outcome::Done; }
    bool failed() const { return outcome == Outcome::Failed; }
    // The first problem's text; empty when there is none.
    std::string reason() const { return problems.empty() ? std::string() : problems.front().reason; }

    static Result failure(std::string path, std::string reason, int error = 0)
    {
        return {Outcome::Failed, {{std::move(path), std::move(reason), error}}};
    }
};

using RemoveResult = Result;
using WriteResult = Result;

// A read: the bytes when done.
struct ReadResult : Result {
    std::string bytes;
};

// A program's start: done when it was started, and then how it ended;
// failed, with why, when it could not be started.
struct ProgramEnd : Result {
    std::optional<int> exitStatus;  // when it exited
    std::optional<int> signal;      // when a signal ended it
    bool timedOut = false;          // killed by us after its time limit

    bool started() const { return done(); }
    // Ended on its own with status 0.
    bool succeeded() const { return exitStatus == 0; }

    static ProgramEnd notStarted(std::string path, std::string reason, int error)
    {
        ProgramEnd end;
        static_cast<Result&>(end) = failure(std::move(path), std::move(reason), error);
        return end;
    }
};

// A program that ran, with its standard output when it was kept.
struct CapturedRun {
    ProgramEnd end;
    std::string output;
};

// Where a program's standard output and error go. Neither ever goes to our
// own descriptors directly: what is passed on is copied by us.
enum class ProgramOutput {
    Pass,         // both copied to ours as they come
    Keep,         // standard output kept for the caller, standard error copied to ours
    KeepQuietly,  // standard output kept, standard error read and dropped: a
                  // tool whose complaints mean nothing here
};

// Who is at the console. Each part is nothing when it can't be learnt.
struct Console {
    std::optional<uint32_t> owner;          // owner uid of "/dev/console"
    std::optional<ConsoleSession> session;  // what the console-user store says
};

// What the running system says of itself.
struct SystemFacts {
    // On macOS, where the system's own privacy controls may refuse a removal
    // that the file's owner and mode allow.
    bool macOS = false;
    // The release the kernel reports ("14.1", or "11" on some first releases
    // of 11); empty where it does not say, and for a system under a root.
    std::string kernelRelease;
};

// Where the system keeps its release.
inline const std::string kSystemVersionPath = "/System/Library/CoreServices/SystemVersion.plist";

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
    // Owner, group, mode and kind of the item, following links; nothing when
    // nothing is there or it can't be examined.
    virtual std::optional<FileStatus> status(const std::string& path) = 0;
    // Names in a folder (not "." or ".."), or nothing when it can't be listed.
    virtual std::optional<std::vector<std::string>> listFolder(const std::string& path) = 0;
    // The whole file. Absent when nothing is there; failed, with the reason,
    // when it can't be read (a link below the root, not a regular file, over
    // kMaxReadSize).
    virtual ReadResult readFile(const std::string& path) = 0;
    // Writes a temporary file beside the target, flushes it, renames it over
    // the target, keeping the owner, mode and extended attributes of the file
    // that was there. A target that is a link or not a regular file is left.
    // Failed: the target is as it was, and the problem says why.
    virtual WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) = 0;
    // Removes a file, a link (never its target) or a folder with everything in
    // it, without following any link inside. Done when all of it is gone,
    // absent when nothing was there, failed with what stayed and why.
    virtual RemoveResult removeItem(const std::string& path) = 0;
    // Removes the folder only while nothing but a ".DS_Store" file is in it,
    // so that nothing put there after a look inside goes with it; a link in
    // its place is removed itself.
    virtual RemoveResult removeEmptyFolder(const std::string& path) = 0;
    // Removes the regular files that a rewrite of the file at the path,
    // killed before its end, left beside it.
    virtual RemoveResult removeStaleTemporaries(const std::string& path) = 0;
    // Why a removal of the item would fail, as far as a look at it and its
    // folder tells (immutable, read-only file system, permission); nothing
    // when nothing stands in the way that such a look can see.
    virtual std::optional<std::string> whyNotRemovable(const std::string& path) = 0;
    // Gives an existing item the named owner and group and the permission bits.
    virtual Result setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                                   uint32_t mode) = 0;
    // Creates the folder and every missing parent with that owner, group and mode.
    virtual Result createFolders(const std::string& path, const std::string& owner, const std::string& group,
                                 uint32_t mode) = 0;

    // --- processes ---
    // Why the program at the path must not be run as root: it is reached
    // through a link below the root, or it or a folder on the way to it is
    // not root's own or can be written by others. Nothing when it may run.
    virtual std::optional<std::string> whyNotTrusted(const std::string& program) = 0;
    // Starts the program with exactly these arguments and waits for its end,
    // killing it once it has run for longer than the limit. One that can't be
    // started comes back not started, with the problem; nothing is logged of it.
    virtual CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                                   std::chrono::seconds limit, ProgramOutput output) = 0;
    // Starts the program and returns at once; it is reaped when it ends. The
    // end tells only whether it started.
    virtual ProgramEnd start(const std::string& launchPath, const std::vector<std::string>& args) = 0;

    // --- system facts ---
    virtual void log(const std::string& message) = 0;
    virtual std::optional<std::string> userNameForUid(uint32_t uid) = 0;
    virtual std::optional<std::string> groupNameForGid(uint32_t gid) = 0;
    virtual Console console() = 0;
    virtual SystemFacts systemFacts() = 0;

    // --- built from the calls above ---
    // Something is at the path, following a final symbolic link.
    bool exists(const std::string& path) { return status(path).has_value(); }
    // Something is at the path and, after following links, it is a folder.
    bool isFolder(const std::string& path);
    // The name of the first item in the folder other than a ".DS_Store" file;
    // nothing when there is none or the folder can't be read.
    std::optional<std::string> firstItemIn(const std::string& folder);
    // Runs the program with its output passed on.
    ProgramEnd run(const std::string& launchPath, const std::vector<std::string>& args, std::chrono::seconds limit)
    {
        return runProgram(launchPath, args, limit, ProgramOutput::Pass).end;
    }
    std::optional<uint32_t> consoleOwner() { return console().owner; }
    std::optional<ConsoleSession> consoleSession() { return console().session; }
    bool onMacOS() { return systemFacts().macOS; }
    // The ProductVersion of kSystemVersionPath, such as "10.15.7"; the
    // kernel's release when the file can't be read; empty when neither says.
    std::string productVersion();
};

}  // namespace platform
