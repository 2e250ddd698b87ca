// Where each brand of the product installs, and the two path operations the
// removals are built from.
#pragma once

#include <array>
#include <string>
#include <vector>

// Everything the tool knows of one brand. Adding a brand is one more record;
// what each brand installs is in ProductManifest.
struct Brand {
    std::string word;                // as it appears in install paths: "Quorvex"
    std::string studentFolder;       // the Student's install folder
    std::string teacherFolder;       // the folder that holds Teacher.app
    std::string studentSettings;     // the Student's settings file
    std::string teacherPreferences;  // the Teacher's preferences file
    // Its Student folder holds the daemon (the OEM brands), and its Teacher
    // folder the test application (all but the sister brand).
    bool daemonInStudentFolder = false;
    bool testingApplication = false;
    // Its Student program runs its own clean-up before the files go.
    bool studentCleanUp = false;
    // It ships the Vido Vudedav application, with this preferences file; its
    // Teacher folder also holds Vido Vudedav's README and eula.pdf.
    bool vidoVudedav = false;
    std::string vidoVudedavPreferences = "";
    bool vidoVudedavDocuments = false;
    // The Student folder's parent is the brand's own, removed when left empty.
    bool ownsStudentParent = false;
    // The identifiers of its package bundles in the older receipt layout, ""
    // for none, and the start of the receipt files' names the newer layout's
    // rule takes, in any case ("" for none).
    std::string studentPackage;
    std::string teacherPackage = "";
    std::string vidoVudedavPackage = "";
    std::string receiptPrefix = "";
};

// In brand order: Quorvex, Tendrake Vistrel, Pelmora Tutorhall, Dunmarsh Benchmoor.
inline const std::array<Brand, 4> kBrands = {{
    {.word = "Quorvex",
     .studentFolder = "/Library/Application Support/Quorvex",
     .teacherFolder = "/Applications/Quorvex",
     .studentSettings = "/Library/Preferences/com.quorvex.student.settings.plist",
     .teacherPreferences = "/Library/Preferences/com.quorvex.teacher.plist",
     .testingApplication = true,
     .studentCleanUp = true,
     .vidoVudedav = true,
     .vidoVudedavPreferences = "/Library/Preferences/com.quorvex.vidovudedav.plist",
     .vidoVudedavDocuments = true,
     .studentPackage = "com.quorvex.student.setup.pkg",
     .teacherPackage = "com.quorvex.teacher.pkg",
     .vidoVudedavPackage = "com.quorvex.vidovudedav.pkg",
     .receiptPrefix = "com.quorvex."},
    // Its Vido Vudedav came after the older receipt layout.
    {.word = "Tendrake",
     .studentFolder = "/Library/Application Support/Tendrake/Vistrel",
     .teacherFolder = "/Applications/Tendrake Vistrel",
     .studentSettings = "/Library/Preferences/com.tendrake.student.settings.plist",
     .teacherPreferences = "/Library/Preferences/com.tendrake.teacher.plist",
     .studentCleanUp = true,
     .vidoVudedav = true,
     .vidoVudedavPreferences = "/Library/Preferences/com.tendrake.vidovudedav.plist",
     .ownsStudentParent = true,
     .studentPackage = "com.tendrake.student.setup.pkg",
     .receiptPrefix = "com.tendrake.vidovudedav.pkg"},
    {.word = "Pelmora",
     .studentFolder = "/Library/Application Support/Pelmora/Student",
     .teacherFolder = "/Applications/Pelmora/Tutorhall",
     .studentSettings = "/Library/Preferences/com.pelmora.student.settings.plist",
     .teacherPreferences = "/Library/Preferences/com.pelmora.teacher.plist",
     .daemonInStudentFolder = true,
     .testingApplication = true,
     .ownsStudentParent = true,
     .studentPackage = "com.pelmora.setup.pkg"},
    {.word = "Dunmarsh",
     .studentFolder = "/Library/Application Support/Dunmarsh",
     .teacherFolder = "/Applications/Dunmarsh/Benchmoor",
     .studentSettings = "/Library/Preferences/com.dunmarsh.student.settings.plist",
     .teacherPreferences = "/Library/Preferences/com.dunmarsh.teacher.plist",
     .daemonInStudentFolder = true,
     .testingApplication = true,
     .studentPackage = "com.dunmarsh.setup.pkg"},
}};

inline const Brand& kQuorvex = kBrands[0];
inline const Brand& kTendrake = kBrands[1];
inline const Brand& kPelmora = kBrands[2];
inline const Brand& kDunmarsh = kBrands[3];

inline const std::string& kQuorvexStudentPath = kQuorvex.studentFolder;
inline const std::string& kTendrakeStudentPath = kTendrake.studentFolder;
inline const std::string& kPelmoraStudentPath = kPelmora.studentFolder;
inline const std::string& kDunmarshStudentPath = kDunmarsh.studentFolder;
inline const std::string& kQuorvexTeacherPath = kQuorvex.teacherFolder;
inline const std::string& kTendrakeTeacherPath = kTendrake.teacherFolder;
inline const std::string& kPelmoraTeacherPath = kPelmora.teacherFolder;
inline const std::string& kDunmarshTeacherPath = kDunmarsh.teacherFolder;

// One field of every brand, in brand order.
inline std::vector<std::string> eachBrand(std::string Brand::*field)
{
    std::vector<std::string> values;
    values.reserve(kBrands.size());
    for (const auto& brand : kBrands) {
        values.push_back(brand.*field);
    }
    return values;
}

inline const std::vector<std::string> kStudentFolders = eachBrand(&Brand::studentFolder);
inline const std::vector<std::string> kTeacherFolders = eachBrand(&Brand::teacherFolder);
inline const std::vector<std::string> kStudentSettingsPaths = eachBrand(&Brand::studentSettings);
inline const std::vector<std::string> kTeacherPreferencePaths = eachBrand(&Brand::teacherPreferences);

inline const std::string kDaemonJobPath = "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist";
inline const std::string kStudentAgentJobPath = "/Library/LaunchAgents/com.quorvex.student.plist";
inline const std::string kUtilityAgentJobPath = "/Library/LaunchAgents/com.quorvex.qvutil.plist";

// The folder and the name with exactly one "/" between them.
inline std::string joinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// The path without its last component ("/a/b" -> "/a", "/a" -> "/").
inline std::string parentPath(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ASCII letters in lower case; other bytes as they are.
inline std::string lowercase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}
