/*
 * Sits between the engine and the platform below it, so that each removal, rewrite and program
 * start passes through and its failures are gathered into problems_. Removal failures may have
 * their reason changed to kAppManagementBlock and are then logged as "cannot remove". Start
 * failures are logged as "cannot start". Rewrite problems are kept without a log line.
 */
#include "FailureSink.h"

#include <cerrno>

namespace {

// True when some ".app" ends a path name with at least one character before it:
// "/Applications/Foo.app/Contents" matches at "Foo.app", but "/x/.app" and "/Foo.apple" don't.
bool insideApplication(const std::string& path)
{
    // Searching again from at + 1 lets a later ".app" match after an earlier one fails, as in
    // "/a.apple/B.app".
    for (size_t at = path.find(".app"); at != std::string::npos; at = path.find(".app", at + 1)) {
        const size_t after = at + 4;
        if (at > 0 && path[at - 1] != '/' && (after == path.size() || path[after] == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace

void nameAppManagementBlocks(platform::Platform& system, const VersionNumbers& release, platform::Result& result)
{
    for (auto& problem : result.problems) {
        // The cheap tests come first, so the platform is only asked about EPERM failures inside a
        // bundle.
        if (problem.error == EPERM && release.major1 >= 13 && insideApplication(problem.path) && system.onMacOS() &&
            !system.whyNotRemovable(problem.path)) {
            problem.reason = kAppManagementBlock;
        }
    }
}

platform::RemoveResult FailureSink::removal(platform::RemoveResult result)
{
    // Returning here means release_ is only called once a removal has failed.
    if (result.problems.empty()) {
        return result;
    }
    // The reason is renamed before logging, so the log line and the kept problem agree.
    nameAppManagementBlocks(inner(), release_(), result);
    for (const auto& problem : result.problems) {
        log("cannot remove " + problem.path + ": " + problem.reason);
        problems_.push_back(problem);
    }
    return result;
}

platform::ProgramEnd FailureSink::programStart(platform::ProgramEnd end)
{
    for (const auto& problem : end.problems) {
        log("cannot start " + problem.path + ": " + problem.reason);
        problems_.push_back(problem);
    }
    return end;
}

platform::RemoveResult FailureSink::removeItem(const std::string& path)
{
    return removal(inner().removeItem(path));
}

platform::RemoveResult FailureSink::removeEmptyFolder(const std::string& path)
{
    return removal(inner().removeEmptyFolder(path));
}

platform::RemoveResult FailureSink::removeStaleTemporaries(const std::string& path)
{
    return removal(inner().removeStaleTemporaries(path));
}

platform::WriteResult FailureSink::writeFileAtomically(const std::string& path, std::string_view bytes)
{
    auto written = inner().writeFileAtomically(path, bytes);
    problems_.insert(problems_.end(), written.problems.begin(), written.problems.end());
    return written;
}

platform::CapturedRun FailureSink::runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                                              std::chrono::seconds limit, platform::ProgramOutput output)
{
    auto run = inner().runProgram(launchPath, args, limit, output);
    // With Keep the caller only asked a question and handles a failed start itself, so it is not
    // recorded.
    if (output != platform::ProgramOutput::Keep) {
        run.end = programStart(std::move(run.end));
    }
    return run;
}

platform::ProgramEnd FailureSink::start(const std::string& launchPath, const std::vector<std::string>& args)
{
    return programStart(inner().start(launchPath, args));
}
