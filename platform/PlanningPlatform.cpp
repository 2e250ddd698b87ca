/*
 * Dry runs are planned here by recording instead of acting: removals go into steps_ and removed_,
 * and rewrites go into steps_ and into written_ with their bytes. status, listFolder and readFile
 * consult those records before asking the inner platform. removed() counts a path as gone when it
 * or any folder above it was planned for removal, so planning a folder's removal hides everything
 * under it. plan() records a removal only when something is there, and then drops any pending
 * rewrite beneath the removed path. Changes of owner and new folders fail, and programs are
 * recorded and reported as having passed.
 */
#include "PlanningPlatform.h"

#include "FileTree.h"

#include <algorithm>

namespace platform {
namespace {

// Avoids a double slash for the root: join("/", "a") gives "/a", while join("/x", "a") gives
// "/x/a".
std::string join(const std::string& folder, const std::string& name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

bool PlanningPlatform::removed(const std::string& path) const
{
    // Checks the path and then each folder above it, cutting at the last slash: "/a/b/c" checks
    // "/a/b/c", "/a/b" and "/a", then stops on the empty string, so "/" itself is never matched.
    for (std::string at = path; at.size() > 1; at.resize(at.rfind('/'))) {
        if (removed_.count(at)) {
            return true;
        }
    }
    return false;
}

std::optional<FileStatus> PlanningPlatform::status(const std::string& path)
{
    // A pending rewrite wins over a planned removal: the old item's status is kept only when it is
    // still there and is no folder.
    if (written_.count(path)) {
        // A rewrite keeps the file's owner and mode; a new file is root's, 0644.
        auto was = removed(path) ? std::nullopt : inner().status(path);
        return was && !was->isFolder ? was : FileStatus{0, 0, 0644, false};
    }
    return removed(path) ? std::nullopt : inner().status(path);
}

RemoveResult PlanningPlatform::plan(PlannedStep::Kind kind, const std::string& path)
{
    // exists goes through this object's status, so planned removals and rewrites already count
    // here.
    if (!exists(path)) {
        // A dangling link fails the existence test but is there to remove.
        auto slash = path.rfind('/');
        // The parent of "/x" is "/" (slash 0 keeps one character). A path with no slash comes back
        // Absent.
        auto names = slash == std::string::npos ? std::nullopt : listFolder(path.substr(0, slash ? slash : 1));
        if (!names || std::find(names->begin(), names->end(), path.substr(slash + 1)) == names->end()) {
            return {};
        }
    }
    steps_.push_back({kind, path, {}});
    removed_.insert(path);
    // After a rewrite of "/a/b/f", planning the removal of "/a/b" drops that rewrite, so a later
    // readFile of "/a/b/f" comes back Absent.
    std::erase_if(written_, [&](const auto& entry) { return removed(entry.first); });
    return {Result::Outcome::Done, {}};
}

RemoveResult PlanningPlatform::removeItem(const std::string& path)
{
    return plan(PlannedStep::Kind::Delete, path);
}

RemoveResult PlanningPlatform::removeEmptyFolder(const std::string& path)
{
    return plan(PlannedStep::Kind::RemoveEmptyFolder, path);
}

std::optional<std::vector<std::string>> PlanningPlatform::listFolder(const std::string& path)
{
    if (removed(path)) {
        return std::nullopt;
    }
    auto names = inner().listFolder(path);
    if (names) {
        // Entries planned for removal are hidden, and so are entries inside a removed folder.
        std::erase_if(*names, [&](const std::string& name) { return removed(join(path, name)); });
    }
    return names;
}

ReadResult PlanningPlatform::readFile(const std::string& path)
{
    // Reads come from the recorded bytes even when the path was also planned for removal;
    // otherwise a removed path reads as a default, Absent, result.
    if (auto it = written_.find(path); it != written_.end()) {
        ReadResult read;
        read.outcome = Result::Outcome::Done;
        read.bytes = it->second;
        return read;
    }
    return removed(path) ? ReadResult() : inner().readFile(path);
}

WriteResult PlanningPlatform::writeFileAtomically(const std::string& path, std::string_view bytes)
{
    // Each call is recorded, repeats included; written_ keeps the last bytes.
    steps_.push_back({PlannedStep::Kind::Rewrite, path, {}});
    written_[path] = std::string(bytes);
    return {Result::Outcome::Done, {}};
}

RemoveResult PlanningPlatform::removeStaleTemporaries(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "/etc/x.plist" gives folder "/etc" and name "x.plist"; a top-level path gives "/".
    const std::string folder = path.substr(0, slash ? slash : 1);
    RemoveResult planned;
    for (const auto& name : listFolder(folder).value_or(std::vector<std::string>())) {
        if (files::isTemporaryOf(name, path.substr(slash + 1))) {
            // The result is that of the last match's plan, and Absent when nothing matched.
            planned = plan(PlannedStep::Kind::Delete, join(folder, name));
        }
    }
    return planned;
}

Result PlanningPlatform::setOwnerAndMode(const std::string& path, const std::string&, const std::string&, uint32_t)
{
    return Result::failure(path, "ownership is not changed in a plan");
}

Result PlanningPlatform::createFolders(const std::string& path, const std::string&, const std::string&, uint32_t)
{
    return Result::failure(path, "folders are not made in a plan");
}

CapturedRun PlanningPlatform::runProgram(const std::string& launchPath, const std::vector<std::string>& args,
                                         std::chrono::seconds, ProgramOutput)
{
    // The limit and output choice are ignored. Exit status 0 and empty output make succeeded()
    // true, so the caller goes on as if the program had worked.
    steps_.push_back({PlannedStep::Kind::Run, launchPath, args});
    ProgramEnd end;
    end.outcome = Result::Outcome::Done;
    end.exitStatus = 0;
    return {end, ""};
}

ProgramEnd PlanningPlatform::start(const std::string& launchPath, const std::vector<std::string>& args)
{
    // exitStatus stays unset, so started() is true but succeeded() is false.
    steps_.push_back({PlannedStep::Kind::Start, launchPath, args});
    ProgramEnd end;
    end.outcome = Result::Outcome::Done;
    return end;
}

}  // namespace platform
