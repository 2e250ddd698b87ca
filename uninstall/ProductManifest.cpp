/*
 * Holds the product's table of paths as one list, built on first use, and turns its rows into
 * concrete paths. A row at a brand place becomes one ProductItem per brand that has it, using that
 * brand's folders and file names. A Fixed row becomes a single item with no brand. The removal
 * stages read productItems, the installation check reads presenceItems, and `/status` reads the
 * whole list, the brand file folders and the job and preference paths. Every item points back into
 * the static table, which stays unchanged until the program ends.
 */
#include "ProductManifest.h"

namespace {

using C = Component;
using S = Stage;
using P = Place;
using K = ItemKind;
using R = Removal;
using O = Origin;
// These name the marksInstalled value so that each row says whether it marks. A row that ends
// before that field does not mark, so kNoMark is written only where later fields follow it.
constexpr bool kMarks = true;
constexpr bool kNoMark = false;

std::vector<ManifestEntry> makeManifest()
{
    // Fields go by position: component, stage, place, path, kind, removal, origin, mark, onlyFor,
    // marksOnlyFor, option. So the Student program row is only for brands with studentCleanUp and
    // runs with "/removeff". Teacher.app runs with "/remove" before it goes. Testing.app is kept
    // and only marks. Within a component and stage the rows are in removal order, so a folder's
    // RemoveWhenEmpty row must come after the files it holds.
    return {
        // The Student component.
        {C::Student, S::Programs, P::StudentFolder, kStudentProgram, K::Program, R::Run, O::Package, kNoMark,
         &Brand::studentCleanUp, nullptr, "/removeff"},
        {C::Student, S::Files, P::Fixed, kStudentAgentJobPath, K::LaunchdJob, R::Delete, O::Package, kMarks},
        {C::Student, S::Files, P::Fixed, kDaemonJobPath, K::LaunchdJob, R::Delete, O::Package, kMarks},
        {C::Student, S::Files, P::Fixed, kUtilityAgentJobPath, K::LaunchdJob, R::Delete, O::Package, kMarks},
        {C::Student, S::Files, P::Fixed, "/var/tmp/com.quorvex.qvdaemon", K::Folder, R::Delete, O::Product},
        {C::Student, S::Files, P::StudentSettings, "", K::Preference, R::Delete, O::Package, kMarks},
        {C::Student, S::Files, P::Fixed, "/var/tmp/qvdaemon.log", K::Log, R::Delete, O::Product},
        {C::Student, S::Files, P::Fixed, "/var/tmp/student.log", K::Log, R::Delete, O::Product},
        {C::Student, S::Files, P::Fixed, "/var/tmp/qvutil.log", K::Log, R::Delete, O::Product},
        {C::Student, S::Files, P::Fixed, "/var/tmp/qvkdata.bin", K::File, R::Delete, O::Product},
        {C::Student, S::Files, P::Fixed, "/var/tmp/qvkdata1.bin", K::File, R::Delete, O::Product},
        {C::Student, S::Folder, P::StudentFolder, kStudentApplication, K::Application, R::Delete, O::Package, kMarks},
        {C::Student, S::Folder, P::StudentFolder, "qvlaunch.app", K::Application, R::Delete, O::Package},
        {C::Student, S::Folder, P::StudentFolder, "qvdaemon", K::Program, R::Delete, O::Package, kMarks, nullptr,
         &Brand::daemonInStudentFolder},
        {C::Student, S::Folder, P::StudentFolder, "qvconfig", K::Program, R::Delete, O::Package, kMarks},
        {C::Student, S::Folder, P::StudentFolder, kUtilityApplication, K::Application, R::Delete, O::Package, kMarks},
        {C::Student, S::Folder, P::StudentFolder, "README", K::File, R::Delete, O::Package},
        {C::Student, S::Folder, P::StudentFolder, "eula.pdf", K::File, R::Delete, O::Package},
        {C::Student, S::Folder, P::StudentFolder, "", K::Folder, R::RemoveWhenEmpty, O::Package},
        {C::Student, S::Late, P::Fixed, "/Applications/student.app", K::Application, R::Delete, O::Older},
        {C::Student, S::Sweep, P::StudentParent, "", K::Folder, R::RemoveWhenEmpty, O::Package, kNoMark,
         &Brand::ownsStudentParent},

        // The Teacher component.
        {C::Teacher, S::Files, P::TeacherPreferences, "", K::Preference, R::Delete, O::Package},
        {C::Teacher, S::Files, P::Fixed, "/var/tmp/teacher.log", K::Log, R::Delete, O::Product},
        {C::Teacher, S::Folder, P::TeacherFolder, kTeacherApplication, K::Application, R::Delete, O::Package, kMarks,
         nullptr, nullptr, "/remove"},
        {C::Teacher, S::Folder, P::TeacherFolder, "mupdate.zip", K::File, R::Delete, O::Package, kMarks},
        // Only the installation check knows it; it comes before the archive
        // below in the order the check tests.
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing/Testing.app", K::Application, R::Keep, O::Older, kMarks,
         &Brand::testingApplication},
        {C::Teacher, S::Folder, P::TeacherFolder, "mtupdate.zip", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "student.msi", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "teacher.msi", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "pcupdate.zip", K::File, R::Delete, O::Package, kMarks},
        {C::Teacher, S::Folder, P::TeacherFolder, "README", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "eula.pdf", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing/TestBuilder.app", K::Application, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing/Computers.lst", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing/HTML.lst", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing/Internet.lst", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing/Math.lst", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing/Past Simple.lst", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing/Verb Patterns.lst", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing/Would-Might.lst", K::File, R::Delete, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "Testing", K::Folder, R::RemoveWhenEmpty, O::Package},
        {C::Teacher, S::Folder, P::TeacherFolder, "", K::Folder, R::RemoveWhenEmpty, O::Package},

        // The Vido Vudedav component, of the brands that ship it.
        {C::VidoVudedav, S::Applications, P::TeacherFolder, kVidoVudedavApplication, K::Application, R::DeleteIfFolder,
         O::Package, kMarks, &Brand::vidoVudedav},
        {C::VidoVudedav, S::Files, P::VidoVudedavPreferences, "", K::Preference, R::Delete, O::Package, kNoMark,
         &Brand::vidoVudedav},
        {C::VidoVudedav, S::Files, P::TeacherFolder, "README", K::File, R::Delete, O::Package, kNoMark,
         &Brand::vidoVudedavDocuments},
        {C::VidoVudedav, S::Files, P::TeacherFolder, "eula.pdf", K::File, R::Delete, O::Package, kNoMark,
         &Brand::vidoVudedavDocuments},
        {C::VidoVudedav, S::Files, P::Fixed, "/var/tmp/vidovudedav.log", K::Log, R::Delete, O::Product},
        {C::VidoVudedav, S::Sweep, P::TeacherFolder, "", K::Folder, R::RemoveWhenEmpty, O::Package, kNoMark,
         &Brand::vidoVudedav},
    };
}

// The entry's path for the brand.
std::string pathFor(const ManifestEntry& entry, const Brand& brand)
{
    // Example: the row "qvdaemon" at StudentFolder, for a brand whose studentFolder is F, gives
    // joinPath(F, "qvdaemon"). An empty path gives F itself. StudentParent and the three
    // named-file places ignore the row's path, and Fixed falls through to the path as written.
    switch (entry.place) {
    case Place::StudentFolder:
        return entry.path.empty() ? brand.studentFolder : joinPath(brand.studentFolder, entry.path);
    case Place::TeacherFolder:
        return entry.path.empty() ? brand.teacherFolder : joinPath(brand.teacherFolder, entry.path);
    case Place::StudentParent:
        return parentPath(brand.studentFolder);
    case Place::StudentSettings:
        return brand.studentSettings;
    case Place::TeacherPreferences:
        return brand.teacherPreferences;
    case Place::VidoVudedavPreferences:
        return brand.vidoVudedavPreferences;
    case Place::Fixed:
        break;
    }
    return entry.path;
}

bool has(const ManifestEntry& entry, const Brand& brand)
{
    // A null onlyFor means every brand has the row; otherwise the brand's own flag, read through
    // the member pointer, decides.
    return !entry.onlyFor || brand.*entry.onlyFor;
}

void addItems(std::vector<ProductItem>& items, const ManifestEntry& entry)
{
    // A Fixed row gives exactly one brandless item, and its onlyFor is never consulted, so brand
    // flags only filter rows at brand places.
    if (entry.place == Place::Fixed) {
        items.push_back({&entry, nullptr, entry.path});
        return;
    }
    // One item per brand, in kBrands order, skipping brands whose flag is unset; a row that no
    // brand has gives no item.
    for (const auto& brand : kBrands) {
        if (has(entry, brand)) {
            items.push_back({&entry, &brand, pathFor(entry, brand)});
        }
    }
}

}  // namespace

const std::vector<ManifestEntry>& productManifest()
{
    // Built on the first call and never changed afterwards, so the entry pointers held by
    // ProductItem and returned by folderEntries stay valid until the program ends.
    static const std::vector<ManifestEntry> manifest = makeManifest();
    return manifest;
}

std::vector<ProductItem> productItems(Component component, Stage stage)
{
    std::vector<ProductItem> items;
    // Items come row by row, with each row's brands inside it, so the result keeps the table's
    // removal order.
    for (const auto& entry : productManifest()) {
        if (entry.component == component && entry.stage == stage) {
            addItems(items, entry);
        }
    }
    return items;
}

std::vector<ProductItem> productItems()
{
    std::vector<ProductItem> items;
    for (const auto& entry : productManifest()) {
        addItems(items, entry);
    }
    return items;
}

// Returns rows, not paths, and only Folder-stage rows. VidoVudedav, whose rows are all at other
// stages, gets an empty list.
std::vector<const ManifestEntry*> folderEntries(Component component)
{
    std::vector<const ManifestEntry*> entries;
    for (const auto& entry : productManifest()) {
        if (entry.component == component && entry.stage == Stage::Folder) {
            entries.push_back(&entry);
        }
    }
    return entries;
}

std::vector<ProductItem> presenceItems(Component component)
{
    std::vector<ProductItem> items;
    // Unlike productItems, the result lists all brandless marking rows first, then goes brand by
    // brand, with each brand's rows in table order.
    const auto marks = [&](const ManifestEntry& entry) { return entry.component == component && entry.marksInstalled; };
    for (const auto& entry : productManifest()) {
        if (marks(entry) && entry.place == Place::Fixed) {
            items.push_back({&entry, nullptr, entry.path});
        }
    }
    for (const auto& brand : kBrands) {
        for (const auto& entry : productManifest()) {
            // A row marks for a brand only when the brand has the row and, if marksOnlyFor is set,
            // that flag is set too. qvdaemon, for example, is removed from every brand's folder
            // but marks only where daemonInStudentFolder is set.
            if (marks(entry) && entry.place != Place::Fixed && has(entry, brand) &&
                (!entry.marksOnlyFor || brand.*entry.marksOnlyFor)) {
                items.push_back({&entry, &brand, pathFor(entry, brand)});
            }
        }
    }
    return items;
}

const std::vector<BrandFileFolder>& brandFileFolders()
{
    static const std::vector<BrandFileFolder> folders = {
        {"/Library/Preferences", EntryKind::Preference},
        {"/Library/LaunchAgents", EntryKind::LaunchdJob},
        {"/Library/LaunchDaemons", EntryKind::LaunchdJob},
        {"/var/tmp", EntryKind::Log},
    };
    return folders;
}

std::vector<std::string> fixedJobAndPreferenceFiles()
{
    std::vector<std::string> paths;
    // Walks every item, brandless and per brand, so each brand's StudentSettings,
    // TeacherPreferences and VidoVudedavPreferences file is included alongside the fixed job
    // files. A path that two items share appears twice.
    for (const auto& item : productItems()) {
        const ItemKind kind = item.entry->kind;
        if (kind == ItemKind::LaunchdJob || kind == ItemKind::Preference) {
            paths.push_back(item.path);
        }
    }
    return paths;
}
