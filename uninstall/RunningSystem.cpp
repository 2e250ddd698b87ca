/*
 * Keeps the installed platform in an atomic pointer, so installing and asking need no lock.
 */
#include "RunningSystem.h"

#include <atomic>

namespace {

std::atomic<platform::Platform*> installed{nullptr};

}  // namespace

void useRunningSystem(platform::Platform& system)
{
    installed.store(&system);
}

platform::Platform* runningSystem()
{
    return installed.load();
}
