// Receipt scans of both layouts, over an in-memory platform.
#include "Receipts.h"
#include "FakePlatform.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

namespace {

// Builds an old-layout receipt bundle: a Contents/Info.plist under /Library/Receipts whose only
// key is CFBundleIdentifier, set to the given identifier.
void oldReceipt(FakePlatform& fake, const std::string& name, const std::string& identifier)
{
    fake.addFile("/Library/Receipts/" + name + "/Contents/Info.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                 "<key>CFBundleIdentifier</key><string>" +
                     identifier + "</string></dict></plist>\n");
}

}  // namespace

TEST(Receipts, NewLayoutTakesTheMainBrandByName)
{
    FakePlatform fake;
    // A 10.15 release is expected to pick the new layout, so the scan covers the flat files in
    // /private/var/db/receipts.
    fake.version = "10.15.7";
    const std::string folder = "/private/var/db/receipts/";
    // In the listing's order, which is the fake's sorted one.
    const Lines deleted = {"COM.QUORVEX.Teacher.pkg.bom", "com.quorvex.student.setup.pkg.bom",
                           "com.quorvex.student.setup.pkg.plist", "com.tendrake.vidovudedav.pkg.bom"};
    // Near misses that must survive: an upper-case .BOM extension, another vendor's student
    // package, a .plist of the other brand, the brand name without its dot, a .txt file and a
    // system receipt. The deleted names show that case in the name itself does not matter, and
    // that .bom and .plist are both taken.
    const Lines kept = {"com.quorvex.student.setup.pkg.BOM",
                        "com.tendrake.student.setup.pkg.bom",
                        "com.pelmora.setup.pkg.plist",
                        "com.quorvexsomething.pkg.bom",
                        "com.quorvex.notes.txt",
                        "com.apple.pkg.Core.bom"};
    for (const auto& name : deleted) {
        fake.addFile(folder + name);
    }
    for (const auto& name : kept) {
        fake.addFile(folder + name);
    }

    // The release is read from the platform when none is given.
    Receipts(fake).deleteStudentReceipts();

    // The log must list the deletions in the same sorted listing order as deleted, one "deleting
    // receipt" line each.
    Lines expected;
    for (const auto& name : deleted) {
        expected.push_back("deleting receipt " + name);
        EXPECT_FALSE(fake.exists(folder + name)) << name;
    }
    EXPECT_EQ(fake.logLines, expected);
    for (const auto& name : kept) {
        EXPECT_TRUE(fake.exists(folder + name)) << name;
    }
}

TEST(Receipts, OldLayoutTakesBundlesByIdentifierAndComponent)
{
    struct Case {
        const char* name;
        const char* release;
        bool student;  // deleteStudentReceipts, else deleteTeacherReceipts
        Lines log;
    };
    // Student removes both student bundles, and Teacher removes only the teacher one. Both remove
    // the VidoVudedav bundle. The third case shows an empty release string behaves like 10.5 and
    // scans the old layout.
    const Case cases[] = {
        {"Student, 10.5",
         "10.5.8",
         true,
         {"deleting old student receipt /Library/Receipts/Pelmora.pkg",
          "deleting old student receipt /Library/Receipts/Student.pkg",
          "deleting old VidoVudedav receipt /Library/Receipts/Vido.pkg"}},
        {"Teacher, 10.5",
         "10.5.8",
         false,
         {"deleting old teacher receipt /Library/Receipts/Teacher.pkg",
          "deleting old VidoVudedav receipt /Library/Receipts/Vido.pkg"}},
        {"Student, no release read",
         "",
         true,
         {"deleting old student receipt /Library/Receipts/Pelmora.pkg",
          "deleting old student receipt /Library/Receipts/Student.pkg",
          "deleting old VidoVudedav receipt /Library/Receipts/Vido.pkg"}},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        oldReceipt(fake, "Student.pkg", "com.quorvex.student.setup.pkg");
        oldReceipt(fake, "Pelmora.pkg", "com.pelmora.setup.pkg");
        oldReceipt(fake, "Teacher.pkg", "com.quorvex.teacher.pkg");
        oldReceipt(fake, "Vido.pkg", "com.quorvex.vidovudedav.pkg");
        // An upper-case identifier is expected to be kept, so the old layout compares identifiers
        // by exact case.
        oldReceipt(fake, "Capital.pkg", "COM.QUORVEX.TEACHER.PKG");
        oldReceipt(fake, "Other.pkg", "com.example.other.pkg");
        oldReceipt(fake, "Wrong.extension", "com.quorvex.teacher.pkg");
        // A plain file, an unparseable plist and a bundle with no Info.plist must each be skipped
        // without a log line or deletion.
        fake.addFile("/Library/Receipts/Plain.pkg", "a file, not a bundle");
        fake.addFile("/Library/Receipts/Corrupt.pkg/Contents/Info.plist", "<plist><dict><key>");
        fake.addFolder("/Library/Receipts/Empty.pkg");

        Receipts receipts(fake, VersionNumbers::parse(c.release));
        if (c.student) {
            receipts.deleteStudentReceipts();
        } else {
            receipts.deleteTeacherReceipts();
        }

        EXPECT_EQ(fake.logLines, c.log) << c.name;
        for (const auto& line : c.log) {
            // Each log line's path starts at its first '/', so the substring from there is the
            // receipt that must now be gone.
            EXPECT_FALSE(fake.exists(line.substr(line.find('/')))) << c.name << ": " << line;
        }
        for (const char* kept :
             {"Capital.pkg", "Other.pkg", "Wrong.extension", "Plain.pkg", "Corrupt.pkg", "Empty.pkg"}) {
            EXPECT_TRUE(fake.exists(std::string("/Library/Receipts/") + kept)) << c.name << ": " << kept;
        }
    }
}
