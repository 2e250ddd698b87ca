// The uninstall engine: stops the product's jobs and processes and removes
// each component of every brand. Every removal runs to its end whatever it
// meets and returns true; only the system log tells what was done.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Platform;
}

class QuorvexUninstaller {
public:
    QuorvexUninstaller();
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
    bool uninstallStudentInPath(const std::string& folder);
    bool uninstallStudent();
    void removeFolderIfEmpty(const std::string& folder);
    // True when nothing is at the path afterwards as far as we know.
    bool deleteFileIfExists(const std::string& path);
    bool uninstallTeacherInPath(const std::string& folder);
    bool uninstallTeacher();
    bool uninstallVidoVudedav();
    void runCommandLine(const std::string& launchPath, const std::vector<std::string>& arguments);

private:
    void stopAgentAsConsoleUser(const std::string& unloadCommandLine);
};
