// Files and folders on this host, by host path.
//
// Removal and walks never follow a symbolic link inside the tree they work
// on: each folder is opened relative to its parent's descriptor, refusing
// links, so a folder swapped for a link while they run is not entered.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Lazy depth-first walk of a folder: each entry's path relative to the
// folder, every folder before its contents. Links are listed, not entered.
class FolderWalk {
public:
    virtual ~FolderWalk() = default;
    // The next entry, or nothing when the walk is over.
    virtual std::optional<std::string> next() = 0;
};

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

namespace files {

// Folders deeper than this below the starting folder are neither walked
// into nor removed: each level holds a descriptor open.
constexpr size_t kMaxDepth = 128;

// Something is at the path, following a final link.
bool exists(const std::string& path);
// Something is at the path and, after following links, it is a folder.
bool isFolder(const std::string& path);
// Removes a file, a link itself, or a folder with everything in it. Removes
// as much as it can; true only when nothing of it is left. False when nothing
// was there, and for paths ending in "." or "..". The path must lie below
// `top`; of the folders on the way there, only one right in `top` may be a
// link (as /var is on a Mac): an item reached through a deeper link stays.
bool removeItem(const std::string& path, const std::string& top = "/");
// Removes the folder if nothing but a ".DS_Store" file is in it, deciding
// at the moment of removal; a link in its place is removed itself. The path
// must lie below `top`, as for removeItem.
bool removeEmptyFolder(const std::string& path, const std::string& top = "/");
std::optional<std::vector<std::string>> listFolder(const std::string& path);
// Lazy: entries are read from the system as the walk goes on. A folder that
// can't be opened is listed but not entered.
std::unique_ptr<FolderWalk> walkFolder(const std::string& path);
std::optional<std::string> readFile(const std::string& path);
// Writes a temporary file beside the target and renames it over the target;
// a regular file that was there lends its owner and mode, anything else is
// replaced by a file of mode 0644. On failure the target is left as it was.
bool writeFileAtomically(const std::string& path, std::string_view bytes);
std::optional<FileStatus> status(const std::string& path);

}  // namespace files
}  // namespace platform
