// A platform over another one that fails the operations it is told to fail,
// as a disk, a file system or a program start can, and passes everything else
// through. The removals, rewrites and starts asked of it are recorded, and
// which of them it refused.
#pragma once

#include "ForwardingPlatform.h"

#include <cerrno>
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
            return platform::Result::failure(path, "No space left on device", ENOSPC);
        }
        return inner().writeFileAtomically(path, bytes);
    }

    // A program that can't be started comes back with the problem, as the
    // real platform gives it.
    platform::CapturedRun runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                                     std::chrono::seconds limit, platform::ProgramOutput output) override
    {
        if (refuse("start ", launchPath, failStart)) {
            return {notStarted(launchPath), ""};
        }
        return inner().runProgram(launchPath, args, limit, output);
    }
    platform::ProgramEnd start(const std::string& launchPath, const std::vector<std::string>& args) override
    {
        if (refuse("start ", launchPath, failStart)) {
            return notStarted(launchPath);
        }
        return inner().start(launchPath, args);
    }

private:
    static platform::RemoveResult failed(const std::string& path)
    {
        return platform::Result::failure(path, "Operation not permitted", EPERM);
    }
    static platform::ProgramEnd notStarted(const std::string& launchPath)
    {
        return platform::ProgramEnd::notStarted(launchPath, "Permission denied", EACCES);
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
};
