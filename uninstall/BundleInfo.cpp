/*
 * Reads and writes property lists through the platform, so a rehearsal under another root sees the
 * same files as every other step. Reads go in layers: readPropertyList feeds readDictionary, which
 * feeds bundleInfoDictionary; writePropertyList writes a value back.
 */
#include "BundleInfo.h"

#include "Bundle.h"
#include "Platform.h"
#include "QuorvexPaths.h"

namespace plist = platform::plist;

std::optional<plist::Parsed> readPropertyList(platform::Platform& system, const std::string& path)
{
    const auto read = system.readFile(path);
    // A read that isn't done yields nothing, so empty bytes are never parsed.
    return read.done() ? plist::parse(read.bytes) : std::nullopt;
}

bool writePropertyList(platform::Platform& system, const std::string& path, const plist::Value& value,
                       plist::Format format)
{
    const std::string bytes = plist::serialize(value, format);
    // An empty serialisation means serialising failed, so nothing is written.
    return !bytes.empty() && system.writeFileAtomically(path, bytes).done();
}

std::optional<plist::Dictionary> readDictionary(platform::Platform& system, const std::string& path)
{
    auto parsed = readPropertyList(system, path);
    auto* dictionary = parsed ? parsed->value.dictionary() : nullptr;
    if (!dictionary) {
        return std::nullopt;
    }
    // Moves the dictionary out of the parsed value, which is dropped on return.
    return std::move(*dictionary);
}

std::optional<plist::Dictionary> bundleInfoDictionary(platform::Platform& system, const std::string& bundlePath)
{
    return readDictionary(system, joinPath(bundlePath, "Contents/Info.plist"));
}

bool bundleResourceExists(platform::Platform& system, const platform::Bundle& bundle, const std::string& name)
{
    // Without a resource folder the join would name a path at the host's root.
    if (bundle.resourcePath().empty()) {
        return false;
    }
    return system.exists(joinPath(bundle.resourcePath(), name));
}
