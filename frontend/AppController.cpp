/*
 * Runs the uninstaller's single pass: applicationDidFinishLaunching asks the installation queries
 * and shows a confirm or not-installed alert, and on consent uninstallQuorvex gets an
 * authorization through authorizationAsData, then has runUninstaller start the executable as root
 * with "/uninstall". Alert texts come from the process-wide brand, so awakeFromNib must have
 * created it first. The controller tracks whether it holds an authorization and frees it,
 * destroying its rights, when another is created or when the controller goes.
 */
#include "AppController.h"

#include "Branding.h"
#include "Platform.h"
#include "TextEncoding.h"

#include <exception>

namespace {

const std::string kTable = "InfoPlist";
// The right asked for, and also the name of the environment entry that carries the tool's path.
const std::string kAdminRight = "system.privilege.admin";
// The tool's path goes to the service as a C string in a buffer of this size.
constexpr size_t kPathBufferSize = 256;

// An alert text through the brand; nothing while there is no brand.
std::optional<std::string> text(const std::string& key, const std::string& value)
{
    // Without a brand every text here is nothing, and runAlert then leaves that text out.
    return brandLocalizedStringForKey(key, value, kTable);
}

}  // namespace

bool QuorvexInstallQueries::studentIsInstalled()
{
    return install_.studentIsInstalled();
}

bool QuorvexInstallQueries::teacherIsInstalled()
{
    return install_.teacherIsInstalled();
}

bool QuorvexInstallQueries::vidoVudedavIsInstalled()
{
    return install_.vidoVudedavIsInstalled();
}

AppController::AppController(AlertPresenter& alerts, Application& application, Authorizer& authorizer,
                             InstallationQueries& install, std::string executablePath, platform::Platform& system)
    : alerts_(alerts)
    , application_(application)
    , authorizer_(authorizer)
    , install_(install)
    , executablePath_(std::move(executablePath))
    , system_(system)
    , uninstall_(system)
{
}

AppController::~AppController()
{
    if (holdsAuthorization_) {
        authorizer_.free(kAuthorizationFlagDestroyRights);
    }
}

void AppController::awakeFromNib(const platform::Bundle& mainBundle)
{
    Branding::createBrandWithBundle(mainBundle);
}

void AppController::applicationDidFinishLaunching()
{
    const auto title = text("Uninstall Title", "$ Quorvex Uninstall");
    const bool installed =
        install_.studentIsInstalled() || install_.teacherIsInstalled() || install_.vidoVudedavIsInstalled();
    if (installed) {
        const auto question =
            text("Product Confirm Uninstall", "$ Do you really want to uninstall Quorvex from this computer?");
        const auto no = text("Button No", "$ No");
        const auto yes = text("Button Yes", "$ Yes, uninstall");
        // Declining is the default button, so a hasty Return keeps the product.
        const long choice = alerts_.runAlert(title, question, no, yes, std::nullopt);
        system_.log("NSRunAlertPanel returned " + std::to_string(choice));
        // No is the default button and Yes the alternate one, so only Yes returns 0; a choice of 1
        // or any other value uninstalls nothing.
        if (choice == 0) {
            uninstallQuorvex();
        }
    } else {
        alerts_.runAlert(title, text("Product Not Installed", "$ Quorvex is not installed on this computer."),
                         std::nullopt, std::nullopt, std::nullopt);
    }
    // Reached after either branch, once the last alert has been dismissed, so the application ends
    // after one pass.
    application_.stop();
}

void AppController::uninstallQuorvex()
{
    system_.log("uninstaller: " + executablePath_);
    // Without an external form, whether the creation failed or only the form did, the tool is not
    // run and no alert reports it.
    if (!authorizationAsData(executablePath_)) {
        system_.log("unable to elevate rights");
        return;
    }
    system_.log("elevated rights...");
    // A throw from the tool run, the reading of its output or the alert is logged here instead of
    // ending the program; the user then sees no result alert.
    try {
        const auto title = text("Uninstall Title", "$ Quorvex Uninstall");
        const auto outcome = runUninstaller(executablePath_)
                                 ? text("Product Uninstall Success", "$ Quorvex was successfully uninstalled.")
                                 : text("Uninstall Error", "$ There was an error during the uninstall.");
        alerts_.runAlert(title, outcome, std::nullopt, std::nullopt, std::nullopt);
    } catch (const std::exception& e) {
        system_.log(std::string("Exception while uninstalling: ") + e.what());
    }
}

std::optional<ExternalForm> AppController::authorizationAsData(const std::string& path)
{
    // The dialog's prompt; its default has no "$ ", unlike the title's. No
    // text is a prompt of no bytes.
    const std::string prompt = text("Uninstall Title", "Quorvex Uninstall").value_or("");
    // The right carries no value; the environment pairs the same name with the tool's path and
    // gives the dialog its prompt.
    const std::vector<AuthorizationItem> rights{{kAdminRight, "", 0}};
    const std::vector<AuthorizationItem> environment{{kAdminRight, path, 0}, {"prompt", prompt, 0}};

    // A second authorization replaces the first, whose rights go with it.
    if (holdsAuthorization_) {
        authorizer_.free(kAuthorizationFlagDestroyRights);
        holdsAuthorization_ = false;
    }
    const int status = authorizer_.create(rights, environment,
                                          kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
                                              kAuthorizationFlagPreAuthorize);
    if (status != 0) {
        system_.log("AuthorizationCreate() failed with error " + std::to_string(status));
        return std::nullopt;
    }
    // Set only on success, so the destructor frees only what was created; it stays set even when
    // the external form fails below.
    holdsAuthorization_ = true;

    auto form = authorizer_.makeExternalForm();
    if (!form) {
        system_.log("AuthorizationMakeExternalForm failed");
    }
    return form;
}

bool AppController::runUninstaller(const std::string&)
{
    // A path the buffer can't hold whole, or one a NUL would cut short, would
    // run some other program: refuse it.
    if (executablePath_.size() >= kPathBufferSize) {
        system_.log("uninstaller path too long to run (" + std::to_string(executablePath_.size()) +
                    " bytes): " + executablePath_);
        return false;
    }
    if (executablePath_.find('\0') != std::string::npos) {
        system_.log("uninstaller path holds a NUL byte; not run");
        return false;
    }

    // The path argument plays no part here; the run always uses the executable given at
    // construction.
    PrivilegedRun run = authorizer_.executeWithPrivileges(executablePath_, {"/uninstall"});
    if (run.status != 0) {
        return false;
    }
    // The tool closes its output when it exits.
    std::string output;
    if (run.output) {
        // Pieces are appended until an empty read, so the whole output is gathered before it is
        // logged; a throwing read leaves through uninstallQuorvex's handler.
        for (std::string piece = run.output->read(); !piece.empty(); piece = run.output->read()) {
            output += piece;
        }
    }
    const bool isText = platform::isUtf8(output);
    system_.log("uninstall output: " + (isText ? output : std::string("(null)")));
    return true;
}

void RestartChrome() {}
