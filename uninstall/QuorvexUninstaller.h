// The uninstall engine: stops the product's jobs and processes and removes
// each component of every brand. Every removal runs to its end whatever it
// meets and returns true; the log names each failure, and the report keeps
// what a caller needs to tell what is left.
#pragma once

#include "OSVersion.h"
#include "Platform.h"
#include "ProductManifest.h"
#include "QuorvexInstall.h"
#include "FailureSink.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// What a run met beyond what it logs: the folders it kept because they hold
// something that is not the product's (with the item that kept each), and
// every failure: the items it could not remove or rewrite, the programs it
// could not start.
struct UninstallReport {
    struct KeptFolder {
        std::string folder;
        std::string item;
    };
    std::vector<KeptFolder> keptFolders;
    std::vector<platform::Problem> failures;
};

class QuorvexUninstaller {
public:
    // Works on the system behind the platform.
    explicit QuorvexUninstaller(platform::Platform& system);
    ~QuorvexUninstaller();
    QuorvexUninstaller(const QuorvexUninstaller&) = delete;
    QuorvexUninstaller& operator=(const QuorvexUninstaller&) = delete;

    // Handler callbacks of a file manager's older copy and remove calls.
    // Nothing registers the uninstaller as such a handler.
    void fileManager(platform::Platform& manager, const std::string& path);
    bool fileManager(platform::Platform& manager, const std::map<std::string, std::string>& errorInfo);

    // The console user's name as the store reports it ("loginwindow"
    // included); "" when the store can't be reached, nothing when it knows no user.
    std::optional<std::string> userName();

    void stopStudentAgent();
    void stopUtilityAgent();
    void manageStudentAgentAsUser(bool load);
    void startStudentAgentAsUser();
    void stopStudentAgentAsUser();
    void killApp(const std::string& name);
    void stopStudent();
    void stopUtility();
    void manageDaemon(bool load);
    void stopDaemon();
    void startDaemon();
    void runTeacher(const std::string& executablePath, const std::string& parameter);
    void stopTeacher();
    void stopVidoVudedav();
    // The installed brand's Teacher preferences, chosen by the brand word in
    // the Teacher's install path; nothing when it holds none.
    std::optional<std::string> teacherSettingsPath();
    bool uninstallStudentInPath(const std::string& folder);
    bool uninstallStudent();
    void removeFolderIfEmpty(const std::string& folder);
    // The property list's "Disabled" is true; a missing file or key reads as false.
    bool launchCtlFileDisabled(const std::string& path);
    bool studentDisabled();
    // True also when no Teacher preferences file can be chosen.
    bool teacherDisabled();
    // Writes "Disabled" as the opposite of enable, keeping every other key,
    // and logs the switch even when the file could not be read.
    void enableLaunchCtlFile(const std::string& path, bool enable);
    // True when nothing is at the path afterwards as far as we know.
    bool deleteFileIfExists(const std::string& path);
    bool uninstallTeacherInPath(const std::string& folder);
    bool uninstallTeacher();
    // The name is in the program's own resource folder.
    bool resourceFileExists(const std::string& name);
    bool uninstallVidoVudedav();
    void enableTeacher(bool enable);
    // The daemon's and the agent's job files, each one that exists.
    void enableStudent(bool enable);
    void runCommandLine(const std::string& launchPath, const std::vector<std::string>& arguments);

    // What the run met so far: the kept folders and every failure, its own
    // or that of the receipts or the policy.
    UninstallReport report() const;
    // Logs that memory ran out during a removal.
    void noteOutOfMemory();

private:
    // Unloads the agent's job in the console user's login context, then
    // takes it out of that user's graphical launchd domain.
    void stopAgentAsConsoleUser(const std::string& jobPath);
    void bootOutOfConsoleSession(const std::string& jobPath);
    // A user is logged on at the console, and not a system account.
    bool personAtConsole();
    // Runs one of the product's own programs as root with its clean-up
    // option, only when nobody but root could have put it there, and logs an
    // end that was not a success.
    void runProductProgram(const std::string& program, const std::string& option);
    // Removes the component's items inside one brand folder, and the folder
    // when left empty, in the manifest's order.
    void removeInFolder(Component component, const std::string& folder);
    // The release of the system worked on, read at the first question.
    const VersionNumbers& release();

    // Every call goes through here, so each failure is logged and kept once.
    FailureSink system_;
    std::optional<VersionNumbers> release_;
    UninstallReport report_;
    // Where the components are installed; only the job switches ask it.
    QuorvexInstall install;
};

// The whole of `/uninstall`: the Student, Teacher and Vido Vudedav removals,
// in that order.
void uninstallEverything(QuorvexUninstaller& uninstaller);
