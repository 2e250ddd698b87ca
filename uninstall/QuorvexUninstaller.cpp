#include "QuorvexUninstaller.h"

#include "Bundle.h"
#include "BundleInfo.h"
#include "ExactNames.h"
#include "ExtensionManager.h"
#include "OSVersion.h"
#include "ProductManifest.h"
#include "QuorvexPaths.h"
#include "Receipts.h"
#include "FailureSink.h"
#include "daemon_utils.h"

#include <algorithm>
#include <new>

namespace {

const std::string kLaunchctl = "/bin/launchctl";
// Below this, macOS's accounts are the system's own, never a person's.
constexpr uint32_t kFirstPersonUid = 500;

// How a program that did not succeed ended, for the log.
std::string describeEnd(const platform::ProgramEnd& end)
{
    if (end.timedOut) {
        return "was stopped after running too long";
    }
    if (end.signal) {
        return "ended by signal " + std::to_string(*end.signal);
    }
    return "exited with status " + std::to_string(end.exitStatus.value_or(-1));
}

// "%@" of a missing object reads "(null)" in the system log.
std::string describe(const std::optional<std::string>& text)
{
    return text ? *text : "(null)";
}

}  // namespace

QuorvexUninstaller::QuorvexUninstaller(platform::Platform& system)
    : system_(system, [this] { return release(); })
    , install(system_)
{
}

QuorvexUninstaller::~QuorvexUninstaller() = default;

const VersionNumbers& QuorvexUninstaller::release()
{
    if (!release_) {
        release_ = VersionNumbers::of(system_);
    }
    return *release_;
}

void QuorvexUninstaller::noteOutOfMemory()
{
    system_.log("out of memory: the rest of this component's removal was skipped");
}

UninstallReport QuorvexUninstaller::report() const
{
    UninstallReport report = report_;
    report.failures = system_.problems();
    return report;
}

void uninstallEverything(QuorvexUninstaller& uninstaller)
{
    // Reads are bounded, so memory runs out only on a machine in trouble;
    // then one component's removal is cut short and the others still run.
    for (auto removal : {&QuorvexUninstaller::uninstallStudent, &QuorvexUninstaller::uninstallTeacher,
                         &QuorvexUninstaller::uninstallVidoVudedav}) {
        try {
            (uninstaller.*removal)();
        } catch (const std::bad_alloc&) {
            uninstaller.noteOutOfMemory();
        }
    }
}

void QuorvexUninstaller::fileManager(platform::Platform&, const std::string& path)
{
    system_.log("deleting " + path);
}

bool QuorvexUninstaller::fileManager(platform::Platform&, const std::map<std::string, std::string>&)
{
    return true;
}

void QuorvexUninstaller::runCommandLine(const std::string& launchPath, const std::vector<std::string>& arguments)
{
    system_.run(launchPath, arguments, platform::kSystemToolLimit);
}

void QuorvexUninstaller::killApp(const std::string& name)
{
    runCommandLine("/usr/bin/killall", {"-9", name});
    system_.log("Stopped " + name + ".");
}

std::optional<std::string> QuorvexUninstaller::userName()
{
    std::optional<std::string> name;
    if (auto session = system_.consoleSession()) {
        name = session->name;
    } else {
        name = "";
    }
    system_.log("logged on user is " + describe(name));
    return name;
}

bool QuorvexUninstaller::deleteFileIfExists(const std::string& path)
{
    // An item spelt otherwise on a file system that ignores case is someone else's.
    if (!system_.exists(path) || !namedExactly(system_, path)) {
        return true;
    }
    return !system_.removeItem(path).failed();
}

void QuorvexUninstaller::removeFolderIfEmpty(const std::string& folder)
{
    if (!system_.isFolder(folder) || !namedExactly(system_, folder)) {
        return;
    }
    // Anything in it but a ".DS_Store" file, a subfolder too, keeps it.
    if (auto item = system_.firstItemIn(folder)) {
        system_.log("folder not empty: " + *item);
        system_.log("folder not empty: " + folder);
        // What holds it is ours if a removal failed on it or inside it.
        const std::string held = joinPath(folder, *item);
        const auto& failures = system_.problems();
        const bool ours = std::any_of(failures.begin(), failures.end(), [&](const auto& failure) {
            return failure.path == held || failure.path.starts_with(held + "/");
        });
        if (!ours) {
            report_.keptFolders.push_back({folder, *item});
        }
        return;
    }
    system_.log("removing empty folder " + folder);
    system_.removeEmptyFolder(folder);
}

void QuorvexUninstaller::runProductProgram(const std::string& program, const std::string& option)
{
    if (auto why = system_.whyNotTrusted(program)) {
        system_.log("not running " + program + ": " + *why);
        return;
    }
    const auto end = system_.run(program, {option}, platform::kProductProgramLimit);
    if (end.started() && !end.succeeded()) {
        system_.log(program + " " + option + " " + describeEnd(end));
    }
}

// --- the daemon and the agents ---

void QuorvexUninstaller::manageDaemon(bool load)
{
    runCommandLine(kLaunchctl, {load ? "load" : "unload", kDaemonJobPath});
}

void QuorvexUninstaller::stopDaemon()
{
    manageDaemon(false);
    system_.log("Stopped qvdaemon.");
}

void QuorvexUninstaller::startDaemon()
{
    manageDaemon(true);
    system_.log("Started qvdaemon");
}

void QuorvexUninstaller::stopAgentAsConsoleUser(const std::string& jobPath)
{
    // su with the name left out would take the next argument for the name.
    if (auto name = userName()) {
        runCommandLine("/usr/bin/su", {"-l", *name, "-c", kLaunchctl + " unload -S Aqua " + jobPath});
    }
    bootOutOfConsoleSession(jobPath);
}

// From 10.10 on, a graphical session's agents live in the launchd domain
// gui/UID, which a login shell started by su is not in: there the legacy
// unload succeeds and leaves the agent running. So root takes the job out of
// that domain itself.
void QuorvexUninstaller::bootOutOfConsoleSession(const std::string& jobPath)
{
    if (!release().isAtLeast(10)) {
        return;
    }
    std::optional<uint32_t> uid;
    if (const uint32_t stored = DaemonSafe_GetLoggedOnUserUid(system_); stored != kNoConsoleUid) {
        uid = stored;
    } else {
        uid = system_.consoleOwner();
    }
    if (!uid) {
        return;
    }
    const std::string domain = "gui/" + std::to_string(*uid);
    const auto end = system_.run(kLaunchctl, {"bootout", domain, jobPath}, platform::kSystemToolLimit);
    // 3 and 113: the job was not loaded there, which is what we want.
    const int status = end.exitStatus.value_or(-1);
    const bool notLoaded = status == 3 || status == 113;
    if (end.started() && !end.succeeded() && !notLoaded) {
        system_.log("cannot unload " + jobPath + " from " + domain + ": " +
                    (end.exitStatus ? "exit status " + std::to_string(*end.exitStatus) : describeEnd(end)));
    }
}

bool QuorvexUninstaller::personAtConsole()
{
    if (!DaemonSafe_UserIsLoggedOn(system_)) {
        return false;
    }
    // System accounts (Setup Assistant's _mbsetupuser, uids below 500) own
    // the console at times; they have no agents of ours to unload.
    if (const auto owner = system_.consoleOwner(); owner && *owner < kFirstPersonUid) {
        return false;
    }
    const auto session = system_.consoleSession();
    return !(session && session->name && session->name->starts_with("_"));
}

void QuorvexUninstaller::stopStudentAgent()
{
    stopAgentAsConsoleUser(kStudentAgentJobPath);
}

void QuorvexUninstaller::stopUtilityAgent()
{
    stopAgentAsConsoleUser(kUtilityAgentJobPath);
}

void QuorvexUninstaller::manageStudentAgentAsUser(bool load)
{
    runCommandLine(kLaunchctl, {load ? "load" : "unload", "-S", "Aqua", kStudentAgentJobPath});
}

void QuorvexUninstaller::startStudentAgentAsUser()
{
    manageStudentAgentAsUser(true);
}

void QuorvexUninstaller::stopStudentAgentAsUser()
{
    manageStudentAgentAsUser(false);
}

void QuorvexUninstaller::stopStudent()
{
    killApp("student");
}

void QuorvexUninstaller::stopUtility()
{
    killApp("qvutil");
}

// --- the Student component ---

bool QuorvexUninstaller::uninstallStudentInPath(const std::string& folder)
{
    system_.log("deleting applications...");
    removeInFolder(Component::Student, folder);
    return true;
}

void QuorvexUninstaller::removeInFolder(Component component, const std::string& folder)
{
    for (const ManifestEntry* entry : folderEntries(component)) {
        const std::string path = entry->path.empty() ? folder : joinPath(folder, entry->path);
        if (entry->removal == Removal::RemoveWhenEmpty) {
            removeFolderIfEmpty(path);
        } else if (entry->removal == Removal::Delete && entry->option.empty()) {
            deleteFileIfExists(path);
        } else if (entry->removal == Removal::Delete && system_.exists(path) && namedExactly(system_, path)) {
            // An application with a clean-up option (the Teacher) runs it before it goes.
            runTeacher(programIn(path), entry->option);
            deleteFileIfExists(path);
        }
    }
}

bool QuorvexUninstaller::uninstallStudent()
{
    // Jobs first, then their processes, then the product's own clean-up, and
    // only then its files.
    stopDaemon();
    if (release().isLeopardOrAbove() && personAtConsole()) {
        stopStudentAgent();
        stopUtilityAgent();
    }
    stopStudent();
    stopUtility();
    for (const auto& program : productItems(Component::Student, Stage::Programs)) {
        if (system_.exists(program.path) && namedExactly(system_, program.path)) {
            runProductProgram(program.path, program.entry->option);
        }
    }
    for (const auto& item : productItems(Component::Student, Stage::Files)) {
        deleteFileIfExists(item.path);
    }
    Receipts(system_, release()).deleteStudentReceipts();
    for (const auto& folder : kStudentFolders) {
        uninstallStudentInPath(folder);
    }
    for (const auto& item : productItems(Component::Student, Stage::Late)) {
        deleteFileIfExists(item.path);
    }
    for (const auto& folder : productItems(Component::Student, Stage::Sweep)) {
        removeFolderIfEmpty(folder.path);
    }
    if (ExtensionManager::canLimitChrome(release())) {
        ExtensionManager(system_, release()).removeExtensionPolicyForAllInstalledUsers();
    }
    return true;
}

// --- the Teacher component ---

void QuorvexUninstaller::stopTeacher()
{
    killApp("Teacher");
}

void QuorvexUninstaller::runTeacher(const std::string& executablePath, const std::string& parameter)
{
    if (system_.exists(executablePath)) {
        runProductProgram(executablePath, parameter);
    } else {
        system_.log("teacher does not exist: " + executablePath);
    }
}

bool QuorvexUninstaller::uninstallTeacherInPath(const std::string& folder)
{
    removeInFolder(Component::Teacher, folder);
    return true;
}

bool QuorvexUninstaller::uninstallTeacher()
{
    system_.log("Uninstalling Teacher...");
    stopTeacher();
    for (const auto& item : productItems(Component::Teacher, Stage::Files)) {
        deleteFileIfExists(item.path);
    }
    Receipts(system_, release()).deleteTeacherReceipts();
    removeFolderIfEmpty(kQuorvexStudentPath);
    for (const auto& folder : kTeacherFolders) {
        uninstallTeacherInPath(folder);
    }
    // The brands' own Student parents, the other way round this time.
    const auto parents = productItems(Component::Student, Stage::Sweep);
    std::for_each(parents.rbegin(), parents.rend(),
                  [&](const ProductItem& parent) { removeFolderIfEmpty(parent.path); });
    return true;
}

// --- the Vido Vudedav component ---

void QuorvexUninstaller::stopVidoVudedav()
{
    killApp("VidoVudedav");
}

bool QuorvexUninstaller::uninstallVidoVudedav()
{
    const auto applications = productItems(Component::VidoVudedav, Stage::Applications);
    // Only a folder is the application; anything else at that name is not ours to take.
    const auto removeApplication = [&](const ProductItem& application) {
        if (system_.isFolder(application.path) && namedExactly(system_, application.path)) {
            system_.removeItem(application.path);
        }
    };
    system_.log("removing Vido Vudedav...");
    stopVidoVudedav();
    // The main brand's application goes before the files, the other brands' after them.
    if (!applications.empty()) {
        removeApplication(applications.front());
    }
    removeFolderIfEmpty(kQuorvexStudentPath);
    for (const auto& item : productItems(Component::VidoVudedav, Stage::Files)) {
        deleteFileIfExists(item.path);
    }
    for (size_t i = 1; i < applications.size(); ++i) {
        removeApplication(applications[i]);
    }
    for (const auto& folder : productItems(Component::VidoVudedav, Stage::Sweep)) {
        removeFolderIfEmpty(folder.path);
    }
    return true;
}

// --- the job switches ---

bool QuorvexUninstaller::launchCtlFileDisabled(const std::string& path)
{
    const auto job = readDictionary(system_, path);
    const auto* disabled = job ? job->find("Disabled") : nullptr;
    return disabled && disabled->boolean().value_or(false);
}

void QuorvexUninstaller::enableLaunchCtlFile(const std::string& path, bool enable)
{
    if (auto job = readDictionary(system_, path)) {
        job->set("Disabled", !enable);
        writePropertyList(system_, path, std::move(*job), platform::plist::Format::XML);
    }
    system_.log(std::string(enable ? "enabled" : "disabled") + " file " + path);
}

bool QuorvexUninstaller::studentDisabled()
{
    return launchCtlFileDisabled(kDaemonJobPath);
}

void QuorvexUninstaller::enableStudent(bool enable)
{
    for (const auto& job : {kDaemonJobPath, kStudentAgentJobPath}) {
        if (system_.exists(job)) {
            enableLaunchCtlFile(job, enable);
        }
    }
}

std::optional<std::string> QuorvexUninstaller::teacherSettingsPath()
{
    const std::string installPath = install.teacherInstallPath();
    std::optional<std::string> settings;
    // A later brand's word wins over an earlier one's.
    for (const auto& brand : kBrands) {
        if (installPath.find(brand.word) != std::string::npos) {
            settings = brand.teacherPreferences;
        }
    }
    return settings;
}

bool QuorvexUninstaller::teacherDisabled()
{
    const auto settings = teacherSettingsPath();
    return !settings || launchCtlFileDisabled(*settings);
}

void QuorvexUninstaller::enableTeacher(bool enable)
{
    if (const auto settings = teacherSettingsPath()) {
        enableLaunchCtlFile(*settings, enable);
    }
}

bool QuorvexUninstaller::resourceFileExists(const std::string& name)
{
    return bundleResourceExists(system_, platform::Bundle::main(), name);
}
