#include "RemovalFailures.h"

void logRemovalFailures(platform::Platform& system, const platform::RemoveResult& result)
{
    for (const auto& problem : result.problems) {
        system.log("cannot remove " + problem.path + ": " + problem.reason);
    }
}
