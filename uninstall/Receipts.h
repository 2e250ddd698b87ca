// Deletes the installer receipts of the product's packages, so the system no
// longer lists them as installed. Newer systems keep one file per package per
// kind in the newer receipt folder; older ones a bundle folder per package in
// the older one (ProductManifest names both). Which receipts are the
// product's, each brand's record says.
#pragma once

#include "OSVersion.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class Platform;
}

class Receipts {
public:
    // The receipts of the system behind the platform, of its release or of
    // the release given.
    explicit Receipts(platform::Platform& system);
    Receipts(platform::Platform& system, VersionNumbers release);

    void deleteStudentReceipts();
    void deleteTeacherReceipts();
    void deleteVidoVudedavReceipts();
    void deleteAllQuorvexReceipts();
    // components: 1 Student, 2 Teacher; any of them also takes Vido Vudedav.
    // The newer layout takes every receipt of the main brand whatever it says.
    void deleteQuorvexReceipts(int32_t components);

    bool isStudentPackage(const std::optional<std::string>& identifier);
    bool isTeacherPackage(const std::optional<std::string>& identifier);
    bool isVidoVudedavPackage(const std::optional<std::string>& identifier);
    // The bundle's CFBundleIdentifier; nothing for a folder that is no bundle.
    std::optional<std::string> getBundleIdentifier(const std::string& path);

    // The receipt folder this release keeps its receipts in.
    std::string receiptFolder() const;
    // Whether the newer layout's rule takes the receipt file of this name.
    static bool isTakenFromNewLayout(const std::string& name);

private:
    platform::Platform& system_;
    VersionNumbers release_;
};
