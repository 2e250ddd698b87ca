#include "ProgramTrust.h"

#include "FileTree.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <type_traits>
#include <vector>
#ifdef __APPLE__
#include <sys/acl.h>
#if __has_include(<membership.h>)
#include <membership.h>
#else
// The cross-build's headers lack membership.h; libSystem has the call.
extern "C" int mbr_uuid_to_id(const unsigned char uu[16], uid_t* id, int* idType);
#define ID_TYPE_UID 0
#define ID_TYPE_GID 1
#endif
#endif

namespace platform::files {
namespace {

// Groups whose members may write the product's folders: wheel, and admin on a
// Mac, whose members can become root anyway. The system itself lays out
// /Applications root:admin 0775, and so does an installer package the
// product's folders and programs.
constexpr gid_t kWheel = 0;
constexpr gid_t kAdmin = 80;

bool trustedGroup(gid_t gid)
{
    return gid == kWheel || gid == kAdmin;
}

// The program is opened only to be looked at: where the system allows, without
// reading it; on a Mac its ACL needs a descriptor that reads.
#ifdef __linux__
constexpr int kProgramFlags = O_PATH;
#else
constexpr int kProgramFlags = O_RDONLY | O_NONBLOCK;
#endif

std::vector<std::string> namesIn(std::string_view rest)
{
    std::vector<std::string> names;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view name = rest.substr(0, slash);
        if (!name.empty()) {
            names.emplace_back(name);
        }
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    return names;
}

// Write by others than root and the trusted groups, as the mode tells it.
bool modeLetsOthersWrite(const struct stat& st)
{
    return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !trustedGroup(st.st_gid));
}

#ifdef __APPLE__
struct AclFree {
    void operator()(acl_t acl) const { acl_free(acl); }
};

// Whether an entry of the item's ACL lets others write it; nothing, with
// errno, when the ACL can't be read.
std::optional<bool> aclLetsOthersWrite(int fd)
{
    std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree> acl(acl_get_fd_np(fd, ACL_TYPE_EXTENDED));
    if (!acl) {
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    }
    constexpr acl_perm_t kChanges[] = {ACL_WRITE_DATA,   ACL_ADD_FILE,    ACL_ADD_SUBDIRECTORY, ACL_DELETE,
                                       ACL_DELETE_CHILD, ACL_APPEND_DATA, ACL_WRITE_SECURITY,   ACL_CHANGE_OWNER};
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 0; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) {
            continue;
        }
        AclEntry judged{.allows = tag == ACL_EXTENDED_ALLOW};
        for (acl_perm_t perm : kChanges) {
            judged.changes = judged.changes || acl_get_perm_np(perms, perm) == 1;
        }
        auto* uuid = static_cast<const unsigned char*>(acl_get_qualifier(entry));
        id_t id = 0;
        int type = 0;
        if (uuid && mbr_uuid_to_id(uuid, &id, &type) == 0) {
            judged.grantee = type == ID_TYPE_UID   ? Grantee::User
                             : type == ID_TYPE_GID ? Grantee::Group
                                                   : Grantee::Unresolved;
            judged.id = id;
        }
        acl_free(const_cast<unsigned char*>(uuid));
        if (aclEntryLetsOthersWrite(judged)) {
            return true;
        }
    }
    return false;
}
#endif

// Why the item open at `fd`, of status `st`, lets others than root change it.
std::optional<std::string> whyWritable(int fd, const struct stat& st, const std::string& shown)
{
    if (st.st_uid != 0) {
        return shown + " does not belong to root";
    }
    if (modeLetsOthersWrite(st)) {
        return shown + " can be written by others than root";
    }
#ifdef __APPLE__
    auto byAcl = aclLetsOthersWrite(fd);
    if (!byAcl) {
        return shown + ": " + std::strerror(errno);
    }
    if (*byAcl) {
        return shown + " can be written by others than root";
    }
#else
    (void)fd;
#endif
    return std::nullopt;
}

}  // namespace

bool aclEntryLetsOthersWrite(const AclEntry& entry)
{
    if (!entry.allows || !entry.changes) {
        return false;
    }
    switch (entry.grantee) {
    case Grantee::User:
        return entry.id != 0;
    case Grantee::Group:
        return !trustedGroup(entry.id);
    case Grantee::Unresolved:
        break;
    }
    // An entry for someone the system can't name may be for anyone.
    return true;
}

std::optional<std::string> whyNotTrusted(const std::string& path, const std::string& top)
{
    std::string base = top;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    const std::string prefix = base == "/" ? "/" : base + "/";
    if (!path.starts_with(prefix)) {
        return "not below the system's root";
    }
    const auto names = namesIn(std::string_view(path).substr(prefix.size()));
    if (names.empty()) {
        return "not a program";
    }
    UniqueFd folder(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return std::string(std::strerror(errno));
    }
    std::string shown;
    for (size_t at = 0; at < names.size(); ++at) {
        const bool inTop = at == 0;
        const bool last = at + 1 == names.size();
        shown += "/" + names[at];
        struct stat st;
        if (fstatat(folder.get(), names[at].c_str(), &st, inTop ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
            return shown + ": " + std::strerror(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            return shown + " is a link";
        }
        if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
            return shown + (last ? " is not a file" : " is not a folder");
        }
        // What is judged is the item opened, not one swapped in since.
        const int flags = (last ? kProgramFlags : O_RDONLY | O_DIRECTORY) | O_CLOEXEC | (inTop ? 0 : O_NOFOLLOW);
        UniqueFd next(openat(folder.get(), names[at].c_str(), flags));
        if (!next) {
            const int error = errno;
            const bool swapped = error == ENOENT || error == ENOTDIR || error == ELOOP;
            return shown + (swapped ? " changed while it was looked at" : ": " + std::string(std::strerror(error)));
        }
        struct stat opened;
        if (fstat(next.get(), &opened) != 0) {
            return shown + ": " + std::strerror(errno);
        }
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            return shown + " changed while it was looked at";
        }
        if (auto why = whyWritable(next.get(), opened, shown)) {
            return why;
        }
        folder = std::move(next);
    }
    return std::nullopt;
}

}  // namespace platform::files
