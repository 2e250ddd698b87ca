#include "OSVersion.h"

#include "Platform.h"
#include "RunningSystem.h"

#include <charconv>
#include <mutex>

namespace {

// The running system's release does not change while we run: it is read
// once, on the first question after the program installs its platform, and
// 0, 0, 0 before that.
VersionNumbers running()
{
    static std::mutex lock;
    static platform::Platform* readFrom = nullptr;
    static VersionNumbers numbers;
    const std::lock_guard<std::mutex> held(lock);
    platform::Platform* system = runningSystem();
    if (system && system != readFrom) {
        numbers = VersionNumbers::of(*system);
        readFrom = system;
    }
    return numbers;
}

// One decimal number from text, advancing past it; false when there is none.
bool readNumber(const char*& at, const char* end, int32_t& value)
{
    auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || value < 0) {
        return false;
    }
    at = next;
    return true;
}

}  // namespace

VersionNumbers VersionNumbers::parse(const std::string& productVersion)
{
    VersionNumbers numbers;
    const char* at = productVersion.data();
    const char* end = at + productVersion.size();
    int32_t parts[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        if (!readNumber(at, end, parts[count])) {
            return {};
        }
        ++count;
        if (at == end) {
            break;
        }
        if (*at != '.') {
            return {};
        }
        ++at;
    }
    // A lone major number names a release of macOS 11 or later ("11" is 11.0);
    // 10 alone is no release.
    if (at != end || (count < 2 && parts[0] < 11)) {
        return {};
    }
    numbers.major1 = parts[0];
    numbers.minor1 = parts[1];
    numbers.bugfix1 = parts[2];
    return numbers;
}

VersionNumbers VersionNumbers::of(platform::Platform& system)
{
    return parse(system.productVersion());
}

std::string VersionNumbers::text() const
{
    return std::to_string(major1) + "." + std::to_string(minor1) + "." + std::to_string(bugfix1);
}

// Every release after 10.x is at least as new as each 10.x the predicates
// name. Requiring major version 10 here, as older code did, would treat every
// current Mac as the oldest system: its receipts and Chrome policy would stay
// behind and its agents would not be unloaded, while the run reports success.
// The single-release predicates (isTiger, isLeopard, isLion) still need 10.
bool VersionNumbers::isAtLeast(int32_t minor) const
{
    return major1 > 10 || (major1 == 10 && minor1 >= minor);
}

bool OSVersion::isTiger()
{
    return running().is(4);
}
bool OSVersion::isLeopard()
{
    return running().is(5);
}
bool OSVersion::isLion()
{
    return running().is(7);
}
bool OSVersion::isTigerOrAbove()
{
    return running().isAtLeast(4);
}
bool OSVersion::isLeopardOrAbove()
{
    return running().isLeopardOrAbove();
}
bool OSVersion::isSnowLeopardOrAbove()
{
    return running().isSnowLeopardOrAbove();
}
bool OSVersion::isLionOrAbove()
{
    return running().isLionOrAbove();
}
bool OSVersion::isMountainLionOrAbove()
{
    return running().isAtLeast(8);
}
bool OSVersion::isMavericksOrAbove()
{
    return running().isAtLeast(9);
}
bool OSVersion::isYosemiteOrAbove()
{
    return running().isAtLeast(10);
}
bool OSVersion::isSierraOrAbove()
{
    return running().isAtLeast(12);
}
bool OSVersion::isMojaveOrAbove()
{
    return running().isAtLeast(14);
}
bool OSVersion::isCatalinaOrAbove()
{
    return running().isAtLeast(15);
}

int32_t OSVersion::majorVersion()
{
    return running().major1;
}
int32_t OSVersion::minorVersion()
{
    return running().minor1;
}
int32_t OSVersion::bugfixVersion()
{
    return running().bugfix1;
}

std::string OSVersion::versionString()
{
    return running().text();
}

bool OSVersion::powerPC()
{
    return false;
}
