#include "BundleInfo.h"

#include "Bundle.h"
#include "QuorvexPaths.h"

#include <filesystem>
#include <system_error>

std::optional<platform::plist::Dictionary> readDictionary(const std::string& path)
{
    auto parsed = platform::plist::readFile(path);
    if (!parsed) {
        return std::nullopt;
    }
    auto* dictionary = parsed->value.dictionary();
    if (!dictionary) {
        return std::nullopt;
    }
    return std::move(*dictionary);
}

std::optional<platform::plist::Dictionary> bundleInfoDictionary(const std::string& bundlePath)
{
    return readDictionary(joinPath(bundlePath, "Contents/Info.plist"));
}

bool bundleResourceExists(const platform::Bundle& bundle, const std::string& name)
{
    // Without a resource folder the join would name a path at the host's root.
    if (bundle.resourcePath().empty()) {
        return false;
    }
    std::error_code error;
    return std::filesystem::exists(joinPath(bundle.resourcePath(), name), error);
}
