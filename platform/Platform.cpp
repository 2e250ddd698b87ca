#include "Platform.h"

#include "PosixPlatform.h"

namespace platform {

namespace {
Platform* active = nullptr;
}

Platform& current()
{
    if (!active) {
        static PosixPlatform system("/");
        active = &system;
    }
    return *active;
}

ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(&current())
{
    active = &replacement;
}

ScopedPlatform::~ScopedPlatform()
{
    active = previous_;
}

}  // namespace platform
