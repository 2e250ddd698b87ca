// Files and folders on this host, by host path.
//
// Removal, walks, reads and rewrites never follow a symbolic link inside the
// tree they work on: each folder is opened relative to its parent's
// descriptor, refusing links, so a folder swapped for a link while they run
// is not entered.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An open file descriptor, closed when its owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Writes all the bytes, going on after an interruption; false when a write
// fails or takes nothing, and the rest is then not written.
bool writeAll(int fd, std::string_view bytes);

namespace files {

// Folders deeper than this below the starting folder are neither walked
// into nor removed.
constexpr size_t kMaxDepth = 128;
using platform::kMaxReadSize;
// At most this many problems are told about one removal.
constexpr size_t kMaxProblems = 5;

// Something is at the path and, after following links, it is a folder.
bool isFolder(const std::string& path);

// The path must lie below `top`; of the folders on the way there, only one
// right in `top` may be a link (as /var is on a Mac): an item reached through
// a deeper link is refused, with the reason "reached through a link". That
// holds for every function below that takes a `top`.

// Removes a file, a link itself, or a folder with everything in it, taking
// as much as it can. A removal stays on the file system and mount of the
// folder that holds the item: a mount point inside is kept, and told about.
// In a folder inside it that is not root's, an entry that is not the folder
// owner's is kept ("it belongs to uid N, inside a folder of uid M"): root
// takes nothing there that the owner could not.
// Removed only when nothing of the item is left; Absent when nothing was
// there; Failed for paths ending in "." or "..", and when something stayed,
// with the first problems met (host paths, the system's error texts and
// errno values, or the tool's own reasons with an errno of 0).
RemoveResult removeItem(const std::string& path, const std::string& top = "/");
// Removes the folder if nothing but a ".DS_Store" file is in it, deciding
// at the moment of removal; a link in its place is removed itself. A folder
// named ".DS_Store" keeps it, as anything else does, and so does a
// ".DS_Store" of someone else's in a folder that is not root's.
RemoveResult removeEmptyFolder(const std::string& path, const std::string& top = "/");
// Removes, beside the file at `path`, the regular files named as
// writeFileAtomically names its temporary files: what a killed rewrite left.
// Absent when there were none.
RemoveResult removeStaleTemporaries(const std::string& path, const std::string& top = "/");
// Whether the name is one that writeFileAtomically gives a temporary file
// for the file of that name.
bool isTemporaryOf(std::string_view name, const std::string& fileName);

std::optional<std::vector<std::string>> listFolder(const std::string& path);

// A regular file of at most kMaxReadSize bytes, never reached through a link
// below `top` and never a link itself.
ReadResult readFile(const std::string& path, const std::string& top = "/");
// Writes a temporary file beside the target (named "." + name + "." and six
// characters), flushes it and renames it over the target. A regular file
// that was there lends its owner, mode, extended attributes and ACL; a new
// file gets mode 0644. A link or anything else that is not a regular file
// at the path is left as it is, as the target is on any failure, whose
// reason is then never empty. On a Mac the file is flushed with F_FULLFSYNC.
WriteResult writeFileAtomically(const std::string& path, std::string_view bytes, const std::string& top = "/");

std::optional<FileStatus> status(const std::string& path);

}  // namespace files
}  // namespace platform
