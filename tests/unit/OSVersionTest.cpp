/*
 * Checks how VersionNumbers turns release strings into major, minor and bugfix numbers and answers
 * its per-release predicates, and how OSVersion describes the machine running the tests. It also
 * checks which release comes from a platform: the ProductVersion of the release file when it can
 * be read, otherwise the kernel's version string. FakePlatform's version field supplies the
 * kernel's answer, and addFile puts a release file in place.
 */
#include "OSVersion.h"
#include "FakePlatform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(OSVersion, PredicatesOverReleases)
{
    // Columns: tiger, leopard, lion, and the or-above predicates from tiger to catalina.
    struct Case {
        const char* version;
        // Expected parsed numbers; all three stay zero when the string is refused.
        int major, minor, bugfix;
        // is() holds only for major 10 with exactly that minor, so 10.7.5 is lion but 11.2.3 is
        // none of the three.
        bool tiger, leopard, lion;
        bool tigerUp, leopardUp, snowUp, lionUp, mountainUp, mavericksUp, yosemiteUp, sierraUp, mojaveUp, catalinaUp;
    };
    // A string that isn't one to three dot-separated numbers is refused whole: extra parts,
    // letters, an empty string, or a number too large to hold. A bare "10" is refused, while a
    // bare "11" reads as 11.0.0, and every predicate of a refused string is false.
    const Case cases[] = {
        {"10.4.11", 10, 4, 11, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"10.5.8", 10, 5, 8, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"10.6.8", 10, 6, 8, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"10.7.5", 10, 7, 5, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},
        {"10.11.6", 10, 11, 6, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
        {"10.13.6", 10, 13, 6, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
        {"10.15.7", 10, 15, 7, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {"10.16", 10, 16, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        // Newer majors count as newer than every 10.x release.
        {"11.2.3", 11, 2, 3, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {"14.1", 14, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        // The kernel of some first releases of 11 says just "11".
        {"11", 11, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {"10", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"garbage", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"10.x.1", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"10.15.7.1", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"99999999999.1", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto v = VersionNumbers::parse(c.version);
        // Tags every failure in this iteration with its input string.
        SCOPED_TRACE(c.version);
        EXPECT_EQ(v.major1, c.major);
        EXPECT_EQ(v.minor1, c.minor);
        EXPECT_EQ(v.bugfix1, c.bugfix);
        EXPECT_EQ(v.is(4), c.tiger);
        EXPECT_EQ(v.is(5), c.leopard);
        EXPECT_EQ(v.is(7), c.lion);
        // The or-above predicates are asked by 10.x minor, so 12, 14 and 15 are the sierra, mojave
        // and catalina columns, and any major past 10 passes them all. For 10.11.6, isAtLeast(10)
        // is true and isAtLeast(12) is false.
        const int minors[] = {4, 5, 6, 7, 8, 9, 10, 12, 14, 15};
        const bool expected[] = {c.tigerUp,     c.leopardUp,  c.snowUp,   c.lionUp,   c.mountainUp,
                                 c.mavericksUp, c.yosemiteUp, c.sierraUp, c.mojaveUp, c.catalinaUp};
        for (size_t i = 0; i < std::size(minors); ++i) {
            EXPECT_EQ(v.isAtLeast(minors[i]), expected[i]) << "or above 10." << minors[i];
        }
    }
}

TEST(OSVersion, RunningSystemAnswersFromItsNumbers)
{
    // Whatever this machine reports, the class answers consistently with it.
    EXPECT_FALSE(OSVersion::powerPC());
    // The string must be all three numbers joined by dots, bugfix included even when it is zero.
    EXPECT_EQ(OSVersion::versionString(), std::to_string(OSVersion::majorVersion()) + "." +
                                              std::to_string(OSVersion::minorVersion()) + "." +
                                              std::to_string(OSVersion::bugfixVersion()));
}

TEST(OSVersion, ReleaseOfTheSystemBehindAPlatform)
{
    FakePlatform fake;
    fake.version = "10.6.8";
    // No release file was added, so the release comes from the fake's kernel answer.
    const auto release = VersionNumbers::of(fake);
    EXPECT_TRUE(release.known());
    EXPECT_TRUE(release.isSnowLeopardOrAbove());
    EXPECT_FALSE(release.isLionOrAbove());
    EXPECT_EQ(release.text(), "10.6.8");

    // An empty answer leaves the release unknown, and an unknown release passes no or-above check.
    fake.version = "";
    EXPECT_FALSE(VersionNumbers::of(fake).known()) << "an unreadable release";
    EXPECT_FALSE(VersionNumbers::of(fake).isLeopardOrAbove());
}

// SystemVersion.plist says which release it is; only when it can't be read
// does the kernel's answer stand in (the running Mac gives one, a system
// under --root none).
TEST(OSVersion, TheReleaseFileWinsAndTheKernelStandsInForIt)
{
    // A minimal release file naming 14.1, which must win over the kernel's 15.2 in the first case.
    const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>ProductVersion</key><string>14.1</string></dict></plist>\n";
    struct Case {
        const char* name;
        std::optional<std::string> file;
        const char* kernel;
        const char* release;
        int major;
    };
    // A corrupt file or one without ProductVersion falls back to the kernel string. With neither
    // file nor kernel answer, the release text is empty and the major is zero.
    const Case cases[] = {
        {"file and kernel", plist, "15.2", "14.1", 14},
        {"no file", std::nullopt, "14.1", "14.1", 14},
        {"a corrupt file", std::string("<plist><dict>"), "11", "11", 11},
        {"no ProductVersion", std::string("<plist version=\"1.0\"><dict/></plist>"), "13.6.1", "13.6.1", 13},
        {"no file under a rehearsal root", std::nullopt, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh platform for each case, so a file added in one case is absent from the next.
        FakePlatform system;
        system.version = c.kernel;
        if (c.file) {
            system.addFile(platform::kSystemVersionPath, *c.file);
        }
        // productVersion gives whichever text won, the file's or the kernel's.
        EXPECT_EQ(system.productVersion(), c.release);
        const auto numbers = VersionNumbers::of(system);
        EXPECT_EQ(numbers.major1, c.major);
        // isAtLeast(15) matches major >= 11 here because every readable major in these rows is 11
        // or more, and the empty release gives 0.
        EXPECT_EQ(numbers.isAtLeast(15), c.major >= 11) << "agents, policy and receipts of a current release";
    }
}
