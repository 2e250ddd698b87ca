// Every path the product installs, component by component and brand by
// brand, with what the removals, the installation check and `/status` make
// of it. The removals take their paths from here, stage by stage, in the
// table's order; the installation check takes the paths that mark a
// component as installed, in the table's order too.
#pragma once

#include "QuorvexPaths.h"
#include "ReportNames.h"

#include <string>
#include <vector>

// Installer receipts: a file per package per kind from 10.6 on, a bundle
// folder per package before.
inline const std::string kNewReceiptFolder = "/private/var/db/receipts";
inline const std::string kOldReceiptFolder = "/Library/Receipts";

// The applications whose names the installation check and /status ask for,
// and the programs in them that the removals and the edition query run.
inline const std::string kStudentApplication = "student.app";
inline const std::string kUtilityApplication = "qvutil.app";
inline const std::string kTeacherApplication = "Teacher.app";
inline const std::string kVidoVudedavApplication = "VidoVudedav.app";
// The program of an application bundle: "Teacher.app" -> "Teacher.app/Contents/MacOS/Teacher".
inline std::string programIn(const std::string& application)
{
    const std::string name = application.substr(application.find_last_of('/') + 1);
    return joinPath(application, "Contents/MacOS/" + name.substr(0, name.rfind(".app")));
}
inline const std::string kStudentProgram = programIn(kStudentApplication);

enum class Component { Student, Teacher, VidoVudedav };

// When its component's removal reaches an item.
enum class Stage {
    Programs,      // the product's own clean-up, before any of its files goes
    Files,         // files at fixed places, before the receipts
    Folder,        // inside each brand's folder, by the removal of that folder
    Applications,  // the component's applications, each brand's apart from its files
    Late,          // files at fixed places, after the brands' folders
    Sweep,         // folders removed at the end when nothing else is in them
};

enum class ItemKind { File, Folder, Application, Program, LaunchdJob, Preference, Log };

enum class Removal {
    Delete,           // deleted with all it holds, when there
    DeleteIfFolder,   // the same, but only a folder is the item: anything else stays
    RemoveWhenEmpty,  // a folder, removed when it holds nothing but a ".DS_Store"
    Run,              // a program run with its clean-up option; goes with its application
    Keep,             // left by design
};

// Where an entry's path is.
enum class Place {
    Fixed,          // the path itself
    StudentFolder,  // the path inside each brand's Student folder ("" the folder)
    TeacherFolder,  // the path inside each brand's Teacher folder ("" the folder)
    StudentParent,  // the folder above each brand's Student folder
    // The brand's own file of that name in its record.
    StudentSettings,
    TeacherPreferences,
    VidoVudedavPreferences,
};

// Who puts an item there.
enum class Origin {
    Package,  // the component's installer package
    Product,  // the product as it runs (logs, data)
    Older,    // an older release; a package of today lays it out no more
};

struct ManifestEntry {
    Component component;
    Stage stage;
    Place place;
    std::string path;  // Fixed: the path; in a folder: the name in it
    ItemKind kind;
    Removal removal;
    Origin origin;
    bool marksInstalled = false;  // its presence tells that the component is installed
    // Only the brands whose flag is set have it, or count it as a mark of
    // the component; nothing: every brand.
    bool Brand::*onlyFor = nullptr;
    bool Brand::*marksOnlyFor = nullptr;
    // Delete of an application: its program is run with this option right
    // before it goes, when the application is there.
    std::string option = "";
};

// The table, in removal order within each component and stage, and with the
// items of one brand in the order the installation check tests them.
const std::vector<ManifestEntry>& productManifest();

// One entry made a path: for a brand, or of no brand (nullptr).
struct ProductItem {
    const ManifestEntry* entry;
    const Brand* brand;
    std::string path;
};

// The component's items of the stage, entry by entry, each entry's brands in
// brand order.
std::vector<ProductItem> productItems(Component component, Stage stage);
// Every item of the table.
std::vector<ProductItem> productItems();
// The component's entries inside a brand folder, in removal order.
std::vector<const ManifestEntry*> folderEntries(Component component);
// What marks the component as installed, in the order to test it: the items
// of no brand, then each brand's.
std::vector<ProductItem> presenceItems(Component component);

// The folders the removals take brand-prefixed files from, with the /status
// kind of such a file: a file there that no entry names is a trace.
struct BrandFileFolder {
    std::string folder;
    EntryKind statusKind;
};
const std::vector<BrandFileFolder>& brandFileFolders();
// The fixed job and preferences files, whose names /status compares ignoring case.
std::vector<std::string> fixedJobAndPreferenceFiles();
