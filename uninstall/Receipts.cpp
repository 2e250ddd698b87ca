/*
 * Deletes the product's installer receipts from the receipt folder that the system's release uses.
 * The release is read once, at construction, so the layout and the folder stay fixed for the
 * object's life. On the newer layout, each .bom or .plist file whose lowercased name starts with a
 * brand's receipt prefix is removed, whatever components are asked for. On the older layout, each
 * .pkg bundle folder is opened for its CFBundleIdentifier, which is matched against each brand's
 * student, teacher or Vido Vudedav package. All listing, reading, logging and removal go through
 * the platform passed in.
 */
#include "Receipts.h"

#include "BundleInfo.h"
#include "OSVersion.h"
#include "Platform.h"
#include "ProductManifest.h"
#include "QuorvexPaths.h"

#include <algorithm>

namespace {

std::string extensionOf(const std::string& name)
{
    // rfind takes the last dot, so "a.b.plist" gives "plist"; a name with no dot, or ending in a
    // dot, gives "".
    auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare clamps the count to the text's length, so a text shorter than the prefix compares
    // unequal instead of throwing.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Some brand's package of that field has the identifier.
bool isPackage(const std::optional<std::string>& identifier, std::string Brand::*package)
{
    // An absent identifier matches nothing, and a brand whose field is empty is skipped, so an
    // unset package never matches.
    return identifier && std::any_of(kBrands.begin(), kBrands.end(), [&](const Brand& brand) {
               return !(brand.*package).empty() && *identifier == brand.*package;
           });
}

}  // namespace

Receipts::Receipts(platform::Platform& system) : Receipts(system, VersionNumbers::of(system)) {}

Receipts::Receipts(platform::Platform& system, VersionNumbers release) : system_(system), release_(release) {}

std::string Receipts::receiptFolder() const
{
    return release_.isSnowLeopardOrAbove() ? kNewReceiptFolder : kOldReceiptFolder;
}

bool Receipts::isTakenFromNewLayout(const std::string& name)
{
    const std::string extension = extensionOf(name);
    if (extension != "bom" && extension != "plist") {
        return false;
    }
    // Only the name is lowercased, not the prefix, so a prefix containing capitals never matches.
    const std::string lower = lowercase(name);
    return std::any_of(kBrands.begin(), kBrands.end(), [&](const Brand& brand) {
        return !brand.receiptPrefix.empty() && startsWith(lower, brand.receiptPrefix);
    });
}

void Receipts::deleteStudentReceipts()
{
    deleteQuorvexReceipts(1);
}
void Receipts::deleteTeacherReceipts()
{
    deleteQuorvexReceipts(2);
}
void Receipts::deleteVidoVudedavReceipts()
{
    deleteQuorvexReceipts(3);
}
void Receipts::deleteAllQuorvexReceipts()
{
    deleteQuorvexReceipts(3);
}

void Receipts::deleteQuorvexReceipts(int32_t components)
{
    const bool newLayout = release_.isSnowLeopardOrAbove();
    const std::string folder = receiptFolder();
    auto entries = system_.listFolder(folder);
    // An unreadable folder deletes nothing and logs nothing.
    if (!entries) {
        return;
    }
    for (const auto& name : *entries) {
        const std::string path = joinPath(folder, name);
        // The newer layout never looks at components or bundle identifiers; the name rule alone
        // decides.
        if (newLayout) {
            if (isTakenFromNewLayout(name)) {
                system_.log("deleting receipt " + name);
                system_.removeItem(path);
            }
            continue;
        }
        // On the older layout, only folders ending in .pkg are receipts; plain files of that name
        // are skipped.
        if (extensionOf(name) != "pkg" || !system_.isFolder(path)) {
            continue;
        }
        const auto identifier = getBundleIdentifier(path);
        // Bits 1 and 2 pick student and teacher, and the mask 3 on the third test means either bit
        // also takes Vido Vudedav: components 2 removes teacher and Vido Vudedav receipts but
        // keeps student ones.
        if ((components & 1) && isStudentPackage(identifier)) {
            system_.log("deleting old student receipt " + path);
            system_.removeItem(path);
        }
        if ((components & 2) && isTeacherPackage(identifier)) {
            system_.log("deleting old teacher receipt " + path);
            system_.removeItem(path);
        }
        if ((components & 3) && isVidoVudedavPackage(identifier)) {
            system_.log("deleting old VidoVudedav receipt " + path);
            system_.removeItem(path);
        }
    }
}

bool Receipts::isStudentPackage(const std::optional<std::string>& identifier)
{
    return isPackage(identifier, &Brand::studentPackage);
}

bool Receipts::isTeacherPackage(const std::optional<std::string>& identifier)
{
    return isPackage(identifier, &Brand::teacherPackage);
}

bool Receipts::isVidoVudedavPackage(const std::optional<std::string>& identifier)
{
    return isPackage(identifier, &Brand::vidoVudedavPackage);
}

std::optional<std::string> Receipts::getBundleIdentifier(const std::string& path)
{
    const auto info = bundleInfoDictionary(system_, path);
    const auto* identifier = info ? info->find("CFBundleIdentifier") : nullptr;
    // A folder with no info dictionary, no CFBundleIdentifier, or a non-string value under that
    // key gives nothing, which isPackage never matches.
    if (!identifier || !identifier->string()) {
        return std::nullopt;
    }
    return *identifier->string();
}
