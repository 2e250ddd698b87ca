#include "Receipts.h"

#include "BundleInfo.h"
#include "OSVersion.h"
#include "Platform.h"
#include "QuorvexPaths.h"

#include <algorithm>

using platform::current;

namespace {

std::string extensionOf(const std::string& name)
{
    auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void Receipts::deleteStudentReceipts() { deleteQuorvexReceipts(1); }
void Receipts::deleteTeacherReceipts() { deleteQuorvexReceipts(2); }
void Receipts::deleteVidoVudedavReceipts() { deleteQuorvexReceipts(3); }
void Receipts::deleteAllQuorvexReceipts() { deleteQuorvexReceipts(3); }

void Receipts::deleteQuorvexReceipts(int32_t components)
{
    auto& system = current();
    const bool newLayout = OSVersion::isSnowLeopardOrAbove();
    const std::string folder = newLayout ? "/private/var/db/receipts" : "/Library/Receipts";
    auto entries = system.listFolder(folder);
    if (!entries) {
        return;
    }
    for (const auto& name : *entries) {
        const std::string path = joinPath(folder, name);
        const std::string extension = extensionOf(name);
        if (newLayout) {
            if (extension != "bom" && extension != "plist") {
                continue;
            }
            const std::string lower = lowercase(name);
            if (startsWith(lower, "com.quorvex.") || startsWith(lower, "com.tendrake.vidovudedav.pkg")) {
                system.log("deleting receipt " + name);
                system.removeItem(path);
            }
            continue;
        }
        if (extension != "pkg" || !system.isFolder(path)) {
            continue;
        }
        const auto identifier = getBundleIdentifier(path);
        if ((components & 1) && isStudentPackage(identifier)) {
            system.log("deleting old student receipt " + path);
            system.removeItem(path);
        }
        if ((components & 2) && isTeacherPackage(identifier)) {
            system.log("deleting old teacher receipt " + path);
            system.removeItem(path);
        }
        if ((components & 3) && isVidoVudedavPackage(identifier)) {
            system.log("deleting old VidoVudedav receipt " + path);
            system.removeItem(path);
        }
    }
}

bool Receipts::isStudentPackage(const std::optional<std::string>& identifier)
{
    if (!identifier) {
        return false;
    }
    for (const char* student : {"com.quorvex.student.setup.pkg", "com.tendrake.student.setup.pkg",
                                "com.pelmora.setup.pkg", "com.dunmarsh.setup.pkg"}) {
        if (*identifier == student) {
            return true;
        }
    }
    return false;
}

bool Receipts::isTeacherPackage(const std::optional<std::string>& identifier)
{
    return identifier == "com.quorvex.teacher.pkg";
}

bool Receipts::isVidoVudedavPackage(const std::optional<std::string>& identifier)
{
    return identifier == "com.quorvex.vidovudedav.pkg";
}

std::optional<std::string> Receipts::getBundleIdentifier(const std::string& path)
{
    const auto info = bundleInfoDictionary(path);
    const auto* identifier = info ? info->find("CFBundleIdentifier") : nullptr;
    if (!identifier || !identifier->string()) {
        return std::nullopt;
    }
    return *identifier->string();
}
