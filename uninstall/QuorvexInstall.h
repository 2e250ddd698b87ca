// Which of the product's components are installed, where, and in which
// edition. Every answer looks at the file system afresh; nothing is changed,
// cached or logged.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {
class Platform;
}

class QuorvexInstall {
public:
    // Looks at the system behind the platform.
    explicit QuorvexInstall(platform::Platform& system);

    bool studentIsInstalled() const;
    bool teacherIsInstalled() const;
    bool vidoVudedavIsInstalled() const;
    // Some file of the Student component, of any brand, is present.
    bool studentFilesAreInstalled() const;

    // The paths whose presence tells that a component is installed, in the
    // order they are tested.
    static std::vector<std::string> studentPresencePaths();
    static std::vector<std::string> teacherPresencePaths();
    static std::vector<std::string> vidoVudedavPresencePaths();
    // The installed daemon's job runs it for the Teacher.
    bool daemonIsServingTeacher() const;

    // The folder of the daemon named by its job file, else the first brand's
    // Student folder found, else "". Nothing when the job file reads but
    // names no daemon.
    std::optional<std::string> studentInstallPath() const;
    // The folder holding Teacher.app, as the preferences say or as found; "" when neither.
    std::string teacherInstallPath() const;
    // The VidoVudedav.app bundle found (the sister brand's first), or "".
    std::string vidoVudedavInstallPath() const;

    // The application bundle's "QVType", or nothing.
    std::optional<std::string> teacherType() const;
    std::optional<std::string> vidoVudedavType() const;

    // What the program prints for "/version"; nothing when it can't be started
    // or its output is not UTF-8.
    std::optional<std::string> versionFromExe(const std::string& path) const;

    // Whether the Student's edition text contains the name, ignoring case:
    // the Student executable's version when there is one (alternateName is
    // then not used), else the utility's "QVType", which may hold either name.
    bool studentSpecialVersionIsInstalled(const std::string& specialName, const std::string& alternateName) const;
    bool studentHomeIsInstalled() const;
    // "Home", "Lite" or nothing, from one look at the edition text, so that
    // the Student program is asked once.
    std::optional<std::string> studentEdition() const;
    bool studentLiteIsInstalled() const;
    bool teacherHomeIsInstalled() const;
    bool teacherLiteIsInstalled() const;

private:
    // What tells the Student's edition: the Student program's version text
    // when there is such a program, else the utility's "QVType".
    struct EditionText {
        std::optional<std::string> text;
        bool fromProgram = false;
        bool names(const std::string& specialName, const std::string& alternateName) const;
    };
    EditionText studentEditionText() const;
    bool anyExists(const std::vector<std::string>& paths) const;
    // The first folder that exists, or "".
    std::string firstFolder(const std::vector<std::string>& folders) const;

    platform::Platform& system_;
};
