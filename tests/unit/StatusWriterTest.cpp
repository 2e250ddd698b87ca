// /status's text and JSON over statuses made by hand: what administrators'
// scripts read, down to the byte where the text is concerned.
#include "StatusWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

// Runs writeStatus into a string, so a test can compare the whole output or parse it as JSON.
std::string written(const InstallStatus& status, bool json)
{
    std::ostringstream out;
    writeStatus(out, status, json);
    return out.str();
}

// Every group filled, an entry with and without a reason, policy entries,
// and a name that would break the line and colour the terminal.
InstallStatus everyShape()
{
    InstallStatus status;
    status.assumptions = {"14.1", ReceiptLayout::New, "/private/var/db/receipts"};
    // Three shapes of component: Student installed with an edition and two installs, one with
    // brand and version and one with neither; Teacher installed with no edition and no brand; a
    // third not installed and with no installs.
    status.components = {
        {"Student",
         true,
         "Home",
         {{"Quorvex", "/Library/Application Support/Quorvex", "8.0.2"},
          {std::nullopt, "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist", std::nullopt}}},
        {"Teacher", true, std::nullopt, {{std::nullopt, "/Applications/Quorvex/Teacher.app", "7.1"}}},
        {"Vido Vudedav", false, std::nullopt, {}},
    };
    // One left entry with a reason; one policy entry with no reason but one entry, which the text
    // prints indented below it.
    status.left = {
        {"/var/tmp/student.log", EntryKind::Item, "it is immutable", {}},
        {"/Library/Preferences/com.google.Chrome.plist", EntryKind::PolicyEntries, std::nullopt, {"abc;https://u/crx"}},
    };
    status.traces = {{"/var/tmp/com.quorvex.a\nb\x1b[31m.log", EntryKind::Log, "not on the removal's lists", {}}};
    status.unchecked = {{"/System/Library/CoreServices/SystemVersion.plist", EntryKind::Release, "can't be read", {}}};
    return status;
}

}  // namespace

// Traced: Teacher's install reads "no brand" because only its version is known; the install with
// neither brand nor version is a bare path; groups come in the order Left, Traces, Not checked;
// left is filled, so the Left closing line ends it.
TEST(StatusWriter, TextIsOneEscapedLineEach)
{
    EXPECT_EQ(written(everyShape(), false),
              "Student: installed, edition Home\n"
              "  /Library/Application Support/Quorvex (Quorvex, version 8.0.2)\n"
              "  /Library/LaunchDaemons/com.quorvex.qvdaemon.plist\n"
              "Teacher: installed, edition unknown\n"
              "  /Applications/Quorvex/Teacher.app (no brand, version 7.1)\n"
              "Vido Vudedav: not installed\n"
              "Daemon serves the Teacher: no\n"
              "System release: 14.1; receipts looked for in /private/var/db/receipts\n"
              "Left, which /uninstall removes:\n"
              "  /var/tmp/student.log (item: it is immutable)\n"
              "  /Library/Preferences/com.google.Chrome.plist (policy-entries)\n"
              "    abc;https://u/crx\n"
              "Traces, which /uninstall leaves:\n"
              "  /var/tmp/com.quorvex.a\\nb\\x1b[31m.log (log: not on the removal's lists)\n"
              "Not checked:\n"
              "  /System/Library/CoreServices/SystemVersion.plist (release: can't be read)\n"
              "Something of the product is left.\n");
}

TEST(StatusWriter, JsonNamesKindsGroupsAndResult)
{
    const std::string text = written(everyShape(), true);
    // Checked on the raw text, because parsing would undo the escape being tested.
    EXPECT_NE(text.find("com.quorvex.a\\nb\\u001b[31m.log"), std::string::npos) << "escaped: " << text;
    ASSERT_TRUE(text.ends_with("}\n"));
    const auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document["schemaVersion"], 2);
    EXPECT_EQ(document["receiptLayout"], "new");
    // Left wins even though traces and unchecked are filled too.
    EXPECT_EQ(document["result"], "left");
    // A missing edition or brand is null here, where the text writes "unknown" or "no brand".
    EXPECT_EQ(document["components"][1]["edition"], nullptr);
    EXPECT_EQ(document["components"][1]["installs"][0]["brand"], nullptr);
    EXPECT_EQ(document["left"],
              nlohmann::json::parse(R"([{"path": "/var/tmp/student.log", "kind": "item", "reason": "it is immutable"},
                                        {"path": "/Library/Preferences/com.google.Chrome.plist",
                                         "kind": "policy-entries", "reason": null, "entries": ["abc;https://u/crx"]}])"));
    EXPECT_EQ(document["traces"][0]["kind"], "log");
    // A log entry gets no entries key, although its entries vector exists.
    EXPECT_FALSE(document["traces"][0].contains("entries")) << "only policy entries list entries";
    EXPECT_EQ(document["unchecked"][0]["kind"], "release");
}

// Memory ran out before the release was looked at: what is not known is
// null, never an empty string.
TEST(StatusWriter, UnknownAssumptionsAreNull)
{
    // A default status has no release, no receipt layout and an empty receipt folder, and all
    // three come out as null.
    const auto document = nlohmann::json::parse(written(InstallStatus{}, true));
    EXPECT_EQ(document["systemRelease"], nullptr);
    EXPECT_EQ(document["receiptLayout"], nullptr);
    EXPECT_EQ(document["receiptFolder"], nullptr);
}

// Each result: the closing line, the document's result and the exit status.
TEST(StatusWriter, EachResultClosesTheStatus)
{
    // The same entry goes into each group the case fills; its reason is absent.
    const StatusEntry entry{"/var/tmp/student.log", EntryKind::Item, std::nullopt, {}};
    struct Case {
        const char* name;
        bool left, traces, unchecked;
        const char* closingLine;
        int exitStatus;
    };
    // From these cases: any left entry makes Left, with exit status 1; otherwise any unchecked
    // entry makes Unchecked, with 3, even when there are traces; traces alone give 0, like clean.
    const Case cases[] = {
        {"clean", false, false, false, "Nothing of the product is left.", 0},
        {"traces", false, true, false,
         "Traces of the product are left, which /uninstall does not remove; nothing it removes is left.", 0},
        {"unchecked", false, true, true,
         "Nothing that /uninstall removes was found, but some places could not be checked.", 3},
        {"left", true, true, true, "Something of the product is left.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallStatus status;
        for (auto [group, filled] : {std::pair{&status.left, c.left}, std::pair{&status.traces, c.traces},
                                     std::pair{&status.unchecked, c.unchecked}}) {
            if (filled) {
                group->push_back(entry);
            }
        }
        const std::string text = written(status, false);
        // The newline in front makes the whole last line match, not just a suffix of it.
        EXPECT_TRUE(text.ends_with(std::string("\n") + c.closingLine + "\n")) << text;
        // The case name doubles as the result name expected in JSON.
        EXPECT_EQ(nlohmann::json::parse(written(status, true))["result"], c.name);
        EXPECT_EQ(status.exitStatus(), c.exitStatus);
    }
}
