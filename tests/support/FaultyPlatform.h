// A platform over another one that fails the operations it is told to fail,
// as a disk, a file system or a program start can, and passes everything else
// through. The removals, rewrites and starts asked of it are recorded, and
// which of them it refused.
#pragma once

#include "ForwardingPlatform.h"

#include <set>
#include <string>
#include <vector>

class FaultyPlatform : public platform::ForwardingPlatform {
public:
    explicit FaultyPlatform(platform::Platform& inner) : ForwardingPlatform(inner) {}

    // Target paths whose removal fails with nothing removed.
    std::set<std::string> failRemoval;
    // Target paths whose atomic rewrite fails before the file is touched, as a
    // failed write or rename of the temporary file leaves it.
    std::set<std::string> failWrite;
    // Launch paths of programs that can't be started (run, captured or not).
    std::set<std::string> failStart;
    // Each removal, rewrite and start asked for, as "remove PATH", "write PATH"
    // or "start PATH", in order; and those of them that were failed.
    std::vector<std::string> asked;
    std::vector<std::string> refused;

    platform::RemoveResult removeItem(const std::string& path) override
    {
        if (refuse("remove ", path, failRemoval)) {
            return failed(path);
        }
        return inner().removeItem(path);
    }
    platform::RemoveResult removeEmptyFolder(const std::string& path) override
    {
        if (refuse("remove ", path, failRemoval)) {
            return failed(path);
        }
        return inner().removeEmptyFolder(path);
    }
    platform::WriteResult writeFileAtomically(const std::string& path, std::string_view bytes) override
    {
        if (refuse("write ", path, failWrite)) {
            return {false, "No space left on device"};
        }
        return inner().writeFileAtomically(path, bytes);
    }

    // A program that can't be started is logged the way the real platform
    // logs it, and that is all.
    platform::ProgramEnd run(const std::string& launchPath, const std::vector<std::string>& args,
                             std::chrono::seconds limit) override
    {
        if (refuseStart(launchPath)) {
            return {};
        }
        return inner().run(launchPath, args, limit);
    }
    platform::CapturedRun runCapturingOutput(const std::string& launchPath, const std::vector<std::string>& args,
                                             std::chrono::seconds limit, platform::ErrorOutput errors) override
    {
        if (refuseStart(launchPath)) {
            return {};
        }
        return inner().runCapturingOutput(launchPath, args, limit, errors);
    }
    void start(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        if (!refuseStart(launchPath)) {
            inner().start(launchPath, args);
        }
    }

private:
    static platform::RemoveResult failed(const std::string& path)
    {
        return {platform::RemoveResult::Outcome::Failed, {{path, "Operation not permitted"}}};
    }
    bool refuse(const char* operation, const std::string& path, const std::set<std::string>& failing)
    {
        asked.push_back(operation + path);
        if (!failing.count(path)) {
            return false;
        }
        refused.push_back(asked.back());
        return true;
    }
    bool refuseStart(const std::string& launchPath)
    {
        if (!refuse("start ", launchPath, failStart)) {
            return false;
        }
        inner().log("cannot start " + launchPath + ": Permission denied");
        return true;
    }
};
