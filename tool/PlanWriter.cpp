/*
 * Writes an uninstall plan either as one JSON document or as comment-prefixed text lines. Warnings
 * are gathered first, from an unknown release and from each path where planning was cut short, and
 * both forms print them. The JSON form builds on documentHeader and adds warnings, steps, kept
 * folders and the note. The text form passes every line through logText and shell-quotes paths and
 * arguments, so that a step line reads like a command. Rewrite steps in both forms also carry the
 * entries that plan.removedEntries lists for their path.
 */
#include "PlanWriter.h"

#include "JsonDocument.h"
#include "SystemLog.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

const char* const kNote = "Programs are not started; what they would change themselves is not known.";
const char* const kUnreadableRelease =
    "the system release could not be read, so this is planned as for a system older than 10.5: receipts in "
    "/Library/Receipts, the Student agents not unloaded, the Chrome policy left alone";

// One warning for each path where the plan's building stopped early.
std::string cutShortWarning(const std::string& path)
{
    return "not enough memory while looking at " + path + ": the rest of that component's plan is missing";
}

// The action word for the step's kind, looked up in kStepActionNames.
std::string actionOf(const platform::PlannedStep& step)
{
    return std::string(nameIn(kStepActionNames, step.kind));
}

}  // namespace

std::string shellQuoted(const std::string& word)
{
    // Plain means non-empty and made only of letters, digits and /._-+:,=@%; any other byte, and
    // bytes above 0x7f, forces quoting. isalnum gets an unsigned char, which keeps high bytes in
    // its valid range.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("/._-+:,=@%").find(char(c)) != std::string_view::npos;
    });
    if (plain) {
        return word;
    }
    std::string quoted = "'";
    for (char c : word) {
        // Each ' becomes '\'', which closes the quote, adds an escaped quote and reopens, so it's
        // becomes 'it'\''s'; the empty word becomes ''.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void writePlan(std::ostream& out, const UninstallPlan& plan, bool json)
{
    using Kind = platform::PlannedStep::Kind;
    std::vector<std::string> warnings;
    // No release means the plan follows the older-system assumptions, so the reader is warned.
    if (!plan.assumptions.release) {
        warnings.push_back(kUnreadableRelease);
    }
    for (const auto& path : plan.cutShortAt) {
        warnings.push_back(cutShortWarning(path));
    }
    if (json) {
        nlohmann::json steps = nlohmann::json::array();
        for (const auto& step : plan.steps) {
            nlohmann::json item = {{"action", actionOf(step)}, {"path", step.path}};
            // Only Run and Start steps have arguments in JSON.
            if (step.kind == Kind::Run || step.kind == Kind::Start) {
                item["arguments"] = step.args;
            }
            // The path's removed entries are attached only to a Rewrite step, so another step on
            // the same path gets no entries list.
            if (auto removed = plan.removedEntries.find(step.path);
                step.kind == Kind::Rewrite && removed != plan.removedEntries.end()) {
                item["removesEntries"] = removed->second;
            }
            steps.push_back(std::move(item));
        }
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& folder : plan.keptFolders) {
            kept.push_back({{"path", folder.folder},
                            {"kind", std::string(nameOf(EntryKind::KeptFolder))},
                            {"reason", "holds other files: " + folder.item}});
        }
        nlohmann::json document = documentHeader(plan.assumptions);
        document["warnings"] = warnings;
        document["steps"] = steps;
        document["keptFolders"] = kept;
        document["note"] = kNote;
        out << dumpDocument(document) << "\n";
        return;
    }
    // Each line as the log writes its messages, so that no name in it can
    // break the line or play with the terminal.
    const auto printLine = [&](const std::string& line) { out << platform::logText(line) << "\n"; };
    printLine("# What `qvuninstall /uninstall` would do here, in order. Nothing was changed.");
    // An unknown release reads "(unknown)"; the receipt folder is printed as it stands.
    printLine("# Planned for system release " + plan.assumptions.release.value_or("(unknown)") +
              "; receipts looked for in " + plan.assumptions.receiptFolder + ".");
    for (const auto& warning : warnings) {
        printLine("# warning: " + warning + ".");
    }
    printLine(std::string("# ") + kNote);
    for (const auto& step : plan.steps) {
        // The action, then the quoted path and each quoted argument, so the line reads like a
        // command.
        std::string line = actionOf(step) + " " + shellQuoted(step.path);
        for (const auto& arg : step.args) {
            line += " " + shellQuoted(arg);
        }
        printLine(line);
        if (auto removed = plan.removedEntries.find(step.path);
            step.kind == Kind::Rewrite && removed != plan.removedEntries.end()) {
            for (const auto& entry : removed->second) {
                // Each entry the rewrite removes goes on its own comment line after that step.
                printLine("#   takes out " + entry);
            }
        }
    }
    for (const auto& kept : plan.keptFolders) {
        printLine("# kept, it holds other files: " + shellQuoted(kept.folder) + " (" + kept.item + ")");
    }
}
