// Removal of the Teacher component on a real sandbox tree, with a stand-in
// Teacher executable that notes what it found when it ran.
#include "QuorvexUninstaller.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

namespace {

// Relative names that teacher() lays into each brand folder. Besides Teacher.app they are all a
// folder holds, so removing them leaves the folder empty and the test expects it gone.
const Lines kShippedFiles = {"mupdate.zip",
                             "mtupdate.zip",
                             "student.msi",
                             "teacher.msi",
                             "pcupdate.zip",
                             "README",
                             "eula.pdf",
                             "Testing/TestBuilder.app/Contents/Info.plist",
                             "Testing/Computers.lst",
                             "Testing/HTML.lst",
                             "Testing/Internet.lst",
                             "Testing/Math.lst",
                             "Testing/Past Simple.lst",
                             "Testing/Verb Patterns.lst",
                             "Testing/Would-Might.lst"};

const Lines kPreferences = {"/Library/Preferences/com.quorvex.teacher.plist",
                            "/Library/Preferences/com.tendrake.teacher.plist",
                            "/Library/Preferences/com.pelmora.teacher.plist",
                            "/Library/Preferences/com.dunmarsh.teacher.plist", "/var/tmp/teacher.log"};

}  // namespace

class TeacherRemoval : public testing::Test {
protected:
    TeacherRemoval()
    {
        // Each expected command record starts with the killall call, so the system tools are laid
        // out before any test runs the uninstaller.
        box.systemTools();
        box.systemVersion("10.15.7");
        for (const auto& path : kPreferences) {
            box.file(path);
        }
    }
    // A Teacher whose executable records whether the preferences and its own
    // application were still there when it ran.
    void teacher(const std::string& folder)
    {
        box.standIn(folder + "/Teacher.app/Contents/MacOS/Teacher",
                    "[ -e '" + box.host("/Library/Preferences/com.quorvex.teacher.plist") +
                        "' ] && echo preferences-still-there >> '" + box.root() +
                        "/.commands'\n"
                        "[ -d '" +
                        box.host(folder + "/Teacher.app") + "' ] && echo app-present >> '" + box.root() +
                        "/.commands'");
        for (const auto& name : kShippedFiles) {
            box.file(folder + "/" + name);
        }
    }
    // A fresh QuorvexUninstaller over the sandbox platform, whose log lines gather in
    // system.logLines.
    void uninstall() { QuorvexUninstaller(system).uninstallTeacher(); }
    Sandbox box;
    // Declared after box because members are built in declaration order and this one is built from
    // box.
    SandboxPlatform system{box};
};

TEST_F(TeacherRemoval, EveryBrandInOrder)
{
    for (const char* folder : {"/Applications/Quorvex", "/Applications/Tendrake Vistrel",
                               "/Applications/Pelmora/Tutorhall", "/Applications/Dunmarsh/Benchmoor"}) {
        teacher(folder);
    }
    // With only a Finder file in it, Testing is still logged as empty and removed.
    box.file("/Applications/Quorvex/Testing/.DS_Store");
    // Empty support folders for two brands only; the log expects a removal line for each of these
    // and none for the other brands.
    box.folder("/Library/Application Support/Pelmora");
    box.folder("/Library/Application Support/Tendrake");

    uninstall();

    EXPECT_EQ(box.commands(),
              (Lines{"/usr/bin/killall|-9|Teacher", "/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher|/remove",
                     "app-present", "/Applications/Tendrake Vistrel/Teacher.app/Contents/MacOS/Teacher|/remove",
                     "app-present", "/Applications/Pelmora/Tutorhall/Teacher.app/Contents/MacOS/Teacher|/remove",
                     "app-present", "/Applications/Dunmarsh/Benchmoor/Teacher.app/Contents/MacOS/Teacher|/remove",
                     "app-present"}))
        << "preferences are gone before any Teacher runs, each runs before its application goes";
    // Each brand's Testing folder is removed before the brand folder that holds it, and the
    // support folders come last.
    EXPECT_EQ(system.logLines, (Lines{"Uninstalling Teacher...", "Stopped Teacher.",
                                      "removing empty folder /Applications/Quorvex/Testing",
                                      "removing empty folder /Applications/Quorvex",
                                      "removing empty folder /Applications/Tendrake Vistrel/Testing",
                                      "removing empty folder /Applications/Tendrake Vistrel",
                                      "removing empty folder /Applications/Pelmora/Tutorhall/Testing",
                                      "removing empty folder /Applications/Pelmora/Tutorhall",
                                      "removing empty folder /Applications/Dunmarsh/Benchmoor/Testing",
                                      "removing empty folder /Applications/Dunmarsh/Benchmoor",
                                      "removing empty folder /Library/Application Support/Pelmora",
                                      "removing empty folder /Library/Application Support/Tendrake"}));
    for (const auto& path : kPreferences) {
        EXPECT_FALSE(box.exists(path)) << path;
    }
    // No step takes the OEM brands' parent folders.
    EXPECT_TRUE(box.exists("/Applications/Pelmora"));
    EXPECT_TRUE(box.exists("/Applications/Dunmarsh"));
}

TEST_F(TeacherRemoval, UsersFileKeepsItsFoldersAndAMissingExecutableIsReported)
{
    // A user's list in Testing and a note in the Quorvex support folder, with no shipped files and
    // a Teacher.app that has no executable.
    box.file("/Applications/Quorvex/Testing/My Test.lst", "mine");
    box.file("/Applications/Quorvex/Teacher.app/Contents/Info.plist");
    box.file("/Library/Application Support/Quorvex/notes.txt", "mine");

    uninstall();

    // A folder that keeps a file is reported twice, first the entry inside it by name and then the
    // folder by path; the missing executable is one log line, and the run goes on.
    EXPECT_EQ(system.logLines,
              (Lines{"Uninstalling Teacher...", "Stopped Teacher.", "folder not empty: notes.txt",
                     "folder not empty: /Library/Application Support/Quorvex",
                     "teacher does not exist: /Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher",
                     "folder not empty: My Test.lst", "folder not empty: /Applications/Quorvex/Testing",
                     "folder not empty: Testing", "folder not empty: /Applications/Quorvex"}));
    // The application goes even though its executable was never found.
    EXPECT_FALSE(box.exists("/Applications/Quorvex/Teacher.app"));
    EXPECT_TRUE(box.exists("/Applications/Quorvex/Testing/My Test.lst"));
    EXPECT_TRUE(box.exists("/Library/Application Support/Quorvex/notes.txt"));
}

TEST_F(TeacherRemoval, TeacherThatCannotStartDoesNotStopTheRun)
{
    // Made with box.file rather than standIn, so the path exists but the program cannot be
    // started.
    box.file("/Applications/Tendrake Vistrel/Teacher.app/Contents/MacOS/Teacher", "not executable");
    box.file("/Applications/Tendrake Vistrel/mupdate.zip");

    uninstall();

    EXPECT_FALSE(box.exists("/Applications/Tendrake Vistrel"));
    // Counts each log line that contains the executable's path, whatever else the line says.
    int startFailures = 0;
    for (const auto& line : system.logLines) {
        startFailures +=
            line.find("/Applications/Tendrake Vistrel/Teacher.app/Contents/MacOS/Teacher") != std::string::npos;
    }
    EXPECT_EQ(startFailures, 1) << "one line names the program that could not start";
}
