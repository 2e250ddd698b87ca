// The engine's primitives, on an in-memory platform that records the log
// and the commands.
#include "QuorvexUninstaller.h"
#include "FakePlatform.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

// killApp is expected to run killall with -9 and the name as one recorded command, and to log
// "Stopped <name>." even though the fake has no such process to stop.
TEST(QuorvexUninstaller, KillAppRunsKillallAndLogsWhateverHappened)
{
    FakePlatform fake;
    QuorvexUninstaller(fake).killApp("nobody-runs-this");
    EXPECT_EQ(fake.commands, (std::vector<Lines>{{"/usr/bin/killall", "-9", "nobody-runs-this"}}));
    EXPECT_EQ(fake.logLines, (Lines{"Stopped nobody-runs-this."}));
}

TEST(QuorvexUninstaller, UserNameAsTheStoreReportsIt)
{
    struct Case {
        const char* name;
        std::optional<platform::ConsoleSession> session;
        std::optional<std::string> expected;
        const char* logged;
    };
    // Four outcomes: a named session returns its name; "loginwindow" comes back as it stands; a
    // session with no name gives nullopt and logs "(null)"; a store that can't be read gives an
    // empty string and a log line that ends after "is ".
    const Case cases[] = {
        {"user at the console", platform::ConsoleSession{"alice smith", 501}, "alice smith",
         "logged on user is alice smith"},
        {"login window", platform::ConsoleSession{"loginwindow", 0}, "loginwindow", "logged on user is loginwindow"},
        {"no console user", platform::ConsoleSession{}, std::nullopt, "logged on user is (null)"},
        {"store unreachable", std::nullopt, "", "logged on user is "},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        fake.session = c.session;
        QuorvexUninstaller uninstaller(fake);
        EXPECT_EQ(uninstaller.userName(), c.expected) << c.name;
        // A second call must add a second log line, so userName asks the platform each time rather
        // than keeping the first answer.
        uninstaller.userName();
        EXPECT_EQ(fake.logLines, (Lines{c.logged, c.logged})) << c.name << ": asked anew each time";
    }
}

TEST(QuorvexUninstaller, RemoveFolderIfEmpty)
{
    struct Case {
        const char* name;
        Lines files;    // under /F
        Lines folders;  // under /F
        Lines log;
        bool removed;
    };
    // A lone .DS_Store still counts as empty. An empty subfolder or a user's file does not. The
    // blocking entry is logged first and the folder itself second, and the folder stays.
    const Case cases[] = {
        {"empty folder", {}, {}, {"removing empty folder /F"}, true},
        {"only .DS_Store", {".DS_Store"}, {}, {"removing empty folder /F"}, true},
        {"only an empty subfolder", {}, {"sub"}, {"folder not empty: sub", "folder not empty: /F"}, false},
        {"a user's file beside .DS_Store",
         {".DS_Store", "mine.txt"},
         {},
         {"folder not empty: mine.txt", "folder not empty: /F"},
         false},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        fake.addFolder("/F");
        for (const auto& f : c.files) {
            fake.addFile("/F/" + f);
        }
        for (const auto& f : c.folders) {
            fake.addFolder("/F/" + f);
        }
        QuorvexUninstaller(fake).removeFolderIfEmpty("/F");
        EXPECT_EQ(fake.logLines, c.log) << c.name;
        EXPECT_EQ(fake.exists("/F"), !c.removed) << c.name;
    }

    // A plain file and a missing path are both expected to be left alone with nothing logged.
    FakePlatform fake;
    fake.addFile("/plain");
    QuorvexUninstaller uninstaller(fake);
    uninstaller.removeFolderIfEmpty("/plain");
    uninstaller.removeFolderIfEmpty("/missing");
    EXPECT_TRUE(fake.logLines.empty()) << "a file or a missing path is not looked at";
    EXPECT_TRUE(fake.exists("/plain"));
}
