#include "PosixPlatform.h"

#include "Interrupt.h"
#include "Process.h"
#include "ProgramTrust.h"
#include "PropertyList.h"
#include "RemovalProbe.h"
#include "SystemLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

namespace platform {
namespace {

constexpr const char* kConsolePath = "/dev/console";

// Runs one of the reentrant account-database lookups, growing its buffer as
// it asks; the entry found, or nothing.
template <typename Entry, typename Key, typename Lookup>
std::optional<Entry> lookUp(Key key, Lookup lookup, std::vector<char>& buffer)
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(suggested > 0 ? size_t(suggested) : 1024);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        int error = lookup(key, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found) {
            return std::nullopt;
        }
        return entry;
    }
}

std::optional<std::string> accountName(uint32_t uid)
{
    std::vector<char> buffer;
    auto entry = lookUp<passwd>(uid_t(uid), getpwuid_r, buffer);
    return entry ? std::optional<std::string>(entry->pw_name) : std::nullopt;
}

std::optional<std::string> groupName(uint32_t gid)
{
    std::vector<char> buffer;
    auto entry = lookUp<group>(gid_t(gid), getgrgid_r, buffer);
    return entry ? std::optional<std::string>(entry->gr_name) : std::nullopt;
}

// The ids of a named owner and group, or why they can't be had. An id
// stays -1, which a change of owner leaves as it is, until it is found.
struct Ownership {
    Result lookup;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};

Ownership ownershipOf(const std::string& path, const std::string& owner, const std::string& groupName)
{
    Ownership ids;
    std::vector<char> buffer;
    auto user = lookUp<passwd>(owner.c_str(), getpwnam_r, buffer);
    if (!user) {
        ids.lookup = Result::failure(path, "no such user: " + owner);
        return ids;
    }
    ids.uid = user->pw_uid;
    auto found = lookUp<group>(groupName.c_str(), getgrnam_r, buffer);
    if (!found) {
        ids.lookup = Result::failure(path, "no such group: " + groupName);
        return ids;
    }
    ids.gid = found->gr_gid;
    ids.lookup.outcome = Result::Outcome::Done;
    return ids;
}

Result systemFailure(const std::string& path)
{
    const int error = errno;
    return Result::failure(path, std::strerror(error), error);
}

// Owner and mode are set through one descriptor of the item itself. A link
// is refused, not followed: what it points to may be anyone's file anywhere,
// and changing only the link would not give the item what was asked.
Result applyOwnerAndMode(const std::string& host, const std::string& path, const Ownership& ids, uint32_t mode)
{
    struct stat seen {};
    if (lstat(host.c_str(), &seen) != 0) {
        return systemFailure(path);
    }
    if (S_ISLNK(seen.st_mode)) {
        return Result::failure(path, "a symbolic link: neither it nor what it points to was changed");
    }
    // Opening anything else (a device, a socket) could have effects of its own.
    if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) {
        return Result::failure(path, "neither a file nor a folder");
    }
    const UniqueFd item(open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!item) {
        return systemFailure(path);
    }
    struct stat opened {};
    if (fstat(item.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        return Result::failure(path, "replaced while its owner and mode were being set");
    }
    if (fchown(item.get(), ids.uid, ids.gid) != 0 || fchmod(item.get(), mode_t(mode)) != 0) {
        return systemFailure(path);
    }
    return {Result::Outcome::Done, {}};
}

// The release the kernel reports; empty where the kernel does not say.
std::string kernelRelease()
{
#ifdef __APPLE__
    char text[32] = "";
    size_t size = sizeof text;
    if (sysctlbyname("kern.osproductversion", text, &size, nullptr, 0) == 0 && size > 0 && size <= sizeof text) {
        return std::string(text, strnlen(text, size));
    }
#endif
    return "";
}

}  // namespace

PosixPlatform::PosixPlatform(std::string root) : root_(std::move(root))
{
    while (!root_.empty() && root_.back() == '/') {
        root_.pop_back();
    }
}

std::string PosixPlatform::resolve(const std::string& path) const
{
    if (root_.empty()) {
        return path;
    }
    // Under a root, "." and ".." are settled here, so that no path climbs
    // out of the root.
    std::string host = root_;
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string_view part(path.data() + at, end - at);
        if (part == "..") {
            if (host.size() > root_.size()) {
                host.erase(host.rfind('/'));
            }
        } else if (!part.empty() && part != ".") {
            host += '/';
            host += part;
        }
        at = end + 1;
    }
    if (host.size() == root_.size()) {
        host += '/';
    }
    return host;
}

Result PosixPlatform::toTarget(Result result) const
{
    nameByTarget(result.problems);
    return result;
}

void PosixPlatform::nameByTarget(std::vector<Problem>& problems) const
{
    for (auto& problem : problems) {
        if (!root_.empty() && problem.path.starts_with(root_ + "/")) {
            problem.path.erase(0, root_.size());
        }
    }
}

RemoveResult PosixPlatform::removeItem(const std::string& path)
{
    throwIfInterrupted();
    return removeBelowRoot(path, files::removeItem);
}

RemoveResult PosixPlatform::removeEmptyFolder(const std::string& path)
{
    throwIfInterrupted();
    return removeBelowRoot(path, files::removeEmptyFolder);
}

RemoveResult PosixPlatform::removeBelowRoot(const std::string& path, FileRemoval remove) const
{
    std::string host = resolve(path);
    // The root is where the target system starts: never an item to remove.
    if (host == resolve("/")) {
        return Result::failure("/", "the system's root is never removed");
    }
    return toTarget(remove(host, resolve("/")));
}

RemoveResult PosixPlatform::removeStaleTemporaries(const std::string& path)
{
    throwIfInterrupted();
    return toTarget(files::removeStaleTemporaries(resolve(path), resolve("/")));
}

std::optional<std::string> PosixPlatform::whyNotRemovable(const std::string& path)
{
    return files::whyNotRemovable(resolve(path));
}

std::optional<std::vector<std::string>> PosixPlatform::listFolder(const std::string& path)
{
    return files::listFolder(resolve(path));
}

ReadResult PosixPlatform::readFile(const std::string& path)
{
    ReadResult read = files::readFile(resolve(path), resolve("/"));
    nameByTarget(read.problems);
    return read;
}

WriteResult PosixPlatform::writeFileAtomically(const std::string& path, std::string_view bytes)
{
    throwIfInterrupted();
    return toTarget(files::writeFileAtomically(resolve(path), bytes, resolve("/")));
}

std::optional<FileStatus> PosixPlatform::status(const std::string& path)
{
    return files::status(resolve(path));
}

Result PosixPlatform::setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                                      uint32_t mode)
{
    throwIfInterrupted();
    const Ownership ids = ownershipOf(path, owner, group);
    return ids.lookup.failed() ? ids.lookup : applyOwnerAndMode(resolve(path), path, ids, mode);
}

Result PosixPlatform::createFolders(const std::string& path, const std::string& owner, const std::string& group,
                                    uint32_t mode)
{
    throwIfInterrupted();
    const Ownership ids = ownershipOf(path, owner, group);
    if (ids.lookup.failed()) {
        return ids.lookup;
    }
    // Each missing folder from the top down; the root itself is never made.
    Result made{Result::Outcome::Done, {}};
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        const std::string target = path.substr(0, at);
        const std::string host = resolve(target);
        if (files::isFolder(host)) {
            continue;
        }
        if (mkdir(host.c_str(), 0700) != 0) {
            return systemFailure(target);
        }
        if (made = applyOwnerAndMode(host, target, ids, mode); made.failed()) {
            return made;
        }
    }
    return made;
}

std::optional<std::string> PosixPlatform::whyNotTrusted(const std::string& program)
{
    return files::whyNotTrusted(resolve(program), resolve("/"));
}

CapturedRun PosixPlatform::runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                                      std::chrono::seconds limit, ProgramOutput output)
{
    throwIfInterrupted();
    // The kills and cuts of a run are told as they happen.
    const process::Log log = [this](const std::string& message) { this->log(message); };
    if (output == ProgramOutput::Pass) {
        return {process::run(resolve(launchPath), launchPath, args, limit, log), ""};
    }
    const auto errors = output == ProgramOutput::Keep ? process::ErrorOutput::Inherit : process::ErrorOutput::Drop;
    auto capture = process::runCapturingOutput(resolve(launchPath), launchPath, args, limit, errors, log);
    return {capture.end, std::move(capture.output)};
}

ProgramEnd PosixPlatform::start(const std::string& launchPath, const std::vector<std::string>& args)
{
    throwIfInterrupted();
    return process::start(resolve(launchPath), launchPath, args);
}

void PosixPlatform::log(const std::string& message)
{
    systemLog(message);
}

std::optional<std::string> PosixPlatform::userNameForUid(uint32_t uid)
{
    return accountName(uid);
}

std::optional<std::string> PosixPlatform::groupNameForGid(uint32_t gid)
{
    return groupName(gid);
}

// Stands in for the console-user store, which this system lacks: the store
// names the owner of the console, and "loginwindow" while root owns it.
Console PosixPlatform::console()
{
    Console console;
    if (const auto device = status(kConsolePath)) {
        console.owner = device->uid;
    }
    ConsoleSession session;
    session.uid = console.owner;
    if (session.uid) {
        session.name = *session.uid == 0 ? std::optional<std::string>("loginwindow") : accountName(*session.uid);
    }
    console.session = session;
    return console;
}

SystemFacts PosixPlatform::systemFacts()
{
    SystemFacts facts;
#ifdef __APPLE__
    facts.macOS = true;
#endif
    // The running Mac always has a release, even when its file can't be read;
    // a system under a rehearsal root has only what its file says.
    if (root_.empty()) {
        facts.kernelRelease = kernelRelease();
    }
    return facts;
}

}  // namespace platform
