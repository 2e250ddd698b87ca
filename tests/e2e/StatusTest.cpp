// `/status` of the built tool on a sample Mac: what it tells before and
// after the run, and a root it can't read.
#include "Sandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using Lines = std::vector<std::string>;

namespace {

void makeSample(Sandbox& box)
{
    // ASSERT in a void helper returns only from the helper, so a failed layout does not stop the
    // calling test.
    ASSERT_TRUE(box.layOutSample("14.1"));
    box.console(65534);
}

}  // namespace

TEST(Status, BeforeAndAfterTheRun)
{
    Sandbox box;
    makeSample(box);

    auto before = box.run({"/status"});
    // Exit status 1: something that /uninstall removes is there before the run.
    EXPECT_EQ(before.status, 1);
    for (const char* line :
         {"Student: installed, edition Home", "  /Library/Application Support/Quorvex (Quorvex)",
          "  /Library/Application Support/Dunmarsh (Dunmarsh)", "Teacher: installed, edition unknown",
          "  /Applications/Quorvex (Quorvex, version 8.0.2)",
          "  /Applications/Tendrake Vistrel (Tendrake, version 8.0.2)", "Vido Vudedav: installed, edition unknown",
          "  /Applications/Quorvex/VidoVudedav.app (Quorvex)",
          "  /Applications/Tendrake Vistrel/VidoVudedav.app (Tendrake)", "Daemon serves the Teacher: no",
          "System release: 14.1; receipts looked for in /private/var/db/receipts",
          "Left, which /uninstall removes:", "  /Library/Preferences/com.google.Chrome.plist (policy-entries)",
          "    pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx",
          "Something of the product is left."}) {
        EXPECT_NE(before.out.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    auto beforeJson = nlohmann::json::parse(box.run({"/status", "/json"}).out);
    // The JSON gives the schema version, the release, the receipt layout and the result beside the
    // three component entries.
    EXPECT_EQ(beforeJson["schemaVersion"], 2);
    EXPECT_EQ(beforeJson["systemRelease"], "14.1");
    EXPECT_EQ(beforeJson["receiptLayout"], "new");
    EXPECT_EQ(beforeJson["result"], "left");
    EXPECT_EQ(beforeJson["components"].size(), 3u);
    const auto listed = beforeJson["left"].size() + beforeJson["traces"].size() + beforeJson["unchecked"].size();
    size_t installs = 0;
    for (const auto& component : beforeJson["components"]) {
        installs += component["installs"].size();
    }
    // Counted per component: 4 Student installs, 4 Teacher installs and 2 Vido Vudedav installs.
    EXPECT_EQ(installs, 4u + 4u + 2u) << "every brand's copy";
    // The text has one line per install and per listed entry plus a fixed number of other lines,
    // so an item missing from either output or added to it breaks the equality.
    EXPECT_EQ(std::count(before.out.begin(), before.out.end(), '\n'), 5 + long(installs) + 2 + long(listed) + 1 + 1)
        << "the text holds the same items as the JSON";

    ASSERT_EQ(box.run({"/uninstall"}).status, 0);

    auto after = box.run({"/status"});
    // After the run only traces remain, and the status is 0 although the clean sentence is absent.
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_TRUE(after.out.ends_with(
        "\nTraces of the product are left, which /uninstall does not remove; nothing it removes is left.\n"))
        << after.out;
    EXPECT_EQ(after.out.find("Nothing of the product is left."), std::string::npos) << "traces are listed";
    EXPECT_NE(after.out.find("  /Library/Application Support/Quorvex (kept-folder: holds other files: My Notes.txt)\n"),
              std::string::npos);
    EXPECT_NE(after.out.find("  /private/var/db/receipts/com.tendrake.student.setup.pkg.bom (receipt"),
              std::string::npos);
    auto afterJson = nlohmann::json::parse(box.run({"/status", "/json"}).out);
    EXPECT_EQ(afterJson["result"], "traces");
    EXPECT_TRUE(afterJson["left"].empty());
    Lines kept;
    for (const auto& entry : afterJson["traces"]) {
        if (entry["kind"] == "kept-folder") {
            kept.push_back(entry["path"]);
        }
    }
    // The kept folders are expected in this exact order in the JSON.
    EXPECT_EQ(kept, (Lines{"/Library/Application Support/Quorvex", "/Applications/Pelmora/Tutorhall/Testing",
                           "/Applications/Pelmora/Tutorhall"}));
}

TEST(Status, UnreadableRootIsRefused)
{
    Sandbox box;
    // With the root at 0700 and the tool run as nobody, it exits with 2, names --root on stderr
    // and prints nothing on stdout.
    chmod(box.root().c_str(), 0700);
    auto result = box.run({"/status"}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("--root"), std::string::npos);
    EXPECT_EQ(result.out, "");
}
