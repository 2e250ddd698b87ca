#include "MD5Hash.h"

#include "Digest.h"
#include "Platform.h"
#include "RunningSystem.h"

std::string MD5Hash::hashForData(std::string_view bytes)
{
    const auto digest = platform::md5(bytes);
    if (!digest) {
        return "";
    }
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest->size());
    for (unsigned char byte : *digest) {
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0xf];
    }
    return hex;
}

std::optional<std::string> MD5Hash::hashForFile(const std::string& path)
{
    platform::Platform* system = runningSystem();
    if (!system) {
        return std::nullopt;
    }
    return hashForFile(*system, path);
}

std::optional<std::string> MD5Hash::hashForFile(platform::Platform& system, const std::string& path)
{
    // A file that is there but can't be read has no digest either: hashing
    // its missing contents would give the digest of no bytes.
    const auto read = system.readFile(path);
    if (!read.done()) {
        return std::nullopt;
    }
    return hashForData(read.bytes);
}
