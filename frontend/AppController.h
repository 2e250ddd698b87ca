// The controller of a windowed uninstaller: tells the user whether the
// product is installed, asks for confirmation, obtains administrator rights,
// runs this program's own executable as root with "/uninstall", logs the
// tool's output and reports the outcome. Then it stops the application.
//
// Alerts, the application and the authorization service sit behind the small
// interfaces below, so that a host can supply them and tests can record them.
#pragma once

#include "QuorvexInstall.h"
#include "QuorvexUninstaller.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Bundle;
class Platform;
}  // namespace platform

// Which components of the product are on this computer.
class InstallationQueries {
public:
    virtual ~InstallationQueries() = default;
    virtual bool studentIsInstalled() = 0;
    virtual bool teacherIsInstalled() = 0;
    virtual bool vidoVudedavIsInstalled() = 0;
};

// The answers of the installation discovery, read afresh on every question.
class QuorvexInstallQueries : public InstallationQueries {
public:
    explicit QuorvexInstallQueries(platform::Platform& system) : install_(system) {}
    bool studentIsInstalled() override;
    bool teacherIsInstalled() override;
    bool vidoVudedavIsInstalled() override;

private:
    QuorvexInstall install_;
};

// Modal alerts.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert and waits: 1 when the user chooses the default button,
    // 0 for the alternate one. A text that is absent is not shown; so a
    // button without a title is not offered, except the default one, which
    // is then the standard acknowledgement button.
    virtual long runAlert(const std::optional<std::string>& title, const std::optional<std::string>& message,
                          const std::optional<std::string>& defaultButton,
                          const std::optional<std::string>& alternateButton,
                          const std::optional<std::string>& otherButton) = 0;
};

// The running application.
class Application {
public:
    virtual ~Application() = default;
    // Ends the event loop after the current pass.
    virtual void stop() = 0;
};

// Authorization Services' flags and the status of a cancelled dialog.
inline constexpr uint32_t kAuthorizationFlagDefaults = 0;
inline constexpr uint32_t kAuthorizationFlagInteractionAllowed = 1;
inline constexpr uint32_t kAuthorizationFlagExtendRights = 2;
inline constexpr uint32_t kAuthorizationFlagPreAuthorize = 16;
inline constexpr uint32_t kAuthorizationFlagDestroyRights = 8;
inline constexpr int errAuthorizationCanceled = -60006;

// A right or an environment entry: a name and a value of raw bytes.
struct AuthorizationItem {
    std::string name;
    std::string value;
    uint32_t flags = 0;

    bool operator==(const AuthorizationItem&) const = default;
};

// What a privileged program writes, read piece by piece.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next bytes; empty once the program has closed its output. A
    // failing read throws.
    virtual std::string read() = 0;
};

struct PrivilegedRun {
    int status = 0;                      // 0 when the program was started
    std::unique_ptr<ByteSource> output;  // its standard output, when started
};

using ExternalForm = std::array<uint8_t, 32>;

// One authorization at a time: created, used, then freed. Any call may throw
// a std::exception for a failure of the service itself.
class Authorizer {
public:
    virtual ~Authorizer() = default;
    // Asks for the rights (with the administrator dialog when the flags
    // allow); 0, or the service's error status when nothing was created.
    virtual int create(const std::vector<AuthorizationItem>& rights, const std::vector<AuthorizationItem>& environment,
                       uint32_t flags) = 0;
    // The authorization's form for another process; nothing on failure.
    virtual std::optional<ExternalForm> makeExternalForm() = 0;
    // Runs the program as root with the arguments, its standard input and
    // output connected to the returned source.
    virtual PrivilegedRun executeWithPrivileges(const std::string& path, const std::vector<std::string>& arguments) = 0;
    virtual void free(uint32_t flags) = 0;
};

class AppController {
public:
    // The collaborators must outlive the controller; executablePath is this
    // program's executable in the main bundle. Its log lines go to the
    // system's log through the platform.
    AppController(AlertPresenter& alerts, Application& application, Authorizer& authorizer,
                  InstallationQueries& install, std::string executablePath, platform::Platform& system);
    // Frees the authorization, destroying the rights it obtained.
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // The user interface is loaded: the brand comes from the main bundle.
    void awakeFromNib(const platform::Bundle& mainBundle);
    // The whole pass: confirmation, uninstall, result; then the application stops.
    void applicationDidFinishLaunching();
    // Elevation, the run of the tool and the result alert.
    void uninstallQuorvex();
    // The authorization's external form once rights were obtained, else nothing.
    std::optional<ExternalForm> authorizationAsData(const std::string& path);
    // True when the tool was started and its output read to the end. It is
    // always this program's executable that runs, whatever path is given.
    bool runUninstaller(const std::string& path);

private:
    AlertPresenter& alerts_;
    Application& application_;
    Authorizer& authorizer_;
    InstallationQueries& install_;
    std::string executablePath_;
    platform::Platform& system_;
    bool holdsAuthorization_ = false;
    QuorvexUninstaller uninstall_;  // kept with the controller; the tool does the removing
};

// Does nothing; nothing needs restarting after an uninstall.
void RestartChrome();
