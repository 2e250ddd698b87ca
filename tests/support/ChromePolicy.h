// The Chrome policy the product's tests write and read: its path, another
// party's entry, and the product's two entries as the engine makes them.
#pragma once

#include "ExtensionManager.h"
#include "FakePlatform.h"

#include <string>

inline const std::string kPolicy = "/Library/Preferences/com.google.Chrome.plist";
inline const std::string kOther = "aaaabbbbccccddddeeeeffffgggghhhh;https://extensions.school.example/update.xml";

inline std::string quorvex()
{
    FakePlatform none;
    return ExtensionManager(none).quorvexForceExtensionValue();
}

inline std::string tendrake()
{
    FakePlatform none;
    return ExtensionManager(none).tendrakeForceExtensionValue();
}
