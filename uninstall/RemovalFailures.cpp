/*
 * Wraps the platform so that every removal's problems are relabelled where App Management explains
 * them, logged once, and kept in problems_ for the run's report. insideApplication scans a path
 * for a ".app" bundle component, and nameAppManagementBlocks uses it to rewrite the reason.
 */
#include "RemovalFailures.h"

#include <cerrno>

namespace {

bool insideApplication(const std::string& path)
{
    // Each ".app" is tried in turn; it counts only after a name character and before "/" or the
    // end. "/Applications/X.app/Contents/f" is inside; "/tmp/.app/x" and "/a/X.apps" are not.
    for (size_t at = path.find(".app"); at != std::string::npos; at = path.find(".app", at + 1)) {
        const size_t after = at + 4;
        if (at > 0 && path[at - 1] != '/' && (after == path.size() || path[after] == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace

void nameAppManagementBlocks(platform::Platform& system, const VersionNumbers& release, platform::RemoveResult& result)
{
    for (auto& problem : result.problems) {
        // The cheap checks come first, so whyNotRemovable is asked only of an EPERM inside a
        // bundle on macOS 13 or later.
        if (problem.error == EPERM && release.major1 >= 13 && insideApplication(problem.path) && system.onMacOS() &&
            !system.whyNotRemovable(problem.path)) {
            problem.reason = kAppManagementBlock;
        }
    }
}

platform::RemoveResult RemovalFailures::noted(platform::RemoveResult result)
{
    // Returning early keeps release_ from being asked when nothing failed.
    if (result.problems.empty()) {
        return result;
    }
    // Reasons are renamed before logging, so the log line and the kept entry carry the same text.
    nameAppManagementBlocks(inner(), release_(), result);
    for (const auto& problem : result.problems) {
        log("cannot remove " + problem.path + ": " + problem.reason);
        problems_.push_back(problem);
    }
    return result;
}

platform::RemoveResult RemovalFailures::removeItem(const std::string& path)
{
    return noted(inner().removeItem(path));
}

platform::RemoveResult RemovalFailures::removeEmptyFolder(const std::string& path)
{
    return noted(inner().removeEmptyFolder(path));
}

platform::RemoveResult RemovalFailures::removeStaleTemporaries(const std::string& path)
{
    return noted(inner().removeStaleTemporaries(path));
}
