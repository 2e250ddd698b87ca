// The "Disabled" switch of the Student's job files and the Teacher's
// preferences, on real property-list files in a sandbox.
#include "Bundle.h"
#include "BundleInfo.h"
#include "PropertyList.h"
#include "QuorvexUninstaller.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using platform::plist::Array;
using platform::plist::Dictionary;
using platform::plist::Format;
using platform::plist::Value;
using Lines = std::vector<std::string>;

namespace {

// Tests the uninstaller's Disabled switch on launchd job files and on the Teacher's preferences,
// using property lists written into a sandbox with the plist serializer. The fixture owns a
// Sandbox, a SandboxPlatform over it and a QuorvexUninstaller over that platform. Each test lays
// out files with plistFile or box, calls the uninstaller, reads the files back with bytes or
// parsed, and compares system.logLines. The cases check that only Disabled changes, that
// unreadable files keep their exact bytes, how Disabled is read, how the Teacher's preferences
// path is chosen, and that bundle resources are found under the sandbox root.
const std::string kDaemonJob = "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist";
const std::string kAgentJob = "/Library/LaunchAgents/com.quorvex.student.plist";
const std::string kQuorvexTeacherPrefs = "/Library/Preferences/com.quorvex.teacher.plist";

// Builds a Dictionary by calling set once per pair, in the order given, so tests can write literal
// property lists inline.
Dictionary dictionary(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Dictionary result;
    for (const auto& [key, value] : entries) {
        result.set(key, value);
    }
    return result;
}

// A daemon job holding a string, an array, a boolean and an integer, so the rewrite tests can show
// that each of these kinds of key survives beside Disabled.
Dictionary daemonJob()
{
    return dictionary({{"Label", "com.quorvex.qvdaemon"},
                       {"ProgramArguments", Array{"/Library/Application Support/Quorvex/qvdaemon", "-d"}},
                       {"KeepAlive", true},
                       {"ThrottleInterval", int64_t(10)}});
}

}  // namespace

class JobSwitch : public testing::Test {
protected:
    // Serializes the value in the given form, XML unless asked otherwise, and writes the bytes at
    // the target path inside the sandbox.
    void plistFile(const std::string& path, const Value& value, Format format = Format::XML)
    {
        box.file(path, platform::plist::serialize(value, format));
    }
    std::string bytes(const std::string& path) const
    {
        // Reads through the host path. A missing file opens as a failed stream, so the result is
        // an empty string rather than an error.
        std::ifstream in(box.host(path), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::optional<platform::plist::Parsed> parsed(const std::string& path) const
    {
        // The result carries both the value and the form it was found in. It is empty when the
        // bytes are not a property list.
        return platform::plist::parse(bytes(path));
    }
    // The Teacher found in this folder by the preferences of the main brand.
    void teacherIn(const std::string& installPath)
    {
        // Each call rewrites the whole file with InstallPath as its only key, so a loop can switch
        // the install path case by case.
        plistFile(kQuorvexTeacherPrefs, dictionary({{"InstallPath", installPath}}));
    }

    // Members are built in declaration order: the platform needs the sandbox, and the uninstaller
    // needs the platform.
    Sandbox box;
    SandboxPlatform system{box};
    QuorvexUninstaller uninstaller{system};
};

TEST_F(JobSwitch, WritesDisabledKeepingEveryOtherKey)
{
    struct Case {
        const char* name;
        bool enable;
        Format input;
        // The Disabled value already in the file, or nothing for a file without the key.
        std::optional<bool> disabledBefore;
    };
    // Every case either adds Disabled or flips it, in both input forms. For example, enable=false
    // on an XML file with no key must add Disabled=true.
    const Case cases[] = {
        {"switch off, XML, no key", false, Format::XML, std::nullopt},
        {"switch on, XML, no key", true, Format::XML, std::nullopt},
        {"switch on, binary, was off", true, Format::Binary, true},
        {"switch off, binary, was on", false, Format::Binary, false},
    };
    for (const auto& c : cases) {
        Dictionary before = daemonJob();
        if (c.disabledBefore) {
            before.set("Disabled", *c.disabledBefore);
        }
        // Writing the same path on every pass gives each case a fresh file. Clearing the log means
        // only this case's line is compared.
        plistFile(kDaemonJob, before, c.input);
        system.logLines.clear();

        uninstaller.enableLaunchCtlFile(kDaemonJob, c.enable);

        // The expected value is the original dictionary with only Disabled set to !enable. Label,
        // ProgramArguments, KeepAlive and ThrottleInterval must read back unchanged.
        Dictionary expected = before;
        expected.set("Disabled", !c.enable);
        const auto after = parsed(kDaemonJob);
        ASSERT_TRUE(after) << c.name;
        // The file is written back as XML even when it arrived in binary form.
        EXPECT_EQ(after->format, Format::XML) << c.name;
        EXPECT_EQ(after->value, Value(expected)) << c.name;
        EXPECT_EQ(system.logLines, Lines{std::string(c.enable ? "enabled" : "disabled") + " file " + kDaemonJob})
            << c.name;
        // The reader agrees with what was written, and the Student's state follows this daemon
        // file's key.
        EXPECT_EQ(uninstaller.launchCtlFileDisabled(kDaemonJob), !c.enable) << c.name;
        EXPECT_EQ(uninstaller.studentDisabled(), !c.enable) << c.name;
    }
}

TEST_F(JobSwitch, UnreadableFilesAreNotWrittenButTheSwitchIsLogged)
{
    // Two files that don't parse at all, plus one that parses but holds an array rather than a
    // dictionary.
    const Lines contents = {"", "not a property list"};
    box.file("/Library/LaunchAgents/empty.plist", contents[0]);
    box.file("/Library/LaunchAgents/garbage.plist", contents[1]);
    plistFile("/Library/LaunchAgents/array.plist", Array{"Disabled"});
    // The array file's exact bytes are kept so the test can prove it is never rewritten.
    const std::string array = bytes("/Library/LaunchAgents/array.plist");

    // A missing path, an empty file, garbage and a top-level array each still get a log line, in
    // call order. No file is created or changed.
    uninstaller.enableLaunchCtlFile("/Library/LaunchAgents/missing.plist", false);
    uninstaller.enableLaunchCtlFile("/Library/LaunchAgents/empty.plist", true);
    uninstaller.enableLaunchCtlFile("/Library/LaunchAgents/garbage.plist", false);
    uninstaller.enableLaunchCtlFile("/Library/LaunchAgents/array.plist", false);

    EXPECT_FALSE(box.exists("/Library/LaunchAgents/missing.plist"));
    EXPECT_EQ(bytes("/Library/LaunchAgents/empty.plist"), contents[0]);
    EXPECT_EQ(bytes("/Library/LaunchAgents/garbage.plist"), contents[1]);
    EXPECT_EQ(bytes("/Library/LaunchAgents/array.plist"), array);
    EXPECT_EQ(system.logLines, (Lines{"disabled file /Library/LaunchAgents/missing.plist",
                                      "enabled file /Library/LaunchAgents/empty.plist",
                                      "disabled file /Library/LaunchAgents/garbage.plist",
                                      "disabled file /Library/LaunchAgents/array.plist"}));
}

TEST_F(JobSwitch, DisabledReadsAsABoolean)
{
    struct Case {
        const char* name;
        std::optional<Value> disabled;  // nothing: no key
        bool expected;
    };
    // Disabled reads as true for true, integer 1 and text YES. It reads as false for their
    // opposites, for no key, and for a kind such as a date.
    const Case cases[] = {
        {"no key", std::nullopt, false},  {"true", true, true},
        {"false", false, false},          {"integer 1", int64_t(1), true},
        {"integer 0", int64_t(0), false}, {"text YES", "YES", true},
        {"text NO", "NO", false},         {"a date", platform::plist::Date{1}, false},
    };
    for (const auto& c : cases) {
        Dictionary job = daemonJob();
        if (c.disabled) {
            job.set("Disabled", *c.disabled);
        }
        plistFile("/Library/LaunchAgents/case.plist", job);
        EXPECT_EQ(uninstaller.launchCtlFileDisabled("/Library/LaunchAgents/case.plist"), c.expected) << c.name;
    }
    // A file that doesn't parse and a path that doesn't exist both read as not disabled. Reading
    // never adds a log line.
    box.file("/Library/LaunchAgents/garbage.plist", "Disabled = true");
    EXPECT_FALSE(uninstaller.launchCtlFileDisabled("/Library/LaunchAgents/missing.plist"));
    EXPECT_FALSE(uninstaller.launchCtlFileDisabled("/Library/LaunchAgents/garbage.plist"));
    EXPECT_TRUE(system.logLines.empty());
}

TEST_F(JobSwitch, TeacherPreferencesChosenByTheLastBrandWord)
{
    struct Case {
        const char* name;
        const char* installPath;  // nothing: no preferences and no Teacher folder
        std::optional<std::string> expected;
    };
    // The brand is chosen by its word's rank, not by where the word sits in the path. The two
    // "later word" cases place the words in either order yet choose by rank. Matching is
    // case-sensitive. An install path without a brand word, an empty path, or no preferences at
    // all chooses nothing.
    const Case cases[] = {
        {"sister brand", "/Applications/Tendrake Vistrel", "/Library/Preferences/com.tendrake.teacher.plist"},
        {"OEM brand", "/Applications/Pelmora/Tutorhall", "/Library/Preferences/com.pelmora.teacher.plist"},
        {"main brand", "/Applications/Quorvex", kQuorvexTeacherPrefs},
        {"later word wins wherever it is", "/Applications/Dunmarsh/Quorvex/Tendrake",
         "/Library/Preferences/com.dunmarsh.teacher.plist"},
        {"later word wins over earlier", "/Volumes/Pelmora/Tendrake", "/Library/Preferences/com.pelmora.teacher.plist"},
        {"case-sensitive", "/Applications/quorvex", std::nullopt},
        {"no brand word", "/Applications/Classroom", std::nullopt},
        {"empty install path", "", std::nullopt},
        {"nothing installed", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.installPath) {
            teacherIn(c.installPath);
        } else {
            // Removing the main brand's preferences leaves no InstallPath to read. With no Teacher
            // folder in the sandbox either, nothing can be chosen.
            std::filesystem::remove(box.host(kQuorvexTeacherPrefs));
        }
        EXPECT_EQ(uninstaller.teacherSettingsPath(), c.expected) << c.name;
    }
}

TEST_F(JobSwitch, TeacherSwitch)
{
    // No Teacher preferences can be chosen: counts as off, and nothing is switched.
    box.folder("/Applications/quorvex");
    EXPECT_TRUE(uninstaller.teacherDisabled());
    uninstaller.enableTeacher(true);
    EXPECT_TRUE(system.logLines.empty());
    EXPECT_FALSE(box.exists(kQuorvexTeacherPrefs));

    // The folder search finds the sister brand; its preferences carry the switch.
    box.folder("/Applications/Tendrake Vistrel");
    const std::string prefs = "/Library/Preferences/com.tendrake.teacher.plist";
    // Binary form plus an unrelated key, so the switch must keep Port while it adds Disabled.
    plistFile(prefs, dictionary({{"Port", int64_t(1971)}}), Format::Binary);
    EXPECT_FALSE(uninstaller.teacherDisabled());

    uninstaller.enableTeacher(false);
    EXPECT_TRUE(uninstaller.teacherDisabled());
    // Port keeps its value and Disabled is added beside it; nothing else is in the file.
    EXPECT_EQ(parsed(prefs)->value, Value(dictionary({{"Port", int64_t(1971)}, {"Disabled", true}})));
    uninstaller.enableTeacher(true);
    EXPECT_FALSE(uninstaller.teacherDisabled());
    // Each switch logs one line naming the chosen preferences file.
    EXPECT_EQ(system.logLines, (Lines{"disabled file " + prefs, "enabled file " + prefs}));
}

TEST_F(JobSwitch, StudentSwitchTakesEachJobFileThatExists)
{
    // Only the agent job exists at first. The next check shows that switching does not create the
    // daemon's job file.
    plistFile(kAgentJob, dictionary({{"Label", "com.quorvex.student"}}));
    uninstaller.enableStudent(false);
    EXPECT_FALSE(box.exists(kDaemonJob));
    EXPECT_EQ(parsed(kAgentJob)->value, Value(dictionary({{"Label", "com.quorvex.student"}, {"Disabled", true}})));
    EXPECT_EQ(system.logLines, Lines{"disabled file " + kAgentJob});
    EXPECT_FALSE(uninstaller.studentDisabled()) << "only the daemon's job file tells";

    system.logLines.clear();
    // Once the daemon job exists, each switch writes the daemon's file and then the agent's, as
    // the log order shows.
    plistFile(kDaemonJob, daemonJob());
    uninstaller.enableStudent(false);
    EXPECT_TRUE(uninstaller.studentDisabled());
    uninstaller.enableStudent(true);
    EXPECT_FALSE(uninstaller.studentDisabled());
    EXPECT_EQ(system.logLines, (Lines{"disabled file " + kDaemonJob, "disabled file " + kAgentJob,
                                      "enabled file " + kDaemonJob, "enabled file " + kAgentJob}));
    // Switching creates no job file for a label that wasn't already there.
    EXPECT_FALSE(box.exists("/Library/LaunchAgents/com.quorvex.qvutil.plist"));
}

TEST_F(JobSwitch, ResourcesAreLookedForOnTheSystemWorkedOn)
{
    // bundleResourceExists checks through the given platform, so items made in the sandbox count
    // even though the bundle names target paths.
    box.file("/App.app/Contents/Resources/branding.strings");
    box.folder("/App.app/Contents/Resources/en.lproj");
    const auto bundle = platform::Bundle::ofExecutable("/App.app/Contents/MacOS/App");
    EXPECT_TRUE(bundleResourceExists(system, bundle, "branding.strings"));
    EXPECT_TRUE(bundleResourceExists(system, bundle, "en.lproj"));
    EXPECT_FALSE(bundleResourceExists(system, bundle, "Localizable.strings"));
    // Without a resource folder nothing is there, not even the root's own folders.
    EXPECT_FALSE(bundleResourceExists(system, platform::Bundle::ofExecutable(""), "tmp"));

    // The program's own resources too are looked for under the sandbox root.
    const std::string name = "qv-resource-probe.strings";
    // An empty resource path would put the probe at the sandbox root rather than under the
    // program's resources.
    ASSERT_FALSE(platform::Bundle::main().resourcePath().empty());
    // The probe is absent until written, so the true result afterwards comes from the sandbox file
    // alone.
    EXPECT_FALSE(uninstaller.resourceFileExists(name));
    box.file(platform::Bundle::main().resourcePath() + "/" + name);
    EXPECT_TRUE(uninstaller.resourceFileExists(name));
}
