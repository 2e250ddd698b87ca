// The real tool killed with SIGKILL at many points of a run on a sample Mac,
// then run again to its end: what is left must be what one undisturbed run
// leaves, and the user's own files must never be touched on the way.
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

const std::string kPolicy = "/Library/Preferences/com.google.Chrome.plist";
// What a rewrite of the policy that was killed before its rename leaves.
const std::regex kPolicyTemporary(R"(/Library/Preferences/\.com\.google\.Chrome\.plist\.[A-Za-z0-9]{6})");

using Tree = TreeSnapshot;

// The tree without the stand-ins' record and kill switch.
Tree tree(const std::string& root)
{
    // The run record differs by its times and by the runs it holds.
    return snapshotTree(root, {"/.commands", "/.killat", "/Library/Logs/qvuninstall.log"});
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A sample Mac whose stand-in programs, after recording their call, kill the
// tool that started them when the record reaches the count in ".killat".
class CrashSample {
public:
    CrashSample()
    {
        if (!template_.layOutSample("10.15.7")) {
            return;
        }
        for (const auto& entry : fs::recursive_directory_iterator(template_.root())) {
            if (!entry.is_regular_file() || (entry.status().permissions() & fs::perms::owner_exec) == fs::perms::none) {
                continue;
            }
            std::string script = readAll(entry.path());
            if (!script.starts_with("#!/bin/sh\n") || script.find("/.commands") == std::string::npos) {
                continue;
            }
            const std::string root = template_.root();
            script += "[ -f '" + root + "/.killat' ] && [ \"$(wc -l < '" + root + "/.commands')\" -eq \"$(cat '" +
                      root + "/.killat')\" ] && kill -9 $PPID\n";
            std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << script;
            standIns_.push_back(entry.path().string().substr(root.size()));
        }
    }
    bool ready() const { return !standIns_.empty(); }
    size_t standIns() const { return standIns_.size(); }

    // The sample laid out in the box, its stand-ins recording there.
    void copyTo(const Sandbox& box) const
    {
        std::string command = "cp -a '" + template_.root() + "/.' '" + box.root() + "/'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        for (const auto& path : standIns_) {
            std::string script = readAll(box.host(path));
            for (size_t at; (at = script.find(template_.root())) != std::string::npos;) {
                script.replace(at, template_.root().size(), box.root());
            }
            std::ofstream(box.host(path), std::ios::binary | std::ios::trunc) << script;
        }
    }

private:
    Sandbox template_;
    Lines standIns_;
};

struct Ending {
    bool killed = false;
    std::chrono::microseconds took{};
};

// The tool started on the box, killed after the delay, if one is given,
// unless it ended first.
Ending runTool(const Sandbox& box, std::optional<std::chrono::microseconds> killAfter)
{
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = box.startUninstall();
    if (killAfter) {
        std::this_thread::sleep_for(*killAfter);
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)};
}

// Lines in the stand-ins' record once it has stopped growing: the policy
// refresh is started without waiting and may record late.
size_t settledCommandCount(const Sandbox& box)
{
    size_t count = box.commands().size();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        size_t now = box.commands().size();
        if (now == count && i >= 3) {
            break;
        }
        count = now;
    }
    return count;
}

}  // namespace

TEST(SafetyCrash, RerunAfterAKillEndsWhereAnUndisturbedRunEnds)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    CrashSample sample;
    ASSERT_TRUE(sample.ready());

    // An undisturbed run: what it leaves, how many programs it starts, and
    // how long it takes.
    Tree before;
    Tree reference;
    size_t calls = 0;
    std::chrono::microseconds duration{};
    {
        Sandbox box;
        sample.copyTo(box);
        before = tree(box.root());
        duration = runTool(box, std::nullopt).took;
        calls = settledCommandCount(box);
        reference = tree(box.root());
    }
    // The shortest of a few runs, so that the timed kills land inside one.
    for (int i = 0; i < 2; ++i) {
        Sandbox box;
        sample.copyTo(box);
        duration = std::min(duration, runTool(box, std::nullopt).took);
    }
    ASSERT_GT(calls, 10u);
    ASSERT_NE(before.at(kPolicy), reference.at(kPolicy)) << "the run rewrites the policy";
    // Everything the run leaves as it was: the user's own files, the rest
    // of the system, and the folders no step takes.
    Tree untouched;
    for (const auto& [path, content] : before) {
        auto it = reference.find(path);
        if (it != reference.end() && it->second == content) {
            untouched[path] = content;
        }
    }
    for (const char* mine :
         {"/Library/Application Support/Quorvex/My Notes.txt", "/Applications/Pelmora/Tutorhall/Testing/My Quiz.lst",
          "/Library/Preferences/com.example.editor.plist", "/private/var/tmp/somebody-else.log"}) {
        ASSERT_EQ(untouched.count(mine), 1u) << mine;
    }

    struct Point {
        std::string name;
        size_t call = 0;                    // kill from the stand-in at this call
        std::chrono::microseconds delay{};  // or from a timer after this delay
    };
    std::vector<Point> points;
    for (size_t call = 1; call <= calls; ++call) {
        points.push_back({"at program call " + std::to_string(call), call, {}});
    }
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    constexpr int kTimed = 30;
    for (int i = 0; i < kTimed; ++i) {
        // Spread over the length of a run, each shifted by up to one step.
        const auto step = duration / kTimed;
        const auto delay = step * i + std::chrono::microseconds(random() % std::max<long>(1, step.count()));
        points.push_back({"after " + std::to_string(delay.count()) + " us", 0, delay});
    }

    size_t rerunsDiffering = 0;
    size_t untouchedChanged = 0;
    size_t killedByStandIn = 0;
    size_t killedByTimer = 0;
    size_t temporaries = 0;
    for (const auto& point : points) {
        SCOPED_TRACE("killed " + point.name + " (seed " + std::to_string(seed) + ")");
        Sandbox box;
        sample.copyTo(box);
        if (point.call != 0) {
            box.file("/.killat", std::to_string(point.call));
            killedByStandIn += runTool(box, std::nullopt).killed;
            fs::remove(box.host("/.killat"));
        } else {
            killedByTimer += runTool(box, point.delay).killed;
        }

        const Tree crashed = tree(box.root());
        for (const auto& [path, content] : untouched) {
            auto it = crashed.find(path);
            const bool kept = it != crashed.end() && it->second == content;
            untouchedChanged += !kept;
            EXPECT_TRUE(kept) << path << " touched by the killed run";
        }
        ASSERT_TRUE(crashed.count(kPolicy));
        EXPECT_TRUE(crashed.at(kPolicy) == before.at(kPolicy) || crashed.at(kPolicy) == reference.at(kPolicy))
            << "the policy is either as it was or as rewritten, never in between";

        EXPECT_EQ(box.run({"/uninstall"}).status, 0);
        Tree after = tree(box.root());
        // A kill between the policy's temporary file and its rename leaves
        // that file; the policy itself is whole either way.
        for (auto it = after.begin(); it != after.end();) {
            if (!reference.count(it->first) && std::regex_match(it->first, kPolicyTemporary) && point.call == 0) {
                ++temporaries;
                it = after.erase(it);
            } else {
                ++it;
            }
        }
        if (after != reference) {
            std::string differences;
            for (const auto& [path, content] : reference) {
                if (!after.count(path)) {
                    differences += "  missing: " + path + "\n";
                } else if (after.at(path) != content) {
                    differences += "  changed: " + path + "\n";
                }
            }
            for (const auto& [path, content] : after) {
                if (!reference.count(path)) {
                    differences += "  extra:   " + path + "\n";
                }
            }
            ++rerunsDiffering;
            ADD_FAILURE() << "the rerun ends elsewhere than an undisturbed run:\n" << differences;
        }
    }

    std::cout << "crash points tried: " << points.size() << " (" << calls << " at program calls, " << kTimed
              << " after timed delays over a " << duration.count() << " us run, seed " << seed
              << "); killed: " << killedByStandIn << " by a stand-in, " << killedByTimer
              << " by the timer, the others ended first\n"
              << "files outside the product's paths (" << untouched.size()
              << ") changed by a killed run: " << untouchedChanged
              << "; reruns ending elsewhere than an undisturbed run: " << rerunsDiffering
              << "; policy temporaries left by a kill mid-rewrite: " << temporaries << "\n";
    RecordProperty("crash_points", static_cast<int>(points.size()));
    RecordProperty("killed", static_cast<int>(killedByStandIn + killedByTimer));
}
