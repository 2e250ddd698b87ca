// Removal of the Vido Vudedav component on a real sandbox tree.
#include "QuorvexUninstaller.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

class VidoVudedavRemoval : public testing::Test {
protected:
    // The killall call that RemovesBothBrandsAndTheEmptiedFolders expects in the record comes from
    // the system tools laid out here; unlike TeacherRemoval, no preference files are made up
    // front.
    VidoVudedavRemoval() { box.systemTools(); }
    void uninstall() { QuorvexUninstaller(system).uninstallVidoVudedav(); }
    Sandbox box;
    SandboxPlatform system{box};
};

TEST_F(VidoVudedavRemoval, RemovesBothBrandsAndTheEmptiedFolders)
{
    box.file("/Applications/Quorvex/VidoVudedav.app/Contents/MacOS/VidoVudedav", "bin");
    box.file("/Applications/Quorvex/README");
    box.file("/Applications/Quorvex/eula.pdf");
    box.file("/Applications/Tendrake Vistrel/VidoVudedav.app/Contents/Info.plist");
    // Only a Finder file lies beside the bundle, so the Tendrake Vistrel folder is still expected
    // to be removed as empty.
    box.file("/Applications/Tendrake Vistrel/.DS_Store");
    box.file("/Library/Preferences/com.quorvex.vidovudedav.plist");
    box.file("/Library/Preferences/com.tendrake.vidovudedav.plist");
    // A preference file of another product, which must stay.
    box.file("/Library/Preferences/com.other.plist");
    box.file("/var/tmp/vidovudedav.log");
    // An empty support folder, logged and removed before either application folder.
    box.folder("/Library/Application Support/Quorvex");

    uninstall();

    EXPECT_EQ(system.logLines, (Lines{"removing Vido Vudedav...", "Stopped VidoVudedav.",
                                      "removing empty folder /Library/Application Support/Quorvex",
                                      "removing empty folder /Applications/Quorvex",
                                      "removing empty folder /Applications/Tendrake Vistrel"}));
    // killall is the only program call recorded for this component.
    EXPECT_EQ(box.commands(), (Lines{"/usr/bin/killall|-9|VidoVudedav"}));
    for (const char* gone :
         {"/Applications/Quorvex", "/Applications/Tendrake Vistrel",
          "/Library/Preferences/com.quorvex.vidovudedav.plist", "/Library/Preferences/com.tendrake.vidovudedav.plist",
          "/var/tmp/vidovudedav.log", "/Library/Application Support/Quorvex"}) {
        EXPECT_FALSE(box.exists(gone)) << gone;
    }
    EXPECT_TRUE(box.exists("/Library/Preferences/com.other.plist"));
    EXPECT_TRUE(box.exists("/Applications")) << "the parent is not the product's";
}

TEST_F(VidoVudedavRemoval, KeepsWhatIsNotTheApplication)
{
    // A plain file where the application should be, and a teacher left behind.
    box.file("/Applications/Quorvex/VidoVudedav.app", "not a bundle");
    // A Teacher left in the Tendrake folder keeps that folder; the log names Teacher.app as what
    // it holds.
    box.file("/Applications/Tendrake Vistrel/Teacher.app/Contents/MacOS/Teacher");
    // A bundle with an unexpected file inside is still removed whole.
    box.file("/Applications/Tendrake Vistrel/VidoVudedav.app/x");

    uninstall();

    // A plain file at the bundle's path stays, and the log names it as what keeps the Quorvex
    // folder.
    EXPECT_TRUE(box.exists("/Applications/Quorvex/VidoVudedav.app"));
    EXPECT_FALSE(box.exists("/Applications/Tendrake Vistrel/VidoVudedav.app"));
    EXPECT_EQ(system.logLines,
              (Lines{"removing Vido Vudedav...", "Stopped VidoVudedav.", "folder not empty: VidoVudedav.app",
                     "folder not empty: /Applications/Quorvex", "folder not empty: Teacher.app",
                     "folder not empty: /Applications/Tendrake Vistrel"}));
}

TEST_F(VidoVudedavRemoval, LinksAreRemovedNeverTheirTargets)
{
    box.file("/elsewhere/app/keep", "keep");
    box.file("/elsewhere/prefs.plist", "keep");
    // The bundle and the preference file are both links to files outside the product's paths; the
    // run removes the links while keep and prefs.plist stay.
    box.link("/Applications/Quorvex/VidoVudedav.app", box.host("/elsewhere/app"));
    box.link("/Library/Preferences/com.quorvex.vidovudedav.plist", box.host("/elsewhere/prefs.plist"));

    uninstall();

    EXPECT_FALSE(box.exists("/Applications/Quorvex/VidoVudedav.app"));
    EXPECT_FALSE(box.exists("/Library/Preferences/com.quorvex.vidovudedav.plist"));
    EXPECT_TRUE(box.exists("/elsewhere/app/keep"));
    EXPECT_TRUE(box.exists("/elsewhere/prefs.plist"));
}
