// What every JSON document of the tool begins with, and how it is written.
// The schema is described in the manual page; a change that could break a
// reader of it raises the version.
#pragma once

#include "ToolVersion.h"
#include "UninstallPlan.h"

#include <nlohmann/json.hpp>

inline constexpr int kSchemaVersion = 2;

// A text, or null when it is not known.
inline nlohmann::json textOrNull(const std::optional<std::string>& text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

inline nlohmann::json documentHeader(const SystemAssumptions& assumptions)
{
    return {{"schemaVersion", kSchemaVersion},
            {"toolVersion", kToolVersion},
            {"systemRelease", textOrNull(assumptions.release)},
            // Unknown when memory ran out before the release was looked at.
            {"receiptLayout", assumptions.receiptLayout ? nlohmann::json(nameOf(*assumptions.receiptLayout))
                                                        : nlohmann::json(nullptr)},
            {"receiptFolder", assumptions.receiptFolder.empty() ? nlohmann::json(nullptr)
                                                                : nlohmann::json(assumptions.receiptFolder)}};
}

// Two-space indentation, everything past ASCII as \u escapes, so that no name
// can move a terminal's cursor; a byte that is not UTF-8 (names are bytes)
// reads U+FFFD instead of ending the run.
inline std::string dumpDocument(const nlohmann::json& document)
{
    return document.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
}
