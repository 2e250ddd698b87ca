/*
 * Carries out the machine changes for Linux: each maker returns a Made whose Undo reverses the
 * change when it is destroyed, or an empty undo and a reason built from errno. Mount changes first
 * move the process into a private mount namespace once. Reading extended attributes and building
 * ACL bytes need no undo.
 */
#include "MachineChanges.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads errno, so it must follow the failing call with nothing in between.
Made mountFailed(const std::string& what)
{
    return {nullptr, what + " not possible here: " + std::strerror(errno)};
}

// A lazy detach lets the unmount go through even while the mount is still in use.
std::unique_ptr<Undo> unmountLater(const std::string& hostPath)
{
    return std::make_unique<Undo>([hostPath] { umount2(hostPath.c_str(), MNT_DETACH); });
}

}  // namespace

void privateMounts()
{
    // Static, so it is tried once per process; private propagation keeps later mounts from
    // reaching the host. A failure is ignored.
    static bool done = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)done;
}

std::string setImmutable(const std::string& hostPath, bool on)
{
    // O_NOFOLLOW makes a link fail rather than flag its target; O_NONBLOCK keeps a FIFO from
    // blocking the open.
    int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::strerror(errno);
    }
    int flags = 0;
    int result = ioctl(fd, FS_IOC_GETFLAGS, &flags);
    if (result == 0) {
        // The current flags are read first so that only the immutable bit changes.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        result = ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    // Taken before close, which may change errno.
    std::string error = result == 0 ? "" : std::strerror(errno);
    close(fd);
    return error;
}

Made immutable(const std::string& hostPath)
{
    if (auto error = setImmutable(hostPath, true); !error.empty()) {
        return {nullptr, "chattr +i not possible here: " + error};
    }
    return {std::make_unique<Undo>([hostPath] { setImmutable(hostPath, false); }), ""};
}

Made readOnlyBind(const std::string& hostPath)
{
    privateMounts();
    if (mount(hostPath.c_str(), hostPath.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return mountFailed("bind mount");
    }
    auto undo = unmountLater(hostPath);
    // A bind mount ignores a read-only flag when first made, hence the remount. The undo already
    // exists, so if this fails the bind is unmounted as undo goes.
    if (mount(nullptr, hostPath.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return mountFailed("read-only remount");
    }
    return {std::move(undo), ""};
}

Made bindMount(const std::string& source, const std::string& target)
{
    privateMounts();
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return mountFailed("bind mount");
    }
    return {unmountLater(target), ""};
}

Made tmpfsMount(const std::string& hostPath)
{
    privateMounts();
    if (mount("tmpfs", hostPath.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
        return mountFailed("tmpfs mount");
    }
    return {unmountLater(hostPath), ""};
}

std::map<std::string, std::string> attributes(const std::string& hostPath)
{
    std::map<std::string, std::string> values;
    char names[4096];
    // Names come back separated by NULs; on failure size is negative and the map stays empty.
    ssize_t size = llistxattr(hostPath.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
        char value[4096];
        // A value over 4096 bytes fails to read and is stored as "<unreadable>".
        ssize_t length = lgetxattr(hostPath.c_str(), names + at, value, sizeof value);
        values[names + at] = length < 0 ? "<unreadable>" : std::string(value, size_t(length));
    }
    return values;
}

// Values are written little-endian: a 4-byte version 2, then 8 bytes per entry, e.g. three entries
// give 28 bytes. Entries are kept in the order given.
std::string aclBytes(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries)
{
    std::string bytes;
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes += char((value >> (8 * i)) & 0xff);
        }
    };
    put(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return bytes;
}
