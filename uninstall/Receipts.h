// Deletes the installer receipts of the product's packages, so the system no
// longer lists them as installed. Newer systems keep one file per package per
// kind in "/private/var/db/receipts"; older ones a bundle folder per package
// in "/Library/Receipts".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Receipts {
public:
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
};
