/*
 * Writes an InstallStatus either as one JSON document or as escaped text lines. Both forms give
 * the components first, then the daemon flag, then the assumptions and the three entry groups, and
 * they end with status.result(). JSON writes the result's name, and the text writes the matching
 * line from kClosingLines. Every group is present in JSON, even as an empty array, but the text
 * leaves out a group that has no entries. Each text line goes through logText, so a path cannot
 * add a line or send terminal controls.
 */
#include "StatusWriter.h"

#include "JsonDocument.h"
#include "SystemLog.h"

namespace {

// Each group's heading in the text.
constexpr NameTable<StatusGroup> kGroupHeadings[] = {
    {StatusGroup::Left, "Left, which /uninstall removes:"},
    {StatusGroup::Traces, "Traces, which /uninstall leaves:"},
    {StatusGroup::Unchecked, "Not checked:"},
};
static_assert(inEnumOrder(kGroupHeadings));

// The text's closing line for each result.
constexpr NameTable<StatusResult> kClosingLines[] = {
    {StatusResult::Clean, "Nothing of the product is left."},
    {StatusResult::Traces,
     "Traces of the product are left, which /uninstall does not remove; nothing it removes is left."},
    {StatusResult::Left, "Something of the product is left."},
    {StatusResult::Unchecked, "Nothing that /uninstall removes was found, but some places could not be checked."},
};
static_assert(inEnumOrder(kClosingLines));

// These two kinds are the only ones whose JSON carries an entries array, even an empty one.
bool listsPolicyEntries(EntryKind kind)
{
    return kind == EntryKind::PolicyEntries || kind == EntryKind::PolicyEntry;
}

nlohmann::json entriesJson(const std::vector<StatusEntry>& entries)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) {
        // A missing reason becomes null, never an empty string.
        nlohmann::json item = {
            {"path", entry.path}, {"kind", std::string(nameOf(entry.kind))}, {"reason", textOrNull(entry.reason)}};
        if (listsPolicyEntries(entry.kind)) {
            item["entries"] = entry.entries;
        }
        list.push_back(std::move(item));
    }
    return list;
}

void writeJson(std::ostream& out, const InstallStatus& status)
{
    nlohmann::json components = nlohmann::json::array();
    for (const auto& c : status.components) {
        nlohmann::json installs = nlohmann::json::array();
        for (const auto& i : c.installs) {
            installs.push_back({{"brand", textOrNull(i.brand)}, {"path", i.path}, {"version", textOrNull(i.version)}});
        }
        components.push_back(
            {{"name", c.name}, {"installed", c.installed}, {"edition", textOrNull(c.edition)}, {"installs", installs}});
    }
    nlohmann::json document = documentHeader(status.assumptions);
    document["components"] = components;
    document["daemonServesTeacher"] = status.daemonServesTeacher;
    // The group keys come from kStatusGroupNames, and the groups go in that table's order.
    for (const auto& [group, name] : kStatusGroupNames) {
        document[std::string(name)] = entriesJson(status.group(group));
    }
    // The name of the result that status.result() chooses from the groups.
    document["result"] = std::string(nameOf(status.result()));
    out << dumpDocument(document) << "\n";
}

// A line as the log writes its messages: names in it can't break it, move
// the cursor or reorder what the terminal shows.
void printLine(std::ostream& out, const std::string& line)
{
    out << platform::logText(line) << "\n";
}

void printEntries(std::ostream& out, std::string_view heading, const std::vector<StatusEntry>& entries)
{
    // A group with no entries prints no heading at all.
    if (entries.empty()) {
        return;
    }
    printLine(out, std::string(heading));
    for (const auto& entry : entries) {
        // "  path (kind: reason)", with the ": reason" part left out when there is no reason.
        printLine(out, "  " + entry.path + " (" + std::string(nameOf(entry.kind)) +
                           (entry.reason ? ": " + *entry.reason : "") + ")");
        // Each listed entry goes on its own line, four spaces in, whatever the kind.
        for (const auto& policyEntry : entry.entries) {
            printLine(out, "    " + policyEntry);
        }
    }
}

void writeText(std::ostream& out, const InstallStatus& status)
{
    for (const auto& c : status.components) {
        std::string line = c.name + ": " + (c.installed ? "installed" : "not installed");
        if (c.installed) {
            // The edition is shown only for an installed component, and reads "unknown" when it is
            // not known.
            line += ", edition " + c.edition.value_or("unknown");
        }
        printLine(out, line);
        for (const auto& i : c.installs) {
            std::string where = "  " + i.path;
            // The parentheses appear only when a brand or a version is known: "(no brand, version
            // 7.1)" when only the version is; with neither, the path stands alone.
            if (i.brand || i.version) {
                where += " (" + i.brand.value_or("no brand") + (i.version ? ", version " + *i.version : "") + ")";
            }
            printLine(out, where);
        }
    }
    printLine(out, std::string("Daemon serves the Teacher: ") + (status.daemonServesTeacher ? "yes" : "no"));
    // An unknown release reads "unknown"; the receipt folder is printed as it stands, even when
    // empty.
    printLine(out, "System release: " + status.assumptions.release.value_or("unknown") + "; receipts looked for in " +
                       status.assumptions.receiptFolder);
    for (const auto& [group, heading] : kGroupHeadings) {
        printEntries(out, heading, status.group(group));
    }
    // The closing line for the result, looked up in kClosingLines.
    printLine(out, std::string(nameIn(kClosingLines, status.result())));
}

}  // namespace

void writeStatus(std::ostream& out, const InstallStatus& status, bool json)
{
    if (json) {
        writeJson(out, status);
    } else {
        writeText(out, status);
    }
}
