// The last path a run looked at, which is what it was examining when memory
// ran out.
#pragma once

#include "ForwardingPlatform.h"

#include <string>

// Passes every call on and keeps the last path looked at.
class LookRecorder : public platform::ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;

    const std::string& lastLook() const { return lastLook_; }

    std::optional<platform::FileStatus> status(const std::string& path) override
    {
        return ForwardingPlatform::status(note(path));
    }
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override
    {
        return ForwardingPlatform::listFolder(note(path));
    }
    platform::ReadResult readFile(const std::string& path) override
    {
        return ForwardingPlatform::readFile(note(path));
    }

private:
    const std::string& note(const std::string& path)
    {
        lastLook_ = path;
        return path;
    }
    std::string lastLook_;
};
