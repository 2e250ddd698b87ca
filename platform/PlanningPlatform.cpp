#include "PlanningPlatform.h"

#include <algorithm>
#include <functional>

namespace platform {
namespace {

std::string join(const std::string& folder, const std::string& name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Passes on the entries of another walk that are still there in the plan.
class PlannedWalk : public FolderWalk {
public:
    PlannedWalk(std::unique_ptr<FolderWalk> walk, std::string folder, std::function<bool(const std::string&)> gone)
        : walk_(std::move(walk)), folder_(std::move(folder)), gone_(std::move(gone))
    {
    }
    std::optional<std::string> next() override
    {
        while (auto entry = walk_->next()) {
            if (!gone_(join(folder_, *entry))) {
                return entry;
            }
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<FolderWalk> walk_;
    std::string folder_;
    std::function<bool(const std::string&)> gone_;
};

}  // namespace

bool PlanningPlatform::removed(const std::string& path) const
{
    for (std::string at = path; at.size() > 1; at.resize(at.rfind('/'))) {
        if (removed_.count(at)) {
            return true;
        }
    }
    return false;
}

bool PlanningPlatform::exists(const std::string& path)
{
    return written_.count(path) || (!removed(path) && system_.exists(path));
}

bool PlanningPlatform::isFolder(const std::string& path)
{
    return !written_.count(path) && !removed(path) && system_.isFolder(path);
}

bool PlanningPlatform::removeItem(const std::string& path)
{
    if (!exists(path)) {
        // A dangling link fails the existence test but is there to remove.
        auto slash = path.rfind('/');
        auto names = slash == std::string::npos ? std::nullopt : listFolder(path.substr(0, slash ? slash : 1));
        if (!names || std::find(names->begin(), names->end(), path.substr(slash + 1)) == names->end()) {
            return false;
        }
    }
    steps_.push_back({PlannedStep::Kind::Delete, path, {}});
    removed_.insert(path);
    std::erase_if(written_, [&](const auto& entry) { return removed(entry.first); });
    return true;
}

bool PlanningPlatform::removeEmptyFolder(const std::string& path)
{
    return removeItem(path);
}

std::optional<std::vector<std::string>> PlanningPlatform::listFolder(const std::string& path)
{
    if (removed(path)) {
        return std::nullopt;
    }
    auto names = system_.listFolder(path);
    if (names) {
        std::erase_if(*names, [&](const std::string& name) { return removed(join(path, name)); });
    }
    return names;
}

std::unique_ptr<FolderWalk> PlanningPlatform::walkFolder(const std::string& path)
{
    return std::make_unique<PlannedWalk>(system_.walkFolder(path), path,
                                         [this](const std::string& entry) { return removed(entry); });
}

std::optional<std::string> PlanningPlatform::readFile(const std::string& path)
{
    if (auto it = written_.find(path); it != written_.end()) {
        return it->second;
    }
    return removed(path) ? std::nullopt : system_.readFile(path);
}

bool PlanningPlatform::writeFileAtomically(const std::string& path, std::string_view bytes)
{
    steps_.push_back({PlannedStep::Kind::Rewrite, path, {}});
    written_[path] = std::string(bytes);
    return true;
}

std::optional<FileStatus> PlanningPlatform::status(const std::string& path)
{
    return removed(path) ? std::nullopt : system_.status(path);
}

std::optional<std::string> PlanningPlatform::userNameForUid(uint32_t uid)
{
    return system_.userNameForUid(uid);
}

std::optional<std::string> PlanningPlatform::groupNameForGid(uint32_t gid)
{
    return system_.groupNameForGid(gid);
}

bool PlanningPlatform::setOwnerAndMode(const std::string&, const std::string&, const std::string&, uint32_t,
                                       std::string& error)
{
    error = "ownership is not changed in a plan";
    return false;
}

bool PlanningPlatform::createFolders(const std::string&, const std::string&, const std::string&, uint32_t,
                                     std::string& error)
{
    error = "folders are not made in a plan";
    return false;
}

void PlanningPlatform::run(const std::string& launchPath, const std::vector<std::string>& args)
{
    steps_.push_back({PlannedStep::Kind::Run, launchPath, args});
}

CapturedRun PlanningPlatform::runCapturingOutput(const std::string& launchPath,
                                                 const std::vector<std::string>& args)
{
    steps_.push_back({PlannedStep::Kind::Run, launchPath, args});
    return {true, 0, ""};
}

void PlanningPlatform::start(const std::string& launchPath, const std::vector<std::string>& args)
{
    steps_.push_back({PlannedStep::Kind::Start, launchPath, args});
}

void PlanningPlatform::log(const std::string& message)
{
    logLines_.push_back(message);
}

std::optional<uint32_t> PlanningPlatform::consoleOwner()
{
    return system_.consoleOwner();
}

std::optional<ConsoleSession> PlanningPlatform::consoleSession()
{
    return system_.consoleSession();
}

std::string PlanningPlatform::productVersion()
{
    return system_.productVersion();
}

}  // namespace platform
