// The engine's primitives on real folders.
#include "QuorvexUninstaller.h"
#include "PosixPlatform.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

// Each call below returns true, even for a missing path, a folder and a dangling link; the box
// checks show what was actually removed.
TEST(QuorvexUninstaller, DeleteFileIfExistsOnRealFolders)
{
    Sandbox box;
    box.file("/outside/keep.txt", "keep");
    box.file("/tree/a/b/c.txt", "x");
    // A link inside the tree that points to a folder outside it, so removing the tree would reach
    // keep.txt if links were followed.
    box.link("/tree/a/out", box.host("/outside"));
    box.file("/file.txt");
    box.link("/dangling", box.host("/nothing-here"));
    platform::PosixPlatform rooted(box.root());
    QuorvexUninstaller uninstaller(rooted);

    EXPECT_TRUE(uninstaller.deleteFileIfExists("/missing"));
    EXPECT_TRUE(uninstaller.deleteFileIfExists("/file.txt"));
    EXPECT_FALSE(box.exists("/file.txt"));
    EXPECT_TRUE(uninstaller.deleteFileIfExists("/tree"));
    EXPECT_FALSE(box.exists("/tree"));
    EXPECT_TRUE(box.exists("/outside/keep.txt")) << "a link inside the tree is not followed";
    // The existence test follows the link, so a dangling one stays.
    EXPECT_TRUE(uninstaller.deleteFileIfExists("/dangling"));
    EXPECT_TRUE(box.exists("/dangling"));
}
