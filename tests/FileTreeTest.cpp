// Files and folders on a real disk, each test inside its own sandbox folder.
#include "FileTree.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

using namespace platform;

namespace {

// The uid and gid asUnprivileged hands the sandbox to, and drops to, when the tests run as root.
constexpr uid_t kNobody = 65534;

// Drains a walker into a list in the order next() gives the entries, for tests that look at the
// whole walk.
std::vector<std::string> walk(const std::string& path)
{
    std::vector<std::string> entries;
    auto walker = files::walkFolder(path);
    while (auto entry = walker->next()) {
        entries.push_back(*entry);
    }
    return entries;
}

// Runs the check in a child process that may not override permissions:
// as root, the child becomes "nobody" and the whole sandbox is given to it.
bool asUnprivileged(const Sandbox& box, const std::function<bool()>& check)
{
    // Root ignores permission bits, so a check that needs a chmod to bite must run as another
    // user; the whole sandbox goes to nobody first so that user can still make, remove and chmod
    // items in it. lchown changes a link itself, not its target.
    if (geteuid() == 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root())) {
            EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        }
        EXPECT_EQ(chown(box.root().c_str(), kNobody, kNobody), 0);
    }
    // The check runs in a forked child so that dropping to nobody leaves the test process as it
    // was; only the exit status comes back.
    pid_t pid = fork();
    if (pid == 0) {
        // The group is set first: once the uid is nobody, setgid would be refused. Exit status 2
        // marks a failed drop, apart from a failed check (1).
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(2);
        }
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal or unable to drop privileges fails the test here, besides making
    // the check count as false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop privileges";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A marker text for a file that can't be read, so a comparison fails with something readable.
std::string contents(const std::string& hostPath)
{
    return files::readFile(hostPath).value_or("<unreadable>");
}

}  // namespace

// Each case gets a fresh sandbox; wherever a link pointed into /outside, its file must still hold
// "keep" afterwards, showing removal never follows a link.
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
             box.link("/item/deeper/relative", "../../outside");
         }},
    };
    for (const auto& c : cases) {
        Sandbox box;
        c.make(box);
        EXPECT_TRUE(files::removeItem(box.host("/item"))) << c.name;
        EXPECT_FALSE(box.exists("/item")) << c.name;
        // Cases with no /outside, such as the dangling link, have nothing outside to check.
        if (box.exists("/outside")) {
            EXPECT_EQ(contents(box.host("/outside/file")), "keep") << c.name;
        }
    }
}

TEST(FileTreeTest, RemovesNothingThatIsNotThere)
{
    Sandbox box;
    box.file("/folder/file", "x");
    // A path whose last name is "." or ".." is refused, not taken as the folder it would lead to;
    // /folder/file still being there shows nothing was removed.
    EXPECT_FALSE(files::removeItem(box.host("/missing")));
    EXPECT_FALSE(files::removeItem(box.host("/folder/.")));
    EXPECT_FALSE(files::removeItem(box.host("/folder/file/..")));
    EXPECT_TRUE(box.exists("/folder/file"));
}

// A folder holding only .DS_Store counts as empty and goes with it; any other entry keeps the
// folder and what is in it.
TEST(FileTreeTest, RemovesAFolderOnlyWhileItIsEmpty)
{
    Sandbox box;
    box.file("/only-ds/.DS_Store");
    box.folder("/empty");
    box.file("/arrived/.DS_Store");
    box.file("/arrived/mine.txt", "keep");  // as if put there after the look inside
    box.file("/outside/.DS_Store");
    box.link("/link", box.host("/outside"));

    EXPECT_TRUE(files::removeEmptyFolder(box.host("/only-ds")));
    EXPECT_TRUE(files::removeEmptyFolder(box.host("/empty")));
    EXPECT_FALSE(files::removeEmptyFolder(box.host("/arrived")));
    EXPECT_EQ(contents(box.host("/arrived/mine.txt")), "keep");
    // A link to a folder is removed as the link, and the call reports success.
    EXPECT_TRUE(files::removeEmptyFolder(box.host("/link")));
    EXPECT_TRUE(box.exists("/outside/.DS_Store")) << "a link goes, never what it points to";
    EXPECT_FALSE(box.exists("/only-ds"));
    EXPECT_FALSE(box.exists("/empty"));
    EXPECT_FALSE(files::removeEmptyFolder(box.host("/missing")));
}

TEST(FileTreeTest, TrailingSlashOnALinkRemovesTheLinkOnly)
{
    Sandbox box;
    box.file("/outside/file", "keep");
    box.link("/link", box.host("/outside"));
    // The trailing slash would make the path resolve through the link; removeItem still removes
    // only the link.
    EXPECT_TRUE(files::removeItem(box.host("/link/")));
    EXPECT_FALSE(box.exists("/link"));
    EXPECT_EQ(contents(box.host("/outside/file")), "keep");
}

// Removal goes on past an entry it can't take: free and z go even though locked can't be emptied,
// and the call still reports failure.
TEST(FileTreeTest, PartialRemovalTakesWhatItCanAndReportsFailure)
{
    Sandbox box;
    box.file("/item/free/a", "a");
    box.file("/item/locked/kept", "k");
    box.file("/item/z", "z");
    bool removed = asUnprivileged(box, [&] {
        // Without write on locked, kept can't be unlinked; the chmod runs in the child, as the
        // owner of the folder.
        chmod(box.host("/item/locked").c_str(), 0555);
        return files::removeItem(box.host("/item"));
    });
    EXPECT_FALSE(removed);
    EXPECT_TRUE(box.exists("/item/locked/kept"));
    EXPECT_FALSE(box.exists("/item/free"));
    EXPECT_FALSE(box.exists("/item/z"));
    // Write is given back so that kept and its folder can be removed after the test.
    chmod(box.host("/item/locked").c_str(), 0755);
}

TEST(FileTreeTest, TreeDeeperThanTheLimitFailsWithoutHarm)
{
    Sandbox box;
    std::string deepest = "/item";
    // The chain runs kMaxDepth + 10 folders below /item, deeper than removal goes; it reports
    // failure, takes the shallow file top, and leaves the bottom file.
    for (size_t level = 0; level < files::kMaxDepth + 10; ++level) {
        deepest += "/d";
    }
    box.file(deepest + "/bottom", "b");
    box.file("/item/top", "t");
    EXPECT_FALSE(files::removeItem(box.host("/item")));
    EXPECT_FALSE(box.exists("/item/top"));
    EXPECT_TRUE(box.exists(deepest + "/bottom"));
}

TEST(FileTreeTest, WalkListsEachFolderRightBeforeItsContents)
{
    Sandbox box;
    box.file("/top/a", "");
    box.file("/top/sub/b", "");
    box.file("/top/sub/inner/c", "");
    box.folder("/top/sub/empty");
    box.file("/top/other/d", "");
    box.file("/outside/never", "");
    box.link("/top/link", box.host("/outside"));

    // The link is listed as "link" but nothing in /outside is walked through it, so 9 entries in
    // all.
    auto entries = walk(box.host("/top"));
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
              (std::set<std::string>{"a", "sub", "sub/b", "sub/inner", "sub/inner/c", "sub/empty",
                                     "other", "other/d", "link"}));
    // The count catches duplicates that the set comparison would hide.
    EXPECT_EQ(entries.size(), 9u);
    // A folder's contents form one block right after it.
    for (const char* folder : {"sub", "sub/inner", "other"}) {
        // For "sub" four entries start with "sub/" (sub/b, sub/inner, sub/inner/c, sub/empty), so
        // the four right after "sub" must all be inside it.
        std::string prefix = std::string(folder) + "/";
        auto at = std::find(entries.begin(), entries.end(), folder);
        auto inside = [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; };
        size_t count = size_t(std::count_if(entries.begin(), entries.end(), inside));
        // Asserted before the iterator arithmetic below, which would go past end() otherwise.
        ASSERT_NE(at, entries.end()) << folder;
        EXPECT_TRUE(std::all_of(at + 1, at + 1 + long(count), inside)) << folder;
    }
}

// A missing path and a plain file both give a walker whose first next() is empty.
TEST(FileTreeTest, WalkOfWhatIsNoFolderIsEmpty)
{
    Sandbox box;
    box.file("/file", "x");
    EXPECT_TRUE(walk(box.host("/missing")).empty());
    EXPECT_TRUE(walk(box.host("/file")).empty());
}

TEST(FileTreeTest, WalkCoversABigFlatFolder)
{
    Sandbox box;
    box.folder("/big");
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        int fd = open(box.host("/big/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    auto walker = files::walkFolder(box.host("/big"));
    // The first entry is taken apart to show the walk yields something at all; the set then checks
    // all 20000 names, down to f19999, come back once each.
    auto first = walker->next();
    ASSERT_TRUE(first.has_value());
    std::set<std::string> seen{*first};
    while (auto entry = walker->next()) {
        seen.insert(*entry);
    }
    EXPECT_EQ(seen.size(), size_t(count));
    EXPECT_TRUE(seen.count("f19999"));
}

TEST(FileTreeTest, ListsFolderNames)
{
    Sandbox box;
    box.file("/f/a", "");
    box.folder("/f/b");
    // A dangling link is listed by its name like any other entry; a missing path or a file gives
    // nothing rather than an empty list.
    box.link("/f/c", "/nowhere");
    box.file("/file", "");
    auto names = files::listFolder(box.host("/f"));
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(names->size(), 3u);
    EXPECT_FALSE(files::listFolder(box.host("/missing")).has_value());
    EXPECT_FALSE(files::listFolder(box.host("/file")).has_value());
}

TEST(FileTreeTest, ReadsWholeFilesOnly)
{
    Sandbox box;
    std::string bytes(200000, 'q');
    // The zero byte at 7 shows the contents are kept as bytes, not cut at the first NUL.
    bytes[7] = '\0';
    box.file("/file", bytes);
    box.folder("/folder");
    EXPECT_EQ(files::readFile(box.host("/file")), bytes);
    EXPECT_FALSE(files::readFile(box.host("/missing")).has_value());
    EXPECT_FALSE(files::readFile(box.host("/folder")).has_value());
    // A FIFO is refused like a folder; opening one to read could wait for a writer.
    ASSERT_EQ(mkfifo(box.host("/fifo").c_str(), 0644), 0);
    EXPECT_FALSE(files::readFile(box.host("/fifo")).has_value());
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
    // exists and isFolder follow a link: to-folder counts as an existing folder, the dangling link
    // as nothing there, and status agrees with both.
    for (const Case& c : {Case{"/file", true, false}, Case{"/folder", true, true}, Case{"/to-folder", true, true},
                          Case{"/dangling", false, false}, Case{"/missing", false, false}}) {
        EXPECT_EQ(files::exists(box.host(c.path)), c.exists) << c.path;
        EXPECT_EQ(files::isFolder(box.host(c.path)), c.folder) << c.path;
        auto status = files::status(box.host(c.path));
        EXPECT_EQ(status.has_value(), c.exists) << c.path;
        if (status) {
            EXPECT_EQ(status->isFolder, c.folder) << c.path;
            EXPECT_EQ(status->uid, geteuid()) << c.path;
        }
    }
    // 0640 rather than the full st_mode shows status gives the permission bits only, without the
    // file type.
    EXPECT_EQ(files::status(box.host("/file"))->mode, 0640u);
}

TEST(FileTreeTest, WritesNewFileWithMode644)
{
    Sandbox box;
    box.folder("/prefs");
    // Under umask 077 a file made with 0644 would come out 0600; expecting 0644 shows the writer
    // sets the mode itself. The old mask is put back at once for later tests.
    mode_t old = umask(077);
    EXPECT_TRUE(files::writeFileAtomically(box.host("/prefs/new.plist"), "fresh"));
    umask(old);
    EXPECT_EQ(contents(box.host("/prefs/new.plist")), "fresh");
    EXPECT_EQ(files::status(box.host("/prefs/new.plist"))->mode, 0644u);
    // A single entry shows no temporary file stays beside the new one.
    EXPECT_EQ(files::listFolder(box.host("/prefs"))->size(), 1u);
}

TEST(FileTreeTest, ReplacingKeepsOwnerAndMode)
{
    Sandbox box;
    box.file("/prefs/p.plist", "old");
    std::string path = box.host("/prefs/p.plist");
    // As root, an owner and group other than ours prove they are kept; otherwise only our own ids
    // can be given.
    uid_t owner = geteuid() == 0 ? 1234 : geteuid();
    gid_t group = geteuid() == 0 ? 5678 : getegid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);

    EXPECT_TRUE(files::writeFileAtomically(path, "new"));
    EXPECT_EQ(contents(path), "new");
    auto status = files::status(path);
    EXPECT_EQ(status->uid, owner);
    EXPECT_EQ(status->gid, group);
    EXPECT_EQ(status->mode, 0604u);
    EXPECT_EQ(files::listFolder(box.host("/prefs"))->size(), 1u);
}

TEST(FileTreeTest, ReplacesALinkInsteadOfWritingThroughIt)
{
    Sandbox box;
    box.file("/outside/target", "keep");
    box.link("/prefs/p.plist", box.host("/outside/target"));
    EXPECT_TRUE(files::writeFileAtomically(box.host("/prefs/p.plist"), "new"));
    EXPECT_EQ(contents(box.host("/outside/target")), "keep");
    EXPECT_EQ(contents(box.host("/prefs/p.plist")), "new");
    // The link is replaced by a new regular file with mode 0644, and its target is left untouched.
    EXPECT_EQ(files::status(box.host("/prefs/p.plist"))->mode, 0644u);
}

TEST(FileTreeTest, FailedWriteLeavesTheTargetAsItWas)
{
    {
        Sandbox box;
        box.file("/prefs/p.plist/inside", "keep");  // the target is a folder: the rename fails
        EXPECT_FALSE(files::writeFileAtomically(box.host("/prefs/p.plist"), "new"));
        EXPECT_EQ(contents(box.host("/prefs/p.plist/inside")), "keep");
        EXPECT_EQ(files::listFolder(box.host("/prefs"))->size(), 1u) << "temporary file left behind";
    }
    {
        Sandbox box;
        box.file("/prefs/p.plist", "keep");
        // A missing folder fails the write without making it.
        EXPECT_FALSE(files::writeFileAtomically(box.host("/missing/p.plist"), "new"));
        // As nobody, a folder without write access leaves no room for a temporary file, so the
        // write fails, the file keeps "keep" and nothing is added.
        bool written = asUnprivileged(box, [&] {
            chmod(box.host("/prefs").c_str(), 0555);
            return files::writeFileAtomically(box.host("/prefs/p.plist"), "new");
        });
        EXPECT_FALSE(written);
        EXPECT_EQ(contents(box.host("/prefs/p.plist")), "keep");
        EXPECT_EQ(files::listFolder(box.host("/prefs"))->size(), 1u);
        // Write is given back so that the folder's contents can be removed after the test.
        chmod(box.host("/prefs").c_str(), 0755);
    }
}
