// The real platform over a sandbox root: every target path lands under it.
#include "PosixPlatform.h"
#include "FileTree.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

using namespace platform;

namespace {

// Tests PosixPlatform rooted at a sandbox folder. Target paths resolve under the root, and file
// operations refuse links, the root itself and trees that are too deep. Owner and mode changes
// never pass through a link, and programs start under their target paths. The console owner and
// system version are read from sandbox files, and logging writes whole lines. Most tests lay out a
// Sandbox by target path, act through SandboxPlatform or PosixPlatform(box.root()), then check the
// host tree with box or snapshotTree. The helpers here support the /proc check, the thread id in
// log lines, and capturing standard error.
bool haveProc()
{
    return access("/proc/self/status", R_OK) == 0;
}

// Gives the id the log test expects after the process id: pthread_threadid_np on macOS, gettid
// elsewhere.
std::string threadId()
{
#ifdef __APPLE__
    uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return std::to_string(id);
#else
    return std::to_string(gettid());
#endif
}

// Standard error goes to a file for the life of this object.
class StandardErrorToFile {
public:
    // Keeps a duplicate of the current standard error, then points descriptor 2 at the truncated
    // file. The opened descriptor is closed once duplicated, because descriptor 2 now holds the
    // file.
    explicit StandardErrorToFile(const std::string& path) : path_(path), saved_(dup(STDERR_FILENO))
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    // Restoring in the destructor puts standard error back even when an assertion ends the test
    // early.
    ~StandardErrorToFile() { restore(); }
    // Puts standard error back and returns what was written.
    std::string restore()
    {
        // saved_ becomes -1 after the first restore, so a second call, such as the destructor's,
        // only rereads the file.
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        // Reads the whole capture file on every call.
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

private:
    std::string path_;
    // The duplicated original standard error, or -1 once it has been put back.
    int saved_;
};

}  // namespace

TEST(PosixPlatformTest, ResolvesTargetPathsUnderTheRoot)
{
    struct Case {
        const char* root;
        const char* path;
        const char* host;
    };
    // resolve joins the root and the path with single slashes and drops '.' and empty parts and
    // trailing slashes. It keeps '..' from climbing above the root: with root /tmp/x,
    // /a/../../../etc/passwd becomes /tmp/x/etc/passwd. The target root becomes the root plus '/'.
    // With root '/', the path comes back as given, '..' included.
    const Case cases[] = {
        {"/", "/usr/bin/killall", "/usr/bin/killall"},
        {"/", "/a/../b/", "/a/../b/"},
        {"/tmp/x", "/usr/bin/killall", "/tmp/x/usr/bin/killall"},
        {"/tmp/x/", "/usr/bin/killall", "/tmp/x/usr/bin/killall"},
        {"/tmp/x//", "/dev/console", "/tmp/x/dev/console"},
        {"/tmp/x", "/", "/tmp/x/"},
        {"/tmp/x", "/Applications/Quorvex/", "/tmp/x/Applications/Quorvex"},
        {"/tmp/x", "/a//b/./c", "/tmp/x/a/b/c"},
        {"/tmp/x", "/a/../../../etc/passwd", "/tmp/x/etc/passwd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PosixPlatform(c.root).resolve(c.path), c.host) << c.root << " " << c.path;
    }
}

TEST(PosixPlatformTest, FileOperationsWorkUnderTheRoot)
{
    Sandbox box;
    SandboxPlatform platform(box);
    box.file("/Applications/Quorvex/Teacher.app/Contents/Info.plist", "info");
    box.folder("/Library/Preferences");

    EXPECT_TRUE(platform.exists("/Applications/Quorvex"));
    EXPECT_TRUE(platform.isFolder("/Applications/Quorvex"));
    EXPECT_FALSE(platform.isFolder("/Applications/Quorvex/Teacher.app/Contents/Info.plist"));
    // Listing and firstItemIn see target paths. firstItemIn on a file gives nothing.
    EXPECT_EQ(platform.listFolder("/Applications/Quorvex"), std::vector<std::string>{"Teacher.app"});
    EXPECT_EQ(platform.firstItemIn("/Applications/Quorvex"), "Teacher.app");
    EXPECT_EQ(platform.firstItemIn("/Applications/Quorvex/Teacher.app/Contents/Info.plist"), std::nullopt);
    EXPECT_EQ(contentsOf(platform, "/Applications/Quorvex/Teacher.app/Contents/Info.plist"), "info");

    EXPECT_TRUE(platform.writeFileAtomically("/Library/Preferences/p.plist", "prefs").done());
    EXPECT_EQ(files::readFile(box.host("/Library/Preferences/p.plist")).bytes, "prefs");
    // An atomic write creates the file with mode 0644.
    EXPECT_EQ(platform.status("/Library/Preferences/p.plist")->mode, 0644u);
    // A write into a missing folder fails, naming the target path and the system's error text.
    EXPECT_EQ(describe(platform.writeFileAtomically("/Library/Missing/p.plist", "prefs")),
              "failed | /Library/Missing/p.plist: No such file or directory");

    EXPECT_TRUE(platform.removeItem("/Applications/Quorvex").done());
    EXPECT_FALSE(box.exists("/Applications/Quorvex"));
    EXPECT_TRUE(box.exists("/Applications"));
    // Removing the root is refused, and so is /Library/.., which resolves to the root. Neither
    // removes anything.
    EXPECT_FALSE(platform.removeItem("/").done());
    EXPECT_FALSE(platform.removeItem("/Library/..").done());
    EXPECT_TRUE(box.exists("/Library/Preferences/p.plist"));
    // Refusals come back as results. The platform logs none of them.
    EXPECT_TRUE(platform.logLines.empty());
}

TEST(PosixPlatformTest, OwnerAndModeAreSetOnTheItemItselfNeverThroughALink)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving files away needs root";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // A uid that owns the outside items, used to show they are never given away.
    const uid_t kStranger = 1234;

    // A private file and folder of someone else's, outside the system worked on.
    Sandbox outside;
    outside.file("/secret", "private");
    outside.folder("/private");
    // The outside items get mode 0600 and the stranger's ownership. Any change reaching them
    // through a link would show in the final check.
    for (const char* path : {"/secret", "/private"}) {
        ASSERT_EQ(chown(outside.host(path).c_str(), kStranger, kStranger), 0) << path;
        ASSERT_EQ(chmod(outside.host(path).c_str(), 0600), 0) << path;
    }

    Sandbox box;
    box.file("/Library/Preferences/file", "mine");
    box.folder("/Library/Folder");
    // Links from inside the root to a file and a folder outside it, a dangling link, and a FIFO,
    // which is neither a file nor a folder.
    box.link("/Library/Preferences/to-file", outside.host("/secret"));
    box.link("/Library/Preferences/to-folder", outside.host("/private"));
    box.link("/Library/Preferences/dangling", outside.host("/nothing"));
    ASSERT_EQ(mkfifo(box.host("/Library/Preferences/fifo").c_str(), 0600), 0);
    SandboxPlatform platform(box);

    const struct {
        const char* path;
        bool set;
        const char* reasonPart;
    } cases[] = {
        {"/Library/Preferences/file", true, ""},
        {"/Library/Folder", true, ""},
        {"/Library/Preferences/to-file", false, "symbolic link"},
        {"/Library/Preferences/to-folder", false, "symbolic link"},
        {"/Library/Preferences/dangling", false, "symbolic link"},
        {"/Library/Preferences/fifo", false, "neither a file nor a folder"},
        {"/Library/Preferences/missing", false, "No such file"},
    };
    for (const auto& c : cases) {
        struct stat before {};
        // lstat reads the item itself rather than a link's target, both before and after the call.
        lstat(box.host(c.path).c_str(), &before);
        // Asks for owner nobody, group root and mode 0640.
        const auto set = platform.setOwnerAndMode(c.path, "nobody", "root", 0640);
        EXPECT_EQ(set.done(), c.set) << c.path;
        struct stat after {};
        lstat(box.host(c.path).c_str(), &after);
        if (c.set) {
            EXPECT_EQ(after.st_uid, nobody->pw_uid) << c.path;
            // Only the permission bits are compared, because st_mode also carries the file type.
            EXPECT_EQ(after.st_mode & 07777, 0640u) << c.path;
            continue;
        }
        // A refusal leaves the item's own owner and mode unchanged, and its reason names why, such
        // as a symbolic link.
        EXPECT_NE(set.reason().find(c.reasonPart), std::string::npos) << c.path << ": " << set.reason();
        EXPECT_EQ(after.st_uid, before.st_uid) << c.path << ": the item itself is left alone";
        EXPECT_EQ(after.st_mode, before.st_mode) << c.path << ": the item itself is left alone";
    }
    // stat follows through to the outside items themselves. Their owner, group and mode must be
    // unchanged.
    for (const char* path : {"/secret", "/private"}) {
        struct stat st {};
        ASSERT_EQ(stat(outside.host(path).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, kStranger) << path;
        EXPECT_EQ(st.st_gid, kStranger) << path;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    }
}

// The file operations name what stayed by its target path, and reach
// nothing through a link below the root.
TEST(PosixPlatformTest, FileOperationsSayWhyByTargetPath)
{
    // /item plus kMaxDepth levels of /d. Removing /item must stop at this deepest folder and name
    // it in the reason.
    std::string deep = "/item";
    for (size_t level = 0; level < files::kMaxDepth; ++level) {
        deep += "/d";
    }
    struct Case {
        const char* name;
        // make lays out the tree. act performs the operations and returns their described results
        // as text. kept lists target paths whose snapshot entries must not change.
        std::function<void(Sandbox&)> make;
        std::function<std::string(PosixPlatform&)> act;
        std::string result;
        std::vector<std::string> kept = {};
    };
    const Case cases[] = {
        {"an application through a linked brand folder",
         [](Sandbox& box) {
             box.file("/Elsewhere/Teacher.app/Contents/Info.plist");
             box.link("/Applications/Quorvex", "../Elsewhere");
         },
         [](PosixPlatform& p) {
             // Each refused call is made twice, and the second done() gives 0, so retrying doesn't
             // get through.
             const std::string result = describe(p.removeItem("/Applications/Quorvex/Teacher.app"));
             return result + " " + std::to_string(p.removeItem("/Applications/Quorvex/Teacher.app").done());
         },
         "failed | /Applications/Quorvex/Teacher.app: reached through a link 0",
         {"/Elsewhere/Teacher.app/Contents/Info.plist"}},
        {"the root",
         [](Sandbox& box) { box.file("/file"); },
         [](PosixPlatform& p) {
             const std::string result = describe(p.removeItem("/"));
             return result + " " + std::to_string(p.removeItem("/").done());
         },
         "failed | /: the system's root is never removed 0",
         {"/file"}},
        {"a problem deep inside",
         [&](Sandbox& box) { box.file(deep + "/file"); },
         [](PosixPlatform& p) { return describe(p.removeItem("/item")); },
         "failed | " + deep + ": more than 128 folders deep",
         {deep + "/file"}},
        {"through the system's own link in the root",
         [](Sandbox& box) {
             box.file("/private/var/tmp/com.quorvex.qvdaemon/data");
             box.link("/var", "private/var");
         },
         [](PosixPlatform& p) {
             // A /var link in the root itself is followed, so removal through it succeeds and the
             // item is gone (exists gives 0).
             const std::string result = describe(p.removeItem("/var/tmp/com.quorvex.qvdaemon"));
             return result + " " + std::to_string(p.exists("/var/tmp/com.quorvex.qvdaemon"));
         },
         "removed 0"},
        {"a folder that is not empty",
         [](Sandbox& box) { box.file("/Applications/Quorvex/mine.txt"); },
         [](PosixPlatform& p) {
             // removeEmptyFolder refuses a folder that holds a user's file, with the system's
             // error text, and still refuses on the second try.
             const std::string result = describe(p.removeEmptyFolder("/Applications/Quorvex"));
             return result + " " + std::to_string(p.removeEmptyFolder("/Applications/Quorvex").done());
         },
         "failed | /Applications/Quorvex: Directory not empty 0",
         {"/Applications/Quorvex/mine.txt"}},
        {"a policy in a linked preferences folder",
         [](Sandbox& box) {
             box.file("/Elsewhere/com.google.Chrome.plist", "theirs");
             box.link("/Library/Preferences", "../Elsewhere");
         },
         [](PosixPlatform& p) {
             const std::string policy = "/Library/Preferences/com.google.Chrome.plist";
             // Reading and writing both refuse a parent folder that is a link, and contentsOf
             // gives nothing.
             std::string result = describe(p.readFile(policy));
             result += ", " + std::to_string(contentsOf(p, policy).has_value());
             result += "; " + describe(p.writeFileAtomically(policy, "ours"));
             return result + ", " + std::to_string(p.writeFileAtomically(policy, "ours").done());
         },
         "failed | /Library/Preferences/com.google.Chrome.plist: reached through a link, 0; "
         "failed | /Library/Preferences/com.google.Chrome.plist: reached through a link, 0",
         {"/Elsewhere/com.google.Chrome.plist"}},
        {"a policy that is a link",
         [](Sandbox& box) {
             box.file("/Elsewhere/private", "theirs");
             box.link("/Library/Preferences/com.google.Chrome.plist", "../../Elsewhere/private");
         },
         [](PosixPlatform& p) {
             const std::string policy = "/Library/Preferences/com.google.Chrome.plist";
             // A policy file that is itself a link is refused for both reading and writing, and
             // the outside target stays untouched.
             return describe(p.readFile(policy)) + "; " + describe(p.writeFileAtomically(policy, "ours"));
         },
         "failed | /Library/Preferences/com.google.Chrome.plist: a symbolic link; "
         "failed | /Library/Preferences/com.google.Chrome.plist: a symbolic link",
         {"/Elsewhere/private"}},
        {"a temporary file left by a killed rewrite",
         [](Sandbox& box) { box.file("/Library/Preferences/.com.google.Chrome.plist.x1Y2z3", "half"); },
         [](PosixPlatform& p) {
             // A hidden ".name.suffix" file beside the named file is removed, leaving the folder
             // empty.
             const std::string result =
                 describe(p.removeStaleTemporaries("/Library/Preferences/com.google.Chrome.plist"));
             return result + " " + std::to_string(p.listFolder("/Library/Preferences")->size());
         },
         "removed 0"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        SandboxPlatform platform(box);
        c.make(box);
        // The snapshot is taken after make. Only the paths listed in kept are compared after act.
        const TreeSnapshot before = snapshotTree(box.root());
        EXPECT_EQ(c.act(platform), c.result) << c.name;
        for (const auto& path : c.kept) {
            ASSERT_TRUE(before.count(path)) << c.name << ": " << path;
            EXPECT_EQ(snapshotTree(box.root())[path], before.at(path)) << c.name << ": " << path;
        }
        // None of these results, refusals included, is logged by the platform.
        EXPECT_TRUE(platform.logLines.empty()) << c.name;
    }
}

// Built above the seam from the listing: the same answer on the real platform.
TEST(PosixPlatformTest, FirstItemOtherThanAFinderFile)
{
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> make;
        std::optional<std::string> first;
    };
    // Only a regular file named .DS_Store is skipped. A folder of that name, an empty subfolder or
    // a dangling link counts as an item. A file path or a missing path gives nothing.
    const Case cases[] = {
        {"empty folder", [](Sandbox& box) { box.folder("/f"); }, std::nullopt},
        {"only a .DS_Store file", [](Sandbox& box) { box.file("/f/.DS_Store"); }, std::nullopt},
        {"a folder named .DS_Store", [](Sandbox& box) { box.folder("/f/.DS_Store"); }, ".DS_Store"},
        {"an empty subfolder", [](Sandbox& box) { box.folder("/f/sub"); }, "sub"},
        {"a link, not followed", [](Sandbox& box) { box.link("/f/out", "/nowhere"); }, "out"},
        {"a user's file beside .DS_Store",
         [](Sandbox& box) {
             box.file("/f/.DS_Store");
             box.file("/f/mine.txt");
         },
         "mine.txt"},
        {"a file, not a folder", [](Sandbox& box) { box.file("/f", "x"); }, std::nullopt},
        {"nothing there", [](Sandbox&) {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Sandbox box;
        SandboxPlatform platform(box);
        c.make(box);
        EXPECT_EQ(platform.firstItemIn("/f"), c.first) << c.name;
    }
}

TEST(PosixPlatformTest, ProgramsRunFromUnderTheRootWithArgumentsUnchanged)
{
    Sandbox box;
    SandboxPlatform platform(box);
    box.standIn("/usr/bin/killall");
    box.standIn("/usr/bin/defaults");
    // profiles prints a line and exits with 4, so the captured output and status can be checked.
    box.standIn("/usr/bin/profiles", "echo listed; exit 4");

    // run, runProgram and start are the three ways of running a program. start doesn't wait, so
    // the loop below polls for up to ten seconds until the third command shows.
    platform.run("/usr/bin/killall", {"-9", "/Applications/Quorvex/student"}, platform::kSystemToolLimit);
    auto captured = platform.runProgram("/usr/bin/profiles", {"-P"}, platform::kSystemToolLimit,
                                        platform::ProgramOutput::KeepQuietly);
    platform.start("/usr/bin/defaults", {"read", "/Library/Preferences/x"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (box.commands().size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Each command is recorded by its target path with its arguments unchanged, in call order.
    EXPECT_EQ(box.commands(),
              (std::vector<std::string>{"/usr/bin/killall|-9|/Applications/Quorvex/student", "/usr/bin/profiles|-P",
                                        "/usr/bin/defaults|read|/Library/Preferences/x"}));
    EXPECT_TRUE(captured.end.started());
    EXPECT_EQ(captured.end.exitStatus, 4);
    EXPECT_EQ(captured.output, "listed\n");
    EXPECT_TRUE(platform.logLines.empty());
}

TEST(PosixPlatformTest, ProgramIsStartedUnderItsTargetPath)
{
    if (!haveProc()) {
        GTEST_SKIP() << "needs /proc";
    }
    Sandbox box;
    SandboxPlatform platform(box);
    box.link("/usr/bin/probe", "/bin/sh");
    // The target path is a link to the shell. The shell prints the first entry of its own /proc
    // cmdline, showing it was started as /usr/bin/probe rather than by its host path.
    auto run = platform.runProgram("/usr/bin/probe", {"-c", "tr '\\0' '\\n' < /proc/$$/cmdline | head -n 1; :"},
                                   platform::kSystemToolLimit, platform::ProgramOutput::KeepQuietly);
    EXPECT_EQ(run.output, "/usr/bin/probe\n");
}

// A program that can't be started comes back with the problem, named by its
// target path; the platform itself logs nothing of it.
TEST(PosixPlatformTest, StartFailureNamesTheTargetPath)
{
    Sandbox box;
    SandboxPlatform platform(box);
    // A file that exists but can't be executed gives EACCES, while the missing programs give
    // ENOENT. All three calls report started() as false.
    box.file("/usr/bin/profiles", "not a program");
    const std::vector<platform::ProgramEnd> ends = {
        platform.run("/usr/bin/killall", {"-9", "student"}, platform::kSystemToolLimit),
        platform.runProgram("/usr/bin/profiles", {"-P"}, platform::kSystemToolLimit,
                            platform::ProgramOutput::KeepQuietly)
            .end,
        platform.start("/usr/bin/defaults", {}),
    };
    std::vector<std::string> problems;
    for (const auto& end : ends) {
        EXPECT_FALSE(end.started());
        for (const auto& problem : end.problems) {
            problems.push_back(problem.path + ": " + problem.reason + " (" + std::to_string(problem.error) + ")");
        }
    }
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "/usr/bin/killall: No such file or directory (" + std::to_string(ENOENT) + ")",
                            "/usr/bin/profiles: Permission denied (" + std::to_string(EACCES) + ")",
                            "/usr/bin/defaults: No such file or directory (" + std::to_string(ENOENT) + ")",
                        }));
    EXPECT_TRUE(platform.logLines.empty());
}

TEST(PosixPlatformTest, ConsoleOwnerAndSession)
{
    {
        Sandbox box;
        PosixPlatform platform(box.root());
        // With no /dev/console in the sandbox there is no owner, yet consoleSession still returns
        // a session with neither a name nor a uid.
        EXPECT_FALSE(platform.consoleOwner().has_value());
        auto session = platform.consoleSession();
        ASSERT_TRUE(session.has_value());
        EXPECT_FALSE(session->name.has_value());
        EXPECT_FALSE(session->uid.has_value());
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving the console to other users needs root";
    }
    // The first uid from 54321 upward that has no passwd entry.
    uid_t unknown = 54321;
    while (getpwuid(unknown)) {
        ++unknown;
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Case {
        const char* name;
        uid_t owner;
        bool linked;  // "/dev/console" is a link to the device
        std::optional<std::string> user;
    };
    // Owner 0 is named loginwindow. A uid without an account gives the uid but no name.
    const Case cases[] = {
        {"login window", 0, false, "loginwindow"},
        {"user with an account", nobody->pw_uid, false, std::string(nobody->pw_name)},
        {"through a link", nobody->pw_uid, true, std::string(nobody->pw_name)},
        {"uid without an account", unknown, false, std::nullopt},
    };
    for (const auto& c : cases) {
        Sandbox box;
        PosixPlatform platform(box.root());
        box.console(c.owner);
        if (c.linked) {
            // The device is moved to ttys000 and /dev/console becomes a relative link to it. The
            // owner must still be read from the device.
            ASSERT_EQ(rename(box.host("/dev/console").c_str(), box.host("/dev/ttys000").c_str()), 0);
            box.link("/dev/console", "ttys000");
        }
        EXPECT_EQ(platform.consoleOwner(), std::optional<uint32_t>(c.owner)) << c.name;
        auto session = platform.consoleSession();
        ASSERT_TRUE(session.has_value()) << c.name;
        EXPECT_EQ(session->uid, std::optional<uint32_t>(c.owner)) << c.name;
        EXPECT_EQ(session->name, c.user) << c.name;
    }
}

TEST(PosixPlatformTest, ProductVersionComesFromTheSystemVersionFile)
{
    auto plist = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
    };
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string version;
    };
    // Only a string ProductVersion in a top-level dictionary counts. A missing file, a missing
    // key, a number, an array or text that isn't a property list all give an empty string.
    const Case cases[] = {
        {"string",
         plist("<dict><key>ProductName</key><string>Mac OS X</string>"
               "<key>ProductVersion</key><string>10.15.7</string></dict>"),
         "10.15.7"},
        {"missing file", std::nullopt, ""},
        {"no such key", plist("<dict><key>ProductName</key><string>Mac OS X</string></dict>"), ""},
        {"number", plist("<dict><key>ProductVersion</key><integer>11</integer></dict>"), ""},
        {"array at the top", plist("<array><string>10.15.7</string></array>"), ""},
        {"no property list", std::string("ProductVersion = 10.15.7"), ""},
    };
    for (const auto& c : cases) {
        Sandbox box;
        PosixPlatform platform(box.root());
        if (c.file) {
            box.file("/System/Library/CoreServices/SystemVersion.plist", *c.file);
        }
        EXPECT_EQ(platform.productVersion(), c.version) << c.name;
    }
}

TEST(PosixPlatformTest, LogWritesWholeLinesToStandardError)
{
    Sandbox box;
    PosixPlatform platform("/");
    StandardErrorToFile capture(box.host("/stderr"));
    // The text is logged as it is. Format-like sequences such as %s are not expanded.
    platform.log("quoted %s %@ text");
    std::string mainThread = threadId();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads log 200 long lines each, 800 in all, so any interleaving within a line
        // would break the line pattern.
        threads.emplace_back([&platform] {
            for (int i = 0; i < 200; ++i) {
                platform.log("thread line " + std::string(100, 'x'));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::string written = capture.restore();

    // Each line holds a timestamp with milliseconds, the program name, the process and thread ids
    // in brackets, then the text.
    static const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} qvuninstall\[(\d+):(\d+)\] (.*))");
    std::istringstream in(written);
    std::string first;
    ASSERT_TRUE(std::getline(in, first));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first, match, line)) << first;
    EXPECT_EQ(match[1], std::to_string(getpid()));
    EXPECT_EQ(match[2], mainThread);
    EXPECT_EQ(match[3], "quoted %s %@ text");
    int others = 0;
    for (std::string text; std::getline(in, text); ++others) {
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        // Every line after the first came from a worker thread, and its text arrived whole.
        EXPECT_NE(match[2], mainThread);
        EXPECT_EQ(match[3], "thread line " + std::string(100, 'x'));
    }
    EXPECT_EQ(others, 800);
}
