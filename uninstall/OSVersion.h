// The release of a system and the questions the removals ask of it.
// OSVersion answers for the running system (RunningSystem.h), read once; the
// engine's objects read the release of the system their platform stands for.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Platform;
}

class OSVersion {
public:
    static bool isTiger();
    static bool isLeopard();
    static bool isLion();
    static bool isTigerOrAbove();
    static bool isLeopardOrAbove();
    static bool isSnowLeopardOrAbove();
    static bool isLionOrAbove();
    static bool isMountainLionOrAbove();
    static bool isMavericksOrAbove();
    static bool isYosemiteOrAbove();
    static bool isSierraOrAbove();
    static bool isMojaveOrAbove();
    static bool isCatalinaOrAbove();

    static int32_t majorVersion();
    static int32_t minorVersion();
    static int32_t bugfixVersion();
    static std::string versionString();
    static bool powerPC();
};

// One release's numbers and the predicates over them; OSVersion answers for
// the running system through one of these.
struct VersionNumbers {
    int32_t major1 = 0;
    int32_t minor1 = 0;
    int32_t bugfix1 = 0;

    // "10.15.7" -> 10, 15, 7; "11.2" -> 11, 2, 0; "11" -> 11, 0, 0; anything
    // else -> 0, 0, 0.
    static VersionNumbers parse(const std::string& productVersion);
    // The release of the system behind the platform; 0, 0, 0 when unreadable.
    static VersionNumbers of(platform::Platform& system);

    // The release could be read.
    bool known() const { return major1 != 0; }
    bool is(int32_t minor) const { return major1 == 10 && minor1 == minor; }
    bool isAtLeast(int32_t minor) const;

    bool isLeopardOrAbove() const { return isAtLeast(5); }
    bool isSnowLeopardOrAbove() const { return isAtLeast(6); }
    bool isLionOrAbove() const { return isAtLeast(7); }
    // "10.15.7"; "0.0.0" when unknown.
    std::string text() const;
};
