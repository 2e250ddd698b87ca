// Installation of the product's Chrome policy: the running brand's entry in
// Chrome's managed preferences, the signed profile's checks, and the profile
// install with its settings file. Logic on an in-memory platform; owners,
// groups and modes on a real disk under a sandbox root.
#include "Branding.h"
#include "Bundle.h"
#include "ChromePolicy.h"
#include "ExtensionManager.h"
#include "FakePlatform.h"
#include "MD5Hash.h"
#include "OSVersion.h"
#include "PropertyList.h"
#include "QuorvexLog.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace plist = platform::plist;
using Lines = std::vector<std::string>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The settings file in which installProfile records ProfileVersion.
const std::string kSettings = "/Library/Application Support/Quorvex/settings.plist";
// A profile path handed in explicitly, unlike profilePath(), which looks in the running program's
// own resources.
const std::string kProfile = "/Applications/Quorvex/profile-signed.mobileconfig";

// The homepage key is set before the list, matching a file to which the list is added after the
// keys already there; the homepage also shows that keys outside the list survive a rewrite.
plist::Value policyWith(plist::Array list)
{
    plist::Dictionary policy;
    policy.set("HomepageLocation", "https://school.example/");
    policy.set("ExtensionInstallForcelist", std::move(list));
    return policy;
}

// What a newly created policy file holds: the list and nothing else.
plist::Value onlyList(plist::Array list)
{
    plist::Dictionary policy;
    policy.set("ExtensionInstallForcelist", std::move(list));
    return policy;
}

// Passing nullopt gives a settings record with no ProfileVersion; a value is set after ServerName.
plist::Value settingsWith(std::optional<plist::Value> version)
{
    plist::Dictionary settings;
    settings.set("ServerName", "classroom.school.example");
    if (version) {
        settings.set("ProfileVersion", *version);
    }
    return settings;
}

// What installProfile writes when the settings file is missing or unreadable: version 1 alone.
plist::Value onlyVersion()
{
    plist::Dictionary settings;
    settings.set("ProfileVersion", int64_t(1));
    return settings;
}

// QVLog's lines in a scratch file (and on standard output, held back), the
// sister brand on demand, and the process-wide brand dropped afterwards.
class ExtensionInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log goes to a file inside this test's sandbox, so takeLog reads only messages from
        // this test.
        InitLog(box_.host("/qv.log").c_str(), 1);
        CaptureStdout();
    }
    void TearDown() override
    {
        // The failure messages went to standard output too, held back with the log.
        const std::string held = GetCapturedStdout();
        // Held output is printed only for a failed test, which keeps passing runs quiet.
        if (HasFailure()) {
            std::fputs(held.c_str(), stdout);
        }
        DeinitLog();
        // The brand is process-wide, so it is dropped after every test and the next test starts
        // with none.
        Branding::destroyBrand();
    }

    // The messages logged since the last call, without their prefixes.
    Lines takeLog()
    {
        Lines messages;
        std::ifstream in(box_.host("/qv.log"));
        for (std::string line; std::getline(in, line);) {
            // A message follows the first ")  " in a line, so "...)  bad hash" gives "bad hash"; a
            // line without that marker is kept whole.
            auto start = line.find(")  ");
            messages.push_back(start == std::string::npos ? line : line.substr(start + 3));
        }
        // Truncating the file makes the next call return only messages logged after this one.
        std::ofstream(box_.host("/qv.log"), std::ios::trunc);
        return messages;
    }

    // The process-wide brand made from a bundle whose "branding" table names
    // this product.
    void brandAs(const std::string& productName)
    {
        // The counter gives every brand made in one test its own bundle path, so no two brands
        // share a bundle.
        const std::string app = "/Brand" + std::to_string(brands_++) + ".app";
        box_.file(app + "/Contents/Resources/en.lproj/branding.strings",
                  "\"Product Name\" = \"" + productName + "\";\n");
        platform::Bundle bundle(box_.host(app));
        // With the language set to "en", the en.lproj table is the one read.
        bundle.setPreferredLanguages({"en"});
        Branding::createBrandWithBundle(bundle);
    }

    Sandbox box_;

private:
    int brands_ = 0;
};

// A fake with a user and groups beside root and wheel.
struct AccountsFake : FakePlatform {
    AccountsFake()
    {
        // Names for uid 501 and gids 80 and 20 let owner and group checks resolve them; ids
        // missing from these maps, such as 777 or 999, have no name.
        users[501] = "teacher";
        groups[80] = "admin";
        groups[20] = "staff";
    }
};

// A non-root owner and a mode of 0600, neither of which the install would set, so any rewrite of a
// file with this status shows up; the last field is false for a file and true for a folder.
const platform::FileStatus kTeacherOwned{501, 20, 0600, false};

}  // namespace

// With no brand object the manager acts as the main brand. Reading its identity, identifier and
// digest logs nothing; only forceExtensionValue logs the "installing" message.
TEST_F(ExtensionInstall, TheRunningBrand)
{
    struct Case {
        const char* name;
        std::optional<std::string> productName;  // nothing: no process-wide brand
        bool isQuorvex;
        std::string entry;
        const char* message;
        const char* identifier;
        const char* digest;
    };
    const Case cases[] = {
        {"no brand object", std::nullopt, true, quorvex(), "installing quorvex extension", "com.quorvex.chrome.policy",
         "a05157bafbeaaea5481235f02f3c0b4a"},
        {"main brand", "Quorvex", true, quorvex(), "installing quorvex extension", "com.quorvex.chrome.policy",
         "a05157bafbeaaea5481235f02f3c0b4a"},
        {"sister brand", "Tendrake Vistrel", false, tendrake(), "installing vistrel extension",
         "com.vistrel.chrome.policy", "244a4916544c0287ef21a3525711b705"},
    };
    for (const auto& c : cases) {
        if (c.productName) {
            brandAs(*c.productName);
        }
        // The platform is empty, so every answer comes from the process-wide brand alone.
        FakePlatform none;
        ExtensionManager manager(none);
        EXPECT_EQ(manager.isQuorvex(), c.isQuorvex) << c.name;
        EXPECT_EQ(manager.policyIdentifier(), c.identifier) << c.name;
        EXPECT_EQ(manager.profileDigest(), c.digest) << c.name;
        EXPECT_EQ(takeLog(), Lines{}) << c.name;
        EXPECT_EQ(manager.forceExtensionValue(), c.entry) << c.name;
        EXPECT_EQ(takeLog(), Lines{c.message}) << c.name;
        // Dropped inside the loop so that the next case starts with no brand.
        Branding::destroyBrand();
    }
}

TEST_F(ExtensionInstall, PolicyEntry)
{
    const std::string q = "installing quorvex extension", v = "installing vistrel extension";
    // The case below treats this entry as carrying our identifier with another URL, and keeps it
    // while appending ours, so an entry counts as ours only when it matches whole.
    const std::string ourIdElsewhere = "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://elsewhere.example/crx";
    plist::Dictionary listIsText;
    listIsText.set("ExtensionInstallForcelist", quorvex());
    plist::Dictionary noList;
    noList.set("HomepageLocation", "https://school.example/");
    // The old text form, which the case below expects to be left exactly as it is.
    const std::string textForm = "{\n  HomepageLocation = \"https://school.example/\";\n"
                                 "  ExtensionInstallForcelist = (\"" +
                                 tendrake() + "\", \"" + kOther + "\");\n}\n";

    struct Case {
        const char* name;
        bool sister;
        std::optional<std::string> before;  // nothing: no file
        std::optional<plist::Value> after;  // nothing: the file is left as it was
        plist::Format format;
        Lines log;
    };
    // In this table, the number of "installing" lines equals the entries looked at, up to and
    // including a match, plus one when the entry is appended. For example, other brand, other,
    // other brand gives three entries looked at, none ours, and one append: four lines.
    const Case cases[] = {
        {"ours already there: nothing else happens",
         false,
         plist::serialize(policyWith({kOther, quorvex(), tendrake()}), plist::Format::XML),
         std::nullopt,
         plist::Format::XML,
         {q, q, "policy is already correct"}},
        {"the other brand's entries go, ours is appended",
         false,
         plist::serialize(policyWith({tendrake(), kOther, tendrake()}), plist::Format::Binary),
         policyWith({kOther, quorvex()}),
         plist::Format::Binary,
         {q, q, q, q, "installed extension policy"}},
        {"XML stays XML",
         false,
         plist::serialize(policyWith({kOther}), plist::Format::XML),
         policyWith({kOther, quorvex()}),
         plist::Format::XML,
         {q, q, "installed extension policy"}},
        // It can't be written back in its own form, and is not ours to convert.
        {"the old text form is left as it is", false, textForm, std::nullopt, plist::Format::Text, {q, q, q}},
        {"no list yet: added after the other keys",
         false,
         plist::serialize(noList, plist::Format::XML),
         policyWith({quorvex()}),
         plist::Format::XML,
         {q, "installed extension policy"}},
        {"empty list",
         false,
         plist::serialize(policyWith({}), plist::Format::Binary),
         policyWith({quorvex()}),
         plist::Format::Binary,
         {q, "installed extension policy"}},
        {"our identifier with another URL is not ours",
         false,
         plist::serialize(policyWith({ourIdElsewhere}), plist::Format::XML),
         policyWith({ourIdElsewhere, quorvex()}),
         plist::Format::XML,
         {q, q, "installed extension policy"}},
        {"no file: a new binary one with only the list",
         false,
         std::nullopt,
         onlyList({quorvex()}),
         plist::Format::Binary,
         {q, "installed extension policy"}},
        // An empty file holds nothing of anyone's.
        {"empty file: as if there were none",
         false,
         "",
         onlyList({quorvex()}),
         plist::Format::Binary,
         {q, "installed extension policy"}},
        {"only whitespace: as if there were none",
         false,
         " \n\t\r\n",
         onlyList({quorvex()}),
         plist::Format::Binary,
         {q, "installed extension policy"}},
        {"whitespace around a stray word is not empty", false, " \n x \n", std::nullopt, plist::Format::XML, {}},
        {"sister brand: the main brand's entry goes",
         true,
         plist::serialize(policyWith({quorvex(), kOther}), plist::Format::Binary),
         policyWith({kOther, tendrake()}),
         plist::Format::Binary,
         {v, v, v, "installed extension policy"}},
        {"sister brand already there",
         true,
         plist::serialize(policyWith({tendrake()}), plist::Format::XML),
         std::nullopt,
         plist::Format::XML,
         {v, "policy is already correct"}},
        // What can't be read is another party's, and stays.
        {"corrupt file", false, "<?xml version=\"1.0\"?><plist><dict><key>Ext", std::nullopt, plist::Format::XML, {}},
        {"root is an array",
         false,
         plist::serialize(plist::Array{kOther}, plist::Format::Binary),
         std::nullopt,
         plist::Format::Binary,
         {}},
        {"list under the key is a string",
         false,
         plist::serialize(listIsText, plist::Format::XML),
         std::nullopt,
         plist::Format::XML,
         {}},
    };
    for (const auto& c : cases) {
        if (c.sister) {
            brandAs("Tendrake Vistrel");
        }
        AccountsFake fake;
        fake.addFolder("/Library/Preferences");
        if (c.before) {
            // The existing file is given a non-root owner so the test can see whether a rewrite
            // resets it.
            fake.addFile(kPolicy, *c.before);
            fake.files[kPolicy].status = kTeacherOwned;
        }

        ExtensionManager(fake).addForceExtensionValue();

        EXPECT_EQ(takeLog(), c.log) << c.name;
        if (!c.after) {
            // When no file existed, both sides are nullopt, so no file may be created either.
            EXPECT_EQ(contentsOf(fake, kPolicy), c.before) << c.name;
            if (c.before) {
                EXPECT_EQ(fake.files[kPolicy].status.uid, kTeacherOwned.uid) << c.name;
                EXPECT_EQ(fake.files[kPolicy].status.gid, kTeacherOwned.gid) << c.name;
                EXPECT_EQ(fake.files[kPolicy].status.mode, kTeacherOwned.mode) << c.name;
            }
            // Any file left untouched is also never followed by a defaults command.
            EXPECT_TRUE(fake.commands.empty()) << c.name;
        } else {
            auto parsed = plist::parse(contentsOf(fake, kPolicy).value_or(""));
            ASSERT_TRUE(parsed) << c.name;
            EXPECT_EQ(parsed->value, *c.after) << c.name;
            EXPECT_EQ(parsed->format, c.format) << c.name;
            const auto& status = fake.files[kPolicy].status;
            // A rewritten file always ends up owned by uid 0 and gid 0 with mode 0644, whatever it
            // had before.
            EXPECT_EQ(status.uid, 0u) << c.name;
            EXPECT_EQ(status.gid, 0u) << c.name;
            EXPECT_EQ(status.mode, 0644u) << c.name;
            // After a write, exactly one "defaults read" of the policy file runs; untouched files
            // get none.
            EXPECT_EQ(fake.commands, (std::vector<Lines>{{"/usr/bin/defaults", "read", kPolicy}})) << c.name;
        }
        Branding::destroyBrand();
    }
}

// With no Preferences folder the write fails, yet the permission step still runs and logs its own
// failure, and no command follows.
TEST_F(ExtensionInstall, PolicyFileThatCannotBeWritten)
{
    FakePlatform fake;  // no preferences folder to write in
    ExtensionManager(fake).addForceExtensionValue();
    EXPECT_EQ(takeLog(), (Lines{"installing quorvex extension", "failed to write extension policy",
                                "setFilePermissions failed: cannot set owner of " + kPolicy}));
    EXPECT_FALSE(fake.exists(kPolicy));
    EXPECT_TRUE(fake.commands.empty()) << "no refresh without a new file";
}

// The digest is checked first, so a missing file fails as "bad hash"; then the owner must be root,
// then the group must be wheel or admin. An id with no name fails its check too.
TEST_F(ExtensionInstall, ProfileChecks)
{
    const std::string good = MD5Hash::hashForData("signed profile");
    std::string upperCase = good;
    // The upper-case digest must fail, so the comparison does not ignore case.
    std::transform(upperCase.begin(), upperCase.end(), upperCase.begin(), ::toupper);
    struct Case {
        const char* name;
        bool present;
        uint32_t uid, gid;
        std::string digest;
        bool valid;
        Lines log;
    };
    const Case cases[] = {
        {"root:wheel", true, 0, 0, good, true, {}},
        {"root:admin", true, 0, 80, good, true, {}},
        {"another digest", true, 0, 0, MD5Hash::hashForData("tampered"), false, {"bad hash"}},
        {"the digest in upper case", true, 0, 0, upperCase, false, {"bad hash"}},
        {"no file", false, 0, 0, good, false, {"bad hash"}},
        {"owned by a user", true, 501, 0, good, false, {"bad profile owner"}},
        {"owner without a name", true, 777, 0, good, false, {"bad profile owner"}},
        {"owner is checked before group", true, 501, 20, good, false, {"bad profile owner"}},
        {"group staff", true, 0, 20, good, false, {"bad profile group"}},
        {"group without a name", true, 0, 999, good, false, {"bad profile group"}},
    };
    for (const auto& c : cases) {
        AccountsFake fake;
        if (c.present) {
            fake.addFile(kProfile, "signed profile");
            fake.files[kProfile].status = {c.uid, c.gid, 0644, false};
        }
        EXPECT_EQ(ExtensionManager(fake).verifyProfileWithDigest(kProfile, c.digest), c.valid) << c.name;
        EXPECT_EQ(takeLog(), c.log) << c.name;
    }

    // Against the brand's own digest, which no file made here has.
    AccountsFake fake;
    fake.addFile(kProfile, "signed profile");
    // verifyProfile checks against the brand's built-in digest instead of one passed in, and this
    // content does not match it.
    EXPECT_FALSE(ExtensionManager(fake).verifyProfile(kProfile));
    EXPECT_EQ(takeLog(), Lines{"bad hash"});
}

TEST_F(ExtensionInstall, ProfilePath)
{
    // The sandbox platform maps paths under the sandbox root, so files made through box_ are the
    // ones the manager sees.
    SandboxPlatform system(box_);
    ExtensionManager manager(system);
    // An empty executable path yields no bundle to look in, and nothing is logged.
    EXPECT_EQ(manager.profilePathInBundle(platform::Bundle::ofExecutable("")), std::nullopt);
    EXPECT_EQ(takeLog(), Lines{}) << "no executable, no message";

    const auto app = platform::Bundle::ofExecutable("/Q.app/Contents/MacOS/qvuninstall");
    // Derived from the executable: "/Q.app/Contents/MacOS/qvuninstall" belongs to "/Q.app", whose
    // Contents/Resources holds the candidate.
    const std::string candidate = "/Q.app/Contents/Resources/profile-signed.mobileconfig";
    EXPECT_EQ(manager.profilePathInBundle(app), std::nullopt);
    EXPECT_EQ(takeLog(), Lines{"FAILED to find profile path, tried " + candidate});
    box_.file("/Q.app/Contents/Resources/profile-signed.mobileconfig");
    EXPECT_EQ(manager.profilePathInBundle(app), candidate);
    EXPECT_EQ(takeLog(), Lines{"Profile path is " + candidate});

    // The program's own resources are looked for on the system worked on,
    // where the profile's digest is read too.
    const std::string own = platform::Bundle::main().resourcePath() + "/profile-signed.mobileconfig";
    EXPECT_EQ(manager.profilePath(), std::nullopt);
    EXPECT_EQ(takeLog(), Lines{"FAILED to find profile path, tried " + own});
    box_.file(own);
    EXPECT_EQ(manager.profilePath(), own);
    EXPECT_EQ(takeLog(), Lines{"Profile path is " + own});
}

// installProfile first lists profiles with "-L". It skips the install only when the listing names
// the brand's identifier and the settings record version 1 or later. Otherwise it installs with
// "-I -F" and writes version 1 into the settings as XML, keeping the other keys.
TEST_F(ExtensionInstall, ProfileInstallAndItsRecord)
{
    const std::string listed = "There are 2 configuration profiles installed\n"
                               "_computerlevel[1] attribute: profileIdentifier: com.quorvex.chrome.policy\n"
                               "_computerlevel[2] attribute: profileIdentifier: edu.school.wifi\n";
    const std::string unlisted = "_computerlevel[1] attribute: profileIdentifier: edu.school.wifi\n";
    // "NOT installed" is logged before every install attempt, then the tool's exit status and
    // output.
    const Lines installed{"chrome policy version 1 NOT installed", "profile install exited status 0: done"};
    struct Case {
        const char* name;
        bool sister;
        std::optional<std::string> settings;  // nothing: no file
        std::string listing;
        std::optional<plist::Value> after;  // nothing: no install, settings left alone
        Lines log;
    };
    const Case cases[] = {
        {"listed and recorded: already installed",
         false,
         plist::serialize(settingsWith(int64_t(1)), plist::Format::XML),
         listed,
         std::nullopt,
         {"chrome policy already installed"}},
        {"a later version recorded",
         false,
         plist::serialize(settingsWith(int64_t(2)), plist::Format::Binary),
         listed,
         std::nullopt,
         {"chrome policy already installed"}},
        {"recorded but not listed: installed again", false,
         plist::serialize(settingsWith(int64_t(1)), plist::Format::XML), unlisted, settingsWith(int64_t(1)), installed},
        {"listed but not recorded", false, plist::serialize(settingsWith(std::nullopt), plist::Format::XML), listed,
         settingsWith(int64_t(1)), installed},
        {"listed with version 0; binary settings become XML", false,
         plist::serialize(settingsWith(int64_t(0)), plist::Format::Binary), listed, settingsWith(int64_t(1)),
         installed},
        {"no settings: a new file with only the version", false, std::nullopt, listed, onlyVersion(), installed},
        {"unreadable settings start afresh", false, "not a property list", listed, onlyVersion(), installed},
        {"sister brand: the main brand's profile is not hers", true,
         plist::serialize(settingsWith(int64_t(1)), plist::Format::XML), listed, settingsWith(int64_t(1)), installed},
    };
    for (const auto& c : cases) {
        if (c.sister) {
            brandAs("Tendrake Vistrel");
        }
        FakePlatform fake;
        fake.addFolder(FakePlatform::parent(kSettings));
        if (c.settings) {
            fake.addFile(kSettings, *c.settings);
        }
        // The listing call gets the case's listing; any other call gets "done". Both exit with 0.
        fake.onCommand = [&](const Lines& command) {
            const bool listing = command.at(1) == "-L";
            fake.capturedOutput = listing ? c.listing : "done";
            fake.capturedExitStatus = 0;
        };

        ExtensionManager(fake).installProfile(kProfile, kSettings);

        EXPECT_EQ(takeLog(), c.log) << c.name;
        if (!c.after) {
            // Only the listing runs, and the settings bytes stay exactly as given, so a binary
            // file stays binary.
            EXPECT_EQ(fake.commands, (std::vector<Lines>{{"/usr/bin/profiles", "-L"}})) << c.name;
            EXPECT_EQ(contentsOf(fake, kSettings), c.settings) << c.name;
        } else {
            EXPECT_EQ(fake.commands,
                      (std::vector<Lines>{{"/usr/bin/profiles", "-L"}, {"/usr/bin/profiles", "-I", "-F", kProfile}}))
                << c.name;
            auto parsed = plist::parse(contentsOf(fake, kSettings).value_or(""));
            ASSERT_TRUE(parsed) << c.name;
            EXPECT_EQ(parsed->value, *c.after) << c.name;
            // The settings are written back as XML even when the file was binary before.
            EXPECT_EQ(parsed->format, plist::Format::XML) << c.name;
        }
        Branding::destroyBrand();
    }
}

// A failed install still records version 1, and the exit status and output of the tool are logged
// with it.
TEST_F(ExtensionInstall, ProfileInstallFailuresAreRecordedAnyway)
{
    FakePlatform fake;
    fake.addFile(kSettings, plist::serialize(settingsWith(std::nullopt), plist::Format::XML));
    fake.onCommand = [&](const Lines& command) {
        fake.capturedOutput = command.at(1) == "-L" ? "" : "profiles: the profile is not signed";
        fake.capturedExitStatus = command.at(1) == "-L" ? 0 : 1;
    };
    ExtensionManager(fake).installProfile(kProfile, kSettings);
    EXPECT_EQ(takeLog(), (Lines{"chrome policy version 1 NOT installed",
                                "profile install exited status 1: profiles: the profile is not signed"}));
    // The version was recorded although the install exited with status 1.
    EXPECT_EQ(plist::parse(*contentsOf(fake, kSettings))->value, settingsWith(int64_t(1)));

    // Output that is no text shows as such.
    fake.onCommand = [&](const Lines& command) {
        fake.capturedOutput = command.at(1) == "-L" ? "" : "\xff\xfe";
        fake.capturedExitStatus = command.at(1) == "-L" ? 0 : 2;
    };
    ExtensionManager(fake).installProfile(kProfile, kSettings);
    // Output that can't be read as text is logged as "(null)".
    EXPECT_EQ(takeLog(), (Lines{"chrome policy version 1 NOT installed", "profile install exited status 2: (null)"}));

    // A tool that can't start leaves the status at -1; a settings folder
    // that isn't there is logged.
    struct Unstartable : FakePlatform {
        // Every launch fails to start, with ENOENT.
        platform::CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>&,
                                         std::chrono::seconds, platform::ProgramOutput) override
        {
            return {platform::ProgramEnd::notStarted(launchPath, "No such file or directory", ENOENT), ""};
        }
    } broken;
    ExtensionManager(broken).installProfile(kProfile, "/nowhere/settings.plist");
    // A listing that can't start counts as not installed, so the install is tried anyway; it too
    // can't start, its status is logged as -1 with empty output, and the version can't be written
    // into a folder that does not exist.
    EXPECT_EQ(takeLog(), (Lines{"runProfilesUtilityAndGetOutput exptn: cannot start /usr/bin/profiles",
                                "chrome policy version 1 NOT installed",
                                "runProfilesUtilityAndGetOutput exptn: cannot start /usr/bin/profiles",
                                "profile install exited status -1: ",
                                "failed to write profile version to /nowhere/settings.plist"}));
}

namespace {

// Owners, groups and modes on a real disk under a sandbox root, with the
// groups the policy names present on this host.
class ExtensionInstallOnDisk : public ExtensionInstall {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that logging and captured output are in place even when the
        // test is skipped.
        ExtensionInstall::SetUp();
        if (geteuid() != 0) {
            GTEST_SKIP() << "giving files to root:wheel needs root";
        }
        // Another test process may be adding the same group at this moment.
        for (const char* name : {"wheel", "admin"}) {
            if (!getgrnam(name)) {
                (void)std::system(("groupadd -f " + std::string(name) + " 2>/dev/null").c_str());
                ASSERT_TRUE(getgrnam(name)) << name;
            }
        }
        // The wheel group's id on this host need not be 0, so disk expectations use the id read
        // here.
        wheel_ = getgrnam("wheel")->gr_gid;
    }

    // A fatal assertion inside this helper returns only from the helper, not from the calling
    // test.
    static void give(const Sandbox& box, const std::string& path, uid_t uid, gid_t gid, mode_t mode)
    {
        ASSERT_EQ(chown(box.host(path).c_str(), uid, gid), 0) << path;
        ASSERT_EQ(chmod(box.host(path).c_str(), mode), 0) << path;
    }
    static void expectOwned(const Sandbox& box, const std::string& path, uid_t uid, gid_t gid, mode_t mode,
                            const std::string& name)
    {
        struct stat st {};
        ASSERT_EQ(stat(box.host(path).c_str(), &st), 0) << name << ": " << path;
        EXPECT_EQ(st.st_uid, uid) << name << ": " << path;
        EXPECT_EQ(st.st_gid, gid) << name << ": " << path;
        // The mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the
        // file-type bits.
        EXPECT_EQ(st.st_mode & 07777, mode) << name << ": " << path;
    }

    gid_t wheel_ = 0;
};

}  // namespace

TEST_F(ExtensionInstallOnDisk, PolicyFileOwnerAndMode)
{
    struct Case {
        const char* name;
        std::optional<plist::Array> before;  // nothing: no file
        plist::Value after;
        plist::Format format;
    };
    const Case cases[] = {
        {"no file: new, binary, root:wheel 0644", std::nullopt, onlyList({quorvex()}), plist::Format::Binary},
        {"the other brand's entry replaced", plist::Array{tendrake(), kOther}, policyWith({kOther, quorvex()}),
         plist::Format::XML},
        {"ours already there: owner and mode untouched", plist::Array{quorvex()}, policyWith({quorvex()}),
         plist::Format::XML},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.folder("/Library/Preferences");
        // A file counts as untouched only when it already holds exactly the result, so no write
        // happens and it keeps the owner 1234:1234 and mode 0600.
        const bool untouched = c.before && c.after == policyWith(*c.before);
        if (c.before) {
            box.file(kPolicy, plist::serialize(policyWith(*c.before), plist::Format::XML));
            // Arbitrary non-root ids and mode, so a rewrite to root:wheel 0644 can be seen.
            give(box, kPolicy, 1234, 1234, 0600);
        }
        SandboxPlatform system(box);

        ExtensionManager(system).addForceExtensionValue();

        auto parsed = plist::parse(contentsOf(system, kPolicy).value_or(""));
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->value, c.after) << c.name;
        EXPECT_EQ(parsed->format, c.format) << c.name;
        if (untouched) {
            expectOwned(box, kPolicy, 1234, 1234, 0600, c.name);
        } else {
            expectOwned(box, kPolicy, 0, wheel_, 0644, c.name);
        }
        // Clears this case's messages so they don't carry over into the next case.
        takeLog();
    }
}

TEST_F(ExtensionInstallOnDisk, FoldersAndPermissions)
{
    Sandbox box;
    box.folder("/Library");
    give(box, "/Library", 0, 0, 0755);
    // A plain file that later serves as a parent that is not a folder, so creating beneath it
    // fails with EEXIST.
    box.file("/Library/file");
    SandboxPlatform system(box);
    ExtensionManager manager(system);

    // Each missing folder along the path is created with the given owner, group and mode; the
    // folders that were there already are not changed.
    EXPECT_TRUE(manager.createDirectoriesInPath("/Library/Quorvex/Policy/Cache", "root", "wheel", 0750));
    for (const char* folder : {"/Library/Quorvex", "/Library/Quorvex/Policy", "/Library/Quorvex/Policy/Cache"}) {
        expectOwned(box, folder, 0, wheel_, 0750, "new folder");
    }
    expectOwned(box, "/Library", 0, 0, 0755, "a parent that was there is left as it was");
    EXPECT_TRUE(manager.createDirectoriesInPath("/Library/Quorvex/Policy", "root", "admin", 0700));
    // A second call with another group and mode leaves the existing folder exactly as the first
    // call made it.
    expectOwned(box, "/Library/Quorvex/Policy", 0, wheel_, 0750, "a folder that was there is left as it was");

    EXPECT_TRUE(manager.setFilePermissions("/Library/file", "root", "wheel", 0640));
    expectOwned(box, "/Library/file", 0, wheel_, 0640, "file");
    EXPECT_EQ(takeLog(), Lines{});

    // Each failing call returns false and logs exactly one message that names the call and the
    // cause, taken either from strerror or from the unknown user or group.
    const std::pair<std::function<bool()>, std::string> failures[] = {
        {[&] { return manager.createDirectoriesInPath("/Library/X", "qv-no-such-user", "wheel", 0755); },
         "createDirectoriesInPath failed: no such user: qv-no-such-user"},
        {[&] { return manager.createDirectoriesInPath("/Library/file/X", "root", "wheel", 0755); },
         "createDirectoriesInPath failed: " + std::string(std::strerror(EEXIST))},
        {[&] { return manager.setFilePermissions("/Library/missing", "root", "wheel", 0644); },
         "setFilePermissions failed: " + std::string(std::strerror(ENOENT))},
        {[&] { return manager.setFilePermissions("/Library/file", "root", "qv-no-such-group", 0644); },
         "setFilePermissions failed: no such group: qv-no-such-group"},
    };
    for (const auto& [call, message] : failures) {
        EXPECT_FALSE(call()) << message;
        EXPECT_EQ(takeLog(), Lines{message});
    }
    // The call with an unknown user left no folder behind.
    EXPECT_FALSE(box.exists("/Library/X"));
    // The failed calls left the earlier owner and mode of the file as they were.
    expectOwned(box, "/Library/file", 0, wheel_, 0640, "after the failures");
}

namespace {

}  // namespace

// On 10.15.7 the policy is installed first; then the profile is looked for in the program's own
// resources. Since it is missing, the step stops with "profile does not exist", without running
// the profiles tool or creating a settings file.
TEST_F(ExtensionInstall, WholeInstallWithoutTheSignedProfile)
{
    FakePlatform fake;
    fake.version = "10.15.7";
    fake.addFolder("/Library/Preferences");
    fake.addFolder(FakePlatform::parent(kSettings));
    const std::string own = platform::Bundle::main().resourcePath() + "/profile-signed.mobileconfig";
    // The test depends on the built test program having no profile among its resources.
    ASSERT_FALSE(std::filesystem::exists(own));

    ExtensionManager(fake).installExtensionPolicyWithSettingsFile(kSettings);

    EXPECT_EQ(takeLog(), (Lines{"installing quorvex extension", "installed extension policy",
                                "FAILED to find profile path, tried " + own, "profile does not exist"}));
    EXPECT_EQ(fake.commands, (std::vector<Lines>{{"/usr/bin/defaults", "read", kPolicy}}));
    EXPECT_FALSE(fake.exists(kSettings));
}

// At this version the policy is installed, but the profile step is skipped without a message.
TEST_F(ExtensionInstall, WholeInstallBeforeProfiles)
{
    FakePlatform fake;
    fake.version = "10.6.8";
    fake.addFolder("/Library/Preferences");

    ExtensionManager(fake).installExtensionPolicyWithSettingsFile(kSettings);

    EXPECT_EQ(takeLog(), (Lines{"installing quorvex extension", "installed extension policy"}));
    EXPECT_EQ(plist::parse(*contentsOf(fake, kPolicy))->value, onlyList({quorvex()}));
    EXPECT_EQ(fake.commands, (std::vector<Lines>{{"/usr/bin/defaults", "read", kPolicy}}));
    EXPECT_FALSE(fake.exists(kSettings));
}

// At this version nothing is done at all: no policy file, no message and no command.
TEST_F(ExtensionInstall, WholeInstallWithoutChromePolicies)
{
    FakePlatform fake;
    fake.version = "10.5.8";
    fake.addFolder("/Library/Preferences");

    ExtensionManager(fake).installExtensionPolicyWithSettingsFile(kSettings);

    EXPECT_EQ(takeLog(), Lines{});
    EXPECT_FALSE(fake.exists(kPolicy));
    EXPECT_TRUE(fake.commands.empty());
}

TEST_F(ExtensionInstall, WholeInstallOfAVerifiedProfile)
{
    const std::string own = platform::Bundle::main().resourcePath() + "/profile-signed.mobileconfig";
    const std::string profile = "<?xml version=\"1.0\"?><plist><dict/></plist>";
    AccountsFake fake;
    fake.version = "10.15.7";
    fake.addFolder("/Library/Preferences");
    fake.addFolder(FakePlatform::parent(kSettings));
    fake.addFile(own, profile);
    fake.files[own].status = {0, 80, 0644, false};  // root:admin
    fake.onCommand = [&](const Lines& command) {
        fake.capturedOutput = command.at(1) == "-L" ? "" : "installed";
        fake.capturedExitStatus = 0;
    };

    ExtensionManager manager(fake);
    // The digest is replaced with that of this content, so the hash check passes; the owner
    // root:admin then passes too.
    manager.setProfileDigest(MD5Hash::hashForData(profile));
    manager.installExtensionPolicyWithSettingsFile(kSettings);

    EXPECT_EQ(takeLog(),
              (Lines{"installing quorvex extension", "installed extension policy", "Profile path is " + own,
                     "chrome policy version 1 NOT installed", "profile install exited status 0: installed"}));
    // Commands run in this order: refresh the policy, list profiles, then install the profile
    // found.
    EXPECT_EQ(fake.commands, (std::vector<Lines>{{"/usr/bin/defaults", "read", kPolicy},
                                                 {"/usr/bin/profiles", "-L"},
                                                 {"/usr/bin/profiles", "-I", "-F", own}}));
    auto settings = plist::parse(contentsOf(fake, kSettings).value_or(""));
    ASSERT_TRUE(settings) << "the profile version is recorded";
    EXPECT_EQ(settings->value, onlyVersion());
    EXPECT_EQ(settings->format, plist::Format::XML);
}

// Because the digest check comes first, every case fails as "bad hash", even a folder standing
// where the file should be; the profiles tool never runs and no settings file is written.
TEST_F(ExtensionInstall, WholeInstallRefusesAProfileThatFailsItsChecks)
{
    // A file with the brand's digest can't be made here, so every profile
    // below fails the first check; what passes it is installProfile's part.
    const std::string own = platform::Bundle::main().resourcePath() + "/profile-signed.mobileconfig";
    const struct {
        const char* name;
        platform::FileStatus owner;
        bool folder;
    } cases[] = {
        {"root:wheel", {0, 0, 0644, false}, false},
        {"owned by a user", kTeacherOwned, false},
        {"a folder in its place", {0, 0, 0755, true}, true},
    };
    for (const auto& c : cases) {
        AccountsFake fake;
        fake.version = "10.15.7";
        fake.addFolder("/Library/Preferences");
        fake.addFolder(FakePlatform::parent(kSettings));
        if (c.folder) {
            fake.addFolder(own);
        } else {
            fake.addFile(own, "<?xml version=\"1.0\"?><plist><dict/></plist>");
        }
        // The status is set on the entry for the file or the folder alike.
        fake.files[own].status = c.owner;

        ExtensionManager(fake).installExtensionPolicyWithSettingsFile(kSettings);

        EXPECT_EQ(takeLog(), (Lines{"installing quorvex extension", "installed extension policy",
                                    "Profile path is " + own, "bad hash", "profile is invalid"}))
            << c.name;
        EXPECT_EQ(fake.commands, (std::vector<Lines>{{"/usr/bin/defaults", "read", kPolicy}}))
            << c.name << ": the profiles tool is not run";
        EXPECT_FALSE(fake.exists(kSettings)) << c.name;
    }
}
