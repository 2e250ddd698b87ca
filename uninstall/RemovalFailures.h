// The line the tool logs for each item a removal could not take.
#pragma once

#include "Platform.h"

// Logs "cannot remove PATH: REASON" for each problem of the removal, so that
// an item that stays is always named; nothing when the removal did its job.
void logRemovalFailures(platform::Platform& system, const platform::RemoveResult& result);
