#include "RunningSystem.h"

#include "FakePlatform.h"
#include "MD5Hash.h"
#include "OSVersion.h"
#include "daemon_utils.h"

#include <gtest/gtest.h>

// The questions that take no platform ask the one the program installed, and
// nothing else: before it is installed they get the answers for a system
// that can't be read. Both halves live in one test because the installed
// platform stays for the rest of the process.
TEST(RunningSystem, QuestionsWithoutAPlatformAskTheInstalledOne)
{
    ASSERT_EQ(runningSystem(), nullptr) << "nothing installs a platform before main does";
    EXPECT_EQ(OSVersion::versionString(), "0.0.0") << "before install";
    EXPECT_FALSE(OSVersion::isTigerOrAbove()) << "before install";
    EXPECT_FALSE(AtLoginWindow()) << "before install";
    EXPECT_TRUE(DaemonSafe_UserIsLoggedOn()) << "before install";
    EXPECT_EQ(DaemonSafe_GetUserName(), "") << "before install";
    EXPECT_EQ(DaemonSafe_GetLoggedOnUserUid(), kNoConsoleUid) << "before install";
    char buffer[8] = "junk";
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(DaemonSafe_GetUserName(buffer, &length)) << "before install";
    EXPECT_STREQ(buffer, "") << "before install";
    EXPECT_EQ(length, sizeof buffer) << "before install";
    EXPECT_EQ(MD5Hash::hashForFile("/p/abc"), std::nullopt) << "before install";

    static FakePlatform system;
    system.version = "10.6.8";
    system.consoleUid = 501;
    system.session = platform::ConsoleSession{"pat", 501};
    system.addFile("/p/abc", "abc");
    useRunningSystem(system);
    EXPECT_EQ(runningSystem(), &system);
    EXPECT_EQ(OSVersion::versionString(), "10.6.8") << "after install";
    EXPECT_TRUE(OSVersion::isSnowLeopardOrAbove()) << "after install";
    EXPECT_FALSE(OSVersion::isLionOrAbove()) << "after install";
    EXPECT_FALSE(AtLoginWindow()) << "after install";
    EXPECT_TRUE(DaemonSafe_UserIsLoggedOn()) << "after install";
    EXPECT_EQ(DaemonSafe_GetUserName(), "pat") << "after install";
    EXPECT_EQ(DaemonSafe_GetLoggedOnUserUid(), 501u) << "after install";
    length = sizeof buffer;
    EXPECT_TRUE(DaemonSafe_GetUserName(buffer, &length)) << "after install";
    EXPECT_STREQ(buffer, "pat") << "after install";
    EXPECT_EQ(MD5Hash::hashForFile("/p/abc"), "900150983cd24fb0d6963f7d28e17f72") << "after install";

    // The release is read once: the system's later answers don't change it.
    system.version = "10.7.5";
    system.consoleUid = 0;
    EXPECT_EQ(OSVersion::versionString(), "10.6.8") << "read once";
    EXPECT_TRUE(AtLoginWindow()) << "console asked afresh";
}
