/*
 * Checks the daemon helpers that report who owns the console against a fake platform, and
 * IgnoreSIGPIPE against the process's real signal table. Before each helper call, a case sets the
 * fake's consoleUid or session field. The fixture sets the string encoder's language to "en"
 * before every test, and that setting decides the bytes a name turns into in the caller's buffer.
 * Each case table pairs one platform state with what every helper should return, and each
 * expectation carries the case name so a failure points at its row.
 */
#include "daemon_utils.h"

#include "FakePlatform.h"
#include "StringEncoder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

class DaemonUtilsTest : public testing::Test {
protected:
    // With "en" chosen, a name with an accented letter reaches the caller's buffer as one Latin-1
    // byte per letter, as the Latin-1 case below expects.
    void SetUp() override { StringEncoder::setEncodingsWithLang("en"); }

    FakePlatform fake;
};

TEST_F(DaemonUtilsTest, LoginWindowWhileRootOwnsTheConsole)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> owner;
        bool atLoginWindow;
    } cases[] = {
        {"root owns it", 0u, true},
        {"a user owns it", 501u, false},
        {"nobody owns it", 65534u, false},
        {"it can't be examined", std::nullopt, false},
    };
    for (const auto& c : cases) {
        fake.consoleUid = c.owner;
        // Only an owner uid of 0 counts as the login window; an owner that can't be found counts
        // as not at it, and DaemonSafe_UserIsLoggedOn always answers the opposite.
        EXPECT_EQ(AtLoginWindow(fake), c.atLoginWindow) << c.name;
        EXPECT_EQ(DaemonSafe_UserIsLoggedOn(fake), !c.atLoginWindow) << c.name;
    }
}

TEST_F(DaemonUtilsTest, UserNameAndUidFromTheStore)
{
    using Session = platform::ConsoleSession;
    struct Case {
        const char* name;
        std::optional<Session> session;
        bool found;
        std::string bytes;
        uint32_t length;  // after the call, from a capacity of 64
        std::string userName;
        uint32_t uid;
    } cases[] = {
        {"a user", Session{"alice", 501u}, true, "alice", 6, "alice", 501},
        {"the login window", Session{"loginwindow", 0u}, true, "", 1, "", 0},
        {"another case of loginwindow", Session{"LoginWindow", 0u}, true, "LoginWindow", 12, "LoginWindow", 0},
        {"a name in Latin-1", Session{"José", 502u}, true, "Jos\xe9", 5, "José", 502},
        {"a record without uid", Session{"bob", std::nullopt}, true, "bob", 4, "bob", kNoConsoleUid},
        {"no console user", Session{}, false, "", 64, "", kNoConsoleUid},
        {"the store can't be reached", std::nullopt, false, "", 64, "", kNoConsoleUid},
    };
    for (const auto& c : cases) {
        fake.session = c.session;
        // The 'x' filling shows any byte the call didn't write; reading it as a C string needs the
        // NUL the call puts in.
        std::vector<char> buffer(64, 'x');
        uint32_t length = 64;
        EXPECT_EQ(DaemonSafe_GetUserName(fake, buffer.data(), &length), c.found) << c.name;
        EXPECT_EQ(std::string(buffer.data()), c.bytes) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(DaemonSafe_GetUserName(fake), c.userName) << c.name;
        EXPECT_EQ(DaemonSafe_GetLoggedOnUserUid(fake), c.uid) << c.name;
    }
}

TEST_F(DaemonUtilsTest, UserNameIsCutToTheBuffer)
{
    fake.session = platform::ConsoleSession{"averylongusername", 501u};
    char buffer[9];
    buffer[8] = '!';  // guard after a capacity of 8
    uint32_t length = 8;
    EXPECT_TRUE(DaemonSafe_GetUserName(fake, buffer, &length));
    // A capacity of 8 holds 7 letters plus the NUL, and length reports those 8 bytes, not the full
    // name's 18.
    EXPECT_STREQ(buffer, "averylo");
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(buffer[8], '!');

    // A capacity of 1 holds only the NUL, and the call still reports success.
    length = 1;
    EXPECT_TRUE(DaemonSafe_GetUserName(fake, buffer, &length));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length, 1u);
}

TEST_F(DaemonUtilsTest, UnusableBufferIsNotTouched)
{
    fake.session = platform::ConsoleSession{"alice", 501u};
    char buffer[4] = {'x', 'x', 'x', 'x'};
    uint32_t length = 4;
    // A null buffer, a null length or a capacity of 0 each make the call return false and leave
    // both the buffer and length as they were.
    EXPECT_FALSE(DaemonSafe_GetUserName(fake, nullptr, &length));
    EXPECT_EQ(length, 4u);
    EXPECT_FALSE(DaemonSafe_GetUserName(fake, buffer, nullptr));
    EXPECT_EQ(buffer[0], 'x');
    length = 0;
    EXPECT_FALSE(DaemonSafe_GetUserName(fake, buffer, &length));
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(length, 0u);
}

// Installing this empty handler gives SIGPIPE a handler that is neither the default nor SIG_IGN,
// so the test can see the ignore take effect.
void onSignal(int) {}

TEST(DaemonUtilsIgnoreSIGPIPE, IgnoresKeepingMaskAndFlags)
{
    struct sigaction saved;
    // Signal dispositions are process-wide, so the previous action is saved here and put back at
    // the end of the test.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &saved), 0);

    struct sigaction handled = {};
    handled.sa_handler = onSignal;
    handled.sa_flags = SA_RESTART;
    sigemptyset(&handled.sa_mask);
    sigaddset(&handled.sa_mask, SIGUSR1);
    ASSERT_EQ(sigaction(SIGPIPE, &handled, nullptr), 0);

    EXPECT_EQ(IgnoreSIGPIPE(), 0);
    // A second call on a signal that is already ignored must also return 0.
    EXPECT_EQ(IgnoreSIGPIPE(), 0) << "when already ignored";
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // Only the handler is replaced: the SA_RESTART flag and the SIGUSR1 mask of the earlier action
    // survive.
    EXPECT_TRUE(now.sa_flags & SA_RESTART);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGUSR1), 1);

    sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
