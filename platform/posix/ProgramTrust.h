// Whether a program may be run as root: nobody but root can have put it, or
// anything on the way to it, where it is.
#pragma once

#include <optional>
#include <string>

namespace platform::files {

// Why the program at the host path must not be run as root, or nothing when
// it may. It must be reached from `top` without a link below it (a link right
// in `top` is followed, as removals do), and it and every folder on the way
// below `top` must belong to root and be closed to writing by others: by
// any group but wheel or admin, by everyone, and on a Mac by an ACL entry for
// anyone else. Reasons name items by their path below `top`.
std::optional<std::string> whyNotTrusted(const std::string& path, const std::string& top);

// Whom an entry of a Mac ACL is for, as the system resolves its qualifier.
enum class Grantee { User, Group, Unresolved };

// One entry of a Mac ACL, as far as trust cares.
struct AclEntry {
    bool allows = false;   // an allow entry, not a deny entry
    bool changes = false;  // grants writing, adding, deleting or changing the ACL or owner
    Grantee grantee = Grantee::Unresolved;
    unsigned id = 0;
};

// Whether the entry lets someone but root, wheel or admin change the item.
// ACLs don't show in the mode bits, so they are judged apart.
bool aclEntryLetsOthersWrite(const AclEntry& entry);

}  // namespace platform::files
