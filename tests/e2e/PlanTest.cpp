// `/plan` of the built tool on a sample Mac: the steps in text and JSON,
// and nothing changed, as root or not.
#include "Sandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using Lines = std::vector<std::string>;

namespace {

// Lays out the sample for release 14.1 and passes uid 65534 to console, the uid the unprivileged
// runs below use.
void makeSample(Sandbox& box)
{
    ASSERT_TRUE(box.layOutSample("14.1"));
    box.console(65534);
}

TreeSnapshot snapshot(const Sandbox& box)
{
    return snapshotTree(box.root());
}

// Keeps only step lines, dropping blank lines and lines starting with '#', so the text can be
// counted against the JSON steps.
Lines planLines(const std::string& out)
{
    Lines lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace

TEST(Plan, CommandLine)
{
    Sandbox box;
    makeSample(box);
    chmod(box.root().c_str(), 0755);
    const auto before = snapshot(box);

    auto text = box.run({"/plan"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "") << "as root there is nothing to say";
    EXPECT_EQ(snapshot(box), before);
    const Lines lines = planLines(text.out);
    // The plan starts by unloading the daemon and ends by removing the other brand's now-empty
    // folder, so each run must keep that order.
    EXPECT_EQ(lines.front(), "run /bin/launchctl unload /Library/LaunchDaemons/com.quorvex.qvdaemon.plist");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "delete '/Library/Application Support/Dunmarsh/student.app'"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rewrite /Library/Preferences/com.google.Chrome.plist"),
              lines.end());
    EXPECT_EQ(lines.back(), "remove-empty-folder '/Applications/Tendrake Vistrel'");

    auto json = box.run({"/PLAN", "/Json"});
    auto document = nlohmann::json::parse(json.out);
    // Each text step line corresponds to one JSON step, so the two outputs must have equal counts.
    ASSERT_EQ(document["steps"].size(), lines.size());
    EXPECT_EQ(document["steps"][0]["action"], "run");
    EXPECT_EQ(document["steps"][0]["arguments"],
              (Lines{"unload", "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist"}));
    EXPECT_EQ(document["keptFolders"].size(), 3u);
    EXPECT_EQ(document["keptFolders"][0]["kind"], "kept-folder");
    EXPECT_EQ(document["schemaVersion"], 2);
    EXPECT_EQ(document["systemRelease"], "14.1");
    EXPECT_TRUE(document["warnings"].empty());
    const auto rewrite = std::find_if(document["steps"].begin(), document["steps"].end(),
                                      [](const auto& step) { return step["action"] == "rewrite"; });
    ASSERT_NE(rewrite, document["steps"].end());
    EXPECT_EQ((*rewrite)["removesEntries"],
              (Lines{"pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx"}));

    // "/json" counts only right after an option given first.
    auto late = box.run({"/unknown", "/plan", "/json"});
    // After an unknown first word, "/plan" is still found but "/json" is not applied, so the text
    // plan comes out unchanged.
    EXPECT_EQ(late.out, text.out);

    // As an unprivileged user the plan still succeeds and starts with the same step, with a
    // warning on standard error, and still changes nothing.
    auto user = box.run({"/plan"}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(user.status, 0);
    EXPECT_NE(user.err.find("not running as root"), std::string::npos);
    EXPECT_EQ(planLines(user.out).front(), lines.front());
    EXPECT_EQ(snapshot(box), before);
}
