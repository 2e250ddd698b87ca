// `/plan`'s output: the steps, one a line escaped as the log is, or one JSON
// document.
#pragma once

#include "ReportNames.h"
#include "UninstallPlan.h"

#include <ostream>
#include <string>

// The action each kind of step is printed as.
inline constexpr NameTable<platform::PlannedStep::Kind> kStepActionNames[] = {
    {platform::PlannedStep::Kind::Run, "run"},
    {platform::PlannedStep::Kind::Start, "start"},
    {platform::PlannedStep::Kind::Delete, "delete"},
    {platform::PlannedStep::Kind::RemoveEmptyFolder, "remove-empty-folder"},
    {platform::PlannedStep::Kind::Rewrite, "rewrite"},
};
static_assert(inEnumOrder(kStepActionNames));

void writePlan(std::ostream& out, const UninstallPlan& plan, bool json);

// A step's path and arguments, quoted the way a shell would need them.
std::string shellQuoted(const std::string& word);
