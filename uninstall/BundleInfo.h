// Dictionaries the engine reads from property-list files and application
// bundles, and the one look it takes at its own bundle.
#pragma once

#include "PropertyList.h"

#include <optional>
#include <string>

namespace platform {
class Bundle;
class Platform;
}  // namespace platform

// The file read through the platform and parsed; nothing when it is missing,
// unreadable or no property list.
std::optional<platform::plist::Parsed> readPropertyList(platform::Platform& system, const std::string& path);

// The value serialised and written atomically through the platform. False
// when it can't be serialised or the write fails.
bool writePropertyList(platform::Platform& system, const std::string& path, const platform::plist::Value& value,
                       platform::plist::Format format);

// The root dictionary of the property list at the path; nothing when the file
// is missing, is no property list, or holds something other than a dictionary.
std::optional<platform::plist::Dictionary> readDictionary(platform::Platform& system, const std::string& path);

// The bundle's information dictionary (its Contents/Info.plist); nothing for
// a folder that is no bundle.
std::optional<platform::plist::Dictionary> bundleInfoDictionary(platform::Platform& system,
                                                                const std::string& bundlePath);

// Whether the named file is in the bundle's resource folder, looked for on
// the system the platform stands for, as every other file is.
bool bundleResourceExists(platform::Platform& system, const platform::Bundle& bundle, const std::string& name);
