// Files and folders on a real disk, each test inside its own sandbox folder.
#include "FileTree.h"
#include "MachineChanges.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>

using namespace platform;

namespace {

// uid and gid 65534, used both when dropping privileges and when handing the sandbox over.
constexpr uid_t kNobody = 65534;

// Runs the check in a child process that may not override permissions:
// as root, the child becomes "nobody" and the whole sandbox is given to it.
bool asUnprivileged(const Sandbox& box, const std::function<bool()>& check)
{
    // As root, every entry (the links themselves, through lchown) and the root folder are first
    // given to nobody, so the child owns what it needs to change.
    if (geteuid() == 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root())) {
            EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        }
        EXPECT_EQ(chown(box.root().c_str(), kNobody, kNobody), 0);
    }
    pid_t pid = fork();
    if (pid == 0) {
        // setgid must come before setuid, because once the uid is dropped the gid can no longer be
        // changed. Exit 2 marks a failed drop, told apart from a failed check.
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(2);
        }
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal, or one that exited 2, fails here as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop privileges";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// '<unreadable>' stands for any read that didn't succeed, so a comparison with real bytes fails
// visibly.
std::string contents(const std::string& hostPath)
{
    auto file = files::readFile(hostPath);
    return file.done() ? file.bytes : "<unreadable>";
}

// Runs `check` in a child process and tells whether it returned true; what
// the child prints explains a failure.
bool inChild(const std::function<bool()>& check)
{
    // _exit skips destructors and exit handlers, so the child's copies, such as a Sandbox, aren't
    // cleaned up a second time. Limits set and descriptors closed in check stay in the child. A
    // death by signal counts as false.
    pid_t pid = fork();
    if (pid == 0) {
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a read gave, in one line.
std::string describe(const ReadResult& result)
{
    // A failure's one-line form carries its reason text; a read that is done shows all its bytes.
    switch (result.outcome) {
    case Result::Outcome::Done:
        return "read " + result.bytes;
    case Result::Outcome::Absent:
        return "absent";
    case Result::Outcome::Failed:
        return "failed: " + result.reason();
    }
    // Reached only for an outcome value outside the three named.
    return "?";
}

std::string describeWrite(const WriteResult& result)
{
    return result.done() ? "written" : "failed: " + result.reason();
}

// A problem's errno is there exactly when its reason is the system's text
// for it; the tool's own reasons come with none.
bool errnoFitsReason(const Problem& problem)
{
    // With an errno, the reason must be exactly that errno's strerror text, e.g. ENOTEMPTY with
    // 'Directory not empty'.
    if (problem.error != 0) {
        return problem.reason == std::strerror(problem.error);
    }
    // Without one, the reason must match no system text for errnos 1 to 255, so a system failure
    // can't come without its number.
    for (int error = 1; error < 256; ++error) {
        if (problem.reason == std::strerror(error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Each kind of item at /item goes entirely, and whatever a link pointed to in /outside keeps its
// contents.
TEST(FileTreeTest, RemovesEachKindOfItem)
{
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> make;  // lays out "/item", maybe "/outside"
    };
    const Case cases[] = {
        {"file", [](Sandbox& box) { box.file("/item", "x"); }},
        {"empty folder", [](Sandbox& box) { box.folder("/item"); }},
        {"tree",
         [](Sandbox& box) {
             box.file("/item/a", "a");
             box.file("/item/b/c/d", "d");
             box.folder("/item/b/empty");
             box.file("/item/.hidden", "");
         }},
        {"link to a file",
         [](Sandbox& box) {
             box.file("/outside/file", "keep");
             box.link("/item", box.host("/outside/file"));
         }},
        {"link to a folder",
         [](Sandbox& box) {
             box.file("/outside/file", "keep");
             box.link("/item", box.host("/outside"));
         }},
        {"dangling link", [](Sandbox& box) { box.link("/item", box.host("/nowhere")); }},
        {"tree with links out",
         [](Sandbox& box) {
             box.file("/outside/file", "keep");
             box.link("/item/to-folder", box.host("/outside"));
             box.link("/item/deeper/to-file", box.host("/outside/file"));
             // Relative to /item/deeper, this points at /outside.
             box.link("/item/deeper/relative", "../../outside");
         }},
    };
    for (const auto& c : cases) {
        Sandbox box;
        c.make(box);
        EXPECT_EQ(describe(files::removeItem(box.host("/item")), box.root()), "removed") << c.name;
        EXPECT_FALSE(box.exists("/item")) << c.name;
        // Only the link cases make /outside, and its file must still read 'keep'.
        if (box.exists("/outside")) {
            EXPECT_EQ(contents(box.host("/outside/file")), "keep") << c.name;
        }
    }
}

// Removals below the sandbox as their top: what each did, and why not.
TEST(FileTreeTest, RemovalsSayWhatTheyDidAndWhy)
{
    using Remove = RemoveResult (*)(const std::string&, const std::string&);
    // Both removers take the path and the top, which is the folder below which no link may be
    // passed through.
    const Remove item = files::removeItem;
    const Remove empty = files::removeEmptyFolder;
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> make;
        Remove remove;
        const char* path;
        std::string result;
        std::vector<std::string> kept = {};
        std::vector<std::string> gone = {};
    };
    // A missing item, or a file where a folder should be on the way, counts as absent, not failed.
    // A link directly in the top, like /var to private/var, may be passed through; one lower down
    // may not. removeEmptyFolder takes a folder that holds at most a .DS_Store file, and a link in
    // the folder's place is removed as a link, with its target left.
    const Case cases[] = {
        {"a file", [](Sandbox& box) { box.file("/item", "x"); }, item, "/item", "removed", {}, {"/item"}},
        {"nothing there", [](Sandbox&) {}, item, "/missing", "absent"},
        {"no folder on the way", [](Sandbox&) {}, item, "/missing/item", "absent"},
        {"a file on the way", [](Sandbox& box) { box.file("/file"); }, item, "/file/item", "absent", {"/file"}},
        {"a path ending in .",
         [](Sandbox& box) { box.file("/folder/file"); },
         item,
         "/folder/.",
         "failed | /folder/.: names no item (ends in \".\" or \"..\")",
         {"/folder/file"}},
        {"a path ending in ..",
         [](Sandbox& box) { box.file("/folder/file"); },
         item,
         "/folder/file/..",
         "failed | /folder/file/..: names no item (ends in \".\" or \"..\")",
         {"/folder/file"}},
        {"through a link below the top",
         [](Sandbox& box) {
             box.file("/outside/item/file", "keep");
             box.link("/a/linked", box.host("/outside"));
         },
         item,
         "/a/linked/item",
         "failed | /a/linked/item: reached through a link",
         {"/outside/item/file"}},
        {"through a link right in the top",
         [](Sandbox& box) {
             box.file("/private/var/tmp/item/file");
             box.link("/var", "private/var");
         },
         item,
         "/var/tmp/item",
         "removed",
         {},
         {"/private/var/tmp/item"}},
        {"a folder holding a .DS_Store file",
         [](Sandbox& box) { box.file("/f/.DS_Store"); },
         empty,
         "/f",
         "removed",
         {},
         {"/f"}},
        {"an empty folder", [](Sandbox& box) { box.folder("/f"); }, empty, "/f", "removed", {}, {"/f"}},
        {"a folder holding a folder named .DS_Store",
         [](Sandbox& box) { box.file("/f/.DS_Store/inside"); },
         empty,
         "/f",
         "failed | /f: holds a folder named .DS_Store",
         {"/f/.DS_Store/inside"}},
        {"a folder holding a file",
         [](Sandbox& box) {
             box.file("/f/.DS_Store");
             box.file("/f/mine.txt", "keep");  // as if put there after the look inside
         },
         empty,
         "/f",
         "failed | /f: Directory not empty",
         {"/f/mine.txt"}},
        {"an empty folder through a link below the top",
         [](Sandbox& box) {
             box.file("/outside/empty/.DS_Store");
             box.link("/a/linked", box.host("/outside"));
         },
         empty,
         "/a/linked/empty",
         "failed | /a/linked/empty: reached through a link",
         {"/outside/empty/.DS_Store"}},
        {"a link in place of the folder",
         [](Sandbox& box) {
             box.file("/outside/.DS_Store");
             box.link("/f", box.host("/outside"));
         },
         empty,
         "/f",
         "removed",
         {"/outside/.DS_Store"},
         {"/f"}},
        {"no folder", [](Sandbox&) {}, empty, "/missing", "absent"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        c.make(box);
        // The sandbox root is the top in every case.
        const auto result = c.remove(box.host(c.path), box.root());
        EXPECT_EQ(describe(result, box.root()), c.result) << c.name;
        // Every problem's errno must fit its reason, as errnoFitsReason checks.
        for (const auto& problem : result.problems) {
            EXPECT_TRUE(errnoFitsReason(problem)) << c.name << ": errno " << problem.error;
        }
        for (const auto& path : c.kept) {
            EXPECT_TRUE(box.exists(path)) << c.name << ": " << path;
        }
        for (const auto& path : c.gone) {
            EXPECT_FALSE(box.exists(path)) << c.name << ": " << path;
        }
    }
}

// In a folder that is not root's, root takes only what the folder's owner
// could: an entry of anyone else's stays, told about with no errno, and the
// owner's own files, links and folders go as ever.
TEST(FileTreeTest, InAUsersFolderOnlyWhatIsTheirsGoes)
{
    // lchown to other uids requires root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "items of several owners need root";
    }
    // Two ordinary uids: the folder's owner and someone else.
    constexpr uid_t kUser = 501, kOther = 502;
    using Owners = std::vector<std::pair<std::string, uid_t>>;
    using Remove = RemoveResult (*)(const std::string&, const std::string&);
    const Remove item = files::removeItem;
    const Remove empty = files::removeEmptyFolder;
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> make;  // as root
        Owners owners;                       // given away afterwards
        Remove remove;
        const char* path;
        std::string result;
        std::vector<std::string> kept = {};
        std::vector<std::string> gone = {};
    };
    // The rule looks at the owner of the folder holding each entry: in /item of uid 501, root's
    // file roots stays and is named with both uids, while mine goes. Where the holding folder is
    // root's, as /item is in 'a folder of root's holding the user's folder', everything goes. A
    // refused folder is reported once, at rootdir, not at the file inside it.
    const Case cases[] = {
        {"the user's own files, links and folders",
         [](Sandbox& box) {
             box.file("/item/a", "a");
             box.file("/item/sub/b", "b");
             box.link("/item/link", box.host("/outside"));
         },
         {{"/item", kUser}, {"/item/a", kUser}, {"/item/sub", kUser}, {"/item/sub/b", kUser}, {"/item/link", kUser}},
         item,
         "/item",
         "removed",
         {"/outside/file"},
         {"/item"}},
        {"a file of root's beside one of the user's",
         [](Sandbox& box) {
             box.file("/item/mine");
             box.file("/item/roots", "root's");
         },
         {{"/item", kUser}, {"/item/mine", kUser}},
         item,
         "/item",
         "failed | /item/roots: it belongs to uid 0, inside a folder of uid 501",
         {"/item/roots"},
         {"/item/mine"}},
        {"a folder of root's with a file of root's, moved in inside a folder of the user's",
         [](Sandbox& box) {
             box.file("/item/moved/rootdir/file", "root's");
             box.file("/item/moved/mine");
         },
         {{"/item", kUser}, {"/item/moved", kUser}, {"/item/moved/mine", kUser}},
         item,
         "/item",
         "failed | /item/moved/rootdir: it belongs to uid 0, inside a folder of uid 501",
         {"/item/moved/rootdir/file"},
         {"/item/moved/mine"}},
        {"another user's file",
         [](Sandbox& box) { box.file("/item/theirs"); },
         {{"/item", kUser}, {"/item/theirs", kOther}},
         item,
         "/item",
         "failed | /item/theirs: it belongs to uid 502, inside a folder of uid 501",
         {"/item/theirs"}},
        {"a link of root's",
         [](Sandbox& box) { box.link("/item/link", box.host("/outside")); },
         {{"/item", kUser}},
         item,
         "/item",
         "failed | /item/link: it belongs to uid 0, inside a folder of uid 501",
         {"/item/link", "/outside/file"}},
        {"a folder of root's holding the user's folder",
         [](Sandbox& box) { box.file("/item/home/f"); },
         {{"/item/home", kUser}, {"/item/home/f", kUser}},
         item,
         "/item",
         "removed",
         {},
         {"/item"}},
        {"the user's item in a folder of root's",
         [](Sandbox& box) { box.file("/item/theirs/roots"); },
         {{"/item/theirs", kUser}},
         item,
         "/item/theirs",
         "failed | /item/theirs/roots: it belongs to uid 0, inside a folder of uid 501",
         {"/item/theirs/roots"}},
        {"a .DS_Store of root's in the user's empty folder",
         [](Sandbox& box) { box.file("/f/.DS_Store"); },
         {{"/f", kUser}},
         empty,
         "/f",
         "failed | /f/.DS_Store: it belongs to uid 0, inside a folder of uid 501",
         {"/f/.DS_Store"}},
        {"the user's .DS_Store in their empty folder",
         [](Sandbox& box) { box.file("/f/.DS_Store"); },
         {{"/f", kUser}, {"/f/.DS_Store", kUser}},
         empty,
         "/f",
         "removed",
         {},
         {"/f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // Every case gets /outside/file, so the link cases have a target and can check that it is
        // kept.
        box.file("/outside/file", "keep");
        c.make(box);
        // Owners are set after root has made the layout; lchown gives a link its own owner, not
        // its target's.
        for (const auto& [path, uid] : c.owners) {
            ASSERT_EQ(lchown(box.host(path).c_str(), uid, uid), 0) << path;
        }
        const auto result = c.remove(box.host(c.path), box.root());
        EXPECT_EQ(describe(result, box.root()), c.result);
        for (const auto& problem : result.problems) {
            // Refusals under this rule carry error 0.
            EXPECT_EQ(problem.error, 0) << problem.path << ": kept by the tool's rule, no system error";
        }
        for (const auto& path : c.kept) {
            EXPECT_TRUE(box.exists(path)) << path;
        }
        for (const auto& path : c.gone) {
            EXPECT_FALSE(box.exists(path)) << path;
        }
    }
}

// With a trailing slash, removeItem still takes the link it names, not the folder the link points
// to.
TEST(FileTreeTest, TrailingSlashOnALinkRemovesTheLinkOnly)
{
    Sandbox box;
    box.file("/outside/file", "keep");
    box.link("/link", box.host("/outside"));
    EXPECT_TRUE(files::removeItem(box.host("/link/")).done());
    EXPECT_FALSE(box.exists("/link"));
    EXPECT_EQ(contents(box.host("/outside/file")), "keep");
}

// As nobody, /item/locked is made 0555 so its entry can't be unlinked. The rest of /item goes
// around it, and the only problem reported is that file, with EACCES.
TEST(FileTreeTest, PartialRemovalTakesWhatItCanAndReportsFailure)
{
    Sandbox box;
    box.file("/item/free/a", "a");
    box.file("/item/locked/kept", "k");
    box.file("/item/z", "z");
    bool removed = asUnprivileged(box, [&] {
        chmod(box.host("/item/locked").c_str(), 0555);
        const auto removal = files::removeItem(box.host("/item"));
        std::string result = describe(removal, box.root());
        // Printed in the child, since the child's gtest checks don't reach the parent.
        std::cerr << result << "\n";
        return result == "failed | /item/locked/kept: Permission denied" && removal.problems[0].error == EACCES;
    });
    EXPECT_TRUE(removed) << "only the item that stayed is told about, with the system's reason";
    EXPECT_TRUE(box.exists("/item/locked/kept"));
    EXPECT_FALSE(box.exists("/item/free"));
    EXPECT_FALSE(box.exists("/item/z"));
    // Made writable again so the sandbox can be removed.
    chmod(box.host("/item/locked").c_str(), 0755);
}

TEST(FileTreeTest, TreeDeeperThanTheLimitFailsWithoutHarm)
{
    Sandbox box;
    std::string deepest = "/item";
    // kMaxDepth + 10 nested folders, so the bottom file lies past the limit.
    for (size_t level = 0; level < files::kMaxDepth + 10; ++level) {
        deepest += "/d";
    }
    box.file(deepest + "/bottom", "b");
    box.file("/item/top", "t");
    std::string firstKept = "/item";
    // The folder kMaxDepth levels below /item is where the walk stops; the expected message names
    // 128 folders.
    for (size_t level = 0; level < files::kMaxDepth; ++level) {
        firstKept += "/d";
    }
    const auto result = files::removeItem(box.host("/item"));
    EXPECT_EQ(describe(result, box.root()), "failed | " + firstKept + ": more than 128 folders deep");
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].error, 0) << "the tool's own limit";
    // What lies above the limit is still removed; only the too-deep part stays.
    EXPECT_FALSE(box.exists("/item/top"));
    EXPECT_TRUE(box.exists(deepest + "/bottom"));
}

// Whatever is mounted inside a removed folder (or at it) is kept, and told
// about: a bind mount of a folder of the same disk as well as another file
// system.
TEST(FileTreeTest, RemovalKeepsToOneMount)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounts need root";
    }
    const std::string kMountPoint = ": a mount point: what is mounted there is kept";
    struct Case {
        const char* name;
        bool emptyFolder;  // removeEmptyFolder, else removeItem
        const char* path;
        const char* mountPoint;
        bool tmpfs;  // else a bind mount of the outside folder
        std::string result;
        std::vector<std::string> gone;
    };
    // In the item cases the mounted tree holds canaries and a .DS_Store. In the empty-folder case
    // it holds only a .DS_Store, so the mount point would pass as empty and must be refused for
    // being a mount point alone. Siblings outside the mount, such as /item/other, still go.
    const Case cases[] = {
        {"a folder of the same disk bound inside",
         false,
         "/item",
         "/item/sub/mnt",
         false,
         "failed | /item/sub/mnt" + kMountPoint,
         {"/item/sub/file", "/item/other"}},
        {"a tmpfs inside",
         false,
         "/item",
         "/item/sub/mnt",
         true,
         "failed | /item/sub/mnt" + kMountPoint,
         {"/item/sub/file", "/item/other"}},
        {"the item itself bound",
         false,
         "/item/sub/mnt",
         "/item/sub/mnt",
         false,
         "failed | /item/sub/mnt" + kMountPoint,
         {}},
        {"an empty folder that is a mount point",
         true,
         "/item/sub/mnt",
         "/item/sub/mnt",
         false,
         "failed | /item/sub/mnt" + kMountPoint,
         {}},
    };
    size_t ran = 0;
    std::string skip;
    for (const auto& c : cases) {
        Sandbox outside;
        outside.file("/.DS_Store", "finder");
        if (!c.emptyFolder) {
            outside.file("/canary", "keep");
            outside.file("/deeper/canary", "keep");
        }
        Sandbox box;
        box.file("/item/sub/file");
        box.file("/item/other/file");
        box.folder(c.mountPoint);
        // Made.skip is non-empty when the mount can't be made here; the case is passed over, and
        // the reason is kept in case the whole test must be skipped because no case ran.
        Made made = c.tmpfs ? tmpfsMount(box.host(c.mountPoint)) : bindMount(outside.root(), box.host(c.mountPoint));
        if (!made.skip.empty()) {
            skip = made.skip;
            continue;
        }
        ++ran;
        // Written after mounting, so the canary lives on the tmpfs itself.
        if (c.tmpfs) {
            box.file(std::string(c.mountPoint) + "/canary", "keep");
        }
        // The tree seen at the mount point: the tmpfs there, or the outside sandbox for a bind
        // mount.
        const std::string mounted = c.tmpfs ? box.host(c.mountPoint) : outside.root();
        // A snapshot of the mounted tree, which must be identical after the removal.
        const TreeSnapshot before = snapshotTree(mounted);

        auto remove = c.emptyFolder ? files::removeEmptyFolder : files::removeItem;
        const auto result = remove(box.host(c.path), box.root());
        EXPECT_EQ(describe(result, box.root()), c.result) << c.name;
        for (const auto& problem : result.problems) {
            EXPECT_EQ(problem.error, 0) << c.name << ": kept by the tool's rule";
        }
        EXPECT_EQ(snapshotTree(mounted), before) << c.name << ": what is mounted is kept";
        for (const auto& path : c.gone) {
            EXPECT_FALSE(box.exists(path)) << c.name << ": " << path;
        }
    }
    if (ran == 0) {
        GTEST_SKIP() << skip;
    }
}

// Failures the file system makes itself come with its own words.
TEST(FileTreeTest, RealFailuresComeWithTheSystemsReason)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for chattr and mounts";
    }
    struct Case {
        const char* name;
        std::function<Made(Sandbox&)> make;
        bool emptyFolder;
        const char* path;
        std::string result;
        int error;  // of every problem
        std::vector<std::string> gone = {};
    };
    // Each case starts from a fresh sandbox and locks one thing: an immutable file or folder, or a
    // read-only bind of /ro. In 'an immutable folder' the file inside can't be unlinked, so the
    // problem names /item/frozen/file with EPERM, while free and locked go.
    const Case cases[] = {
        {"an immutable file in a removed folder",
         [](Sandbox& box) { return immutable(box.host("/item/locked")); },
         false,
         "/item",
         "failed | /item/locked: Operation not permitted",
         EPERM,
         {"/item/free"}},
        {"an immutable folder in a removed folder",
         [](Sandbox& box) { return immutable(box.host("/item/frozen")); },
         false,
         "/item",
         "failed | /item/frozen/file: Operation not permitted",
         EPERM,
         {"/item/free", "/item/locked"}},
        {"an immutable .DS_Store", [](Sandbox& box) { return immutable(box.host("/empty/.DS_Store")); }, true, "/empty",
         "failed | /empty/.DS_Store: Operation not permitted", EPERM},
        {"an immutable file removed itself", [](Sandbox& box) { return immutable(box.host("/item/locked")); }, false,
         "/item/locked", "failed | /item/locked: Operation not permitted", EPERM},
        {"a removed folder on a read-only mount", [](Sandbox& box) { return readOnlyBind(box.host("/ro")); }, false,
         "/ro/item", "failed | /ro/item/file: Read-only file system", EROFS},
        {"an empty folder on a read-only mount", [](Sandbox& box) { return readOnlyBind(box.host("/ro")); }, true,
         "/ro/empty", "failed | /ro/empty: Read-only file system", EROFS},
    };
    size_t ran = 0;
    std::string skip;
    for (const auto& c : cases) {
        Sandbox box;
        box.file("/item/free");
        box.file("/item/locked");
        box.file("/item/frozen/file");
        box.file("/empty/.DS_Store");
        box.file("/ro/item/file");
        box.folder("/ro/empty");
        // made.skip tells why this case can't be set up here.
        Made made = c.make(box);
        if (!made.skip.empty()) {
            std::cout << "skipped \"" << c.name << "\": " << made.skip << "\n";
            skip = made.skip;
            continue;
        }
        ++ran;
        auto remove = c.emptyFolder ? files::removeEmptyFolder : files::removeItem;
        const auto result = remove(box.host(c.path), box.root());
        EXPECT_EQ(describe(result, box.root()), c.result) << c.name;
        for (const auto& problem : result.problems) {
            EXPECT_EQ(problem.error, c.error) << c.name << ": " << problem.path;
        }
        for (const auto& path : c.gone) {
            EXPECT_FALSE(box.exists(path)) << c.name << ": " << path;
        }
    }
    {
        // Eight files on a read-only mount each fail; the problem list must hold exactly
        // kMaxProblems entries, so reports stop at that cap.
        Sandbox box;
        for (int i = 0; i < 8; ++i) {
            box.file("/ro/item/f" + std::to_string(i));
        }
        Made made = readOnlyBind(box.host("/ro"));
        if (made.skip.empty()) {
            ++ran;
            auto result = files::removeItem(box.host("/ro/item"), box.root());
            EXPECT_TRUE(result.failed());
            EXPECT_EQ(result.problems.size(), files::kMaxProblems) << "a few problems at most";
        }
    }
    if (ran == 0) {
        GTEST_SKIP() << skip;
    }
}

// With few descriptors left, a tree deeper than they reach is removed all the
// same, its levels closed and opened again; with too few to hold two levels
// it is left and told about, never left silently.
TEST(FileTreeTest, DeepTreeUnderADescriptorLimitIsRemovedOrReported)
{
    struct Case {
        // free counts the descriptors beyond 0, 1 and 2, so the limit is 3 + free.
        int free;  // descriptors the removal may open
        bool removed;
    };
    // With 1 or 2 free, the 40-level tree can't be removed and EMFILE must be reported; from 3 up
    // it is removed by closing levels and opening them again.
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, true}, Case{4, true}, Case{8, true},
                         Case{13, true}}) {  // ulimit -n 16
        SCOPED_TRACE(std::to_string(c.free) + " descriptors free");
        Sandbox box;
        std::string folder = "/item";
        // Forty nested levels, each with a file, deeper than 16 descriptors could hold open at
        // once.
        for (int level = 0; level < 40; ++level) {
            box.file(folder + "/file", "x");
            folder += "/d" + std::to_string(level);
        }
        box.folder(folder);
        const bool asExpected = inChild([&] {
            // Closes everything past stdin, stdout and stderr, so exactly free descriptors remain
            // under the new limit.
            for (int fd = 3; fd < 1024; ++fd) {
                close(fd);
            }
            const rlimit limit{rlim_t(3 + c.free), rlim_t(3 + c.free)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                return false;
            }
            auto result = files::removeItem(box.host("/item"), box.root());
            std::cerr << describe(result, box.root()) << "\n";
            const bool toldWhy =
                std::any_of(result.problems.begin(), result.problems.end(), [](const Problem& problem) {
                    // The reason must be EMFILE's system text and must carry EMFILE.
                    return problem.reason == std::strerror(EMFILE) && problem.error == EMFILE;
                });
            // A removal expected to succeed must be done; one expected to fail must fail and
            // report EMFILE.
            return c.removed ? result.done() : result.failed() && toldWhy;
        });
        EXPECT_TRUE(asExpected);
        // Checked in the parent: /item is gone exactly when removal was expected.
        EXPECT_EQ(box.exists("/item"), !c.removed);
    }
}

TEST(FileTreeTest, ListsFolderNames)
{
    Sandbox box;
    box.file("/f/a", "");
    box.folder("/f/b");
    box.link("/f/c", "/nowhere");
    box.file("/file", "");
    // A dangling link is listed like any other entry.
    auto names = files::listFolder(box.host("/f"));
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), (std::set<std::string>{"a", "b", "c"}));
    // Exactly three: no '.' or '..', and no name twice.
    EXPECT_EQ(names->size(), 3u);
    // A missing path or a file gives nullopt, not an empty list.
    EXPECT_FALSE(files::listFolder(box.host("/missing")).has_value());
    EXPECT_FALSE(files::listFolder(box.host("/file")).has_value());
}

TEST(FileTreeTest, ReadsWholeRegularFilesReachedThroughNoLink)
{
    // 200000 bytes with a NUL at index 7, so the read must return every byte, not stop at the NUL
    // or at one buffer's worth.
    std::string bytes(200000, 'q');
    bytes[7] = '\0';
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> make;
        const char* path;
        std::string result;
    };
    // Links follow the same rule as removals: a link at the file, or one on the way below the top,
    // fails, and one directly in the top is followed.
    const Case cases[] = {
        {"a file", [&](Sandbox& box) { box.file("/prefs/file", bytes); }, "/prefs/file", "read " + bytes},
        {"nothing there", [](Sandbox& box) { box.folder("/prefs"); }, "/prefs/file", "absent"},
        {"no folder on the way", [](Sandbox&) {}, "/prefs/file", "absent"},
        {"a folder", [](Sandbox& box) { box.folder("/prefs/file"); }, "/prefs/file", "failed: not a regular file"},
        {"a fifo",
         [](Sandbox& box) {
             box.folder("/prefs");
             mkfifo(box.host("/prefs/file").c_str(), 0644);
         },
         "/prefs/file", "failed: not a regular file"},
        {"a link to a file",
         [](Sandbox& box) {
             box.file("/outside/private", "secret");
             box.link("/prefs/file", box.host("/outside/private"));
         },
         "/prefs/file", "failed: a symbolic link"},
        {"a folder on the way a link",
         [](Sandbox& box) {
             box.file("/outside/file", "secret");
             box.link("/Library/Preferences", box.host("/outside"));
         },
         "/Library/Preferences/file", "failed: reached through a link"},
        {"a link right in the top on the way",
         [](Sandbox& box) {
             box.file("/private/prefs/file", "mine");
             box.link("/prefs", "private/prefs");
         },
         "/prefs/file", "read mine"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        c.make(box);
        EXPECT_EQ(describe(files::readFile(box.host(c.path), box.root())), c.result) << c.name;
    }
}

// A file above the cap is refused, one whose size is a lie (sparse) at
// once: nothing is reserved from the size, nothing of it read.
TEST(FileTreeTest, ReadsNoFileAboveTheCap)
{
    // Files are made sparse with truncate, so even 1 TiB costs no disk space.
    struct Case {
        const char* name;
        off_t size;
        bool read;
    };
    const Case cases[] = {
        {"at the cap", off_t(files::kMaxReadSize), true},
        {"a byte above", off_t(files::kMaxReadSize) + 1, false},
        {"1 TiB, sparse", off_t(1) << 40, false},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.file("/file");
        ASSERT_EQ(truncate(box.host("/file").c_str(), c.size), 0) << c.name << ": " << std::strerror(errno);
        // Timed: refusing the 1 TiB file must not read it or allocate its size, and 10 s is far
        // longer than a refusal takes.
        const auto started = std::chrono::steady_clock::now();
        auto result = files::readFile(box.host("/file"));
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(result.done(), c.read) << c.name;
        EXPECT_EQ(result.bytes.size(), c.read ? size_t(c.size) : 0u) << c.name;
        // The refusal reason names 16 MiB; a successful read has an empty reason.
        EXPECT_EQ(result.reason(), c.read ? "" : "larger than 16 MiB") << c.name;
        EXPECT_LT(seconds, 10.0) << c.name;
    }
}

TEST(FileTreeTest, TellsWhatIsThere)
{
    Sandbox box;
    box.file("/file", "");
    box.folder("/folder");
    box.link("/to-folder", box.host("/folder"));
    box.link("/dangling", box.host("/nowhere"));
    chmod(box.host("/file").c_str(), 0640);
    struct Case {
        const char* path;
        bool exists;
        bool folder;
    };
    // isFolder and status follow links, so /to-folder is a folder, while a dangling link counts as
    // not there.
    for (const Case& c : {Case{"/file", true, false}, Case{"/folder", true, true}, Case{"/to-folder", true, true},
                          Case{"/dangling", false, false}, Case{"/missing", false, false}}) {
        EXPECT_EQ(files::isFolder(box.host(c.path)), c.folder) << c.path;
        auto status = files::status(box.host(c.path));
        EXPECT_EQ(status.has_value(), c.exists) << c.path;
        if (status) {
            EXPECT_EQ(status->isFolder, c.folder) << c.path;
            // This process made the sandbox, so everything in it belongs to this process's
            // effective uid.
            EXPECT_EQ(status->uid, geteuid()) << c.path;
        }
    }
    // mode holds the permission bits alone, without the file type.
    EXPECT_EQ(files::status(box.host("/file"))->mode, 0640u);
}

TEST(FileTreeTest, WritesNewFileWithMode644)
{
    Sandbox box;
    box.folder("/prefs");
    // A umask of 077 would turn a new 0644 file into 0600; the write must give 0644 anyway.
    mode_t old = umask(077);
    EXPECT_TRUE(files::writeFileAtomically(box.host("/prefs/new.plist"), "fresh").done());
    umask(old);
    EXPECT_EQ(contents(box.host("/prefs/new.plist")), "fresh");
    EXPECT_EQ(files::status(box.host("/prefs/new.plist"))->mode, 0644u);
    // Only the new file is there, with no temporary left beside it.
    EXPECT_EQ(files::listFolder(box.host("/prefs"))->size(), 1u);
}

TEST(FileTreeTest, ReplacingKeepsOwnerAndMode)
{
    Sandbox box;
    box.file("/prefs/p.plist", "old");
    std::string path = box.host("/prefs/p.plist");
    // As root, other ids show that owner and group are copied to the replacement; a non-root user
    // can only give its own.
    uid_t owner = geteuid() == 0 ? 1234 : geteuid();
    gid_t group = geteuid() == 0 ? 5678 : getegid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);

    EXPECT_TRUE(files::writeFileAtomically(path, "new").done());
    EXPECT_EQ(contents(path), "new");
    auto status = files::status(path);
    EXPECT_EQ(status->uid, owner);
    EXPECT_EQ(status->gid, group);
    EXPECT_EQ(status->mode, 0604u);
    EXPECT_EQ(files::listFolder(box.host("/prefs"))->size(), 1u);
}

// Only a regular file reached through no link below the top is replaced;
// anything else stays as it was, and no temporary file is left.
TEST(FileTreeTest, RewritesOnlyARegularFileReachedThroughNoLink)
{
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> make;
        std::string result;
    };
    const Case cases[] = {
        {"a regular file", [](Sandbox& box) { box.file("/Library/prefs/p.plist", "old"); }, "written"},
        {"nothing there", [](Sandbox& box) { box.folder("/Library/prefs"); }, "written"},
        {"a link to a private file",
         [](Sandbox& box) {
             box.file("/outside/private", "secret");
             box.link("/Library/prefs/p.plist", box.host("/outside/private"));
         },
         "failed: a symbolic link"},
        {"a dangling link", [](Sandbox& box) { box.link("/Library/prefs/p.plist", box.host("/outside/new")); },
         "failed: a symbolic link"},
        {"the folder a link",
         [](Sandbox& box) {
             box.file("/outside/p.plist", "theirs");
             box.link("/Library/prefs", box.host("/outside"));
         },
         "failed: reached through a link"},
        {"a folder", [](Sandbox& box) { box.file("/Library/prefs/p.plist/inside", "keep"); },
         "failed: not a regular file"},
        {"a fifo",
         [](Sandbox& box) {
             box.folder("/Library/prefs");
             mkfifo(box.host("/Library/prefs/p.plist").c_str(), 0644);
         },
         "failed: not a regular file"},
        {"no folder", [](Sandbox&) {}, "failed: No such file or directory"},
    };
    const std::string target = "/Library/prefs/p.plist";
    // The target itself is looked at apart: a snapshot would read a fifo.
    auto kind = [](const Sandbox& box, const std::string& path) {
        struct stat st;
        return lstat(box.host(path).c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.folder("/outside");
        c.make(box);
        // The snapshot covers everything but the target, which is compared by kind or by contents
        // instead.
        const TreeSnapshot before = snapshotTree(box.root(), {target});
        const auto kindBefore = kind(box, target);
        EXPECT_EQ(describeWrite(files::writeFileAtomically(box.host(target), "new", box.root())), c.result) << c.name;
        EXPECT_EQ(snapshotTree(box.root(), {target}), before) << c.name;
        if (c.result == "written") {
            EXPECT_EQ(contents(box.host(target)), "new") << c.name;
        } else {
            EXPECT_EQ(kind(box, target), kindBefore) << c.name;
        }
    }
}

TEST(FileTreeTest, FailedWriteLeavesTheTargetAsItWas)
{
    Sandbox box;
    box.file("/prefs/p.plist", "keep");
    bool written = asUnprivileged(box, [&] {
        // As nobody, /prefs is made read-only, so no temporary file can be created next to the
        // target.
        chmod(box.host("/prefs").c_str(), 0555);
        return files::writeFileAtomically(box.host("/prefs/p.plist"), "new").done();
    });
    EXPECT_FALSE(written);
    EXPECT_EQ(contents(box.host("/prefs/p.plist")), "keep");
    EXPECT_EQ(files::listFolder(box.host("/prefs"))->size(), 1u);
    chmod(box.host("/prefs").c_str(), 0755);
}

// A rewrite the system refuses says why, in the system's words, and leaves
// the target whole with no temporary file beside it.
TEST(FileTreeTest, FailedRewriteGivesTheSystemsReason)
{
    struct Case {
        const char* name;
        std::function<Made(Sandbox&)> make;  // on the machine, "" skip when done
        std::function<void()> limit;         // in a child that then writes, when set
        size_t size;                         // of the new bytes
        std::string result;
    };
    // Wraps a setup that needs root; without root it returns a Made whose skip says so.
    const auto needsRoot = [](std::function<Made(Sandbox&)> make) {
        return [make](Sandbox& box) { return geteuid() == 0 ? make(box) : Made{nullptr, "needs root"}; };
    };
    // For cases that set nothing up on the machine and only limit the child.
    const auto nothing = [](Sandbox&) { return Made{}; };
    // Closes descriptors 3 to 1023 and sets the limit to 3 + free, so free is all the write may
    // open.
    const auto descriptors = [](rlim_t free) {
        return [free] {
            for (int fd = 3; fd < 1024; ++fd) {
                close(fd);
            }
            const rlimit limit{3 + free, 3 + free};
            setrlimit(RLIMIT_NOFILE, &limit);
        };
    };
    // The full-disk case writes 2 MiB onto a tmpfs and expects ENOSPC. The file-size case writes
    // 4096 bytes under a 1024-byte limit with SIGXFSZ ignored, so the write returns EFBIG instead
    // of the signal killing the child.
    const Case cases[] = {
        {"an immutable target",
         needsRoot([](Sandbox& box) { return immutable(box.host("/prefs/p.plist")); }),
         {},
         3,
         "failed: Operation not permitted"},
        {"a read-only folder",
         needsRoot([](Sandbox& box) { return readOnlyBind(box.host("/prefs")); }),
         {},
         3,
         "failed: Read-only file system"},
        {"a full disk",
         needsRoot([](Sandbox& box) {
             Made made = tmpfsMount(box.host("/prefs"));
             box.file("/prefs/p.plist", "old");
             return made;
         }),
         {},
         size_t(2) << 20,
         "failed: No space left on device"},
        {"a file-size limit", nothing,
         [] {
             signal(SIGXFSZ, SIG_IGN);
             const rlimit small{1024, 1024};
             setrlimit(RLIMIT_FSIZE, &small);
         },
         4096, "failed: File too large"},
        // Enough for the way to the folder, the folder and the old file,
        // none for the temporary file.
        {"no descriptor left for the temporary file", nothing, descriptors(2), 3, "failed: Too many open files"},
        {"no descriptor left for the old file", nothing, descriptors(1), 3, "failed: Too many open files"},
        {"no descriptor at all", nothing, descriptors(0), 3, "failed: Too many open files"},
        {"one descriptor more", nothing, descriptors(3), 3, "written"},
    };
    size_t ran = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.file("/prefs/p.plist", "old");
        Made made = c.make(box);
        if (!made.skip.empty()) {
            std::cout << "skipped \"" << c.name << "\": " << made.skip << "\n";
            continue;
        }
        ++ran;
        const std::string bytes(c.size, 'x');
        auto write = [&] {
            return describeWrite(files::writeFileAtomically(box.host("/prefs/p.plist"), bytes, box.root()));
        };
        // Limits are set only in the child, so the test process keeps its descriptors and its
        // file-size limit.
        if (c.limit) {
            EXPECT_TRUE(inChild([&] {
                c.limit();
                const std::string result = write();
                std::cerr << c.name << ": " << result << "\n";
                return result == c.result;
            }));
        } else {
            EXPECT_EQ(write(), c.result);
        }
        const bool written = c.result == "written";
        // Whatever the outcome, the target holds either all the new bytes or the old ones.
        EXPECT_EQ(contents(box.host("/prefs/p.plist")), written ? bytes : "old");
        EXPECT_EQ(files::listFolder(box.host("/prefs"))->size(), 1u) << "no temporary file left";
    }
    std::cout << ran << " of " << std::size(cases) << " cases run\n";
}

// The rewritten file keeps its extended attributes and its ACL, and takes
// none that the folder would hand down to a new file.
TEST(FileTreeTest, RewriteKeepsExtendedAttributesAndAcl)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "setting ACLs for other users needs root";
    }
    // An ACL that gives uid 1234 read, set on the file and expected to survive the rewrite.
    const std::string acl = aclBytes({{kAclUserObj, 6, kAclNoId},
                                      {kAclUser, 4, 1234},
                                      {kAclGroupObj, 4, kAclNoId},
                                      {kAclMask, 4, kAclNoId},
                                      {kAclOther, 0, kAclNoId}});
    // A default ACL for /prefs that grants uid 4321 access. A file newly created in /prefs would
    // take it, so its absence afterwards shows that the rewrite carried the old ACL rather than
    // the folder's.
    const std::string inherited = aclBytes({{kAclUserObj, 7, kAclNoId},
                                            {kAclUser, 7, 4321},
                                            {kAclGroupObj, 5, kAclNoId},
                                            {kAclMask, 7, kAclNoId},
                                            {kAclOther, 5, kAclNoId}});
    struct Case {
        const char* name;
        std::map<std::string, std::string> set;  // on the file before the rewrite
    };
    const Case cases[] = {
        {"a user attribute", {{"user.qv.note", "kept"}}},
        {"an ACL and two attributes",
         {{"system.posix_acl_access", acl}, {"user.qv.note", "kept"}, {"user.qv.empty", ""}}},
        {"none", {}},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.file("/prefs/p.plist", "old");
        const std::string path = box.host("/prefs/p.plist");
        for (const auto& [name, value] : c.set) {
            if (lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
                // GTEST_SKIP returns from the whole test, so the later cases don't run either.
                GTEST_SKIP() << "extended attribute " << name << " not possible here: " << std::strerror(errno);
            }
        }
        // A folder that hands an ACL down to new files.
        if (setxattr(box.host("/prefs").c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0) !=
            0) {
            GTEST_SKIP() << "default ACLs not possible here: " << std::strerror(errno);
        }
        const auto before = attributes(path);
        const auto mode = files::status(path)->mode;
        // Every attribute set must read back before the rewrite, or the comparison afterwards
        // would mean nothing.
        EXPECT_EQ(before.size(), c.set.size()) << c.name;

        EXPECT_EQ(describeWrite(files::writeFileAtomically(path, "new")), "written") << c.name;
        EXPECT_EQ(contents(path), "new") << c.name;
        EXPECT_EQ(attributes(path), before) << c.name;
        // The mode is compared too, since an ACL's mask and the group bits are tied together.
        EXPECT_EQ(files::status(path)->mode, mode) << c.name;
    }
}

// A rewrite killed before its rename leaves its temporary file; a later call
// removes exactly such files beside the target, and nothing else.
TEST(FileTreeTest, RemovesOnlyTheTemporariesLeftBeside)
{
    Sandbox box;
    box.file("/prefs/p.plist", "whole");
    const std::string path = box.host("/prefs/p.plist");
    // Killed by the file-size limit in the middle of writing.
    EXPECT_FALSE(inChild([&] {
        // With core dumps off and SIGXFSZ at its default, the 4096-byte write past the 1024-byte
        // limit kills the child mid-write, and inChild counts that signal death as false.
        const rlimit noCore{0, 0};
        const rlimit small{1024, 1024};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(SIGXFSZ, SIG_DFL);
        setrlimit(RLIMIT_FSIZE, &small);
        return files::writeFileAtomically(path, std::string(4096, 'x')).done();
    }));
    auto names = files::listFolder(box.host("/prefs"));
    // The target plus the one temporary file the kill left.
    ASSERT_EQ(names->size(), 2u) << "a temporary file left by the kill";
    // A name of the same form as the leftover: a dot, the target's name, a dot, and six letters or
    // digits.
    box.file("/prefs/.p.plist.AbC123", "left by another kill");
    // Each of these differs from that form in one way: five or seven characters, a hyphen, another
    // file's name, no leading dot, a trailing extra character, or X in place of the dot.
    const std::vector<std::string> others = {
        "/prefs/.p.plist.AbC12", "/prefs/.p.plist.AbC1234", "/prefs/.p.plist.AbC-23", "/prefs/.q.plist.AbC123",
        "/prefs/p.plist.AbC123", "/prefs/.p.plist.AbC123x", "/prefs/.p.plistXAbC123",
    };
    for (const auto& other : others) {
        box.file(other, "not ours");
    }
    // A folder and a link with such a name are not removed either.
    box.folder("/prefs/.p.plist.Folder");
    box.link("/prefs/.p.plist.Linked", box.host("/outside"));

    EXPECT_EQ(describe(files::removeStaleTemporaries(path, box.root())), "removed");
    EXPECT_EQ(contents(path), "whole");
    for (const auto& other : others) {
        EXPECT_TRUE(box.exists(other)) << other;
    }
    EXPECT_TRUE(box.exists("/prefs/.p.plist.Folder"));
    EXPECT_TRUE(box.exists("/prefs/.p.plist.Linked"));
    // The target, the folder and the link remain, besides the others.
    EXPECT_EQ(files::listFolder(box.host("/prefs"))->size(), others.size() + 3);
    // A second call finds no temporary left and reports absent.
    EXPECT_EQ(describe(files::removeStaleTemporaries(path, box.root())), "absent");
}
