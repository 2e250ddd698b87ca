// What every JSON document of the tool begins with. Version 1 of the schema
// is described in the manual page; a change that could break a reader of it
// raises the version.
#pragma once

#include "ToolVersion.h"
#include "UninstallPlan.h"

#include <nlohmann/json.hpp>

inline constexpr int kSchemaVersion = 1;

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
            {"receiptLayout", assumptions.receiptLayout},
            {"receiptFolder", assumptions.receiptFolder}};
}
