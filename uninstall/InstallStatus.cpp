#include "InstallStatus.h"

#include "BundleInfo.h"
#include "JsonDocument.h"
#include "QuorvexInstall.h"
#include "QuorvexPaths.h"

#include <algorithm>
#include <iostream>
#include <set>

namespace {

const std::string kSystemVersionPath = "/System/Library/CoreServices/SystemVersion.plist";
const std::string kNewReceipts = "/private/var/db/receipts";
const std::string kOldReceipts = "/Library/Receipts";

// Folders the removals take brand files from, and what such a file is.
const std::pair<std::string, std::string> kBrandFileFolders[] = {
    {"/Library/Preferences", "preference"},
    {"/Library/LaunchAgents", "launchd-job"},
    {"/Library/LaunchDaemons", "launchd-job"},
    {"/var/tmp", "log"},
};

bool brandPrefixed(const std::string& name)
{
    const std::string lower = lowercase(name);
    return std::any_of(kBrands.begin(), kBrands.end(),
                       [&](const Brand& brand) { return lower.starts_with("com." + lowercase(brand.word) + "."); });
}

std::optional<std::string> knownPath(const std::string& path)
{
    return path.empty() ? std::nullopt : std::optional<std::string>(path);
}

// Gathers the entries of one status, each path once.
class StatusBuilder {
public:
    StatusBuilder(platform::Platform& system, const UninstallPlan& plan, InstallStatus& status)
        : system_(system)
        , plan_(plan)
        , status_(status)
    {
    }

    void addLeft();
    void addReceiptTraces();
    void addBrandFileTraces();
    void addKeptFolders();
    void addDiscoveredItems(const std::vector<std::string>& presencePaths);
    void checkReadable(const std::string& folder);
    void checkRelease();
    // An empty folder that can't be read may not be empty at all.
    void dropUncheckedEmptyFolders();

private:
    void add(std::vector<StatusEntry>& group, StatusEntry entry)
    {
        if (seen_.insert(entry.path).second) {
            group.push_back(std::move(entry));
        }
    }
    // The folder's names, or nothing (and it is noted) when it is there but unreadable.
    std::optional<std::vector<std::string>> list(const std::string& folder)
    {
        auto names = system_.listFolder(folder);
        if (!names && system_.isFolder(folder)) {
            add(status_.unchecked, {folder, "folder", "can't be read", {}});
        }
        return names;
    }

    platform::Platform& system_;
    const UninstallPlan& plan_;
    InstallStatus& status_;
    std::set<std::string> seen_;
};

void StatusBuilder::addLeft()
{
    using Kind = platform::PlannedStep::Kind;
    for (const auto& step : plan_.steps) {
        StatusEntry entry{step.path, "", system_.whyNotRemovable(step.path), {}};
        if (step.kind == Kind::Delete) {
            entry.kind = "item";
        } else if (step.kind == Kind::RemoveEmptyFolder) {
            entry.kind = "empty-folder";
        } else if (step.kind == Kind::Rewrite) {
            entry.kind = "policy-entries";
            if (auto removed = plan_.removedEntries.find(step.path); removed != plan_.removedEntries.end()) {
                entry.entries = removed->second;
            }
        } else {
            continue;
        }
        add(status_.left, std::move(entry));
    }
}

void StatusBuilder::addReceiptTraces()
{
    for (const auto& folder : {kNewReceipts, kOldReceipts}) {
        const auto names = list(folder);
        if (!names) {
            continue;
        }
        const std::string reason = folder == plan_.assumptions.receiptFolder
                                       ? "the removal's receipt rules don't take it"
                                       : "in the receipt folder of the other layout, which this release doesn't use";
        for (const auto& name : *names) {
            const std::string path = joinPath(folder, name);
            if (plan_.removes(path)) {
                continue;
            }
            bool ours = brandPrefixed(name);
            if (!ours && folder == kOldReceipts && name.ends_with(".pkg") && system_.isFolder(path)) {
                const auto info = bundleInfoDictionary(system_, path);
                const auto* identifier = info ? info->find("CFBundleIdentifier") : nullptr;
                ours = identifier && identifier->string() && brandPrefixed(*identifier->string());
            }
            if (ours) {
                add(status_.traces, {path, "receipt", reason, {}});
            }
        }
    }
}

void StatusBuilder::addBrandFileTraces()
{
    for (const auto& [folder, kind] : kBrandFileFolders) {
        const auto names = list(folder);
        for (const auto& name : names.value_or(std::vector<std::string>())) {
            const std::string path = joinPath(folder, name);
            if (brandPrefixed(name) && !plan_.removes(path)) {
                add(status_.traces, {path, kind, "not on the removal's lists", {}});
            }
        }
    }
}

void StatusBuilder::addKeptFolders()
{
    for (const auto& kept : plan_.keptFolders) {
        add(status_.traces, {kept.folder, "kept-folder", "holds other files: " + kept.item, {}});
    }
}

// What told the installation check that a component is there and the run
// would not take: every component reported installed is explained.
void StatusBuilder::addDiscoveredItems(const std::vector<std::string>& presencePaths)
{
    for (const auto& path : presencePaths) {
        if (!system_.exists(path) || plan_.removes(path)) {
            continue;
        }
        if (path.ends_with("/VidoVudedav.app") && !system_.isFolder(path)) {
            add(status_.traces,
                {path, "skipped-item", "not a folder, so not the application; /uninstall leaves it", {}});
        } else {
            add(status_.traces,
                {path, "unlisted-item", "found by the installation check; not on the removal's lists", {}});
        }
    }
}

void StatusBuilder::checkReadable(const std::string& folder)
{
    list(folder);
}

void StatusBuilder::checkRelease()
{
    if (!status_.assumptions.release) {
        add(status_.unchecked, {kSystemVersionPath,
                                "release",
                                "can't be read, so the receipt layout, the Student agents and the Chrome policy "
                                "were judged as for a system older than 10.5",
                                {}});
    }
}

void StatusBuilder::dropUncheckedEmptyFolders()
{
    std::erase_if(status_.left, [&](const StatusEntry& entry) {
        return entry.kind == "empty-folder" &&
               std::any_of(status_.unchecked.begin(), status_.unchecked.end(),
                           [&](const StatusEntry& unchecked) { return unchecked.path == entry.path; });
    });
}

nlohmann::json entriesJson(const std::vector<StatusEntry>& entries)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json item = {{"path", entry.path}, {"kind", entry.kind}, {"reason", textOrNull(entry.reason)}};
        if (entry.kind == "policy-entries") {
            item["entries"] = entry.entries;
        }
        list.push_back(std::move(item));
    }
    return list;
}

void printEntries(const char* heading, const std::vector<StatusEntry>& entries)
{
    if (entries.empty()) {
        return;
    }
    std::cout << heading << "\n";
    for (const auto& entry : entries) {
        std::cout << "  " << entry.path << " (" << entry.kind;
        if (entry.reason) {
            std::cout << ": " << *entry.reason;
        }
        std::cout << ")\n";
        for (const auto& policyEntry : entry.entries) {
            std::cout << "    " << policyEntry << "\n";
        }
    }
}

}  // namespace

InstallStatus InstallStatus::make(platform::Platform& system)
{
    QuorvexInstall install(system);
    InstallStatus status;
    status.assumptions = SystemAssumptions::of(system);

    ComponentStatus student{"Student", install.studentIsInstalled(), std::nullopt, std::nullopt};
    if (student.installed) {
        student.path = knownPath(install.studentInstallPath().value_or(""));
        student.edition = install.studentEdition();
    }
    ComponentStatus teacher{"Teacher", install.teacherIsInstalled(), std::nullopt, std::nullopt};
    if (teacher.installed) {
        teacher.path = knownPath(install.teacherInstallPath());
        teacher.edition = install.teacherType();
    }
    ComponentStatus vido{"Vido Vudedav", install.vidoVudedavIsInstalled(), std::nullopt, std::nullopt};
    if (vido.installed) {
        vido.path = knownPath(install.vidoVudedavInstallPath());
        vido.edition = install.vidoVudedavType();
    }
    status.components = {student, teacher, vido};
    status.daemonServesTeacher = install.daemonIsServingTeacher();

    const auto plan = UninstallPlan::make(system);
    StatusBuilder builder(system, plan, status);
    builder.checkRelease();
    for (const auto& brand : kBrands) {
        for (const auto& folder : {brand.studentFolder, parentPath(brand.studentFolder), brand.teacherFolder,
                                   parentPath(brand.teacherFolder)}) {
            builder.checkReadable(folder);
        }
    }
    builder.addLeft();
    builder.addReceiptTraces();
    builder.addBrandFileTraces();
    builder.addKeptFolders();
    builder.addDiscoveredItems(QuorvexInstall::studentPresencePaths());
    builder.addDiscoveredItems(QuorvexInstall::teacherPresencePaths());
    builder.addDiscoveredItems(QuorvexInstall::vidoVudedavPresencePaths());
    builder.dropUncheckedEmptyFolders();
    return status;
}

std::string InstallStatus::result() const
{
    if (!left.empty()) {
        return "left";
    }
    return unchecked.empty() ? "clean" : "unchecked";
}

int InstallStatus::exitStatus() const
{
    const std::string outcome = result();
    return outcome == "clean" ? 0 : outcome == "left" ? 1 : 3;
}

int printStatus(const InstallStatus& status, bool json)
{
    if (json) {
        nlohmann::json components = nlohmann::json::array();
        for (const auto& c : status.components) {
            components.push_back({{"name", c.name},
                                  {"installed", c.installed},
                                  {"path", textOrNull(c.path)},
                                  {"edition", textOrNull(c.edition)}});
        }
        nlohmann::json document = documentHeader(status.assumptions);
        document["components"] = components;
        document["daemonServesTeacher"] = status.daemonServesTeacher;
        document["left"] = entriesJson(status.left);
        document["traces"] = entriesJson(status.traces);
        document["unchecked"] = entriesJson(status.unchecked);
        document["result"] = status.result();
        std::cout << document.dump(2) << "\n";
        return status.exitStatus();
    }
    for (const auto& c : status.components) {
        std::cout << c.name << ": " << (c.installed ? "installed" : "not installed");
        if (c.path) {
            std::cout << " in " << *c.path;
        }
        if (c.edition) {
            std::cout << ", edition " << *c.edition;
        }
        std::cout << "\n";
    }
    std::cout << "Daemon serves the Teacher: " << (status.daemonServesTeacher ? "yes" : "no") << "\n";
    std::cout << "System release: " << status.assumptions.release.value_or("unknown") << "; receipts looked for in "
              << status.assumptions.receiptFolder << "\n";
    printEntries("Left, which /uninstall removes:", status.left);
    printEntries("Traces, which /uninstall leaves by design:", status.traces);
    printEntries("Not checked:", status.unchecked);
    const std::string outcome = status.result();
    if (outcome == "left") {
        std::cout << "Something of the product is left.\n";
    } else if (outcome == "unchecked") {
        std::cout << "Nothing that /uninstall removes was found, but some places could not be checked.\n";
    } else if (!status.traces.empty()) {
        std::cout << "Nothing that /uninstall removes is left; the traces above stay by design.\n";
    } else {
        std::cout << "Nothing of the product is left.\n";
    }
    return status.exitStatus();
}
