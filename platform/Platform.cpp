/*
 * These helpers are built only from Platform's virtual calls, so a wrapper that overrides status,
 * listFolder or readFile also changes what they answer.
 */
#include "Platform.h"

#include "PropertyList.h"

namespace platform {

bool Platform::isFolder(const std::string& path)
{
    const auto found = status(path);
    return found && found->isFolder;
}

std::optional<std::string> Platform::firstItemIn(const std::string& folder)
{
    const auto names = listFolder(folder);
    if (!names) {
        return std::nullopt;
    }
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    for (const auto& name : *names) {
        // Finder's metadata file doesn't count; a folder of that name does.
        if (name != ".DS_Store" || isFolder(prefix + name)) {
            return name;
        }
    }
    return std::nullopt;
}

std::string Platform::productVersion()
{
    const auto read = readFile(kSystemVersionPath);
    // A read that isn't done, a failed parse, a top value that is no dictionary, or a missing,
    // non-string or empty key all fall back to kernelRelease.
    const auto parsed = read.done() ? plist::parse(read.bytes) : std::nullopt;
    const plist::Dictionary* entries = parsed ? parsed->value.dictionary() : nullptr;
    const plist::Value* version = entries ? entries->find("ProductVersion") : nullptr;
    const std::string* text = version ? version->string() : nullptr;
    if (text && !text->empty()) {
        return *text;
    }
    return systemFacts().kernelRelease;
}

}  // namespace platform
