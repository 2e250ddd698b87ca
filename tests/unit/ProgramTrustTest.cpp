// Which entries of a Mac ACL let someone but root change a product program
// or a folder on its way. Judged apart from the system, so every case runs
// here; on a Mac the entries come from the item's ACL.
#include "ProgramTrust.h"

#include <gtest/gtest.h>

using platform::files::AclEntry;
using platform::files::Grantee;

TEST(ProgramTrust, AclEntriesForOthersThanRootWheelOrAdminAreWriteByOthers)
{
    struct Case {
        const char* name;
        AclEntry entry;
        bool othersWrite;
    };
    const Case cases[] = {
        {"everyone (group 12) may write", {true, true, Grantee::Group, 12}, true},
        {"staff may write", {true, true, Grantee::Group, 20}, true},
        {"a user of uid 501 may write", {true, true, Grantee::User, 501}, true},
        {"someone the system can't name may write", {true, true, Grantee::Unresolved, 0}, true},
        {"root may write", {true, true, Grantee::User, 0}, false},
        {"wheel may write", {true, true, Grantee::Group, 0}, false},
        {"admin may write", {true, true, Grantee::Group, 80}, false},
        {"a user of uid 80 is not the admin group", {true, true, Grantee::User, 80}, true},
        {"everyone may only read", {true, false, Grantee::Group, 12}, false},
        {"everyone is denied writing", {false, true, Grantee::Group, 12}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::files::aclEntryLetsOthersWrite(c.entry), c.othersWrite) << c.name;
    }
}
