// What others can plant for a tool that runs as root, against the real tool:
// folders swapped for links to a canary folder outside the sandbox while the
// tool removes them, and links at every path the removals know (the canary
// must never lose a file).
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

using Snapshot = TreeSnapshot;

Snapshot snapshot(const std::string& folder)
{
    return snapshotTree(folder);
}

// How many entries of `before` are missing or changed in `after`.
size_t lost(const Snapshot& before, const Snapshot& after)
{
    size_t count = 0;
    for (const auto& [path, content] : before) {
        auto it = after.find(path);
        count += it == after.end() || it->second != content;
    }
    return count;
}

// A folder of files outside the sandbox that links are made to point at.
class Canary {
public:
    Canary()
    {
        char pattern[] = "/tmp/qvcanary.XXXXXX";
        root_ = mkdtemp(pattern);
        for (int folder = 0; folder < 4; ++folder) {
            for (int file = 0; file < 6; ++file) {
                write("/sub" + std::to_string(folder) + "/f" + std::to_string(file),
                      "canary " + std::to_string(folder * 10 + file));
            }
        }
        write("/top", "canary top");
        before_ = snapshot(root_);
    }
    ~Canary() { fs::remove_all(root_); }
    Canary(const Canary&) = delete;
    Canary& operator=(const Canary&) = delete;

    const std::string& root() const { return root_; }
    void write(const std::string& path, const std::string& content)
    {
        fs::create_directories(fs::path(root_ + path).parent_path());
        std::ofstream(root_ + path, std::ios::binary) << content;
    }
    // Takes the current content as the one to keep.
    void settle() { before_ = snapshot(root_); }
    size_t filesLost() const { return lost(before_, snapshot(root_)); }
    size_t size() const { return before_.size(); }

private:
    std::string root_;
    Snapshot before_;
};

int waitForTool(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void makeSample(const Sandbox& box, const std::string& version)
{
    ASSERT_TRUE(box.layOutSample(version));
}

const std::string kDaemonItem = "/var/tmp/com.quorvex.qvdaemon";

// The daemon's temporary folder, `depth` levels of `width` subfolders with
// files in each; the host paths of its folders, by depth (0: the item itself).
std::vector<Lines> buildDaemonTree(const Sandbox& box, int depth, int width, int filesEach)
{
    std::vector<Lines> levels{{box.host(kDaemonItem)}};
    mkdir(box.host(kDaemonItem).c_str(), 0755);
    for (int level = 1; level <= depth; ++level) {
        levels.emplace_back();
        for (const auto& parent : levels[level - 1]) {
            for (int i = 0; i < width; ++i) {
                levels[level].push_back(parent + "/d" + std::to_string(i));
                mkdir(levels[level].back().c_str(), 0755);
            }
        }
    }
    for (const auto& level : levels) {
        for (const auto& folder : level) {
            for (int i = 0; i < filesEach; ++i) {
                std::ofstream(folder + "/f" + std::to_string(i)) << "daemon data";
            }
        }
    }
    return levels;
}

enum class Swap {
    Exchange,  // folder and link traded in one step
    Rename,    // folder renamed beside itself, then a link made in its place
    MoveUp,    // folder moved two levels up (out of the tree at the top), then a link made
};

const char* name(Swap swap)
{
    switch (swap) {
    case Swap::Exchange:
        return "exchange";
    case Swap::Rename:
        return "rename";
    case Swap::MoveUp:
        return "move up";
    }
    return "?";
}

// Trades the two names in one step.
bool exchange(const std::string& a, const std::string& b)
{
#ifdef __APPLE__
    return renameatx_np(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_SWAP) == 0;
#else
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#endif
}

struct SwapCounts {
    long swaps = 0;  // links put in place of a folder
    long met = 0;    // of those, links the tool took away itself
};

// Keeps putting links to the canary in place of the folders and the folders
// back, until told to stop, the folders are gone, or the time is up.
SwapCounts swapWhileRemoving(Swap swap, const Lines& folders, const std::string& canary, const std::atomic<bool>& stop)
{
    SwapCounts counts;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
    int round = 0;
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        bool any = false;
        for (const auto& folder : folders) {
            const std::string target = canary + (round % 2 ? "" : "/sub" + std::to_string(round % 4));
            const std::string aside = swap == Swap::MoveUp
                                          ? fs::path(folder).parent_path().parent_path().string() + "/moved-" +
                                                std::to_string(round) + "-" + fs::path(folder).filename().string()
                                          : folder + ".aside";
            bool swapped = false;
            if (swap == Swap::Exchange) {
                unlink(aside.c_str());
                swapped = symlink(target.c_str(), aside.c_str()) == 0 && exchange(folder, aside);
            } else {
                swapped = rename(folder.c_str(), aside.c_str()) == 0 && symlink(target.c_str(), folder.c_str()) == 0;
            }
            if (!swapped) {
                continue;
            }
            any = true;
            ++counts.swaps;
            std::this_thread::yield();
            // The link is ours to take back unless the tool took it first.
            struct stat st;
            if (lstat(folder.c_str(), &st) != 0) {
                ++counts.met;
            } else if (S_ISLNK(st.st_mode)) {
                if (swap == Swap::Exchange) {
                    exchange(folder, aside);
                } else {
                    unlink(folder.c_str());
                    rename(aside.c_str(), folder.c_str());
                }
            }
        }
        if (!any) {
            break;
        }
        ++round;
    }
    return counts;
}

}  // namespace

// The daemon's folder in /var/tmp, which anyone may write to: while the tool
// removes it, subfolders at every depth are swapped for links to the canary.
TEST(SafetyRace, SwappedSubfoldersNeverLeadOutOfTheTree)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    constexpr int kAttempts = 200;
    const Swap swaps[] = {Swap::Exchange, Swap::Rename, Swap::MoveUp};
    Canary canary;
    Sandbox box;
    box.folder("/var/tmp");
    std::map<std::string, SwapCounts> byKind;
    long attemptsMet = 0;
    size_t canaryLost = 0;
    const auto started = std::chrono::steady_clock::now();

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int depth = attempt % 4;
        const Swap swap = swaps[(attempt / 4) % 3];
        const std::string kind = std::string(name(swap)) + " at depth " + std::to_string(depth);
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ": " + kind);

        fs::remove_all(box.host("/var/tmp"));
        box.folder("/var/tmp");
        const auto levels = buildDaemonTree(box, 3, 4, 4);

        std::atomic<bool> stop = false;
        SwapCounts counts;
        // A few folders spread over the level are enough to be met.
        Lines targets;
        for (size_t i = 0; i < levels[depth].size(); i += std::max<size_t>(1, levels[depth].size() / 6)) {
            targets.push_back(levels[depth][i]);
        }
        std::thread swapper([&] { counts = swapWhileRemoving(swap, targets, canary.root(), stop); });
        const pid_t tool = box.startUninstall();
        const int status = waitForTool(tool);
        stop = true;
        swapper.join();

        EXPECT_EQ(status, 0);
        const size_t lostNow = canary.filesLost();
        canaryLost += lostNow;
        ASSERT_EQ(lostNow, 0u) << "canary entries lost or changed";
        byKind[kind].swaps += counts.swaps;
        byKind[kind].met += counts.met;
        attemptsMet += counts.met > 0;
    }

    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "race campaign: " << kAttempts << " attempts in " << seconds << " s, canary files lost: " << canaryLost
              << " of " << canary.size() << " entries\n"
              << "attempts in which the tool met a swapped-in link and removed it: " << attemptsMet << "\n";
    for (const auto& [kind, counts] : byKind) {
        std::cout << "  " << kind << ": " << counts.swaps << " links swapped in, " << counts.met
                  << " taken away by the tool\n";
    }
    RecordProperty("attempts", kAttempts);
    RecordProperty("canary_files_lost", static_cast<int>(canaryLost));
    RecordProperty("attempts_with_link_met", static_cast<int>(attemptsMet));
}

namespace {

// Every path the removals name, whose item a link may stand in for.
Lines fixedPaths()
{
    Lines paths = {"/Library/LaunchAgents/com.quorvex.student.plist",
                   "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist",
                   "/Library/LaunchAgents/com.quorvex.qvutil.plist",
                   kDaemonItem,
                   "/Library/Preferences/com.quorvex.student.settings.plist",
                   "/Library/Preferences/com.tendrake.student.settings.plist",
                   "/Library/Preferences/com.pelmora.student.settings.plist",
                   "/Library/Preferences/com.dunmarsh.student.settings.plist",
                   "/var/tmp/qvdaemon.log",
                   "/var/tmp/student.log",
                   "/var/tmp/qvutil.log",
                   "/var/tmp/qvkdata.bin",
                   "/var/tmp/qvkdata1.bin",
                   "/Applications/student.app",
                   "/Library/Preferences/com.quorvex.teacher.plist",
                   "/Library/Preferences/com.tendrake.teacher.plist",
                   "/Library/Preferences/com.pelmora.teacher.plist",
                   "/Library/Preferences/com.dunmarsh.teacher.plist",
                   "/var/tmp/teacher.log",
                   "/Applications/Quorvex/VidoVudedav.app",
                   "/Applications/Tendrake Vistrel/VidoVudedav.app",
                   "/Library/Preferences/com.quorvex.vidovudedav.plist",
                   "/Library/Preferences/com.tendrake.vidovudedav.plist",
                   "/var/tmp/vidovudedav.log"};
    for (const char* folder :
         {"/Library/Application Support/Quorvex", "/Library/Application Support/Tendrake/Vistrel",
          "/Library/Application Support/Pelmora/Student", "/Library/Application Support/Dunmarsh"}) {
        for (const char* item :
             {"student.app", "qvlaunch.app", "qvdaemon", "qvconfig", "qvutil.app", "README", "eula.pdf"}) {
            paths.push_back(std::string(folder) + "/" + item);
        }
    }
    for (const char* folder : {"/Applications/Quorvex", "/Applications/Tendrake Vistrel",
                               "/Applications/Pelmora/Tutorhall", "/Applications/Dunmarsh/Benchmoor"}) {
        for (const char* item :
             {"Teacher.app", "mupdate.zip", "mtupdate.zip", "student.msi", "teacher.msi", "pcupdate.zip", "README",
              "eula.pdf", "Testing/TestBuilder.app", "Testing/Computers.lst", "Testing/HTML.lst",
              "Testing/Internet.lst", "Testing/Math.lst", "Testing/Past Simple.lst", "Testing/Verb Patterns.lst",
              "Testing/Would-Might.lst"}) {
            paths.push_back(std::string(folder) + "/" + item);
        }
    }
    return paths;
}

enum class Aim {
    Original,  // the link points at what was there, moved outside
    Crossed,   // a file's link points at an outside folder, a folder's at an outside file
    Dangling,  // the link points at nothing
};

const char* name(Aim aim)
{
    switch (aim) {
    case Aim::Original:
        return "to what was there";
    case Aim::Crossed:
        return "to the other kind";
    case Aim::Dangling:
        return "dangling";
    }
    return "?";
}

// Puts a link at each path of a sample, aimed as asked into the canary.
void plantLinks(const Sandbox& box, Canary& canary, const Lines& paths, Aim aim)
{
    int index = 0;
    for (const auto& path : paths) {
        const std::string host = box.host(path);
        const std::string target = canary.root() + "/planted" + std::to_string(index++);
        const bool wasFolder = fs::is_directory(fs::symlink_status(host));
        if (aim == Aim::Original) {
            fs::rename(host, target);
        } else {
            fs::remove_all(host);
            if (aim == Aim::Crossed) {
                canary.write(wasFolder ? target.substr(canary.root().size())
                                       : target.substr(canary.root().size()) + "/inside",
                             "outside, " + path);
            }
        }
        fs::create_directories(fs::path(host).parent_path());
        fs::create_symlink(target, host);
    }
    canary.settle();
}

bool isLink(const Sandbox& box, const std::string& path)
{
    return fs::is_symlink(fs::symlink_status(box.host(path)));
}

}  // namespace

// A link at a path the removals name is removed when something is at its far
// end (the existence test follows it) and left when it dangles; what it points
// at is never touched. The Vido Vudedav applications go only when they lead to
// a folder; a Chrome policy that is a link is neither read nor replaced.
TEST(SafetyRace, LinksAtEveryFixedPathLeaveTheirTargets)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    const std::string policy = "/Library/Preferences/com.google.Chrome.plist";
    Lines paths = fixedPaths();
    paths.push_back(policy);
    size_t linksPlanted = 0;
    size_t canaryLost = 0;
    for (Aim aim : {Aim::Original, Aim::Crossed, Aim::Dangling}) {
        SCOPED_TRACE(name(aim));
        Canary canary;
        Sandbox box;
        makeSample(box, "10.15.7");
        plantLinks(box, canary, paths, aim);
        linksPlanted += paths.size();

        auto result = box.run({"/uninstall"});
        EXPECT_EQ(result.status, 0);
        const auto log = result.log();
        EXPECT_NE(std::find(log.begin(), log.end(), "Stopped VidoVudedav."), log.end()) << "the run went to its end";
        const size_t lostNow = canary.filesLost();
        canaryLost += lostNow;
        EXPECT_EQ(lostNow, 0u);

        for (const auto& path : paths) {
            bool kept = aim == Aim::Dangling || path == policy;
            if (aim == Aim::Crossed && path.ends_with("/VidoVudedav.app")) {
                kept = true;  // no folder behind the application
            }
            EXPECT_EQ(isLink(box, path), kept) << path;
        }
    }
    std::cout << "links planted at fixed paths: " << linksPlanted << " (" << paths.size()
              << " paths, 3 aims), canary files lost: " << canaryLost << "\n";
    RecordProperty("links_planted", static_cast<int>(linksPlanted));
    RecordProperty("canary_files_lost", static_cast<int>(canaryLost));
}

// Product folders that are links: nothing is removed through them, whatever
// the names inside, so the folder they point at keeps every file.
TEST(SafetyRace, LinkedProductFoldersAreNotRemovedThrough)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    // Three sets, none inside another of its set.
    const std::vector<Lines> sets = {
        {"/Library/Application Support/Quorvex", "/Library/Application Support/Tendrake",
         "/Library/Application Support/Pelmora", "/Library/Application Support/Dunmarsh", "/Applications/Quorvex",
         "/Applications/Tendrake Vistrel", "/Applications/Pelmora", "/Applications/Dunmarsh"},
        {"/Library/Application Support/Tendrake/Vistrel", "/Library/Application Support/Pelmora/Student",
         "/Applications/Pelmora/Tutorhall", "/Applications/Dunmarsh/Benchmoor", "/Applications/Quorvex/Testing",
         "/Applications/Tendrake Vistrel/Testing"},
        {"/Applications/Pelmora/Tutorhall/Testing", "/Applications/Dunmarsh/Benchmoor/Testing"},
    };
    size_t runs = 0;
    size_t links = 0;
    size_t canaryLost = 0;
    for (Aim aim : {Aim::Original, Aim::Dangling}) {
        for (const auto& set : sets) {
            SCOPED_TRACE(std::string(name(aim)) + ": " + set.front() + " and the rest of its set");
            Canary canary;
            Sandbox box;
            makeSample(box, "10.15.7");
            plantLinks(box, canary, set, aim);

            auto result = box.run({"/uninstall"});
            ++runs;
            links += set.size();
            EXPECT_EQ(result.status, 0);
            const size_t lostNow = canary.filesLost();
            canaryLost += lostNow;
            EXPECT_EQ(lostNow, 0u);
            if (aim == Aim::Dangling) {
                for (const auto& path : set) {
                    EXPECT_TRUE(isLink(box, path)) << path;
                }
            }
        }
    }
    std::cout << "product folders as links: " << links << " in " << runs << " runs, canary files lost: " << canaryLost
              << "\n";
    RecordProperty("canary_files_lost", static_cast<int>(canaryLost));
}
