// What a test reads back through a platform.
#pragma once

#include "Platform.h"

#include <optional>
#include <string>

// The file's bytes as the platform reads them; nothing when it can't.
inline std::optional<std::string> contentsOf(platform::Platform& system, const std::string& path)
{
    auto read = system.readFile(path);
    return read.done() ? std::optional<std::string>(std::move(read.bytes)) : std::nullopt;
}
