/*
 * Makes the machine changes that tests later undo. setImmutable flips the inode's immutable flag
 * by reading the flags with one ioctl and writing them back with another. immutable and
 * readOnlyBind wrap each change in an Undo guard. readOnlyBind first calls privateMounts, so its
 * mounts stay in this process's own namespace. Each Made carries either a guard or the text saying
 * why the change could not be made here.
 */
#include "MachineChanges.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

std::string setImmutable(const std::string& path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::strerror(errno);
    }
    int flags = 0;
    // Read-modify-write keeps every other flag of the inode as it was.
    int result = ioctl(fd, FS_IOC_GETFLAGS, &flags);
    if (result == 0) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        result = ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    std::string error = result == 0 ? "" : std::strerror(errno);
    close(fd);
    return error;
}

void privateMounts()
{
    // The static runs the unshare and the private remount at most once per process, however many
    // bind mounts follow.
    static bool done = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)done;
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
        return {nullptr, std::string("bind mount not possible here: ") + std::strerror(errno)};
    }
    // The guard exists before the read-only remount, so a failing remount drops it on return and
    // detaches the bind mount again.
    auto undo = std::make_unique<Undo>([hostPath] { umount2(hostPath.c_str(), MNT_DETACH); });
    if (mount(nullptr, hostPath.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return {nullptr, std::string("read-only remount not possible here: ") + std::strerror(errno)};
    }
    return {std::move(undo), ""};
}
