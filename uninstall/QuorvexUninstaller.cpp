#include "QuorvexUninstaller.h"

#include "Bundle.h"
#include "BundleInfo.h"
#include "ExtensionManager.h"
#include "OSVersion.h"
#include "Platform.h"
#include "QuorvexPaths.h"
#include "Receipts.h"
#include "daemon_utils.h"

using platform::current;

namespace {

const std::string kLaunchctl = "/bin/launchctl";

// "%@" of a missing object reads "(null)" in the system log.
std::string describe(const std::optional<std::string>& text)
{
    return text ? *text : "(null)";
}

}  // namespace

QuorvexUninstaller::QuorvexUninstaller() = default;
QuorvexUninstaller::~QuorvexUninstaller() = default;

void QuorvexUninstaller::fileManager(platform::Platform&, const std::string& path)
{
    current().log("deleting " + path);
}

bool QuorvexUninstaller::fileManager(platform::Platform&, const std::map<std::string, std::string>&)
{
    return true;
}

void QuorvexUninstaller::runCommandLine(const std::string& launchPath,
                                        const std::vector<std::string>& arguments)
{
    current().run(launchPath, arguments);
}

void QuorvexUninstaller::killApp(const std::string& name)
{
    runCommandLine("/usr/bin/killall", {"-9", name});
    current().log("Stopped " + name + ".");
}

std::optional<std::string> QuorvexUninstaller::userName()
{
    std::optional<std::string> name;
    if (auto session = current().consoleSession()) {
        name = session->name;
    } else {
        name = "";
    }
    current().log("logged on user is " + describe(name));
    return name;
}

bool QuorvexUninstaller::deleteFileIfExists(const std::string& path)
{
    if (!current().exists(path)) {
        return true;
    }
    return current().removeItem(path);
}

void QuorvexUninstaller::removeFolderIfEmpty(const std::string& folder)
{
    auto& system = current();
    if (!system.isFolder(folder)) {
        return;
    }
    auto walk = system.walkFolder(folder);
    while (auto entry = walk->next()) {
        if (*entry == ".DS_Store" || *entry == "." || *entry == "..") {
            continue;
        }
        system.log("folder not empty: " + *entry);
        system.log("folder not empty: " + folder);
        return;
    }
    system.log("removing empty folder " + folder);
    system.removeEmptyFolder(folder);
}

// --- the daemon and the agents ---

void QuorvexUninstaller::manageDaemon(bool load)
{
    runCommandLine(kLaunchctl, {load ? "load" : "unload", kDaemonJobPath});
}

void QuorvexUninstaller::stopDaemon()
{
    manageDaemon(false);
    current().log("Stopped qvdaemon.");
}

void QuorvexUninstaller::startDaemon()
{
    manageDaemon(true);
    current().log("Started qvdaemon");
}

void QuorvexUninstaller::stopAgentAsConsoleUser(const std::string& unloadCommandLine)
{
    // su with the name left out would take the next argument for the name.
    if (auto name = userName()) {
        runCommandLine("/usr/bin/su", {"-l", *name, "-c", unloadCommandLine});
    }
}

void QuorvexUninstaller::stopStudentAgent()
{
    stopAgentAsConsoleUser(kLaunchctl + " unload -S Aqua " + kStudentAgentJobPath);
}

void QuorvexUninstaller::stopUtilityAgent()
{
    stopAgentAsConsoleUser(kLaunchctl + " unload -S Aqua " + kUtilityAgentJobPath);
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
    current().log("deleting applications...");
    for (const char* name : {"student.app", "qvlaunch.app", "qvdaemon", "qvconfig", "qvutil.app", "README",
                             "eula.pdf"}) {
        deleteFileIfExists(joinPath(folder, name));
    }
    removeFolderIfEmpty(folder);
    return true;
}

bool QuorvexUninstaller::uninstallStudent()
{
    // Jobs first, then their processes, then the product's own clean-up, and
    // only then its files.
    stopDaemon();
    if (OSVersion::isLeopardOrAbove() && DaemonSafe_UserIsLoggedOn()) {
        stopStudentAgent();
        stopUtilityAgent();
    }
    stopStudent();
    stopUtility();
    for (const auto& folder : {kQuorvexStudentPath, kTendrakeStudentPath}) {
        std::string student = joinPath(folder, "student.app/Contents/MacOS/student");
        if (current().exists(student)) {
            runCommandLine(student, {"/removeff"});
        }
    }
    for (const auto& path : {kStudentAgentJobPath, kDaemonJobPath, kUtilityAgentJobPath,
                             std::string("/var/tmp/com.quorvex.qvdaemon")}) {
        deleteFileIfExists(path);
    }
    for (const auto& path : kStudentSettingsPaths) {
        deleteFileIfExists(path);
    }
    for (const char* path : {"/var/tmp/qvdaemon.log", "/var/tmp/student.log", "/var/tmp/qvutil.log",
                             "/var/tmp/qvkdata.bin", "/var/tmp/qvkdata1.bin"}) {
        deleteFileIfExists(path);
    }
    Receipts().deleteStudentReceipts();
    for (const auto& folder : kStudentFolders) {
        uninstallStudentInPath(folder);
    }
    deleteFileIfExists("/Applications/student.app");
    removeFolderIfEmpty(parentPath(kTendrakeStudentPath));
    removeFolderIfEmpty(parentPath(kPelmoraStudentPath));
    if (ExtensionManager::canLimitChrome()) {
        ExtensionManager().removeExtensionPolicyForAllInstalledUsers();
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
    if (current().exists(executablePath)) {
        runCommandLine(executablePath, {parameter});
    } else {
        current().log("teacher does not exist: " + executablePath);
    }
}

bool QuorvexUninstaller::uninstallTeacherInPath(const std::string& folder)
{
    std::string application = joinPath(folder, "Teacher.app");
    if (current().exists(application)) {
        runTeacher(joinPath(folder, "Teacher.app/Contents/MacOS/Teacher"), "/remove");
        deleteFileIfExists(application);
    }
    for (const char* name : {"mupdate.zip", "mtupdate.zip", "student.msi", "teacher.msi", "pcupdate.zip",
                             "README", "eula.pdf", "Testing/TestBuilder.app", "Testing/Computers.lst",
                             "Testing/HTML.lst", "Testing/Internet.lst", "Testing/Math.lst",
                             "Testing/Past Simple.lst", "Testing/Verb Patterns.lst",
                             "Testing/Would-Might.lst"}) {
        deleteFileIfExists(joinPath(folder, name));
    }
    removeFolderIfEmpty(joinPath(folder, "Testing"));
    removeFolderIfEmpty(folder);
    return true;
}

bool QuorvexUninstaller::uninstallTeacher()
{
    current().log("Uninstalling Teacher...");
    stopTeacher();
    for (const auto& path : kTeacherPreferencePaths) {
        deleteFileIfExists(path);
    }
    deleteFileIfExists("/var/tmp/teacher.log");
    Receipts().deleteTeacherReceipts();
    removeFolderIfEmpty(kQuorvexStudentPath);
    for (const auto& folder : kTeacherFolders) {
        uninstallTeacherInPath(folder);
    }
    removeFolderIfEmpty(parentPath(kPelmoraStudentPath));
    removeFolderIfEmpty(parentPath(kTendrakeStudentPath));
    return true;
}

// --- the Vido Vudedav component ---

void QuorvexUninstaller::stopVidoVudedav()
{
    killApp("VidoVudedav");
}

bool QuorvexUninstaller::uninstallVidoVudedav()
{
    const std::string quorvexApp = joinPath(kQuorvexTeacherPath, "VidoVudedav.app");
    const std::string tendrakeApp = joinPath(kTendrakeTeacherPath, "VidoVudedav.app");
    auto& system = current();

    system.log("removing Vido Vudedav...");
    stopVidoVudedav();
    // Only a folder is the application; anything else at that name is not ours to take.
    if (system.isFolder(quorvexApp)) {
        system.removeItem(quorvexApp);
    }
    removeFolderIfEmpty(kQuorvexStudentPath);
    deleteFileIfExists("/Library/Preferences/com.quorvex.vidovudedav.plist");
    deleteFileIfExists("/Library/Preferences/com.tendrake.vidovudedav.plist");
    deleteFileIfExists(joinPath(kQuorvexTeacherPath, "README"));
    deleteFileIfExists(joinPath(kQuorvexTeacherPath, "eula.pdf"));
    deleteFileIfExists("/var/tmp/vidovudedav.log");
    if (system.isFolder(tendrakeApp)) {
        system.removeItem(tendrakeApp);
    }
    removeFolderIfEmpty(parentPath(quorvexApp));
    removeFolderIfEmpty(parentPath(tendrakeApp));
    return true;
}

// --- the job switches ---

bool QuorvexUninstaller::launchCtlFileDisabled(const std::string& path)
{
    const auto job = readDictionary(path);
    const auto* disabled = job ? job->find("Disabled") : nullptr;
    return disabled && disabled->boolean().value_or(false);
}

void QuorvexUninstaller::enableLaunchCtlFile(const std::string& path, bool enable)
{
    if (auto job = readDictionary(path)) {
        job->set("Disabled", !enable);
        platform::plist::writeFile(path, std::move(*job), platform::plist::Format::XML);
    }
    current().log(std::string(enable ? "enabled" : "disabled") + " file " + path);
}

bool QuorvexUninstaller::studentDisabled()
{
    return launchCtlFileDisabled(kDaemonJobPath);
}

void QuorvexUninstaller::enableStudent(bool enable)
{
    for (const auto& job : {kDaemonJobPath, kStudentAgentJobPath}) {
        if (current().exists(job)) {
            enableLaunchCtlFile(job, enable);
        }
    }
}

std::optional<std::string> QuorvexUninstaller::teacherSettingsPath()
{
    const std::string installPath = install.teacherInstallPath();
    std::optional<std::string> settings;
    // A later brand's word wins over an earlier one's.
    const char* const brandWords[] = {"Quorvex", "Tendrake", "Pelmora", "Dunmarsh"};
    for (size_t brand = 0; brand < kTeacherPreferencePaths.size(); ++brand) {
        if (installPath.find(brandWords[brand]) != std::string::npos) {
            settings = kTeacherPreferencePaths[brand];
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
    return bundleResourceExists(platform::Bundle::main(), name);
}
