// Removal of the product's Chrome policy entries, on an in-memory platform.
#include "ChromePolicy.h"
#include "ExtensionManager.h"
#include "FakePlatform.h"
#include "PropertyList.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace plist = platform::plist;
using Lines = std::vector<std::string>;

namespace {

// Builds the policy dictionary with the forcelist between two neighbour keys, so every comparison
// also checks that the rewrite leaves those neighbours as they were. IncognitoModeAvailability is
// an integer here, so XML and binary round trips must keep its type.
plist::Value policyWith(plist::Array list)
{
    plist::Dictionary policy;
    policy.set("HomepageLocation", "https://school.example/");
    policy.set("ExtensionInstallForcelist", std::move(list));
    policy.set("IncognitoModeAvailability", 1);
    return policy;
}

// Writes the same policy in the old text form, with a comment line first and a trailing comma
// after each entry. Entries go inside quotes without escaping. It dereferences entry.string()
// unchecked, so callers pass string entries only.
std::string textForm(const plist::Array& list)
{
    std::string text = "// managed by hand\n{\n  HomepageLocation = \"https://school.example/\";\n"
                       "  ExtensionInstallForcelist = (";
    for (const auto& entry : list) {
        text += "\n    \"" + *entry.string() + "\",";
    }
    return text + "\n  );\n  IncognitoModeAvailability = 1;\n}\n";
}

}  // namespace

// Pins the policy path and the exact identifier;URL strings that quorvex() and tendrake() give,
// which the removal matches against. An empty platform is enough, because no file is read.
TEST(ExtensionManager, Values)
{
    FakePlatform none;
    ExtensionManager manager(none);
    EXPECT_EQ(manager.currentPolicyPath(), kPolicy);
    EXPECT_EQ(quorvex(), "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx");
    EXPECT_EQ(tendrake(), "kjgmbpaocnhelfdiagpmkbnjeohlcfap;https://clients2.google.com/service/update2/crx");
}

TEST(ExtensionManager, RemovesOnlyTheProductsEntries)
{
    // after holds the expected list; nullopt means the list ended up empty and the key itself must
    // be gone.
    struct Case {
        const char* name;
        plist::Array before;
        std::optional<plist::Array> after;  // nothing: the key is removed
    };
    // Shares the part before ';' with quorvex() but not the URL, so it shows that an entry must
    // match whole to be removed.
    const std::string otherUrl = "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://elsewhere.example/crx";
    const Case cases[] = {
        {"another extension kept", {kOther, quorvex()}, plist::Array{kOther}},
        {"only ours: key removed", {quorvex()}, std::nullopt},
        {"only the sister brand's", {tendrake()}, std::nullopt},
        {"both brands and a duplicate in one rewrite",
         {tendrake(), kOther, quorvex(), quorvex()},
         plist::Array{kOther}},
        {"non-string entries are kept",
         {plist::Value(int64_t(5)), quorvex(), plist::Dictionary()},
         plist::Array{plist::Value(int64_t(5)), plist::Dictionary()}},
        {"our identifier with another URL stays", {otherUrl, quorvex()}, plist::Array{otherUrl}},
    };
    // Every case runs once per format, and each run starts from a new platform so nothing carries
    // over between runs.
    for (auto format : {plist::Format::XML, plist::Format::Binary, plist::Format::Text}) {
        for (const auto& c : cases) {
            const bool text = format == plist::Format::Text;
            // count_if counts the entries that hold a string. A smaller count than size() means
            // some entry is not a string, which textForm could not write, so that case is skipped
            // in text form only.
            if (text && c.before.size() != (size_t)std::count_if(c.before.begin(), c.before.end(),
                                                                 [](const plist::Value& v) { return v.string(); })) {
                continue;  // the text form holds strings only here
            }
            SCOPED_TRACE(std::string(c.name) + (text                           ? " (text)"
                                                : format == plist::Format::XML ? " (xml)"
                                                                               : " (binary)"));
            FakePlatform fake;
            // The text form is written by hand here; XML and binary go through the library's own
            // serializer.
            fake.addFile(kPolicy, text ? textForm(c.before) : plist::serialize(policyWith(c.before), format));

            // A temporary manager is enough, because the outcome is read back from the platform's
            // files and commands.
            ExtensionManager(fake).oldRemoveExtensionPolicyForAllInstalledUsers();

            // Dereferencing the contents also requires that the file still exists after the
            // rewrite.
            auto parsed = plist::parse(*contentsOf(fake, kPolicy));
            ASSERT_TRUE(parsed);
            // The text form can't be written back, so it becomes XML.
            EXPECT_EQ(parsed->format, text ? plist::Format::XML : format);
            // Starts from the same neighbours with the expected list, then drops the key when no
            // list is expected.
            auto expected = policyWith(c.after.value_or(plist::Array{}));
            if (!c.after) {
                expected.dictionary()->erase("ExtensionInstallForcelist");
            }
            // The text form is parsed with 1 as the string "1", and the XML written back keeps it
            // as a string.
            if (text) {  // the text form has no integers
                expected.dictionary()->set("IncognitoModeAvailability", "1");
            }
            EXPECT_EQ(parsed->value, expected);
            // Each case removes at least one entry, so each run rewrites the file and then makes
            // exactly one defaults read of the policy as a refresh.
            EXPECT_EQ(fake.commands, (std::vector<Lines>{{"/usr/bin/defaults", "read", kPolicy}}));
        }
    }
}

// Covers every input the removal has to decline: the file, or its absence, must stay byte for
// byte, and no refresh may run.
TEST(ExtensionManager, LeavesAloneWhatItCannotOrNeedNotChange)
{
    // The key holds a single string, not an array.
    plist::Dictionary notAList;
    notAList.set("ExtensionInstallForcelist", quorvex());
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"no file", std::nullopt},
        {"corrupt file", "<?xml version=\"1.0\"?><plist><dict><key>Ext"},
        {"root is an array", plist::serialize(plist::Array{quorvex()}, plist::Format::Binary)},
        {"list under the key is a string", plist::serialize(notAList, plist::Format::XML)},
        {"empty list", plist::serialize(policyWith({}), plist::Format::XML)},
        {"nothing of ours", plist::serialize(policyWith({kOther}), plist::Format::Binary)},
    };
    for (const auto& [name, bytes] : cases) {
        FakePlatform fake;
        // The folder exists, so the no-file case is about the file alone and not its parent.
        fake.addFolder("/Library/Preferences");
        if (bytes) {
            fake.addFile(kPolicy, *bytes);
        }
        ExtensionManager(fake).oldRemoveExtensionPolicyForAllInstalledUsers();
        // For the no-file case both sides are nullopt, so this also proves that no file was
        // created.
        EXPECT_EQ(contentsOf(fake, kPolicy), bytes) << name;
        EXPECT_TRUE(fake.commands.empty()) << name;
    }
}

// The profiles tool returns its captured output and reports its exit status through the pointer. A
// null pointer is accepted, and output that is not text gives nullopt.
TEST(ExtensionManager, ProfilesTool)
{
    FakePlatform fake;
    fake.capturedOutput = "removed";
    fake.capturedExitStatus = 3;
    ExtensionManager manager(fake);

    // -1 cannot be a status the fake returns here, so a match on 3 proves the call wrote it.
    int32_t exitCode = -1;
    EXPECT_EQ(manager.runProfilesUtility({"-L"}, &exitCode), "removed");
    EXPECT_EQ(exitCode, 3);
    fake.capturedOutput = "\xff\xfe not text";
    EXPECT_EQ(manager.runProfilesUtility({"-L"}, nullptr), std::nullopt);
    // Both calls are recorded, including the one whose output was rejected.
    EXPECT_EQ(fake.commands, (std::vector<Lines>{{"/usr/bin/profiles", "-L"}, {"/usr/bin/profiles", "-L"}}));
}

TEST(ExtensionManager, ProfilesToolThatCannotStart)
{
    // Every program fails to start with ENOENT, as a missing binary would.
    struct Unstartable : FakePlatform {
        platform::CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>&,
                                         std::chrono::seconds, platform::ProgramOutput) override
        {
            return {platform::ProgramEnd::notStarted(launchPath, "No such file or directory", ENOENT), ""};
        }
    } fake;
    int32_t exitCode = -1;
    // A tool that never started gives an empty string, not nullopt, and leaves exitCode untouched
    // at -1.
    EXPECT_EQ(ExtensionManager(fake).runProfilesUtility({"-R", "-v", "-p", "com.quorvex.chrome.policy"}, &exitCode),
              "");
    EXPECT_EQ(exitCode, -1);
}

// A policy that would not survive a rewrite exactly stays byte for byte. Exactly one log line
// gives a reason, and no refresh is run.
TEST(ExtensionManager, PolicyThatCannotBeKeptExactlyStaysAndIsLogged)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"not a property list", "<?xml version=\"1.0\"?><plist><dict><key>Ext"},
        // The old text form is written back as XML, which can't hold a control character.
        {"text form with a value XML can't hold",
         "{ ExtensionInstallForcelist = (\"" + quorvex() + "\"); Note = \"a\\U0001b\"; }"},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        fake.addFolder("/Library/Preferences");
        fake.addFile(kPolicy, c.bytes);
        ExtensionManager(fake).oldRemoveExtensionPolicyForAllInstalledUsers();
        EXPECT_EQ(contentsOf(fake, kPolicy), c.bytes) << c.name << ": byte for byte as it was";
        // ASSERT rather than EXPECT, so the indexing below only runs when the line is there.
        ASSERT_EQ(fake.logLines.size(), 1u) << c.name;
        EXPECT_TRUE(fake.logLines[0].starts_with("Chrome policy " + kPolicy + " left as it is: ")) << c.name;
        EXPECT_GT(fake.logLines[0].size(), ("Chrome policy " + kPolicy + " left as it is: ").size())
            << c.name << ": with the reason";
        EXPECT_TRUE(fake.commands.empty()) << c.name << ": no refresh";
    }

    // A missing policy is not a failure, so nothing is logged for it.
    FakePlatform missing;
    ExtensionManager(missing).oldRemoveExtensionPolicyForAllInstalledUsers();
    EXPECT_TRUE(missing.logLines.empty()) << "no policy at all is nothing to tell";
}

// The newer entry point removes both configuration profiles whatever the file holds, and refreshes
// first only when it rewrote the file. Releases below 10.7 run no commands at all.
TEST(ExtensionManager, ProfilesAreRemovedWhateverThePolicyFileHolds)
{
    const Lines quorvexProfile{"/usr/bin/profiles", "-R", "-v", "-p", "com.quorvex.chrome.policy"};
    const Lines vistrelProfile{"/usr/bin/profiles", "-R", "-v", "-p", "com.vistrel.chrome.policy"};
    const Lines refresh{"/usr/bin/defaults", "read", kPolicy};
    const struct {
        const char* name;
        const char* version;
        std::optional<std::string> policy;  // nothing: no file
        std::vector<Lines> commands;
    } cases[] = {
        // On current systems the policy mostly comes from a profile, with no file at all.
        {"no policy file", "10.15.7", std::nullopt, {quorvexProfile, vistrelProfile}},
        {"nothing of ours in it",
         "10.15.7",
         plist::serialize(policyWith({kOther}), plist::Format::Binary),
         {quorvexProfile, vistrelProfile}},
        {"not a property list", "10.7.5", "garbage", {quorvexProfile, vistrelProfile}},
        {"ours in it",
         "10.7.5",
         plist::serialize(policyWith({quorvex()}), plist::Format::XML),
         {refresh, quorvexProfile, vistrelProfile}},
        {"no profiles before 10.7", "10.6.8", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        // The release decides whether profiles are tried at all: 10.6.8 gets none, while 10.7.5
        // and later get both.
        fake.version = c.version;
        fake.addFolder("/Library/Preferences");
        if (c.policy) {
            fake.addFile(kPolicy, *c.policy);
        }
        ExtensionManager(fake).removeExtensionPolicyForAllInstalledUsers();
        // The comparison is ordered, so the refresh must come before the two profile removals.
        EXPECT_EQ(fake.commands, c.commands) << c.name;
    }
}
