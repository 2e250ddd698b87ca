// What others can mount or plant for a tool that runs as root, against the
// real tool on a sample Mac: mounts inside the folders it removes, a Chrome
// policy reached through links, huge files where property lists belong, and
// a deep tree under a low descriptor limit. Each run goes to its end, and
// nothing outside the product's paths is read into the policy or changed.
#include "MachineChanges.h"
#include "PropertyList.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

namespace fs = std::filesystem;
namespace plist = platform::plist;
using Lines = std::vector<std::string>;

namespace {

const std::string kPolicy = "/Library/Preferences/com.google.Chrome.plist";
const std::string kOurEntry = "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx";
const std::string kDaemonItem = "/var/tmp/com.quorvex.qvdaemon";

bool ranToTheEnd(const Sandbox::Result& result)
{
    const auto log = result.log();
    return result.status == 0 && std::find(log.begin(), log.end(), "Stopped VidoVudedav.") != log.end();
}

// A policy forcing our extension in, with a key of somebody else's.
std::string policyWith(const std::string& key, const std::string& value)
{
    plist::Dictionary policy;
    policy.set(key, value);
    policy.set("ExtensionInstallForcelist", plist::Array{kOurEntry});
    return plist::serialize(policy, plist::Format::XML);
}

mode_t modeOf(const std::string& hostPath)
{
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

// Folders mounted inside the folders the tool removes, of the same disk or
// another file system: what is mounted there keeps every file, and
// everything around it goes.
TEST(SafetyFile, MountsInsideRemovedFoldersAreKept)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root; mounts need root";
    }
    struct Case {
        const char* name;
        std::string mountPoint;
        bool tmpfs;        // else a bind mount of a folder outside the sandbox
        std::string gone;  // beside the mount point, removed by the run
    };
    const Case cases[] = {
        {"a folder bound in the daemon's temporary folder", kDaemonItem + "/cache", false, kDaemonItem + "/d0"},
        {"a folder bound deep in an application", "/Applications/Quorvex/Teacher.app/Contents/Resources/shared", false,
         "/Applications/Quorvex/Teacher.app/Contents/MacOS"},
        {"a tmpfs in a brand's Student application", "/Library/Application Support/Quorvex/student.app/tmp", true,
         "/Library/Application Support/Quorvex/student.app/Contents"},
    };
    size_t ran = 0;
    std::string skip;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox outside;
        outside.file("/canary", "keep");
        outside.file("/deeper/canary", "keep");
        Sandbox box;
        ASSERT_TRUE(box.layOutSample("10.15.7"));
        box.file(kDaemonItem + "/d0/data", "daemon data");
        box.folder(c.mountPoint);
        Made made = c.tmpfs ? tmpfsMount(box.host(c.mountPoint)) : bindMount(outside.root(), box.host(c.mountPoint));
        if (!made.skip.empty()) {
            std::cout << "skipped \"" << c.name << "\": " << made.skip << "\n";
            skip = made.skip;
            continue;
        }
        ++ran;
        if (c.tmpfs) {
            box.file(c.mountPoint + "/canary", "keep");
            box.file(c.mountPoint + "/deeper/canary", "keep");
        }
        const std::string mounted = c.tmpfs ? box.host(c.mountPoint) : outside.root();
        const TreeSnapshot before = snapshotTree(mounted);

        auto result = box.run({"/uninstall"});
        EXPECT_TRUE(ranToTheEnd(result)) << result.err;
        EXPECT_EQ(snapshotTree(mounted), before) << "every file of the mount is kept";
        EXPECT_FALSE(box.exists(c.gone)) << c.gone;
    }
    std::cout << "mounts inside removed folders: " << ran << " of " << std::size(cases)
              << " cases run, mounted files lost: none\n";
    if (ran == 0) {
        GTEST_SKIP() << skip;
    }
}

// A policy that is a link to a private file outside, or in a preferences
// folder that is a link: nothing outside is read into a policy, and nothing
// outside is written.
TEST(SafetyFile, PolicyThroughLinksReadsAndWritesNothingOutside)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    struct Case {
        const char* name;
        std::function<void(Sandbox& box, Sandbox& outside)> plant;
        std::string link;  // the path that is a link, kept as it is
    };
    const Case cases[] = {
        {"the policy a link to a private file",
         [](Sandbox& box, Sandbox& outside) {
             outside.file("/private.plist", policyWith("Secret", "s3cr3t"));
             chmod(outside.host("/private.plist").c_str(), 0600);
             fs::remove(box.host(kPolicy));
             box.link(kPolicy, outside.host("/private.plist"));
         },
         kPolicy},
        {"the preferences folder a link to a folder outside",
         [](Sandbox& box, Sandbox& outside) {
             fs::rename(box.host("/Library/Preferences"), outside.host("/Preferences"));
             outside.file("/Preferences/com.google.Chrome.plist", policyWith("Secret", "s3cr3t"));
             box.link("/Library/Preferences", outside.host("/Preferences"));
         },
         "/Library/Preferences"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox outside;
        Sandbox box;
        ASSERT_TRUE(box.layOutSample("10.15.7"));
        c.plant(box, outside);
        const TreeSnapshot before = snapshotTree(outside.root());
        std::map<std::string, mode_t> modes;
        for (const auto& [path, content] : before) {
            modes[path] = modeOf(outside.host(path));
        }

        auto result = box.run({"/uninstall"});
        EXPECT_TRUE(ranToTheEnd(result)) << result.err;
        EXPECT_EQ(snapshotTree(outside.root()), before) << "nothing outside is written";
        for (const auto& [path, mode] : modes) {
            EXPECT_EQ(modeOf(outside.host(path)), mode) << path;
        }
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(box.host(c.link)))) << c.link << " is left as it is";
        for (const auto& [path, content] : snapshotTree(box.root())) {
            EXPECT_EQ(content.find("s3cr3t"), std::string::npos) << path << " holds what was read outside";
        }
    }
}

// The policy rewritten without our entry keeps its extended attributes and
// its ACL.
TEST(SafetyFile, PolicyRewriteKeepsAttributesAndAcl)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("10.15.7"));
    const std::string policy = box.host(kPolicy);
    const std::map<std::string, std::string> set = {
        {"user.school.managed-by", "district"},
        {"system.posix_acl_access", aclBytes({{kAclUserObj, 6, kAclNoId},
                                              {kAclUser, 6, 1234},
                                              {kAclGroupObj, 4, kAclNoId},
                                              {kAclMask, 6, kAclNoId},
                                              {kAclOther, 4, kAclNoId}})},
    };
    for (const auto& [name, value] : set) {
        if (setxattr(policy.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
            GTEST_SKIP() << "extended attribute " << name << " not possible here: " << std::strerror(errno);
        }
    }
    const auto before = attributes(policy);
    const mode_t mode = modeOf(policy);
    const std::string ourId = kOurEntry.substr(0, kOurEntry.find(';'));
    ASSERT_NE(platform::files::readFile(policy).bytes.find(ourId), std::string::npos);

    auto result = box.run({"/uninstall"});
    EXPECT_TRUE(ranToTheEnd(result)) << result.err;
    auto rewritten = platform::files::readFile(policy);
    ASSERT_TRUE(rewritten.done()) << rewritten.reason();
    EXPECT_EQ(rewritten.bytes.find(ourId), std::string::npos) << "the policy was rewritten";
    EXPECT_EQ(attributes(policy), before);
    EXPECT_EQ(modeOf(policy), mode);
}

// A property list of 1 TiB (sparse: it takes no room) where the policy or an
// application's Info.plist belongs is refused at once, and the run goes on.
TEST(SafetyFile, HugeFilesAreRefusedAtOnce)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    constexpr off_t kTebibyte = off_t(1) << 40;
    constexpr double kBound = 60;  // seconds; a sound run takes well under one
    struct Case {
        const char* name;
        std::string path;
        std::string command;
    };
    const Case cases[] = {
        {"the Chrome policy", kPolicy, "/uninstall"},
        {"a Teacher application's Info.plist", "/Applications/Quorvex/Teacher.app/Contents/Info.plist", "/status"},
        {"a Teacher application's Info.plist", "/Applications/Quorvex/Teacher.app/Contents/Info.plist", "/uninstall"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.command);
        Sandbox box;
        ASSERT_TRUE(box.layOutSample("10.15.7"));
        if (!box.exists(c.path)) {
            box.file(c.path);
        }
        ASSERT_EQ(truncate(box.host(c.path).c_str(), kTebibyte), 0) << std::strerror(errno);

        const auto started = std::chrono::steady_clock::now();
        auto result = box.run({c.command});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, kBound);
        if (c.command == "/status") {
            EXPECT_TRUE(result.status == 0 || result.status == 1) << "exit " << result.status << ": " << result.err;
        } else {
            EXPECT_TRUE(ranToTheEnd(result)) << result.err;
            EXPECT_FALSE(box.exists("/Applications/Quorvex/VidoVudedav.app")) << "the rest is removed";
        }
        std::cout << c.name << " of 1 TiB, " << c.command << ": exit " << result.status << " after " << seconds
                  << " s\n";
    }
}

// A tree 40 folders deep in the daemon's temporary folder, under a limit of
// 16 descriptors: removed all the same.
TEST(SafetyFile, DeepTreeUnderADescriptorLimitIsRemoved)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("10.15.7"));
    std::string folder = kDaemonItem;
    for (int level = 0; level < 40; ++level) {
        folder += "/d" + std::to_string(level);
        box.file(folder + "/data", "daemon data");
    }
    auto result = box.run({"/uninstall"}, {"/bin/sh", "-c", "ulimit -n 16 && exec \"$0\" \"$@\""});
    EXPECT_TRUE(ranToTheEnd(result)) << result.err;
    EXPECT_FALSE(box.exists(kDaemonItem));
}

// A user makes the daemon's temporary folder their own and moves into it a
// folder of theirs holding a folder and a file of root's, which they could
// not delete themselves: the run keeps those two, says so, and takes the
// user's own files as ever.
TEST(SafetyFile, RootsFilesInAUsersFolderAtAProductPathStay)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    constexpr uid_t kUser = 501;
    constexpr gid_t kStaff = 20;
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("10.15.7"));
    fs::remove_all(box.host(kDaemonItem));
    box.file(kDaemonItem + "/moved/rootdir/file", "root's");
    box.file(kDaemonItem + "/moved/mine", "the user's");
    box.file(kDaemonItem + "/cache/state.bin", "the user's");
    for (const std::string path : {"", "/moved", "/moved/mine", "/cache", "/cache/state.bin"}) {
        ASSERT_EQ(lchown(box.host(kDaemonItem + path).c_str(), kUser, kStaff), 0) << path;
    }

    const auto result = box.run({"/uninstall"});
    EXPECT_TRUE(ranToTheEnd(result)) << result.err;
    const auto log = result.log();
    const std::string line =
        "cannot remove " + kDaemonItem + "/moved/rootdir: it belongs to uid 0, inside a folder of uid 501";
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << result.err;
    std::ifstream kept(box.host(kDaemonItem + "/moved/rootdir/file"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "root's");
    EXPECT_FALSE(box.exists(kDaemonItem + "/moved/mine"));
    EXPECT_FALSE(box.exists(kDaemonItem + "/cache"));
    EXPECT_FALSE(box.exists("/Applications/Quorvex/VidoVudedav.app")) << "the rest is removed";
}
