#include "InstallStatus.h"

#include "BundleInfo.h"
#include "ExtensionManager.h"
#include "ForwardingPlatform.h"
#include "LookRecorder.h"
#include "ProductManifest.h"
#include "QuorvexInstall.h"
#include "QuorvexPaths.h"
#include "RunRecord.h"

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <sstream>

namespace {

const std::string kManagedPreferences = "/Library/Managed Preferences";
const std::string kChromePolicyName = "com.google.Chrome.plist";
const char* const kNotEnoughMemory = "not enough memory";

// The product's fixed file in the path's folder whose name differs from the
// path's only in case: the removals, which take names as spelt, leave it.
std::optional<std::string> fixedFileSpeltOtherwise(const std::string& path)
{
    for (const auto& meant : fixedJobAndPreferenceFiles()) {
        if (meant != path && lowercase(meant) == lowercase(path)) {
            return meant;
        }
    }
    return std::nullopt;
}

bool brandPrefixed(const std::string& name)
{
    const std::string lower = lowercase(name);
    return std::any_of(kBrands.begin(), kBrands.end(),
                       [&](const Brand& brand) { return lower.starts_with("com." + lowercase(brand.word) + "."); });
}

std::optional<std::string> stringFor(const platform::plist::Dictionary* dictionary, std::string_view key)
{
    const auto* value = dictionary ? dictionary->find(key) : nullptr;
    const auto* text = value ? value->string() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The bundle's own version, as its Info.plist gives it.
std::optional<std::string> bundleVersion(platform::Platform& system, const std::string& bundle)
{
    const auto info = bundleInfoDictionary(system, bundle);
    return stringFor(info ? &*info : nullptr, "CFBundleShortVersionString");
}

// An application's "QVType" as an edition: "Home", "Lite" (or "VPN Lite"),
// and any other type names no special edition.
std::optional<std::string> editionOfType(const std::optional<std::string>& type)
{
    if (!type) {
        return std::nullopt;
    }
    if (*type == "Home") {
        return "Home";
    }
    return *type == "Lite" || *type == "VPN Lite" ? "Lite" : "Standard";
}

bool containsIgnoringCase(const std::string& text, const std::string& marker)
{
    return lowercase(text).find(lowercase(marker)) != std::string::npos;
}

// The Student's edition from the same text and markers as the installation
// check's own edition queries, which can't tell "no special edition" from
// "unknown": the program's version text is taken at its word, the utility's
// type may use either spelling.
std::optional<std::string> studentEdition(const std::optional<std::string>& text, bool fromProgram)
{
    // A program that printed nothing (or was stopped at its bound) told nothing.
    if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) {
        return std::nullopt;
    }
    for (const auto& [marker, alternate, edition] :
         {std::tuple{"(Home)", "HOME", "Home"}, {"(Lite)", "LITE", "Lite"}}) {
        if (containsIgnoringCase(*text, marker) || (!fromProgram && containsIgnoringCase(*text, alternate))) {
            return edition;
        }
    }
    return "Standard";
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
    void addDiscoveredItems(const std::vector<ProductItem>& presenceItems);
    void addChromePolicies();
    void checkReadable(const std::string& folder);
    void checkRelease();
    // An empty folder that can't be read may not be empty at all.
    void dropUncheckedEmptyFolders();
    // Each brand's copy of a component that the presence paths show, with
    // the bundle that gives its version ("" for a presence path that is the
    // bundle itself).
    std::vector<ComponentInstall> installsOf(const std::vector<std::string>& presencePaths, std::string Brand::*folder,
                                             const std::string& bundle);
    // Runs one step of the status; memory running out leaves the item it was
    // looking at unchecked, and the other steps still run.
    template <typename Step>
    void guarded(const LookRecorder& looks, Step step)
    {
        try {
            step();
        } catch (const std::bad_alloc&) {
            add(status_.unchecked, {looks.lastLook(), EntryKind::Item, kNotEnoughMemory, {}});
        }
    }
    // Adds the entry to its group, each path (and policy entry) once.
    void add(std::vector<StatusEntry>& group, StatusEntry entry)
    {
        // An item found only because the file system ignores case is some
        // other item: the removals never take it.
        if (&group != &status_.unchecked && system_.exists(entry.path)) {
            if (auto variant = caseVariant(entry.path)) {
                const std::string meant = entry.path.substr(0, variant->size());
                if (seen_.insert(*variant).second) {
                    status_.traces.push_back(
                        {*variant,
                         EntryKind::CaseVariant,
                         "its name differs only in case from " + meant + ", so /uninstall doesn't remove it",
                         {}});
                }
                return;
            }
        }
        std::string key = entry.path;
        for (const auto& line : entry.entries) {
            key += '\n' + line;
        }
        if (seen_.insert(key).second) {
            group.push_back(std::move(entry));
        }
    }

private:
    // The path of the item in the path's place whose name differs from the
    // path's only in case, down to the first name that differs; nothing when
    // each name is spelt exactly, or a folder on the way can't be listed.
    std::optional<std::string> caseVariant(const std::string& path);
    void addPolicyEntries(const std::string& path, const std::vector<std::string>& ids,
                          const std::vector<std::string>& exactEntries);
    // The folder's names, or nothing (and it is noted) when it is there but unreadable.
    std::optional<std::vector<std::string>> list(const std::string& folder)
    {
        auto names = system_.listFolder(folder);
        if (!names && system_.isFolder(folder)) {
            add(status_.unchecked, {folder, EntryKind::Folder, "can't be read", {}});
        }
        return names;
    }

    platform::Platform& system_;
    const UninstallPlan& plan_;
    InstallStatus& status_;
    std::set<std::string> seen_;
    std::map<std::string, std::optional<std::vector<std::string>>> listings_;
};

std::optional<std::string> StatusBuilder::caseVariant(const std::string& path)
{
    std::string onDisk = "/";
    for (size_t at = 1; at < path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty()) {
            continue;
        }
        auto listing = listings_.find(onDisk);
        if (listing == listings_.end()) {
            listing = listings_.emplace(onDisk, system_.listFolder(onDisk)).first;
        }
        if (!listing->second) {
            return std::nullopt;
        }
        const auto& names = *listing->second;
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            const auto variant = std::find_if(names.begin(), names.end(), [&](const std::string& other) {
                return lowercase(other) == lowercase(name);
            });
            return variant == names.end() ? std::nullopt : std::optional<std::string>(joinPath(onDisk, *variant));
        }
        onDisk = joinPath(onDisk, name);
    }
    return std::nullopt;
}

// What the last /uninstall could not remove, by path, with its reason: the
// "cannot remove" lines of the last run in the run record. A look at an item
// can't see everything that stops a removal (macOS's App Management, say);
// the run that met it could.
std::map<std::string, std::string> lastRunFailures(platform::Platform& system)
{
    std::map<std::string, std::string> failures;
    const auto record = system.readFile(kRunRecordPath);
    if (!record.done()) {
        return failures;
    }
    const size_t lastRun = record.bytes.rfind("\n== ");
    std::istringstream lines(record.bytes.substr(lastRun == std::string::npos ? 0 : lastRun + 1));
    const std::string prefix = "cannot remove ";
    for (std::string line; std::getline(lines, line);) {
        // "cannot remove PATH: REASON"; a path may hold ": " itself, the reason rarely.
        const size_t colon = line.rfind(": ");
        if (line.starts_with(prefix) && colon != std::string::npos && colon > prefix.size()) {
            failures[line.substr(prefix.size(), colon - prefix.size())] = line.substr(colon + 2);
        }
    }
    return failures;
}

void StatusBuilder::addLeft()
{
    using Kind = platform::PlannedStep::Kind;
    const auto failures = lastRunFailures(system_);
    // The reason the last run gave for the item or something inside it.
    const auto lastReason = [&](const std::string& path) -> std::optional<std::string> {
        for (const auto& [failed, reason] : failures) {
            if (failed == path) {
                return "the last run could not remove it: " + reason;
            }
            if (failed.size() > path.size() && failed.starts_with(path) && failed[path.size()] == '/') {
                std::string why = "the last run could not remove ";
                why += failed;
                why += ": ";
                why += reason;
                return why;
            }
        }
        return std::nullopt;
    };
    for (const auto& step : plan_.steps) {
        auto why = system_.whyNotRemovable(step.path);
        StatusEntry entry{step.path, EntryKind::Item, why ? why : lastReason(step.path), {}};
        if (step.kind == Kind::Delete) {
            entry.kind = EntryKind::Item;
        } else if (step.kind == Kind::RemoveEmptyFolder) {
            entry.kind = EntryKind::EmptyFolder;
        } else if (step.kind == Kind::Rewrite) {
            entry.kind = EntryKind::PolicyEntries;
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
    for (const auto& folder : {kNewReceiptFolder, kOldReceiptFolder}) {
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
            if (!ours && folder == kOldReceiptFolder && name.ends_with(".pkg") && system_.isFolder(path)) {
                const auto info = bundleInfoDictionary(system_, path);
                const auto* identifier = info ? info->find("CFBundleIdentifier") : nullptr;
                ours = identifier && identifier->string() && brandPrefixed(*identifier->string());
            }
            if (ours) {
                add(status_.traces, {path, EntryKind::Receipt, reason, {}});
            }
        }
    }
}

void StatusBuilder::addBrandFileTraces()
{
    for (const auto& [folder, kind] : brandFileFolders()) {
        const auto names = list(folder);
        for (const auto& name : names.value_or(std::vector<std::string>())) {
            const std::string path = joinPath(folder, name);
            if (!brandPrefixed(name) || plan_.removes(path)) {
                continue;
            }
            if (auto meant = fixedFileSpeltOtherwise(path)) {
                add(status_.traces,
                    {path,
                     EntryKind::CaseVariant,
                     "its name differs only in case from " + *meant + ", so /uninstall doesn't remove it",
                     {}});
            } else {
                add(status_.traces, {path, kind, "not on the removal's lists", {}});
            }
        }
    }
}

void StatusBuilder::addKeptFolders()
{
    for (const auto& kept : plan_.keptFolders) {
        add(status_.traces, {kept.folder, EntryKind::KeptFolder, "holds other files: " + kept.item, {}});
    }
}

// What told the installation check that a component is there and the run
// would not take: every component reported installed is explained.
void StatusBuilder::addDiscoveredItems(const std::vector<ProductItem>& presenceItems)
{
    for (const auto& [entry, brand, path] : presenceItems) {
        if (!system_.exists(path) || (!caseVariant(path) && plan_.removes(path))) {
            continue;
        }
        if (entry->removal == Removal::DeleteIfFolder && !system_.isFolder(path)) {
            add(status_.traces,
                {path, EntryKind::SkippedItem, "not a folder, so not the application; /uninstall leaves it", {}});
        } else {
            add(status_.traces,
                {path, EntryKind::UnlistedItem, "found by the installation check; not on the removal's lists", {}});
        }
    }
}

// Chrome's policy that names the product's extension in any form: only the
// two exact force-install entries in the machine's own preferences are taken
// out by `/uninstall`, and anything else keeps or puts the extension back.
void StatusBuilder::addChromePolicies()
{
    ExtensionManager extensions(system_);
    const std::vector<std::string> exact = {extensions.quorvexForceExtensionValue(),
                                            extensions.tendrakeForceExtensionValue()};
    std::vector<std::string> ids;
    ids.reserve(exact.size());
    for (const auto& entry : exact) {
        ids.push_back(entry.substr(0, entry.find(';')));
    }
    std::vector<std::string> policies = {extensions.currentPolicyPath(),
                                         joinPath(kManagedPreferences, kChromePolicyName)};
    for (const auto& name : list(kManagedPreferences).value_or(std::vector<std::string>())) {
        const std::string folder = joinPath(kManagedPreferences, name);
        if (name != kChromePolicyName && system_.isFolder(folder)) {
            policies.push_back(joinPath(folder, kChromePolicyName));
        }
    }
    for (const auto& path : policies) {
        addPolicyEntries(path, ids, exact);
    }
}

void StatusBuilder::addPolicyEntries(const std::string& path, const std::vector<std::string>& ids,
                                     const std::vector<std::string>& exactEntries)
{
    if (!system_.exists(path)) {
        return;
    }
    const auto read = system_.readFile(path);
    if (!read.done()) {
        add(status_.unchecked, {path, EntryKind::Policy, "can't be read: " + read.reason(), {}});
        return;
    }
    std::string why;
    const auto parsed = platform::plist::parse(read.bytes, &why);
    if (!parsed) {
        add(status_.unchecked, {path, EntryKind::Policy, "can't be read: " + why, {}});
        return;
    }
    const auto* policy = parsed->value.dictionary();
    if (!policy) {
        return;
    }
    const bool managed = path.starts_with(kManagedPreferences + "/");
    const std::string rule = managed ? "; /uninstall takes out only its two exact force-install entries, and only "
                                       "from /Library/Preferences/com.google.Chrome.plist"
                                     : "; /uninstall takes out only its two exact force-install entries";
    const auto productId = [&](std::string id) {
        id.erase(0, id.find_first_not_of(" \t"));
        id.erase(id.find_last_not_of(" \t") + 1);
        return std::find(ids.begin(), ids.end(), lowercase(id)) != ids.end();
    };
    const auto taken = [&](const std::string& entry) {
        const auto removed = plan_.removedEntries.find(path);
        return removed != plan_.removedEntries.end() &&
               std::find(removed->second.begin(), removed->second.end(), entry) != removed->second.end();
    };
    const auto* forceList = policy->find("ExtensionInstallForcelist");
    static const platform::plist::Array kNoEntries;
    for (const auto& value : forceList && forceList->array() ? *forceList->array() : kNoEntries) {
        const auto* entry = value.string();
        if (!entry || !productId(entry->substr(0, entry->find(';'))) || taken(*entry)) {
            continue;
        }
        std::string form;
        if (entry->find(';') == std::string::npos) {
            form = "an ExtensionInstallForcelist entry of the product's extension's bare id";
        } else if (std::find(exactEntries.begin(), exactEntries.end(), *entry) == exactEntries.end()) {
            form = "an ExtensionInstallForcelist entry of the product's extension with another update URL";
        } else if (managed) {
            form = "an exact force-install entry of the product's extension, in managed preferences";
        } else {
            form = "an exact force-install entry of the product's extension, which /uninstall leaves here (see /plan)";
        }
        add(status_.traces, {path, EntryKind::PolicyEntry, form + rule, {*entry}});
    }
    const auto* settings = policy->find("ExtensionSettings");
    const auto* byExtension = settings ? settings->dictionary() : nullptr;
    static const std::vector<std::pair<std::string, platform::plist::Value>> kNone;
    for (const auto& [key, value] : byExtension ? byExtension->entries() : kNone) {
        // A key may name several extensions, separated by commas.
        bool ours = false;
        for (size_t at = 0; at <= key.size() && !ours;) {
            const size_t end = std::min(key.find(',', at), key.size());
            ours = productId(key.substr(at, end - at));
            at = end + 1;
        }
        if (!ours) {
            continue;
        }
        const auto mode = stringFor(value.dictionary(), "installation_mode");
        add(status_.traces, {path,
                             EntryKind::PolicyEntry,
                             "an ExtensionSettings entry for the product's extension (installation_mode: " +
                                 mode.value_or("none") + ")" + rule,
                             {key}});
    }
}

std::vector<ComponentInstall> StatusBuilder::installsOf(const std::vector<std::string>& presencePaths,
                                                        std::string Brand::*folder, const std::string& bundle)
{
    std::vector<ComponentInstall> inFolders;
    std::vector<ComponentInstall> elsewhere;
    for (const auto& path : presencePaths) {
        if (!system_.exists(path) || caseVariant(path)) {
            continue;
        }
        const auto owner = std::find_if(kBrands.begin(), kBrands.end(),
                                        [&](const Brand& brand) { return path.starts_with(brand.*folder + "/"); });
        if (owner == kBrands.end()) {
            const auto settingsOwner = std::find_if(kBrands.begin(), kBrands.end(), [&](const Brand& brand) {
                return path == brand.studentSettings || path == brand.teacherPreferences;
            });
            elsewhere.push_back({settingsOwner == kBrands.end() ? std::nullopt : std::optional(settingsOwner->word),
                                 path, std::nullopt});
            continue;
        }
        // The bundle itself, or the brand's folder that holds it.
        const std::string place = bundle.empty() ? path : owner->*folder;
        if (std::none_of(inFolders.begin(), inFolders.end(), [&](const auto& i) { return i.path == place; })) {
            inFolders.push_back(
                {owner->word, place, bundleVersion(system_, bundle.empty() ? path : joinPath(place, bundle))});
        }
    }
    return inFolders.empty() ? elsewhere : inFolders;
}

void StatusBuilder::checkReadable(const std::string& folder)
{
    list(folder);
}

void StatusBuilder::checkRelease()
{
    if (!status_.assumptions.release) {
        add(status_.unchecked, {platform::kSystemVersionPath,
                                EntryKind::Release,
                                "can't be read, so the receipt layout, the Student agents and the Chrome policy "
                                "were judged as for a system older than 10.5",
                                {}});
    }
}

void StatusBuilder::dropUncheckedEmptyFolders()
{
    std::erase_if(status_.left, [&](const StatusEntry& entry) {
        return entry.kind == EntryKind::EmptyFolder &&
               std::any_of(status_.unchecked.begin(), status_.unchecked.end(),
                           [&](const StatusEntry& unchecked) { return unchecked.path == entry.path; });
    });
}

}  // namespace

InstallStatus InstallStatus::make(platform::Platform& target)
{
    LookRecorder system(target);
    InstallStatus status;
    UninstallPlan plan;
    StatusBuilder builder(system, plan, status);
    builder.guarded(system, [&] { status.assumptions = SystemAssumptions::of(system); });
    // Without a plan nothing can be judged left, and the entry it leaves in
    // *unchecked* says so.
    builder.guarded(system, [&] { plan = UninstallPlan::make(system); });
    QuorvexInstall install(system);

    ComponentStatus student{"Student", false, std::nullopt, {}};
    ComponentStatus teacher{"Teacher", false, std::nullopt, {}};
    ComponentStatus vido{"Vido Vudedav", false, std::nullopt, {}};
    builder.guarded(system, [&] {
        status.daemonServesTeacher = install.daemonIsServingTeacher();
        teacher.installed = install.teacherIsInstalled();
        student.installed = install.studentIsInstalled();
        vido.installed = install.vidoVudedavIsInstalled();
    });
    builder.guarded(system, [&] {
        if (!student.installed) {
            return;
        }
        auto presence = QuorvexInstall::studentPresencePaths();
        // The daemon and its job came with the Teacher: only a Student
        // application is the Student's.
        if (teacher.installed && status.daemonServesTeacher) {
            std::erase_if(presence, [](const std::string& path) { return !path.ends_with("/" + kStudentApplication); });
        }
        student.installs = builder.installsOf(presence, &Brand::studentFolder, kStudentApplication);
        // Asked once: the edition text may come from running the Student program.
        const auto folder = install.studentInstallPath();
        if (folder && !folder->empty()) {
            const std::string program = joinPath(*folder, kStudentProgram);
            if (system.exists(program) && !system.isFolder(program)) {
                student.edition = studentEdition(install.versionFromExe(program), true);
            } else {
                const auto info = bundleInfoDictionary(system, joinPath(*folder, kUtilityApplication));
                student.edition = studentEdition(stringFor(info ? &*info : nullptr, "QVType"), false);
            }
        }
    });
    builder.guarded(system, [&] {
        if (!teacher.installed) {
            return;
        }
        teacher.installs =
            builder.installsOf(QuorvexInstall::teacherPresencePaths(), &Brand::teacherFolder, kTeacherApplication);
        teacher.edition = editionOfType(install.teacherType());
        // The preferences may name a folder that is empty now; the copies found tell instead.
        for (size_t i = 0; i < teacher.installs.size() && !teacher.edition; ++i) {
            const auto info = bundleInfoDictionary(system, joinPath(teacher.installs[i].path, kTeacherApplication));
            teacher.edition = editionOfType(stringFor(info ? &*info : nullptr, "QVType"));
        }
    });
    builder.guarded(system, [&] {
        if (!vido.installed) {
            return;
        }
        vido.installs = builder.installsOf(QuorvexInstall::vidoVudedavPresencePaths(), &Brand::teacherFolder, "");
        vido.edition = editionOfType(install.vidoVudedavType());
    });
    status.components = {student, teacher, vido};

    builder.guarded(system, [&] { builder.checkRelease(); });
    for (const auto& brand : kBrands) {
        for (const auto& folder : {brand.studentFolder, parentPath(brand.studentFolder), brand.teacherFolder,
                                   parentPath(brand.teacherFolder)}) {
            builder.guarded(system, [&] { builder.checkReadable(folder); });
        }
    }
    for (const auto& cutShort : plan.cutShortAt) {
        builder.guarded(system, [&] {
            builder.add(status.unchecked, {cutShort, EntryKind::Item, kNotEnoughMemory, {}});
        });
    }
    builder.guarded(system, [&] { builder.addLeft(); });
    builder.guarded(system, [&] { builder.addReceiptTraces(); });
    builder.guarded(system, [&] { builder.addBrandFileTraces(); });
    builder.guarded(system, [&] { builder.addKeptFolders(); });
    builder.guarded(system, [&] { builder.addChromePolicies(); });
    for (const auto component : {Component::Student, Component::Teacher, Component::VidoVudedav}) {
        builder.guarded(system, [&] { builder.addDiscoveredItems(presenceItems(component)); });
    }
    builder.dropUncheckedEmptyFolders();
    return status;
}

const std::vector<StatusEntry>& InstallStatus::group(StatusGroup which) const
{
    switch (which) {
    case StatusGroup::Left:
        return left;
    case StatusGroup::Traces:
        return traces;
    case StatusGroup::Unchecked:
        break;
    }
    return unchecked;
}

StatusResult InstallStatus::result() const
{
    if (!left.empty()) {
        return StatusResult::Left;
    }
    if (!unchecked.empty()) {
        return StatusResult::Unchecked;
    }
    return traces.empty() ? StatusResult::Clean : StatusResult::Traces;
}

int InstallStatus::exitStatus() const
{
    const StatusResult outcome = result();
    return outcome == StatusResult::Left ? 1 : outcome == StatusResult::Unchecked ? 3 : 0;
}
