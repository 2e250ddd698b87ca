// Whether a program may be run as root: nobody but root can have put it, or
// anything on the way to it, where it is.
#pragma once

#include <optional>
#include <string>

namespace platform::files {

// Why the program at the host path must not be run as root, or nothing when
// it may. It must be reached from `top` without a link below it (a link right
// in `top` is followed, as removals do), and it and every folder on the way
// below `top` must belong to root and be closed to writing by group and
// others. Reasons name items by their path below `top`.
std::optional<std::string> whyNotTrusted(const std::string& path, const std::string& top);

}  // namespace platform::files
