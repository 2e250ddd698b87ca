// Receipt scans of both layouts, run by the real tool in a sandbox.
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>

using Lines = std::vector<std::string>;

namespace {

// Keeps every log line that contains "receipt" anywhere and sorts them, so tests compare a set of
// lines rather than the order in which the tool met the files.
Lines receiptLines(const Sandbox::Result& result)
{
    Lines lines;
    for (const auto& line : result.log()) {
        if (line.find("receipt") != std::string::npos) {
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());  // listing order is the file system's
    return lines;
}

// Lays out an old-layout receipt: a bundle folder named name under /Library/Receipts whose
// Contents/Info.plist holds only CFBundleIdentifier set to identifier, which is pasted into the
// XML as it stands.
void oldReceipt(Sandbox& box, const std::string& name, const std::string& identifier)
{
    box.file("/Library/Receipts/" + name + "/Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleIdentifier</key><string>" + identifier + "</string></dict></plist>\n");
}

}  // namespace

TEST(Receipts, NewLayoutTakesTheMainBrandByName)
{
    Sandbox box;
    box.systemTools();
    box.systemVersion("10.15.7");
    const std::string folder = "/private/var/db/receipts/";
    // Taken: the main brand's .pkg.bom and .pkg.plist receipts, whose brand prefix matches in any
    // case, plus one other brand's receipt named exactly.
    const Lines deleted = {"com.quorvex.student.setup.pkg.bom", "com.quorvex.student.setup.pkg.plist",
                           "COM.QUORVEX.Teacher.pkg.bom", "com.tendrake.vidovudedav.pkg.bom"};
    // Kept: an upper-case BOM ending, the other brand's student receipt, a third vendor's receipt,
    // a brand prefix that runs on into a longer word, a wrong ending and a system receipt.
    const Lines kept = {"com.quorvex.student.setup.pkg.BOM", "com.tendrake.student.setup.pkg.bom",
                        "com.pelmora.setup.pkg.plist", "com.quorvexsomething.pkg.bom", "com.quorvex.notes.txt",
                        "com.apple.pkg.Core.bom"};
    for (const auto& name : deleted) {
        box.file(folder + name);
    }
    for (const auto& name : kept) {
        box.file(folder + name);
    }

    auto result = box.run({"/uninstall"});

    // Each deleted name must give one "deleting receipt <name>" line and be gone; expected is
    // sorted so it matches receiptLines' order.
    Lines expected;
    for (const auto& name : deleted) {
        expected.push_back("deleting receipt " + name);
        EXPECT_FALSE(box.exists(folder + name)) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(receiptLines(result), expected);
    for (const auto& name : kept) {
        EXPECT_TRUE(box.exists(folder + name)) << name;
    }
}

TEST(Receipts, OldLayoutTakesBundlesByIdentifier)
{
    for (const char* version : {"10.5.8", ""}) {  // no version counts as the old layout
        Sandbox box;
        box.systemTools();
        // An empty version skips systemVersion, so no version is laid out at all.
        if (*version) {
            box.systemVersion(version);
        }
        oldReceipt(box, "Student.pkg", "com.quorvex.student.setup.pkg");
        oldReceipt(box, "Pelmora.pkg", "com.pelmora.setup.pkg");
        oldReceipt(box, "Teacher.pkg", "com.quorvex.teacher.pkg");
        oldReceipt(box, "Vido.pkg", "com.quorvex.vidovudedav.pkg");
        oldReceipt(box, "Capital.pkg", "COM.QUORVEX.TEACHER.PKG");
        oldReceipt(box, "Other.pkg", "com.example.other.pkg");
        oldReceipt(box, "Wrong.extension", "com.quorvex.teacher.pkg");
        // A plain file, an unreadable plist and a bundle without Info.plist are each passed over
        // without stopping the scan of the rest.
        box.file("/Library/Receipts/Plain.pkg", "a file, not a bundle");
        box.file("/Library/Receipts/Corrupt.pkg/Contents/Info.plist", "<plist><dict><key>");
        box.folder("/Library/Receipts/Empty.pkg");

        auto result = box.run({"/uninstall"});

        // The Student removal's scan takes the Student and Vido Vudedav
        // receipts, the Teacher removal's the Teacher's.
        EXPECT_EQ(receiptLines(result),
                  (Lines{"deleting old VidoVudedav receipt /Library/Receipts/Vido.pkg",
                         "deleting old student receipt /Library/Receipts/Pelmora.pkg",
                         "deleting old student receipt /Library/Receipts/Student.pkg",
                         "deleting old teacher receipt /Library/Receipts/Teacher.pkg"}))
            << version;
        for (const char* gone : {"Student.pkg", "Pelmora.pkg", "Teacher.pkg", "Vido.pkg"}) {
            EXPECT_FALSE(box.exists(std::string("/Library/Receipts/") + gone)) << gone << " " << version;
        }
        for (const char* kept : {"Capital.pkg", "Other.pkg", "Wrong.extension", "Plain.pkg", "Corrupt.pkg",
                                 "Empty.pkg"}) {
            EXPECT_TRUE(box.exists(std::string("/Library/Receipts/") + kept)) << kept << " " << version;
        }
    }
}
