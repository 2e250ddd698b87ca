// Installation discovery over small in-memory trees, and the "/version" run
// of a real stand-in program.
#include "QuorvexInstall.h"
#include "FakePlatform.h"
#include "PropertyList.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using platform::plist::Array;
using platform::plist::Dictionary;
using platform::plist::Format;
using platform::plist::Value;

namespace {

// The daemon's job file; every job() call writes here, and its ProgramArguments decide both the
// Student path and whether the daemon serves the Teacher.
const std::string kJob = "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist";
// Student folders in the order the search without a job file tries them: with the first one a
// file, the case below expects the Tendrake folder, not the Dunmarsh one.
const std::string kQuorvexStudent = "/Library/Application Support/Quorvex";
const std::string kTendrakeStudent = "/Library/Application Support/Tendrake/Vistrel";
const std::string kDunmarshStudent = "/Library/Application Support/Dunmarsh";
// Teacher preference files; in the cases below, the first readable one decides, even when it has
// no InstallPath.
const std::string kQuorvexTeacherPrefs = "/Library/Preferences/com.quorvex.teacher.plist";
const std::string kTendrakeTeacherPrefs = "/Library/Preferences/com.tendrake.teacher.plist";

// Sets each pair in list order, so an initializer list reads like the property list it becomes.
Dictionary dictionary(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Dictionary result;
    for (const auto& [key, value] : entries) {
        result.set(key, value);
    }
    return result;
}

// Stores the value's serialized bytes as a fake file, so the code under test parses it as it would
// on disk; Binary is passed where both formats must be read.
void plistFile(FakePlatform& fake, const std::string& path, const Value& value, Format format = Format::XML)
{
    fake.addFile(path, platform::plist::serialize(value, format));
}

// The daemon's job file with these program arguments.
void job(FakePlatform& fake, Array arguments, Format format = Format::XML)
{
    // The first program argument is the daemon executable; the Student path the tests expect is
    // derived from it.
    plistFile(fake, kJob, dictionary({{"Label", "com.quorvex.qvdaemon"}, {"ProgramArguments", std::move(arguments)}}),
              format);
}

// The type is a Value, not a string, so cases can store an integer or a boolean and check that
// such a QVType counts as no type; "x" only fills CFBundleName.
void bundleType(FakePlatform& fake, const std::string& bundle, Value type)
{
    plistFile(fake, bundle + "/Contents/Info.plist", dictionary({{"CFBundleName", "x"}, {"QVType", std::move(type)}}));
}

// Exactly three arguments ending in "/teacher", the one shape for which daemonIsServingTeacher
// reports true.
void teacherInstalledAndServedByTheDaemon(FakePlatform& fake)
{
    fake.addFolder("/Applications/Quorvex/Teacher.app");
    job(fake, {"/Applications/Quorvex/qvdaemon", "-d", "/teacher"});
}

// Every answer as text: a path, "true"/"false", or nothing.
using Answer = std::optional<std::string>;
using Query = std::function<Answer(const QuorvexInstall&)>;

// Turns any const bool member into an Answer of "true" or "false", so flags, paths and types share
// one Case table and one EXPECT_EQ.
template <bool (QuorvexInstall::*query)() const>
Answer flag(const QuorvexInstall& install)
{
    return (install.*query)() ? "true" : "false";
}
// Path and type answers are passed through unchanged, so std::nullopt (no answer) stays distinct
// from "" (searched, nothing found).
Answer studentPath(const QuorvexInstall& install)
{
    return install.studentInstallPath();
}
Answer teacherPath(const QuorvexInstall& install)
{
    return install.teacherInstallPath();
}
Answer vidoPath(const QuorvexInstall& install)
{
    return install.vidoVudedavInstallPath();
}
Answer teacherType(const QuorvexInstall& install)
{
    return install.teacherType();
}
Answer vidoType(const QuorvexInstall& install)
{
    return install.vidoVudedavType();
}

// studentFiles asks only whether a Student file is present; studentIsInstalled also turns false
// when the Teacher is served by the daemon and no student.app exists.
const Query studentIsInstalled = flag<&QuorvexInstall::studentIsInstalled>;
const Query studentFiles = flag<&QuorvexInstall::studentFilesAreInstalled>;
const Query teacherIsInstalled = flag<&QuorvexInstall::teacherIsInstalled>;
const Query vidoIsInstalled = flag<&QuorvexInstall::vidoVudedavIsInstalled>;
const Query servingTeacher = flag<&QuorvexInstall::daemonIsServingTeacher>;
const Query studentHome = flag<&QuorvexInstall::studentHomeIsInstalled>;
const Query studentLite = flag<&QuorvexInstall::studentLiteIsInstalled>;
const Query teacherHome = flag<&QuorvexInstall::teacherHomeIsInstalled>;
const Query teacherLite = flag<&QuorvexInstall::teacherLiteIsInstalled>;

const Answer yes = "true";
const Answer no = "false";

// tree fills an empty FakePlatform, query runs on a QuorvexInstall made over it, and name labels
// any failure.
struct Case {
    const char* name;
    std::function<void(FakePlatform&)> tree;
    Query query;
    Answer expected;
};

}  // namespace

TEST(QuorvexInstall, Discovery)
{
    // Each case's tree is built on a fresh fake, so no case sees another's files.
    const Case cases[] = {
        // Where the Student is.
        {"job names a plain executable",
         [](FakePlatform& f) {
             // The Student path is the executable's folder; in the next case the whole
             // ".app/Contents/MacOS/qvdaemon" tail is dropped, giving the bundle's parent, but
             // only with that exact letter case.
             job(f, {kQuorvexStudent + "/qvdaemon", "-d"});
         },
         studentPath, kQuorvexStudent},
        {"job names an executable inside a bundle (binary job file)",
         [](FakePlatform& f) { job(f, {kTendrakeStudent + "/qvdaemon.app/Contents/MacOS/qvdaemon"}, Format::Binary); },
         studentPath, kTendrakeStudent},
        {"bundle suffix is case-sensitive", [](FakePlatform& f) { job(f, {"/S/x.app/contents/macos/qvdaemon"}); },
         studentPath, "/S/x.app/contents/macos"},
        {"the job file decides even when its folder is missing",
         [](FakePlatform& f) {
             // The job file wins although /Nowhere does not exist and the Quorvex Student folder
             // does: its folder is taken without a check on disk.
             job(f, {"/Nowhere/qvdaemon"});
             f.addFolder(kQuorvexStudent);
         },
         studentPath, "/Nowhere"},
        {"no job file and no Student folder", [](FakePlatform&) {}, studentPath, ""},
        {"no job file: first Student folder that is a folder",
         [](FakePlatform& f) {
             // A file at the first Student place is passed over; Tendrake comes before Dunmarsh,
             // so Tendrake is the answer.
             f.addFile(kQuorvexStudent);
             f.addFolder(kTendrakeStudent);
             f.addFolder(kDunmarshStudent);
         },
         studentPath, kTendrakeStudent},
        {"job file that is no property list counts as missing",
         [](FakePlatform& f) {
             // Bytes that do not parse count as no job file, so the folder search runs and finds
             // only Dunmarsh.
             f.addFile(kJob, "not a property list");
             f.addFolder(kDunmarshStudent);
         },
         studentPath, kDunmarshStudent},
        {"job file whose root is no dictionary counts as missing",
         [](FakePlatform& f) {
             // A parsed list whose root is an array also counts as no job file.
             plistFile(f, kJob, Array{"/S/qvdaemon"});
             f.addFolder(kDunmarshStudent);
         },
         studentPath, kDunmarshStudent},
        {"job file without ProgramArguments gives nothing, folder or not",
         [](FakePlatform& f) {
             // Unlike an unreadable job file, a dictionary without ProgramArguments stops the
             // search: std::nullopt despite the existing Quorvex folder, as with the empty or
             // non-string arguments of the next two cases.
             plistFile(f, kJob, dictionary({{"Label", "com.quorvex.qvdaemon"}}));
             f.addFolder(kQuorvexStudent);
         },
         studentPath, std::nullopt},
        {"empty ProgramArguments gives nothing", [](FakePlatform& f) { job(f, {}); }, studentPath, std::nullopt},
        {"ProgramArguments naming no string gives nothing", [](FakePlatform& f) { job(f, {Value(int64_t(7))}); },
         studentPath, std::nullopt},

        // Whom the daemon serves.
        {"three arguments ending in /teacher",
         [](FakePlatform& f) {
             // This and the next two cases show that the count must be three and that "/teacher"
             // is compared with its letter case.
             job(f, {"/d", "-x", "/teacher"});
         },
         servingTeacher, yes},
        {"four arguments, the third /teacher",
         [](FakePlatform& f) {
             job(f, {"/d", "-x", "/teacher", "-y"});
         },
         servingTeacher, no},
        {"three arguments ending in /Teacher",
         [](FakePlatform& f) {
             job(f, {"/d", "-x", "/Teacher"});
         },
         servingTeacher, no},
        {"no job file", [](FakePlatform&) {}, servingTeacher, no},

        // Whether the Student is installed.
        {"nothing at all", [](FakePlatform&) {}, studentIsInstalled, no},
        {"a Student file and no Teacher", [](FakePlatform& f) { f.addFile(kQuorvexStudent + "/qvconfig"); },
         studentIsInstalled, yes},
        {"Teacher installed, daemon not serving it",
         [](FakePlatform& f) {
             // The Teacher is present, but two arguments do not serve it, so a job file alone
             // makes the Student installed.
             f.addFolder("/Applications/Quorvex/Teacher.app");
             job(f, {"/d", "-x"});
         },
         studentIsInstalled, yes},
        {"Teacher's daemon and no student.app: Student files present", teacherInstalledAndServedByTheDaemon,
         studentFiles, yes},
        {"Teacher's daemon and no student.app: Student not installed", teacherInstalledAndServedByTheDaemon,
         studentIsInstalled, no},
        {"Teacher's daemon and a student.app of the last brand",
         [](FakePlatform& f) {
             // With the Teacher served, a student.app under the last Student folder in the search
             // still makes the Student installed.
             teacherInstalledAndServedByTheDaemon(f);
             f.addFolder(kDunmarshStudent + "/student.app");
         },
         studentIsInstalled, yes},
        {"an OEM brand's daemon is a Student file",
         [](FakePlatform& f) { f.addFile("/Library/Application Support/Pelmora/Student/qvdaemon"); }, studentFiles,
         yes},
        {"the main brand's folder is not searched for a daemon",
         [](FakePlatform& f) { f.addFile(kQuorvexStudent + "/qvdaemon"); }, studentFiles, no},

        // Whether the Teacher is installed, and where.
        {"only the sister brand's test application",
         [](FakePlatform& f) { f.addFolder("/Applications/Tendrake Vistrel/Testing/Testing.app"); }, teacherIsInstalled,
         no},
        {"an OEM brand's test application",
         [](FakePlatform& f) { f.addFolder("/Applications/Pelmora/Tutorhall/Testing/Testing.app"); },
         teacherIsInstalled, yes},
        {"an update archive of the last brand",
         [](FakePlatform& f) { f.addFile("/Applications/Dunmarsh/Benchmoor/pcupdate.zip"); }, teacherIsInstalled, yes},
        {"preferences name a folder that does not exist",
         [](FakePlatform& f) {
             // InstallPath is returned as written; the folder need not exist.
             plistFile(f, kQuorvexTeacherPrefs, dictionary({{"InstallPath", "/Gone/Teacher"}}));
         },
         teacherPath, "/Gone/Teacher"},
        {"first readable preferences lack InstallPath: the folder search decides",
         [](FakePlatform& f) {
             // The Quorvex preferences are unreadable and skipped; the Tendrake ones are read but
             // lack InstallPath, so the Pelmora ones are never consulted; in the folder search
             // /Applications/Quorvex is a file, so the Dunmarsh folder is chosen.
             f.addFile(kQuorvexTeacherPrefs, "unreadable");
             plistFile(f, kTendrakeTeacherPrefs, dictionary({{"Version", "8"}}));
             plistFile(f, "/Library/Preferences/com.pelmora.teacher.plist",
                       dictionary({{"InstallPath", "/Applications/Pelmora/Tutorhall"}}));
             f.addFile("/Applications/Quorvex");
             f.addFolder("/Applications/Dunmarsh/Benchmoor");
         },
         teacherPath, "/Applications/Dunmarsh/Benchmoor"},
        {"unreadable preferences are passed over",
         [](FakePlatform& f) {
             // The unreadable file is skipped, and the binary Tendrake preferences name a path
             // that wins over the existing Quorvex folder.
             f.addFile(kQuorvexTeacherPrefs, "unreadable");
             plistFile(f, kTendrakeTeacherPrefs, dictionary({{"InstallPath", "/Applications/Tendrake Vistrel"}}),
                       Format::Binary);
             f.addFolder("/Applications/Quorvex");
         },
         teacherPath, "/Applications/Tendrake Vistrel"},
        {"no preferences and no folder", [](FakePlatform&) {}, teacherPath, ""},

        // The Vido Vudedav.
        {"both VidoVudedav bundles: the sister brand's",
         [](FakePlatform& f) {
             // With both bundles present as folders, the Tendrake one is chosen.
             f.addFolder("/Applications/Quorvex/VidoVudedav.app");
             f.addFolder("/Applications/Tendrake Vistrel/VidoVudedav.app");
         },
         vidoPath, "/Applications/Tendrake Vistrel/VidoVudedav.app"},
        {"a file in the sister brand's place is no bundle",
         [](FakePlatform& f) {
             // The path lookup needs a folder, so the Quorvex bundle is chosen, although the next
             // case shows a file alone counts as installed.
             f.addFolder("/Applications/Quorvex/VidoVudedav.app");
             f.addFile("/Applications/Tendrake Vistrel/VidoVudedav.app");
         },
         vidoPath, "/Applications/Quorvex/VidoVudedav.app"},
        {"a file counts as installed",
         [](FakePlatform& f) { f.addFile("/Applications/Tendrake Vistrel/VidoVudedav.app"); }, vidoIsInstalled, yes},
        {"the type of the bundle found",
         [](FakePlatform& f) {
             // The type comes from the bundle the path lookup picked, so it is "Sister" and not
             // "Main".
             bundleType(f, "/Applications/Quorvex/VidoVudedav.app", "Main");
             bundleType(f, "/Applications/Tendrake Vistrel/VidoVudedav.app", "Sister");
         },
         vidoType, "Sister"},
        {"no VidoVudedav: a bundle at the root is not it",
         [](FakePlatform& f) {
             // Without a VidoVudedav bundle, the type lookup must not read this Info.plist at the
             // root.
             plistFile(f, "/Contents/Info.plist", dictionary({{"QVType", "Stray"}}));
         },
         vidoType, std::nullopt},

        // The Teacher's edition.
        {"Teacher type from the installed bundle",
         [](FakePlatform& f) {
             // The Teacher path comes from the preferences ("/T"), and its Teacher.app gives the
             // type; in the following cases "VPN Lite" and "Lite" count as Lite but "lite" does
             // not, and "Home Lite" does not count as Home.
             plistFile(f, kQuorvexTeacherPrefs, dictionary({{"InstallPath", "/T"}}));
             bundleType(f, "/T/Teacher.app", "VPN Lite");
         },
         teacherType, "VPN Lite"},
        {"no Teacher folder: a Teacher.app at the root is not it",
         [](FakePlatform& f) { bundleType(f, "/Teacher.app", "Home"); }, teacherType, std::nullopt},
        {"a Teacher.app that is no bundle has no type",
         [](FakePlatform& f) { f.addFolder("/Applications/Quorvex/Teacher.app/Contents"); }, teacherType, std::nullopt},
        {"a QVType that is no text is no type",
         [](FakePlatform& f) { bundleType(f, "/Applications/Quorvex/Teacher.app", int64_t(2)); }, teacherType,
         std::nullopt},
        {"Teacher VPN Lite is Lite",
         [](FakePlatform& f) { bundleType(f, "/Applications/Quorvex/Teacher.app", "VPN Lite"); }, teacherLite, yes},
        {"Teacher Lite is Lite", [](FakePlatform& f) { bundleType(f, "/Applications/Quorvex/Teacher.app", "Lite"); },
         teacherLite, yes},
        {"Teacher lite in lower case is not Lite",
         [](FakePlatform& f) { bundleType(f, "/Applications/Quorvex/Teacher.app", "lite"); }, teacherLite, no},
        {"Teacher Home is Home", [](FakePlatform& f) { bundleType(f, "/Applications/Quorvex/Teacher.app", "Home"); },
         teacherHome, yes},
        {"Teacher Home Lite is neither",
         [](FakePlatform& f) { bundleType(f, "/Applications/Quorvex/Teacher.app", "Home Lite"); }, teacherHome, no},

        // The Student's edition.
        {"no executable, QVType with lite in lower case",
         [](FakePlatform& f) { bundleType(f, kQuorvexStudent + "/qvutil.app", "school lite edition"); }, studentLite,
         yes},
        {"no executable, QVType (home)",
         [](FakePlatform& f) { bundleType(f, kQuorvexStudent + "/qvutil.app", "Student (home)"); }, studentHome, yes},
        {"no executable, QVType of another edition",
         [](FakePlatform& f) { bundleType(f, kQuorvexStudent + "/qvutil.app", "Classroom"); }, studentLite, no},
        {"no executable, QVType that is no text",
         [](FakePlatform& f) { bundleType(f, kQuorvexStudent + "/qvutil.app", true); }, studentLite, no},
        {"executable without (Lite) while QVType says LITE",
         [](FakePlatform& f) {
             // The executable answers "/version" without "(Lite)", so Lite is false and the
             // utility's "LITE" is never consulted.
             f.addFile(kQuorvexStudent + "/student.app/Contents/MacOS/student");
             // The fake returns capturedOutput for any program it runs.
             f.capturedOutput = "Student 8.0.2 LITE\n";
             bundleType(f, kQuorvexStudent + "/qvutil.app", "LITE");
         },
         studentLite, no},
        {"executable printing (lite)",
         [](FakePlatform& f) {
             // In the executable's output, "(lite)" counts whatever its letter case.
             f.addFile(kQuorvexStudent + "/student.app/Contents/MacOS/student");
             f.capturedOutput = "Student 8.0.2 (lite)\n";
         },
         studentLite, yes},
        {"executable printing no UTF-8",
         [](FakePlatform& f) {
             // The final byte makes the output invalid UTF-8, so there is no version at all and
             // "(Lite)" is ignored.
             f.addFile(kQuorvexStudent + "/student.app/Contents/MacOS/student");
             f.capturedOutput = "Student (Lite) \xff\n";
         },
         studentLite, no},
        {"a folder in the executable's place: QVType decides",
         [](FakePlatform& f) {
             // A folder at the executable's place is not run, so the "(Lite)" output is unused;
             // "HOME" in QVType makes Home true, so the utility's type matches without regard to
             // letter case.
             f.addFolder(kQuorvexStudent + "/student.app/Contents/MacOS/student");
             f.capturedOutput = "(Lite)";
             bundleType(f, kQuorvexStudent + "/qvutil.app", "HOME");
         },
         studentHome, yes},
        {"executable in the folder the job file names",
         [](FakePlatform& f) {
             // The job gives "/Custom" as the Student path, and the executable is looked up under
             // it, not under the default folder.
             job(f, {"/Custom/student.app/Contents/MacOS/qvdaemon"});
             f.addFile("/Custom/student.app/Contents/MacOS/student");
             f.capturedOutput = "8.0 (Home)";
         },
         studentHome, yes},
        {"job file naming no daemon: no edition",
         [](FakePlatform& f) {
             // Without ProgramArguments there is no Student path, so no edition is found, although
             // the default folder's utility says LITE.
             plistFile(f, kJob, dictionary({{"Label", "com.quorvex.qvdaemon"}}));
             bundleType(f, kQuorvexStudent + "/qvutil.app", "LITE");
         },
         studentLite, no},
    };
    // A fresh fake per case; each query must also leave the fake's log empty.
    for (const auto& c : cases) {
        FakePlatform fake;
        c.tree(fake);
        EXPECT_EQ(c.query(QuorvexInstall(fake)), c.expected) << c.name;
        EXPECT_TRUE(fake.logLines.empty()) << c.name;
    }
}

TEST(QuorvexInstall, EachListedPathAloneMeansInstalled)
{
    // Folder prefixes of the Student paths listed below, one for each brand.
    const std::string q = "/Library/Application Support/Quorvex/", t = "/Library/Application Support/Tendrake/Vistrel/",
                      p = "/Library/Application Support/Pelmora/Student/", d = "/Library/Application Support/Dunmarsh/";
    const std::string qt = "/Applications/Quorvex/", tt = "/Applications/Tendrake Vistrel/",
                      pt = "/Applications/Pelmora/Tutorhall/", dt = "/Applications/Dunmarsh/Benchmoor/";
    using Paths = std::vector<std::string>;
    // listed comes from the class's own lists; expected is the same list written out, so adding,
    // dropping or reordering a path fails here.
    const struct {
        const char* component;
        Paths listed;
        Paths expected;  // written out here, so that the lists themselves are pinned
        Query query;
    } components[] = {
        {"Student",
         QuorvexInstall::studentPresencePaths(),
         {"/Library/LaunchAgents/com.quorvex.student.plist",
          kJob,
          "/Library/LaunchAgents/com.quorvex.qvutil.plist",
          "/Library/Preferences/com.quorvex.student.settings.plist",
          q + "student.app",
          q + "qvconfig",
          q + "qvutil.app",
          "/Library/Preferences/com.tendrake.student.settings.plist",
          t + "student.app",
          t + "qvconfig",
          t + "qvutil.app",
          "/Library/Preferences/com.pelmora.student.settings.plist",
          p + "student.app",
          p + "qvdaemon",
          p + "qvconfig",
          p + "qvutil.app",
          "/Library/Preferences/com.dunmarsh.student.settings.plist",
          d + "student.app",
          d + "qvdaemon",
          d + "qvconfig",
          d + "qvutil.app"},
         studentFiles},
        {"Teacher",
         QuorvexInstall::teacherPresencePaths(),
         {qt + "Teacher.app", qt + "mupdate.zip", qt + "Testing/Testing.app", qt + "pcupdate.zip", tt + "Teacher.app",
          tt + "mupdate.zip", tt + "pcupdate.zip", pt + "Teacher.app", pt + "mupdate.zip", pt + "Testing/Testing.app",
          pt + "pcupdate.zip", dt + "Teacher.app", dt + "mupdate.zip", dt + "Testing/Testing.app", dt + "pcupdate.zip"},
         teacherIsInstalled},
        {"Vido Vudedav",
         QuorvexInstall::vidoVudedavPresencePaths(),
         {qt + "VidoVudedav.app", tt + "VidoVudedav.app"},
         vidoIsInstalled},
    };
    for (const auto& c : components) {
        // The order is checked too, since EXPECT_EQ compares the vectors element by element.
        EXPECT_EQ(c.listed, c.expected) << c.component;
        {
            // An empty tree must give "false", so each "true" below comes from its single path.
            FakePlatform nothing;
            EXPECT_EQ(c.query(QuorvexInstall(nothing)), no) << c.component << " with nothing there";
        }
        // Each listed path, alone and as either a file or a folder, must give "true"; for the
        // Student list this runs 21 × 2 trees.
        for (const auto& path : c.expected) {
            for (const bool folder : {false, true}) {
                FakePlatform fake;
                if (folder) {
                    fake.addFolder(path);
                } else {
                    fake.addFile(path);
                }
                EXPECT_EQ(c.query(QuorvexInstall(fake)), yes)
                    << c.component << " with only " << path << (folder ? " (a folder)" : " (a file)");
            }
        }
    }
    // A Student file alone, with nothing of the Teacher, is the Student installed.
    for (const auto& path : components[0].expected) {
        // No Teacher path exists here, so no Student file can be cancelled by a served Teacher.
        FakePlatform fake;
        fake.addFile(path);
        EXPECT_EQ(studentIsInstalled(QuorvexInstall(fake)), yes) << "only " << path;
    }
}

TEST(QuorvexInstall, VersionRunsTheProgramWithVersionOnly)
{
    FakePlatform fake;
    // One QuorvexInstall over one fake: fake.commands collects every run made through it.
    QuorvexInstall install(fake);

    fake.capturedOutput = "Student 8.0.2 (Home)\n";
    fake.capturedExitStatus = 3;  // not looked at
    // The output comes back unchanged, trailing newline included, whatever the exit status.
    EXPECT_EQ(install.versionFromExe("/S/student"), "Student 8.0.2 (Home)\n");
    // Exactly one run, with "/version" as its only argument.
    EXPECT_EQ(fake.commands, (std::vector<std::vector<std::string>>{{"/S/student", "/version"}}));

    fake.capturedOutput = "";
    // An empty output is an empty answer, not std::nullopt.
    EXPECT_EQ(install.versionFromExe("/S/student"), "");
    // Each byte sequence here is invalid UTF-8, and each must give std::nullopt.
    for (const char* invalid : {"\xff", "8.0 \xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        fake.capturedOutput = invalid;
        EXPECT_EQ(install.versionFromExe("/S/student"), std::nullopt) << "bytes " << testing::PrintToString(invalid);
    }
}

// A program still running at the query limit is killed; what it printed by
// then is no answer, even when it reads like one.
TEST(QuorvexInstall, VersionOfAProgramKilledAtItsLimitIsNone)
{
    // Records each run through the base class, so commands still fill, keeps the time limit it was
    // given, and reports every run as killed at its limit.
    struct Hanging : FakePlatform {
        std::vector<std::chrono::seconds> limits;
        platform::CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                                         std::chrono::seconds limit, platform::ProgramOutput output) override
        {
            FakePlatform::runProgram(launchPath, args, limit, output);
            limits.push_back(limit);
            platform::ProgramEnd killed;
            // The outcome is Done, so only the signal and the timedOut flag mark this run as
            // killed.
            killed.outcome = platform::Result::Outcome::Done;
            killed.signal = SIGKILL;
            killed.timedOut = true;
            return {killed, "Student 8.0.2 (Lite)\n"};
        }
    } fake;
    const std::string student = kQuorvexStudent + "/student.app/Contents/MacOS/student";
    fake.addFile(student);
    // The utility's type says LITE, so a false answer below shows the type is not used as a
    // fallback.
    plistFile(fake, kQuorvexStudent + "/qvutil.app/Contents/Info.plist", dictionary({{"QVType", "LITE"}}));
    QuorvexInstall install(fake);

    // The printed text looks like a Lite answer, yet it is refused because of the kill.
    EXPECT_EQ(install.versionFromExe(student), std::nullopt);
    EXPECT_FALSE(install.studentLiteIsInstalled()) << "only the program's answer counts, and it gave none";
    // Two runs: one from versionFromExe, one from studentLiteIsInstalled, each with a 10-second
    // limit.
    EXPECT_EQ(fake.commands, (std::vector<std::vector<std::string>>{{student, "/version"}, {student, "/version"}}));
    EXPECT_EQ(fake.limits, (std::vector<std::chrono::seconds>{std::chrono::seconds(10), std::chrono::seconds(10)}));
}

// The real platform runs the Student executable found under the sandbox root.
TEST(QuorvexInstall, VersionFromRealPrograms)
{
    // The sandbox is a real folder tree: SandboxPlatform maps its paths under it and starts real
    // processes.
    Sandbox box;
    SandboxPlatform system(box);
    QuorvexInstall install(system);
    const std::string student = kQuorvexStudent + "/student.app/Contents/MacOS/student";
    // Writes a shell script at the sandbox path and sets its mode on the host file, so whether it
    // can run depends on mode.
    auto program = [&](const std::string& path, const std::string& script, mode_t mode) {
        box.file(path, "#!/bin/sh\n" + script + "\n");
        chmod(box.host(path).c_str(), mode);
    };

    // The script prints only when its arguments are exactly "/version"; the stderr "noise" must
    // not reach the answer.
    program(student, "[ \"$*\" = /version ] && printf 'Student 8.0.2 (Lite)\\n'; echo noise >&2", 0755);
    EXPECT_EQ(install.versionFromExe(student), "Student 8.0.2 (Lite)\n");
    EXPECT_TRUE(install.studentLiteIsInstalled());
    EXPECT_FALSE(install.studentHomeIsInstalled());

    // The script prints bytes that are invalid UTF-8 and exits 1; the bytes alone are enough to
    // give no answer.
    program("/bin/latin1", "printf 'Version 8 (Lite) \\351t\\351\\n'; exit 1", 0755);
    EXPECT_EQ(install.versionFromExe("/bin/latin1"), std::nullopt);

    EXPECT_EQ(install.versionFromExe("/bin/missing"), std::nullopt);

    // An executable that can't be started has printed nothing, whatever the
    // utility's type says.
    program(student, "printf 'Student 8.0.2 (Lite)\\n'", 0644);
    // Mode 0644 cannot be executed; a utility type of LITE is present, but the Student does not
    // count as Lite.
    box.file(kQuorvexStudent + "/qvutil.app/Contents/Info.plist",
             platform::plist::serialize(dictionary({{"QVType", "LITE"}}), Format::XML));
    EXPECT_EQ(install.versionFromExe(student), std::nullopt);
    EXPECT_FALSE(install.studentLiteIsInstalled());
}
