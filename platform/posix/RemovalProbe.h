// Why an item can't be removed, as far as a look at it and its folder tells.
#pragma once

#include <optional>
#include <string>

namespace platform::files {

// The reason a removal of the item at the host path would fail: it is
// immutable or append-only, its file system is mounted read-only, or its
// folder can't be written. Nothing when none of these holds or nothing is there.
std::optional<std::string> whyNotRemovable(const std::string& path);

}  // namespace platform::files
