// Property-list files and bundle dictionaries read and written through a
// platform.
#include "BundleInfo.h"
#include "FakePlatform.h"

#include <gtest/gtest.h>

namespace plist = platform::plist;

// Writes one dictionary in each format and reads it back, then checks that broken, missing,
// non-dictionary, unwritable and too-deep files all fail.
TEST(BundleInfo, PropertyListFilesGoThroughThePlatform)
{
    FakePlatform fake;
    fake.addFolder("/Library/Preferences");
    const std::string path = "/Library/Preferences/com.example.plist";
    plist::Dictionary dictionary;
    dictionary.set("b", 1);
    dictionary.set("a", plist::Array{"x"});
    const plist::Value value = dictionary;

    for (auto format : {plist::Format::XML, plist::Format::Binary}) {
        ASSERT_TRUE(writePropertyList(fake, path, value, format)) << int(format);
        // Binary output is told apart by its leading "bplist00" bytes; XML output must not start
        // with them.
        EXPECT_EQ(fake.files[path].bytes.starts_with("bplist00"), format == plist::Format::Binary);
        const auto read = readPropertyList(fake, path);
        ASSERT_TRUE(read) << int(format);
        EXPECT_EQ(read->format, format);
        EXPECT_EQ(read->value, value);
        EXPECT_EQ(readDictionary(fake, path), dictionary);
    }

    fake.addFile("/Library/Preferences/broken.plist", "<plist><dict>");
    fake.addFile("/Library/Preferences/array.plist", plist::serialize(plist::Array{"x"}, plist::Format::XML));
    EXPECT_FALSE(readPropertyList(fake, "/Library/Preferences/broken.plist"));
    EXPECT_FALSE(readPropertyList(fake, "/Library/Preferences/missing.plist"));
    EXPECT_TRUE(readPropertyList(fake, "/Library/Preferences/array.plist"));
    // The array file parses as a property list, but readDictionary refuses it because its root is
    // not a dictionary.
    EXPECT_FALSE(readDictionary(fake, "/Library/Preferences/array.plist")) << "not a dictionary";
    EXPECT_FALSE(writePropertyList(fake, "/Library/Missing/com.example.plist", value, plist::Format::XML));

    plist::Value deep = plist::Array{};
    // Each pass wraps the value once more, so kMaxNesting passes leave kMaxNesting + 1 nested
    // arrays; with a limit of 2 that would be [[[]]].
    for (size_t depth = 1; depth <= plist::kMaxNesting; ++depth) {
        deep = plist::Array{deep};
    }
    EXPECT_FALSE(writePropertyList(fake, "/Library/Preferences/deep.plist", deep, plist::Format::XML));
    // A refused write leaves no partial file behind.
    EXPECT_FALSE(fake.exists("/Library/Preferences/deep.plist"));
}
