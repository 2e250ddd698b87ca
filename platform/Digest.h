// Message digests of byte strings.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace platform {

using MD5Digest = std::array<unsigned char, 16>;

// The MD5 digest (RFC 1321) of the bytes. Nothing when the digest engine
// fails, and for 4 GiB or more: the macOS engine takes a 32-bit count.
std::optional<MD5Digest> md5(std::string_view bytes);

}  // namespace platform
