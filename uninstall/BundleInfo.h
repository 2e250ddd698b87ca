// Dictionaries the engine reads from property-list files and application
// bundles, and the one look it takes at its own bundle.
#pragma once

#include "PropertyList.h"

#include <optional>
#include <string>

namespace platform {
class Bundle;
}

// The root dictionary of the property list at the path; nothing when the file
// is missing, is no property list, or holds something other than a dictionary.
std::optional<platform::plist::Dictionary> readDictionary(const std::string& path);

// The bundle's information dictionary (its Contents/Info.plist); nothing for
// a folder that is no bundle.
std::optional<platform::plist::Dictionary> bundleInfoDictionary(const std::string& bundlePath);

// Whether the named file is in the bundle's resource folder. The program's
// own bundle is on this host, so this is the one test not made under the
// sandbox root.
bool bundleResourceExists(const platform::Bundle& bundle, const std::string& name);
