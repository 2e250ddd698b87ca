#include "OSVersion.h"

#include "Platform.h"

#include <charconv>
#include <mutex>

namespace {

const VersionNumbers& running()
{
    static std::once_flag filled;
    static VersionNumbers numbers;
    std::call_once(filled, [] { numbers = VersionNumbers::parse(platform::current().productVersion()); });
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
    if (at != end || count < 2) {
        return {};
    }
    numbers.major1 = parts[0];
    numbers.minor1 = parts[1];
    numbers.bugfix1 = parts[2];
    return numbers;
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

bool OSVersion::isTiger() { return running().is(4); }
bool OSVersion::isLeopard() { return running().is(5); }
bool OSVersion::isLion() { return running().is(7); }
bool OSVersion::isTigerOrAbove() { return running().isAtLeast(4); }
bool OSVersion::isLeopardOrAbove() { return running().isAtLeast(5); }
bool OSVersion::isSnowLeopardOrAbove() { return running().isAtLeast(6); }
bool OSVersion::isLionOrAbove() { return running().isAtLeast(7); }
bool OSVersion::isMountainLionOrAbove() { return running().isAtLeast(8); }
bool OSVersion::isMavericksOrAbove() { return running().isAtLeast(9); }
bool OSVersion::isYosemiteOrAbove() { return running().isAtLeast(10); }
bool OSVersion::isSierraOrAbove() { return running().isAtLeast(12); }
bool OSVersion::isMojaveOrAbove() { return running().isAtLeast(14); }
bool OSVersion::isCatalinaOrAbove() { return running().isAtLeast(15); }

int32_t OSVersion::majorVersion() { return running().major1; }
int32_t OSVersion::minorVersion() { return running().minor1; }
int32_t OSVersion::bugfixVersion() { return running().bugfix1; }

std::string OSVersion::versionString()
{
    const auto& v = running();
    return std::to_string(v.major1) + "." + std::to_string(v.minor1) + "." + std::to_string(v.bugfix1);
}

bool OSVersion::powerPC()
{
    return false;
}
