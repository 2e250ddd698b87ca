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
constexpr const char* kSystemVersionPath = "/System/Library/CoreServices/SystemVersion.plist";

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

// The uid and gid of the named owner and group; false with the reason.
bool accountIds(const std::string& owner, const std::string& groupName, uid_t& uid, gid_t& gid, std::string& error)
{
    std::vector<char> buffer;
    auto user = lookUp<passwd>(owner.c_str(), getpwnam_r, buffer);
    if (!user) {
        error = "no such user: " + owner;
        return false;
    }
    uid = user->pw_uid;
    auto found = lookUp<group>(groupName.c_str(), getgrnam_r, buffer);
    if (!found) {
        error = "no such group: " + groupName;
        return false;
    }
    gid = found->gr_gid;
    return true;
}

// Owner and mode are set through one descriptor of the item itself. A link
// is refused, not followed: what it points to may be anyone's file anywhere,
// and changing only the link would not give the item what was asked.
bool applyOwnerAndMode(const std::string& host, uid_t uid, gid_t gid, uint32_t mode, std::string& error)
{
    struct stat seen {};
    if (lstat(host.c_str(), &seen) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(seen.st_mode)) {
        error = "a symbolic link: neither it nor what it points to was changed";
        return false;
    }
    // Opening anything else (a device, a socket) could have effects of its own.
    if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) {
        error = "neither a file nor a folder";
        return false;
    }
    const UniqueFd item(open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!item) {
        error = std::strerror(errno);
        return false;
    }
    struct stat opened {};
    if (fstat(item.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        error = "replaced while its owner and mode were being set";
        return false;
    }
    if (fchown(item.get(), uid, gid) != 0 || fchmod(item.get(), mode_t(mode)) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// Start failures go to this platform's log, so a stand-in log sees them too.
process::Log logTo(Platform& platform)
{
    return [&platform](const std::string& message) { platform.log(message); };
}

// The release the kernel reports ("14.1", or "11" on some first releases of
// 11); empty where the kernel does not say.
std::string kernelProductVersion()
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

bool PosixPlatform::exists(const std::string& path)
{
    return files::exists(resolve(path));
}

bool PosixPlatform::isFolder(const std::string& path)
{
    return files::isFolder(resolve(path));
}

RemoveResult PosixPlatform::toTarget(RemoveResult result) const
{
    for (auto& problem : result.problems) {
        if (!root_.empty() && problem.path.starts_with(root_ + "/")) {
            problem.path.erase(0, root_.size());
        }
    }
    return result;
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
        return {RemoveResult::Outcome::Failed, {{"/", "the system's root is never removed"}}};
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

std::optional<std::string> PosixPlatform::firstItemIn(const std::string& folder)
{
    return files::firstItemIn(resolve(folder));
}

std::optional<std::string> PosixPlatform::readFile(const std::string& path)
{
    ReadResult result = readFileReporting(path);
    if (!result.read()) {
        return std::nullopt;
    }
    return std::move(result.bytes);
}

ReadResult PosixPlatform::readFileReporting(const std::string& path)
{
    return files::readFile(resolve(path), resolve("/"));
}

WriteResult PosixPlatform::writeFileAtomically(const std::string& path, std::string_view bytes)
{
    throwIfInterrupted();
    return files::writeFileAtomically(resolve(path), bytes, resolve("/"));
}

std::optional<FileStatus> PosixPlatform::status(const std::string& path)
{
    return files::status(resolve(path));
}

std::optional<std::string> PosixPlatform::userNameForUid(uint32_t uid)
{
    return accountName(uid);
}

std::optional<std::string> PosixPlatform::groupNameForGid(uint32_t gid)
{
    return groupName(gid);
}

bool PosixPlatform::setOwnerAndMode(const std::string& path, const std::string& owner, const std::string& group,
                                    uint32_t mode, std::string& error)
{
    throwIfInterrupted();
    uid_t uid;
    gid_t gid;
    return accountIds(owner, group, uid, gid, error) && applyOwnerAndMode(resolve(path), uid, gid, mode, error);
}

bool PosixPlatform::createFolders(const std::string& path, const std::string& owner, const std::string& group,
                                  uint32_t mode, std::string& error)
{
    throwIfInterrupted();
    uid_t uid;
    gid_t gid;
    if (!accountIds(owner, group, uid, gid, error)) {
        return false;
    }
    // Each missing folder from the top down; the root itself is never made.
    std::string target;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        target = path.substr(0, at);
        std::string host = resolve(target);
        if (files::isFolder(host)) {
            continue;
        }
        if (mkdir(host.c_str(), 0700) != 0 || !applyOwnerAndMode(host, uid, gid, mode, error)) {
            if (error.empty()) {
                error = std::strerror(errno);
            }
            return false;
        }
    }
    return true;
}

std::optional<std::string> PosixPlatform::whyNotTrusted(const std::string& program)
{
    return files::whyNotTrusted(resolve(program), resolve("/"));
}

ProgramEnd PosixPlatform::run(const std::string& launchPath, const std::vector<std::string>& args,
                              std::chrono::seconds limit)
{
    throwIfInterrupted();
    return process::run(resolve(launchPath), launchPath, args, limit, logTo(*this));
}

CapturedRun PosixPlatform::runCapturingOutput(const std::string& launchPath, const std::vector<std::string>& args,
                                              std::chrono::seconds limit, ErrorOutput errors)
{
    throwIfInterrupted();
    // A question put to a program reports nothing of its own.
    const process::Log log = errors == ErrorOutput::Inherit ? process::Log() : logTo(*this);
    auto capture = process::runCapturingOutput(resolve(launchPath), launchPath, args, limit, errors, log);
    return CapturedRun{capture.end, std::move(capture.output)};
}

void PosixPlatform::start(const std::string& launchPath, const std::vector<std::string>& args)
{
    throwIfInterrupted();
    process::start(resolve(launchPath), launchPath, args, logTo(*this));
}

void PosixPlatform::log(const std::string& message)
{
    systemLog(message);
}

std::optional<uint32_t> PosixPlatform::consoleOwner()
{
    auto console = status(kConsolePath);
    if (!console) {
        return std::nullopt;
    }
    return console->uid;
}

// Stands in for the console-user store, which this system lacks: the store
// names the owner of the console, and "loginwindow" while root owns it.
std::optional<ConsoleSession> PosixPlatform::consoleSession()
{
    ConsoleSession session;
    session.uid = consoleOwner();
    if (session.uid) {
        session.name = *session.uid == 0 ? std::optional<std::string>("loginwindow") : accountName(*session.uid);
    }
    return session;
}

std::string PosixPlatform::productVersion()
{
    auto bytes = readFile(kSystemVersionPath);
    auto parsed = bytes ? plist::parse(*bytes) : std::nullopt;
    const plist::Dictionary* entries = parsed ? parsed->value.dictionary() : nullptr;
    const plist::Value* version = entries ? entries->find("ProductVersion") : nullptr;
    const std::string* text = version ? version->string() : nullptr;
    if (text && !text->empty()) {
        return *text;
    }
    // The running Mac always has a release, even when its file can't be read;
    // a system under a rehearsal root has only what its file says.
    return root_.empty() ? kernelProductVersion() : "";
}

bool PosixPlatform::onMacOS()
{
#ifdef __APPLE__
    return true;
#else
    return false;
#endif
}

}  // namespace platform
