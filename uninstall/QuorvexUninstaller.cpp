#include "QuorvexUninstaller.h"

#include "Platform.h"
#include "QuorvexPaths.h"
#include "Receipts.h"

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
    system.removeItem(folder);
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

bool QuorvexUninstaller::uninstallStudentInPath(const std::string&)
{
    return true;
}

bool QuorvexUninstaller::uninstallStudent()
{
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
    for (const char* path : {"/Library/Preferences/com.quorvex.teacher.plist",
                             "/Library/Preferences/com.tendrake.teacher.plist",
                             "/Library/Preferences/com.pelmora.teacher.plist",
                             "/Library/Preferences/com.dunmarsh.teacher.plist", "/var/tmp/teacher.log"}) {
        deleteFileIfExists(path);
    }
    Receipts().deleteTeacherReceipts();
    removeFolderIfEmpty(kQuorvexStudentPath);
    for (const auto& folder : {kQuorvexTeacherPath, kTendrakeTeacherPath, kPelmoraTeacherPath,
                               kDunmarshTeacherPath}) {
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
