// The release of the system we run on, read once per process, and the
// questions the removals ask of it.
#pragma once

#include <cstdint>
#include <string>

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

    // "10.15.7" -> 10, 15, 7; "11.2" -> 11, 2, 0; anything else -> 0, 0, 0.
    static VersionNumbers parse(const std::string& productVersion);

    bool is(int32_t minor) const { return major1 == 10 && minor1 == minor; }
    bool isAtLeast(int32_t minor) const;
};
