/*
 * Plans an uninstall by running the whole uninstaller over a PlanningPlatform that records steps
 * instead of acting, with a MemoryWatch between them that notes out-of-memory log lines. After the
 * run, make gathers the real system's assumptions, the recorded steps, and the kept folders still
 * present in the planned view, without duplicates. For each planned rewrite of a policy file, it
 * also gathers the force-install entries that exist now but are gone afterwards. removes answers
 * path questions from the recorded Delete and RemoveEmptyFolder steps alone.
 */
#include "UninstallPlan.h"

#include "ForwardingPlatform.h"
#include "LookRecorder.h"
#include "OSVersion.h"
#include "PropertyList.h"
#include "Receipts.h"

#include <algorithm>
#include <new>

namespace {

// Sits between the removals and the planner, which keeps no log: notes the
// item looked at when a component's removal ran out of memory.
class MemoryWatch : public LookRecorder {
public:
    using LookRecorder::LookRecorder;

    // Each entry is the item last looked at when an out-of-memory line was logged.
    std::vector<std::string> cutShortAt;

    void log(const std::string& message) override
    {
        // Any message that starts with this text counts.
        if (message.starts_with("out of memory")) {
            cutShortAt.push_back(lastLook());
        }
        LookRecorder::log(message);
    }
};

bool alreadyListed(const std::vector<UninstallReport::KeptFolder>& list, const std::string& folder)
{
    return std::any_of(list.begin(), list.end(), [&](const auto& kept) { return kept.folder == folder; });
}

// The force-install entries of a policy file's bytes.
std::vector<std::string> forceEntries(const platform::ReadResult& read)
{
    std::vector<std::string> entries;
    // An unreadable or unparsable file, a missing or non-array ExtensionInstallForcelist, and
    // non-string entries all contribute nothing.
    const auto parsed = read.done() ? platform::plist::parse(read.bytes) : std::nullopt;
    const auto* policy = parsed ? parsed->value.dictionary() : nullptr;
    const auto* list = policy ? policy->find("ExtensionInstallForcelist") : nullptr;
    if (list && list->array()) {
        for (const auto& entry : *list->array()) {
            if (entry.string()) {
                entries.push_back(*entry.string());
            }
        }
    }
    return entries;
}

}  // namespace

SystemAssumptions SystemAssumptions::of(platform::Platform& system)
{
    const auto release = VersionNumbers::of(system);
    SystemAssumptions assumptions;
    if (release.known()) {
        assumptions.release = system.productVersion();
    }
    assumptions.receiptLayout = release.isSnowLeopardOrAbove() ? ReceiptLayout::New : ReceiptLayout::Old;
    assumptions.receiptFolder = Receipts(system, release).receiptFolder();
    return assumptions;
}

UninstallPlan UninstallPlan::make(platform::Platform& system)
{
    // The uninstaller talks to watch, which talks to planner, so every removal is recorded and not
    // performed, and later reads through planner see the planned state.
    platform::PlanningPlatform planner(system);
    MemoryWatch watch(planner);
    QuorvexUninstaller uninstaller(watch);
    uninstallEverything(uninstaller);
    UninstallPlan plan;
    plan.cutShortAt = watch.cutShortAt;
    plan.assumptions = SystemAssumptions::of(system);
    plan.steps = planner.steps();
    // A folder is looked at more than once in a run; one that a later look
    // found empty is not kept.
    for (const auto& kept : uninstaller.report().keptFolders) {
        // alreadyListed keeps the first entry for a folder and drops later ones naming the same
        // folder.
        if (planner.isFolder(kept.folder) && !alreadyListed(plan.keptFolders, kept.folder)) {
            plan.keptFolders.push_back(kept);
        }
    }
    for (const auto& step : plan.steps) {
        if (step.kind != platform::PlannedStep::Kind::Rewrite) {
            continue;
        }
        try {
            // planner gives the file as rewritten, system gives it as it is now; current [a,b,c]
            // against rewritten [b] records a and c. The map row is created even when nothing is
            // taken out.
            const auto after = forceEntries(planner.readFile(step.path));
            auto& removed = plan.removedEntries[step.path];
            for (const auto& entry : forceEntries(system.readFile(step.path))) {
                if (std::find(after.begin(), after.end(), entry) == after.end()) {
                    removed.push_back(entry);
                }
            }
        } catch (const std::bad_alloc&) {
            // The rewrite's path is recorded as cut short; its removed list may be partial, and
            // the remaining steps are still checked.
            plan.cutShortAt.push_back(step.path);
        }
    }
    return plan;
}

bool UninstallPlan::removes(const std::string& path) const
{
    using Kind = platform::PlannedStep::Kind;
    return std::any_of(steps.begin(), steps.end(), [&](const platform::PlannedStep& step) {
        // The "/" suffix makes a step on "/A/B" cover "/A/B/c" but not "/A/BC"; rewrites never
        // count as removal.
        return (step.kind == Kind::Delete || step.kind == Kind::RemoveEmptyFolder) &&
               (path == step.path || path.starts_with(step.path + "/"));
    });
}
