// `/status` after an uninstall, on systems where something stayed: each
// entry in its group with its reason, and the exit status, in text and JSON.
#include "MachineChanges.h"
#include "QuorvexInstall.h"
#include "Sandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

using Lines = std::vector<std::string>;

// Closing line of the text output when only traces remain; several cases expect it.
const char* const kTracesLine =
    "Traces of the product are left, which /uninstall does not remove; nothing it removes is left.";

namespace {

// One entry expected in the JSON: group is the key it is listed under, kind must match exactly,
// and an empty reasonPart means the reason must be JSON null.
struct Expected {
    std::string group;  // "left", "traces" or "unchecked"
    std::string path;
    std::string kind;
    std::string reasonPart;  // in the reason; "" for no reason
};

// Some entry of a group explains the component: it is one of the paths that
// told the installation check so, or a folder above or below one.
bool explained(const nlohmann::json& document, const std::vector<std::string>& presence)
{
    // Only "left" and "traces" are searched, so an unchecked entry never explains a component.
    for (const char* group : {"left", "traces"}) {
        for (const auto& entry : document[group]) {
            const std::string path = entry["path"];
            for (const auto& item : presence) {
                // Matching is at a path boundary in either direction: an entry
                // /Applications/Quorvex explains the item /Applications/Quorvex/Teacher.app, but
                // /Applications/Quorvex2 would not.
                if (item == path || item.starts_with(path + "/") || path.starts_with(item + "/")) {
                    return true;
                }
            }
        }
    }
    return false;
}

// The process is gone, or dead and waiting for its new parent to reap it,
// within a moment of being killed.
bool endsSoon(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        // A /proc stat file that can't be read means the process is gone.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // The state field comes two characters after the last ')' (one space between), found with
        // rfind because the command name itself may hold parentheses; "Z" marks a zombie, which
        // counts as ended.
        if (!std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z") {
            return true;
        }
        // Polls every 20 ms until the 2 s deadline passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace

TEST(StatusLeftovers, AfterAnUninstallEachEntryInItsGroup)
{
    // Runs the tool as uid and gid 65534 with no supplementary groups, so it can't enter folders
    // that only root may read.
    const std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    struct Case {
        const char* name;
        // A Made whose skip is not empty means the case could not be set up here; the case is then
        // reported and passed over.
        std::function<Made(Sandbox&)> prepare;  // after the uninstall
        bool asNobody;
        int exitStatus;
        std::vector<Expected> entries;
        const char* lastLine;
    };
    // Exit statuses in these cases: 0 for clean or traces only, 1 when something /uninstall
    // removes is left, 3 when some place could not be checked.
    const Case cases[] = {
        {"nothing left", [](Sandbox&) { return Made{}; }, false, 0, {}, "Nothing of the product is left."},
        {"an immutable job file",
         [](Sandbox& box) {
             box.file("/Library/LaunchDaemons/com.quorvex.qvdaemon.plist", "job");
             return immutable(box.host("/Library/LaunchDaemons/com.quorvex.qvdaemon.plist"));
         },
         false,
         1,
         {{"left", "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist", "item", "immutable"}},
         "Something of the product is left."},
        {"a read-only mount over a brand folder",
         [](Sandbox& box) {
             box.file("/Applications/Dunmarsh/Benchmoor/README", "readme");
             return readOnlyBind(box.host("/Applications/Dunmarsh/Benchmoor"));
         },
         false,
         1,
         {{"left", "/Applications/Dunmarsh/Benchmoor/README", "item", "read-only"},
          {"left", "/Applications/Dunmarsh/Benchmoor", "empty-folder", "read-only"}},
         "Something of the product is left."},
        {"a product folder nobody else may read",
         [](Sandbox& box) {
             box.file("/Applications/Quorvex/Teacher.app/Contents/Info.plist", "");
             // With the folder at 0700 and the status run as nobody, nothing inside can be read,
             // so the folder itself is the one unchecked entry.
             chmod(box.host("/Applications/Quorvex").c_str(), 0700);
             return Made{};
         },
         true,
         3,
         {{"unchecked", "/Applications/Quorvex", "folder", "can't be read"}},
         "Nothing that /uninstall removes was found, but some places could not be checked."},
        {"an unreadable release",
         [](Sandbox& box) {
             // A truncated SystemVersion.plist gives no release, and the expected reason names the
             // oldest release handled.
             box.file("/System/Library/CoreServices/SystemVersion.plist", "<plist><dict><key>Prod");
             return Made{};
         },
         false,
         3,
         {{"unchecked", "/System/Library/CoreServices/SystemVersion.plist", "release", "older than 10.5"}},
         "Nothing that /uninstall removes was found, but some places could not be checked."},
        {"other brands' receipts only",
         [](Sandbox& box) {
             box.file("/private/var/db/receipts/com.pelmora.setup.pkg.bom");
             box.file("/private/var/db/receipts/com.dunmarsh.setup.pkg.plist");
             return Made{};
         },
         false,
         0,
         {{"traces", "/private/var/db/receipts/com.pelmora.setup.pkg.bom", "receipt", "rules don't take it"},
          {"traces", "/private/var/db/receipts/com.dunmarsh.setup.pkg.plist", "receipt", "rules don't take it"}},
         kTracesLine},
        {"a plain file named VidoVudedav.app",
         [](Sandbox& box) {
             // A plain file where a bundle folder is expected is skipped, and its parent is kept
             // because of it.
             box.file("/Applications/Quorvex/VidoVudedav.app", "not an application");
             return Made{};
         },
         false,
         0,
         {{"traces", "/Applications/Quorvex/VidoVudedav.app", "skipped-item", "not a folder"},
          {"traces", "/Applications/Quorvex", "kept-folder", "VidoVudedav.app"}},
         kTracesLine},
        {"the test application left",
         [](Sandbox& box) {
             // A nested bundle makes a chain of kept folders, each naming the child that keeps it.
             box.folder("/Applications/Quorvex/Testing/Testing.app/Contents");
             return Made{};
         },
         false,
         0,
         {{"traces", "/Applications/Quorvex/Testing/Testing.app", "unlisted-item", "not on the removal's lists"},
          {"traces", "/Applications/Quorvex/Testing", "kept-folder", "Testing.app"},
          {"traces", "/Applications/Quorvex", "kept-folder", "Testing"}},
         kTracesLine},
        {"a brand preference no list names",
         [](Sandbox& box) {
             box.file("/Library/Preferences/com.quorvex.classroom.plist");
             return Made{};
         },
         false,
         0,
         {{"traces", "/Library/Preferences/com.quorvex.classroom.plist", "preference", "not on the removal's lists"}},
         kTracesLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.systemTools();
        box.systemVersion("14.1");
        // The root is opened to 0755 so that the nobody runs can get into the sandbox.
        chmod(box.root().c_str(), 0755);
        // Each case starts from an uninstall of a box holding only system tools and a release, so
        // what remains is only what prepare adds.
        ASSERT_EQ(box.run({"/uninstall"}).status, 0);
        const Made made = c.prepare(box);
        if (!made.skip.empty()) {
            std::cout << "skipped \"" << c.name << "\": " << made.skip << "\n";
            continue;
        }
        // Only the case run as nobody gets the setpriv prefix; the others run with no prefix.
        const auto prefix = c.asNobody ? nobody : std::vector<std::string>();

        // Text and JSON are taken from the same state and must agree on status and entries.
        const auto text = box.run({"/status"}, prefix);
        const auto json = box.run({"/status", "/json"}, prefix);
        EXPECT_EQ(text.status, c.exitStatus) << text.out << text.err;
        EXPECT_EQ(json.status, c.exitStatus);
        EXPECT_TRUE(text.out.ends_with(std::string(c.lastLine) + "\n")) << text.out;
        const auto document = nlohmann::json::parse(json.out);
        // The expected result is derived from the exit status: 1 gives "left", 3 "unchecked"; with
        // 0, no expected entries gives "clean", any gives "traces".
        const char* result = c.exitStatus == 1   ? "left"
                             : c.exitStatus == 3 ? "unchecked"
                             : c.entries.empty() ? "clean"
                                                 : "traces";
        EXPECT_EQ(document["result"], result);
        size_t listed = 0;
        for (const char* group : {"left", "traces", "unchecked"}) {
            listed += document[group].size();
            for (const auto& entry : document[group]) {
                EXPECT_TRUE(entry.contains("path") && entry.contains("kind") && entry.contains("reason")) << entry;
            }
        }
        // The total over the three groups must equal the expected count, so no unexpected entry
        // can hide beside the expected ones.
        EXPECT_EQ(listed, c.entries.size()) << document.dump(2);
        for (const auto& expected : c.entries) {
            const auto& group = document[expected.group];
            auto found = std::find_if(group.begin(), group.end(),
                                      [&](const auto& entry) { return entry["path"] == expected.path; });
            ASSERT_NE(found, group.end()) << expected.group << " " << expected.path << "\n" << document.dump(2);
            EXPECT_EQ((*found)["kind"], expected.kind) << expected.path;
            if (expected.reasonPart.empty()) {
                EXPECT_TRUE((*found)["reason"].is_null()) << expected.path;
            } else {
                ASSERT_TRUE((*found)["reason"].is_string()) << expected.path;
                EXPECT_NE(std::string((*found)["reason"]).find(expected.reasonPart), std::string::npos)
                    << (*found)["reason"];
            }
            // The text lists each entry indented two spaces, its path followed by " (" and its
            // kind.
            EXPECT_NE(text.out.find("  " + expected.path + " (" + expected.kind), std::string::npos)
                << expected.path << " in the text";
        }
        // The clean sentence appears exactly when nothing is listed in any group.
        EXPECT_EQ(text.out.find("Nothing of the product is left.") != std::string::npos, listed == 0)
            << "never said while anything is listed";

        // A component reported installed is always explained by an entry.
        const std::vector<std::string> presence[] = {QuorvexInstall::studentPresencePaths(),
                                                     QuorvexInstall::teacherPresencePaths(),
                                                     QuorvexInstall::vidoVudedavPresencePaths()};
        // The components array is expected in the order Student, Teacher, Vido Vudedav, matching
        // the three presence lists.
        for (size_t i = 0; i < 3; ++i) {
            const auto& component = document["components"][i];
            if (component["installed"]) {
                EXPECT_TRUE(explained(document, presence[i])) << component["name"];
            }
        }
    }
}

TEST(StatusLeftovers, StudentProgramAskedOnceWithinItsBoundAndOnlyWhenTrusted)
{
    const std::string student = "/Library/Application Support/Quorvex/student.app/Contents/MacOS/student";
    struct Case {
        const char* name;
        std::string script;
        bool openToOthers;
        std::optional<std::string> edition;  // in the JSON
    };
    const Case cases[] = {
        {"answers", "echo 'Student 8.0 (Lite)'", false, "Lite"},
        // It and what it started are killed at the bound; the edition is unknown.
        {"hangs", "echo $$ >> \"$(dirname \"$0\")/pids\"; sleep 60 & echo $! >> \"$(dirname \"$0\")/pids\"; wait",
         false, std::nullopt},
        // Anyone could have put a program there: it is not run as root.
        {"writable by others", "echo 'Student 8.0 (Lite)'; echo ran >> \"$(dirname \"$0\")/ran\"", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.systemTools();
        box.systemVersion("14.1");
        box.file(student, "#!/bin/sh\n" + c.script + "\n");
        // As the package lays it out: root:admin, 0775 up to the brand folder.
        for (auto path = student; path != "/Library/Application Support"; path = path.substr(0, path.rfind('/'))) {
            ASSERT_EQ(chown(box.host(path).c_str(), 0, 80), 0);
            ASSERT_EQ(chmod(box.host(path).c_str(), 0775), 0);
        }
        if (c.openToOthers) {
            // Mode 0777 lets anyone write the program, so this case expects it never to run: no
            // "ran" file and a null edition.
            ASSERT_EQ(chmod(box.host(student).c_str(), 0777), 0);
        }

        const auto started = std::chrono::steady_clock::now();
        const auto result = box.run({"/status", "/json"});
        const auto took = std::chrono::steady_clock::now() - started;
        // The 15 s bound leaves room for one 10 s query plus the rest of the run; a second query,
        // or waiting out the hanging script's sleep 60, would exceed it.
        EXPECT_LT(took, std::chrono::seconds(15)) << "one query of at most 10 s";
        const auto document = nlohmann::json::parse(result.out);
        EXPECT_EQ(document["components"][0]["installed"], true);
        EXPECT_EQ(document["components"][0]["edition"],
                  c.edition ? nlohmann::json(*c.edition) : nlohmann::json(nullptr));
        // The folder of the program is where the scripts leave their marker files.
        EXPECT_FALSE(box.exists(student.substr(0, student.rfind('/')) + "/ran")) << "an untrusted program never ran";
        // The hanging script writes its own pid and its sleep's pid to "pids"; each must end
        // within 2 s. In the other cases the file is missing and the loop reads nothing.
        std::ifstream pids(box.host(student.substr(0, student.rfind('/')) + "/pids"));
        for (pid_t pid; pids >> pid;) {
            EXPECT_TRUE(endsSoon(pid)) << "process " << pid << " was left running";
        }
    }
}

namespace {

// A force-list entry of the form id;update URL.
const std::string kQuorvexEntry = "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx";
const std::string kTendrakeId = "kjgmbpaocnhelfdiagpmkbnjeohlcfap";

std::string plistOf(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Builds a plist whose ExtensionInstallForcelist array holds each entry as a string, in order.
std::string forceList(const std::vector<std::string>& entries)
{
    std::string body = "<dict><key>ExtensionInstallForcelist</key><array>";
    for (const auto& entry : entries) {
        body += "<string>" + entry + "</string>";
    }
    return plistOf(body + "</array></dict>");
}

// Builds a plist whose ExtensionSettings dictionary has one key, which may be a comma-separated
// list of ids, with the given installation_mode.
std::string extensionSettings(const std::string& key, const std::string& mode)
{
    return plistOf("<dict><key>ExtensionSettings</key><dict><key>" + key +
                   "</key><dict><key>installation_mode</key><string>" + mode + "</string></dict></dict></dict>");
}

}  // namespace

// After an uninstall, Chrome policy that still names the product's extension
// in a form `/uninstall` does not take keeps the machine from being clean.
TEST(StatusLeftovers, ChromePolicyNamingTheExtensionIsNeverClean)
{
    const std::string machine = "/Library/Preferences/com.google.Chrome.plist";
    const std::string managed = "/Library/Managed Preferences/com.google.Chrome.plist";
    const std::string perUser = "/Library/Managed Preferences/student1/com.google.Chrome.plist";
    struct Case {
        const char* name;
        std::string path;
        std::string content;
        std::string result;      // "traces", "clean" or "unchecked"
        std::string group;       // where the entry is listed
        std::string entry;       // the policy entry listed, "" for none
        std::string reasonPart;  // in its reason
    };
    // Each case leaves one policy file; "result" is the expected JSON result, and an empty group
    // means nothing is listed.
    const Case cases[] = {
        {"another update URL", machine,
         forceList({"pbhdlemkagiocjnfpkdbmgealhcoinjf;https://proxy.school.example/crx"}), "traces", "traces",
         "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://proxy.school.example/crx", "another update URL"},
        {"a bare id", machine, forceList({kTendrakeId}), "traces", "traces", kTendrakeId, "bare id"},
        {"ExtensionSettings force_installed", machine,
         extensionSettings("pbhdlemkagiocjnfpkdbmgealhcoinjf", "force_installed"), "traces", "traces",
         "pbhdlemkagiocjnfpkdbmgealhcoinjf", "installation_mode: force_installed"},
        {"ExtensionSettings normal_installed, in a list of ids", machine,
         extensionSettings("aaaabbbbccccddddeeeeffffgggghhhh," + kTendrakeId, "normal_installed"), "traces", "traces",
         "aaaabbbbccccddddeeeeffffgggghhhh," + kTendrakeId, "installation_mode: normal_installed"},
        {"a Managed Preferences copy", managed, forceList({kQuorvexEntry}), "traces", "traces", kQuorvexEntry,
         "managed preferences"},
        {"a user's Managed Preferences copy", perUser, forceList({kQuorvexEntry}), "traces", "traces", kQuorvexEntry,
         "managed preferences"},
        {"a corrupt Managed Preferences copy", managed, "<plist><dict><key>Extension", "unchecked", "unchecked", "",
         "can't be read"},
        {"an unrelated vendor's entry only", machine,
         forceList({"aaaabbbbccccddddeeeeffffgggghhhh;https://clients2.google.com/service/update2/crx"}), "clean", "",
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.systemTools();
        box.systemVersion("14.1");
        box.file(c.path, c.content);
        // The policy is written before the uninstall, so /status sees what the uninstall left of
        // it.
        ASSERT_EQ(box.run({"/uninstall"}).status, 0);

        const auto text = box.run({"/status"});
        const auto json = box.run({"/status", "/json"});
        const auto document = nlohmann::json::parse(json.out);
        EXPECT_EQ(document["result"], c.result) << document.dump(2);
        // Only an unchecked result exits with 3; traces and clean both exit with 0, and text and
        // JSON must agree.
        EXPECT_EQ(json.status, c.result == "unchecked" ? 3 : 0);
        EXPECT_EQ(text.status, json.status);
        // Policy that /uninstall does not take never counts as "left".
        EXPECT_TRUE(document["left"].empty()) << document.dump(2);
        if (c.group.empty()) {
            EXPECT_TRUE(text.out.ends_with("Nothing of the product is left.\n")) << text.out;
            continue;
        }
        EXPECT_EQ(text.out.find("Nothing of the product is left."), std::string::npos) << text.out;
        // Exactly one entry is listed, the policy file itself, whatever the group.
        ASSERT_EQ(document[c.group].size(), 1u) << document.dump(2);
        const auto& entry = document[c.group][0];
        EXPECT_EQ(entry["path"], c.path);
        EXPECT_NE(std::string(entry["reason"]).find(c.reasonPart), std::string::npos) << entry["reason"];
        if (!c.entry.empty()) {
            EXPECT_EQ(entry["kind"], "policy-entry");
            // The entry's "entries" array holds just the offending policy entry, as written in the
            // file.
            EXPECT_EQ(entry["entries"], nlohmann::json::array({c.entry}));
            EXPECT_NE(std::string(entry["reason"]).find("/uninstall takes out only its two exact"), std::string::npos)
                << entry["reason"];
            EXPECT_NE(text.out.find("  " + c.path + " (policy-entry: "), std::string::npos) << text.out;
            // In the text each policy entry appears on its own line, indented four spaces under
            // its file's line.
            EXPECT_NE(text.out.find("\n    " + c.entry + "\n"), std::string::npos) << text.out;
        }
    }
}

// Each component names every brand's copy that is there, with the bundle's
// version, and never a folder that isn't there.
TEST(StatusLeftovers, ComponentsNameWhatIsThere)
{
    // Builds an Info.plist with a bundle version and a QVType, which these cases expect as the
    // component's edition.
    const auto info = [](const std::string& version, const std::string& type) {
        return plistOf("<dict><key>CFBundleShortVersionString</key><string>" + version +
                       "</string><key>QVType</key><string>" + type + "</string></dict>");
    };
    using Install = std::tuple<nlohmann::json, std::string, nlohmann::json>;  // brand, path, version
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> prepare;
        size_t component;  // 0 Student, 1 Teacher, 2 Vido Vudedav
        nlohmann::json edition;
        std::vector<Install> installs;
        std::string absentFolder;  // never named in the component's lines
    };
    const Case cases[] = {
        {"two brands' Teacher",
         [&](Sandbox& box) {
             box.file("/Applications/Quorvex/Teacher.app/Contents/Info.plist", info("8.0.2", "Home"));
             box.file("/Applications/Tendrake Vistrel/Teacher.app/Contents/Info.plist", info("7.9.1", "Home"));
         },
         1,
         "Home",
         {{"Quorvex", "/Applications/Quorvex", "8.0.2"}, {"Tendrake", "/Applications/Tendrake Vistrel", "7.9.1"}},
         ""},
        {"an empty main folder, Teacher under the sister brand",
         [&](Sandbox& box) {
             box.folder("/Applications/Quorvex");
             box.file("/Applications/Tendrake Vistrel/Teacher.app/Contents/Info.plist", info("7.9.1", "Standard"));
         },
         1,
         "Standard",
         {{"Tendrake", "/Applications/Tendrake Vistrel", "7.9.1"}},
         "/Applications/Quorvex\n"},
        {"only the daemon's job file",
         [](Sandbox& box) {
             box.file("/Library/LaunchDaemons/com.quorvex.qvdaemon.plist",
                      plistOf("<dict><key>ProgramArguments</key><array><string>/Library/Application "
                              "Support/Quorvex/qvdaemon</string></array></dict>"));
         },
         0,
         nullptr,
         {{nullptr, "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist", nullptr}},
         "/Library/Application Support/Quorvex"},
        {"the daemon's job file and a settings file",
         [](Sandbox& box) {
             box.file("/Library/LaunchDaemons/com.quorvex.qvdaemon.plist",
                      plistOf("<dict><key>ProgramArguments</key><array><string>/Library/Application "
                              "Support/Quorvex/qvdaemon</string></array></dict>"));
             box.file("/Library/Preferences/com.quorvex.student.settings.plist", plistOf("<dict/>"));
         },
         0,
         nullptr,
         {{nullptr, "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist", nullptr},
          {"Quorvex", "/Library/Preferences/com.quorvex.student.settings.plist", nullptr}},
         "/Library/Application Support/Quorvex"},
        {"a Student of no special edition",
         [](Sandbox& box) {
             const std::string program =
                 "/Library/Application Support/Pelmora/Student/student.app/Contents/MacOS/student";
             // The script answers with no edition in parentheses, and the component's edition is
             // expected as "Standard".
             box.file(program, "#!/bin/sh\necho 'Student 8.0.2'\n");
             chmod(box.host(program).c_str(), 0755);
             box.file("/Library/Application Support/Pelmora/Student/student.app/Contents/Info.plist",
                      plistOf("<dict><key>CFBundleShortVersionString</key><string>8.0.2</string></dict>"));
         },
         0,
         "Standard",
         {{"Pelmora", "/Library/Application Support/Pelmora/Student", "8.0.2"}},
         ""},
        {"both Vido Vudedav bundles",
         [&](Sandbox& box) {
             box.file("/Applications/Quorvex/VidoVudedav.app/Contents/Info.plist", info("3.1", "Lite"));
             box.file("/Applications/Tendrake Vistrel/VidoVudedav.app/Contents/Info.plist", info("3.2", "Lite"));
         },
         2,
         "Lite",
         {{"Quorvex", "/Applications/Quorvex/VidoVudedav.app", "3.1"},
          {"Tendrake", "/Applications/Tendrake Vistrel/VidoVudedav.app", "3.2"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // A stock Mac; the product's files are made root's as the test goes,
        // since who owns them doesn't enter into these answers.
        box.systemTools();
        box.systemVersion("14.1");
        c.prepare(box);
        const auto document = nlohmann::json::parse(box.run({"/status", "/json"}).out);
        const auto& component = document["components"][c.component];
        EXPECT_EQ(component["installed"], true) << component;
        EXPECT_EQ(component["edition"], c.edition) << component;
        nlohmann::json expected = nlohmann::json::array();
        for (const auto& [brand, path, version] : c.installs) {
            expected.push_back({{"brand", brand}, {"path", path}, {"version", version}});
        }
        // Installs are compared as a whole array, order included.
        EXPECT_EQ(component["installs"], expected) << component;

        const auto text = box.run({"/status"}).out;
        // The heading "<name>: installed, edition " marks the start of the component's lines in
        // the text.
        const std::string heading = std::string(component["name"]) + ": installed, edition ";
        const auto from = text.find(heading);
        ASSERT_NE(from, std::string::npos) << text;
        for (const auto& [brand, path, version] : c.installs) {
            EXPECT_NE(text.find("\n  " + path), std::string::npos) << path << " in\n" << text;
        }
        if (!c.absentFolder.empty()) {
            // The component lines run from the heading to "Daemon serves"; the absent folder must
            // not occur anywhere in them.
            const auto lines = text.substr(from, text.find("Daemon serves") - from);
            EXPECT_EQ((lines + "\n").find(c.absentFolder), std::string::npos) << lines;
        }
    }
}
