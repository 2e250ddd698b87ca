/*
 * Tells from a look at an item, its file system and its folder why removing it would fail.
 * whyNotRemovable checks, in turn, the item's own immutable or append-only flags (through
 * isImmutable), a read-only mount, the folder's flags and our write access to the folder, and
 * gives the first reason that holds. A missing item gives nothing.
 */
#include "RemovalProbe.h"

#include "FileTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace platform::files {
namespace {

std::string folderOf(const std::string& path)
{
    // Examples: "a/b" gives "a", "/x" gives "/" (slash at 0), and "x" gives ".".
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The item's own flags forbid changing it.
bool isImmutable(const std::string& path, const struct stat& st)
{
#if defined(__APPLE__)
    (void)path;
    return st.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE | UF_APPEND | SF_APPEND);
#elif defined(__linux__)
    // Only files and folders carry the flags; a link or a device is not opened.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return false;
    }
    // O_NOFOLLOW keeps a link swapped in since the lstat from being opened; an item that can't be
    // opened or asked counts as not immutable.
    UniqueFd item(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    return item && ioctl(item.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
#else
    (void)path;
    (void)st;
    return false;
#endif
}

}  // namespace

std::optional<std::string> whyNotRemovable(const std::string& path)
{
    struct stat st;
    // lstat judges a link itself, not its target; with nothing there, there is no reason to give.
    if (lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (isImmutable(path, st)) {
        return "it is immutable";
    }
    const std::string folder = folderOf(path);
    struct statvfs volume;
    if (statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY)) {
        return "its file system is read-only";
    }
    struct stat folderStatus;
    if (stat(folder.c_str(), &folderStatus) == 0 && isImmutable(folder, folderStatus)) {
        return "its folder is immutable";
    }
    // Removing an entry needs write access to the folder holding it.
    if (access(folder.c_str(), W_OK) != 0) {
        return "its folder can't be written: permission denied";
    }
    return std::nullopt;
}

}  // namespace platform::files
