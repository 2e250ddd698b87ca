// MD5 digests as 32 lower-case hexadecimal digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Platform;
}

class MD5Hash {
public:
    // "" when the digest can't be made, as for 4 GiB or more.
    static std::string hashForData(std::string_view bytes);
    // The digest of the file's contents on the running system (see
    // RunningSystem.h); nothing when no file can be read there.
    static std::optional<std::string> hashForFile(const std::string& path);
    // The same for a file of the system behind the platform.
    static std::optional<std::string> hashForFile(platform::Platform& system, const std::string& path);
};
