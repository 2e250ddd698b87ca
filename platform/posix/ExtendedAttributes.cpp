/*
 * Copies an open file's extended attributes onto another open file and then removes those the
 * source lacks; on macOS the ACL is copied too. The small wrappers hide the platforms' differing
 * descriptor-based call signatures. fetchGrowing does the size-then-bytes exchange for both the
 * name list and each value, and attributeNames splits the list at its NUL separators. copy returns
 * "" on success or the first reason for failure.
 */
#include "ExtendedAttributes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>
#if !defined(__APPLE__) || __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#else
// The cross-compiler's macOS headers lack this one; the calls are libSystem's.
extern "C" {
// Declared with libSystem's signatures; the wrappers below always pass 0 for position and options.
ssize_t flistxattr(int fd, char* names, size_t size, int options);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size, uint32_t position, int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size, uint32_t position, int options);
int fremovexattr(int fd, const char* name, int options);
}
#endif
#ifdef __APPLE__
#include <sys/acl.h>
#endif

namespace platform::attributes {
namespace {

std::string errorText(int error)
{
    return std::strerror(error);
}

// Through descriptors: the descriptor names the file itself, so there is no
// link to follow or not.
#ifdef __APPLE__
ssize_t listAttributes(int fd, char* names, size_t size)
{
    return flistxattr(fd, names, size, 0);
}
ssize_t getAttribute(int fd, const char* name, void* value, size_t size)
{
    return fgetxattr(fd, name, value, size, 0, 0);
}
int setAttribute(int fd, const char* name, const void* value, size_t size)
{
    return fsetxattr(fd, name, value, size, 0, 0);
}
int removeAttribute(int fd, const char* name)
{
    return fremovexattr(fd, name, 0);
}
#else
ssize_t listAttributes(int fd, char* names, size_t size)
{
    return flistxattr(fd, names, size);
}
ssize_t getAttribute(int fd, const char* name, void* value, size_t size)
{
    return fgetxattr(fd, name, value, size);
}
int setAttribute(int fd, const char* name, const void* value, size_t size)
{
    return fsetxattr(fd, name, value, size, 0);
}
int removeAttribute(int fd, const char* name)
{
    return fremovexattr(fd, name);
}
#endif

bool attributesUnsupported(int error)
{
    // Both are checked because a platform may give them different values.
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Asks for a size, then for the bytes, again while they grow in between.
template <typename Fetch>
std::optional<std::string> fetchGrowing(Fetch fetch)
{
    // At most 8 rounds of a size query followed by a fetch. If the value grows from 10 to 20 bytes
    // between the two calls, the fetch fails with ERANGE and the round repeats.
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t size = fetch(nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::string bytes(size_t(size), '\0');
        // A size of 0 skips the second call and yields an empty string.
        ssize_t got = size == 0 ? 0 : fetch(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(size_t(got));
            return bytes;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    // After 8 rounds that each failed with ERANGE, errno is set again so the caller can report it.
    errno = ERANGE;
    return std::nullopt;
}

// The names of an open file's extended attributes; none where the file
// system has none. Nothing, with errno, on failure.
std::optional<std::vector<std::string>> attributeNames(int fd)
{
    auto list = fetchGrowing([fd](char* names, size_t size) { return listAttributes(fd, names, size); });
    if (!list) {
        // A file system without attribute support counts as having no attributes, not as a
        // failure.
        return attributesUnsupported(errno) ? std::optional<std::vector<std::string>>(std::vector<std::string>())
                                            : std::nullopt;
    }
    std::vector<std::string> names;
    for (size_t at = 0; at < list->size();) {
        size_t end = list->find('\0', at);
        if (end == std::string::npos) {
            end = list->size();
        }
        // Empty pieces are skipped, and a last name with no NUL after it is still taken, so
        // "a\0b\0" gives "a" and "b".
        if (end > at) {
            names.push_back(list->substr(at, end - at));
        }
        at = end + 1;
    }
    return names;
}

#ifdef __linux__
// POSIX ACLs are attributes of their own on Linux.
constexpr std::string_view kAclAttribute = "system.posix_acl_access";
#else
constexpr std::string_view kAclAttribute = "";
#endif

}  // namespace

std::string copy(int from, int to)
{
    auto names = attributeNames(from);
    if (!names) {
        return "cannot list extended attributes: " + errorText(errno);
    }
    for (const auto& name : *names) {
        auto value =
            fetchGrowing([&](char* buffer, size_t size) { return getAttribute(from, name.c_str(), buffer, size); });
        if (!value) {
            return "cannot read extended attribute " + name + ": " + errorText(errno);
        }
        const std::string& bytes = *value;
        if (setAttribute(to, name.c_str(), bytes.data(), bytes.size()) != 0) {
            const int error = errno;
            // A refusal for permission or support passes the attribute over; on Linux the POSIX
            // ACL attribute is never passed over.
            const bool refusedToAll = error == EPERM || error == EACCES || attributesUnsupported(error);
            if (!refusedToAll || name == kAclAttribute) {
                return "cannot keep extended attribute " + name + ": " + errorText(error);
            }
        }
    }
    // If the target can't be listed, its extra attributes stay, and the results of the removals
    // are ignored.
    if (auto inherited = attributeNames(to)) {
        for (const auto& name : *inherited) {
            if (std::find(names->begin(), names->end(), name) == names->end()) {
                removeAttribute(to, name.c_str());
            }
        }
    }
#ifdef __APPLE__
    // The ACL is no listed attribute here.
    if (acl_t acl = acl_get_fd(from)) {
        const int result = acl_set_fd(to, acl);
        // errno is saved before acl_free, which could change it.
        const int error = errno;
        acl_free(acl);
        if (result != 0) {
            return "cannot keep the ACL: " + errorText(error);
        }
    }
#endif
    return "";
}

}  // namespace platform::attributes
