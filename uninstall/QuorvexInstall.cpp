/*
 * Answers, through the platform, whether each component is installed, where, and in which edition.
 * Installation is a presence test over the manifest's marking paths, narrowed for the Student when
 * the daemon job serves the Teacher. Install folders come from the daemon job's arguments, the
 * first readable Teacher preferences file, or the first existing folder of a fixed list. Editions
 * come from the Student program's /version output or from a bundle's QVType key. No member holds
 * answers, so each question reads the system again.
 */
#include "QuorvexInstall.h"

#include "BundleInfo.h"
#include "Platform.h"
#include "ProductManifest.h"
#include "QuorvexPaths.h"
#include "TextEncoding.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<std::string> pathsOf(const std::vector<ProductItem>& items)
{
    std::vector<std::string> paths;
    paths.reserve(items.size());
    for (const auto& item : items) {
        paths.push_back(item.path);
    }
    return paths;
}

// The key's text; nothing when the key is missing or holds no string.
std::optional<std::string> stringValue(const std::optional<platform::plist::Dictionary>& dictionary,
                                       std::string_view key)
{
    // A missing dictionary, a missing key and a non-string value all give nothing, so callers need
    // no separate check.
    const auto* value = dictionary ? dictionary->find(key) : nullptr;
    const auto* text = value ? value->string() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The job's "ProgramArguments", or nothing when it has no such array.
const platform::plist::Array* programArguments(const platform::plist::Dictionary& job)
{
    const auto* value = job.find("ProgramArguments");
    return value ? value->array() : nullptr;
}

// ASCII case folding is exact for the edition markers: a byte of a UTF-8
// sequence is never an ASCII letter. Nothing contains the empty marker.
bool containsIgnoringCase(const std::optional<std::string>& text, const std::string& marker)
{
    return text && !marker.empty() && lowercase(*text).find(lowercase(marker)) != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test comes first, because for a shorter text the subtraction would wrap around.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

QuorvexInstall::QuorvexInstall(platform::Platform& system) : system_(system) {}

bool QuorvexInstall::anyExists(const std::vector<std::string>& paths) const
{
    // Stops at the first path that exists, so the order of the paths changes how many are looked
    // at, not the answer.
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) { return system_.exists(path); });
}

std::string QuorvexInstall::firstFolder(const std::vector<std::string>& folders) const
{
    // A plain file at one of the paths is passed over; "" means none of them was a folder.
    for (const auto& folder : folders) {
        if (system_.isFolder(folder)) {
            return folder;
        }
    }
    return "";
}

std::optional<std::string> QuorvexInstall::studentInstallPath() const
{
    // There are three outcomes. With no readable daemon job, the result is the first
    // kStudentFolders entry that is a folder, possibly "". A job whose first argument is missing
    // or not text gives nothing. Otherwise the result is the daemon's folder.
    const auto job = readDictionary(system_, kDaemonJobPath);
    if (!job) {
        return firstFolder(kStudentFolders);
    }
    const auto* arguments = programArguments(*job);
    const auto* daemon = arguments && !arguments->empty() ? arguments->front().string() : nullptr;
    if (!daemon) {
        return std::nullopt;
    }
    std::string folder = parentPath(*daemon);
    // A daemon inside an application bundle: the folder that holds the bundle.
    if (endsWith(folder, "Contents/MacOS")) {
        // Example: "/A/B.app/Contents/MacOS/d" has parent "/A/B.app/Contents/MacOS", and three
        // steps up give "/A".
        folder = parentPath(parentPath(parentPath(folder)));
    }
    return folder;
}

bool QuorvexInstall::daemonIsServingTeacher() const
{
    if (!system_.exists(kDaemonJobPath)) {
        return false;
    }
    const auto job = readDictionary(system_, kDaemonJobPath);
    const auto* arguments = job ? programArguments(*job) : nullptr;
    // Only exactly three arguments with a third of "/teacher" count, so a job of {d, x,
    // "/teacher", y} does not serve the Teacher.
    if (!arguments || arguments->size() != 3) {
        return false;
    }
    const auto* third = (*arguments)[2].string();
    return third && *third == "/teacher";
}

std::vector<std::string> QuorvexInstall::studentPresencePaths()
{
    return pathsOf(presenceItems(Component::Student));
}

std::vector<std::string> QuorvexInstall::teacherPresencePaths()
{
    return pathsOf(presenceItems(Component::Teacher));
}

std::vector<std::string> QuorvexInstall::vidoVudedavPresencePaths()
{
    return pathsOf(presenceItems(Component::VidoVudedav));
}

bool QuorvexInstall::studentFilesAreInstalled() const
{
    return anyExists(studentPresencePaths());
}

bool QuorvexInstall::studentIsInstalled() const
{
    if (!studentFilesAreInstalled()) {
        return false;
    }
    // With no Teacher, or a daemon that does not serve it, the presence test alone is the answer,
    // and the Student application is not looked for.
    if (!teacherIsInstalled() || !daemonIsServingTeacher()) {
        return true;
    }
    // The daemon and its job came with the Teacher; only the Student
    // application itself tells that the Student is installed too.
    std::vector<std::string> students;
    students.reserve(kStudentFolders.size());
    // This checks the fixed kStudentFolders list, not the folder the daemon job names.
    for (const auto& folder : kStudentFolders) {
        students.push_back(joinPath(folder, kStudentApplication));
    }
    return anyExists(students);
}

bool QuorvexInstall::teacherIsInstalled() const
{
    return anyExists(teacherPresencePaths());
}

bool QuorvexInstall::vidoVudedavIsInstalled() const
{
    return anyExists(vidoVudedavPresencePaths());
}

std::string QuorvexInstall::vidoVudedavInstallPath() const
{
    // The later brand's application first.
    auto applications = vidoVudedavPresencePaths();
    // Presence paths hold each flagged brand's application in brand order, so reversing them tests
    // the last brand first. "" means no application folder was found.
    std::reverse(applications.begin(), applications.end());
    return firstFolder(applications);
}

std::string QuorvexInstall::teacherInstallPath() const
{
    // Only the first preferences file that reads has a say.
    for (const auto& preferences : kTeacherPreferencePaths) {
        // The first readable file ends the search even without a text InstallPath; in that case
        // the fixed folder list decides. An InstallPath of "" is returned as it is.
        if (const auto settings = readDictionary(system_, preferences)) {
            if (const auto installPath = stringValue(settings, "InstallPath")) {
                return *installPath;
            }
            break;
        }
    }
    return firstFolder(kTeacherFolders);
}

std::optional<std::string> QuorvexInstall::teacherType() const
{
    const std::string folder = teacherInstallPath();
    // An empty folder, from either source, leaves no Teacher application to read.
    if (folder.empty()) {
        return std::nullopt;
    }
    return stringValue(bundleInfoDictionary(system_, joinPath(folder, kTeacherApplication)), "QVType");
}

std::optional<std::string> QuorvexInstall::vidoVudedavType() const
{
    const std::string bundle = vidoVudedavInstallPath();
    if (bundle.empty()) {
        return std::nullopt;
    }
    return stringValue(bundleInfoDictionary(system_, bundle), "QVType");
}

std::optional<std::string> QuorvexInstall::versionFromExe(const std::string& path) const
{
    // Asked as root too, so only of a program nobody else could have put there.
    if (system_.whyNotTrusted(path)) {
        return std::nullopt;
    }
    auto run = system_.runProgram(path, {"/version"}, platform::kQueryLimit, platform::ProgramOutput::Keep);
    // What a program killed at its limit printed may be half an answer.
    if (!run.end.started() || run.end.timedOut || !platform::isUtf8(run.output)) {
        return std::nullopt;
    }
    return std::move(run.output);
}

QuorvexInstall::EditionText QuorvexInstall::studentEditionText() const
{
    const auto folder = studentInstallPath();
    // Nothing and "" both give an empty EditionText, whose names() is always false.
    if (!folder || folder->empty()) {
        return {};
    }
    const std::string student = joinPath(*folder, kStudentProgram);
    // The program is run only when its path is something other than a folder. Otherwise the
    // utility application's QVType is read instead, and marking it as not from the program lets
    // names() accept the alternate spelling.
    if (system_.exists(student) && !system_.isFolder(student)) {
        return {versionFromExe(student), true};
    }
    return {stringValue(bundleInfoDictionary(system_, joinPath(*folder, kUtilityApplication)), "QVType"), false};
}

bool QuorvexInstall::EditionText::names(const std::string& specialName, const std::string& alternateName) const
{
    // The program's own version text is taken at its word; the utility's
    // type may use either spelling.
    return containsIgnoringCase(text, specialName) || (!fromProgram && containsIgnoringCase(text, alternateName));
}

bool QuorvexInstall::studentSpecialVersionIsInstalled(const std::string& specialName,
                                                      const std::string& alternateName) const
{
    return studentEditionText().names(specialName, alternateName);
}

std::optional<std::string> QuorvexInstall::studentEdition() const
{
    const auto edition = studentEditionText();
    // Home is tested first, so text naming both editions gives Home. Each call runs the program or
    // reads the bundle once.
    if (edition.names("(Home)", "HOME")) {
        return "Home";
    }
    return edition.names("(Lite)", "LITE") ? std::optional<std::string>("Lite") : std::nullopt;
}

bool QuorvexInstall::studentHomeIsInstalled() const
{
    return studentSpecialVersionIsInstalled("(Home)", "HOME");
}

bool QuorvexInstall::studentLiteIsInstalled() const
{
    return studentSpecialVersionIsInstalled("(Lite)", "LITE");
}

bool QuorvexInstall::teacherHomeIsInstalled() const
{
    // An exact, case-sensitive match; a missing type compares unequal.
    return teacherType() == "Home";
}

bool QuorvexInstall::teacherLiteIsInstalled() const
{
    const auto type = teacherType();
    // Only these two exact spellings count as Lite.
    return type == "Lite" || type == "VPN Lite";
}
