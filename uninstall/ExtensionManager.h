// The Chrome policy that makes Chrome install the product's extension by
// force: entries in Chrome's managed preferences, and configuration profiles.
#pragma once

#include "OSVersion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Bundle;
class Platform;
}  // namespace platform

class ExtensionManager {
public:
    // Works on the system behind the platform, of its release or of the
    // release given.
    explicit ExtensionManager(platform::Platform& system);
    ExtensionManager(platform::Platform& system, VersionNumbers release);

    // "/Library/Preferences", the machine-wide preferences folder.
    std::string prefsPath();
    // Chrome's managed-preferences file in that folder.
    std::string currentPolicyPath();
    // A force-install entry: the extension's identifier, ";", its update URL.
    std::string formatForceExtensionValue(const std::string& extensionId);
    std::string quorvexForceExtensionValue();
    std::string tendrakeForceExtensionValue();
    // Whether the running system, or a system of that release, can carry
    // the policy at all.
    static bool canLimitChrome();
    static bool canLimitChrome(const VersionNumbers& release);

    // Runs the profiles tool; its standard output, or nothing when that is
    // not UTF-8 text. exitCode, when given, gets the exit status of a run
    // that started and is left alone otherwise.
    std::optional<std::string> runProfilesUtility(const std::vector<std::string>& arguments, int32_t* exitCode);
    // Makes the system read the policy file again; does not wait.
    void forcePolicyRefresh();

    // Takes both brands' entries out of the managed-preferences file.
    void oldRemoveExtensionPolicyForAllInstalledUsers();
    // The file, then both brands' configuration profiles where profiles exist.
    void removeExtensionPolicyForAllInstalledUsers();

    // The running brand: the main one unless the process-wide brand is the
    // sister brand's.
    bool isQuorvex();
    // The running brand's entry (and a log line saying which).
    std::string forceExtensionValue();

    // Creates the folder and its missing parents with that owner, group and
    // mode; folders already there are left as they are.
    bool createDirectoriesInPath(const std::string& path, const std::string& owner, const std::string& group,
                                 int32_t permissions);
    // Gives an existing item that owner, group and mode.
    bool setFilePermissions(const std::string& path, const std::string& owner, const std::string& group,
                            int32_t permissions);

    // Puts the running brand's entry into the managed-preferences file where
    // the system can carry the policy.
    void oldInstallExtensionPolicy();
    // The same without asking the system: adds the running brand's entry at
    // the end of the list and takes the other brand's out, unless the entry
    // is there already. The file is made when there is none, and left alone
    // when it can't be read.
    void addForceExtensionValue();

    // The signed configuration profile among the program's own resources,
    // when it is there.
    std::optional<std::string> profilePath();
    // The same for the given bundle; nothing when it has no executable.
    std::optional<std::string> profilePathInBundle(const platform::Bundle& bundle);
    // Whether the file is the running brand's profile, owned by root and
    // group admin or wheel.
    bool verifyProfile(const std::string& path);
    // The digest the running brand's profile has, unless another was set.
    std::string profileDigest();
    // The digest a profile must have in place of the brand's, for a profile
    // signed with another key.
    void setProfileDigest(const std::string& digest);
    // verifyProfile against the given digest.
    bool verifyProfileWithDigest(const std::string& path, const std::string& digest);
    // The running brand's configuration-profile identifier.
    std::string policyIdentifier();

    // The managed-preferences entry, then, where profiles exist, the running
    // brand's profile unless the settings file and the installed profiles
    // show it is in place.
    void installExtensionPolicyWithSettingsFile(const std::string& settingsPath);
    // The profile part of that, for a profile already verified: installs it
    // unless it is listed and the settings record its version, then records
    // the version whatever the install's outcome.
    void installProfile(const std::string& profile, const std::string& settingsPath);

private:
    platform::Platform& system_;
    VersionNumbers release_;
    std::optional<std::string> profileDigest_;
};
