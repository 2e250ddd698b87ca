// The names /status and /plan print are the ones the manual page lists:
// each table of names against the manual's lists, both ways, so that a value
// added without its place in the manual (or a name the manual keeps after the
// value is gone) fails here.
#include "ReportNames.h"
#include "PlanWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> manualLines()
{
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/doc/qvuninstall.8");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // roff's "\-" is the hyphen of the names.
        for (size_t at; (at = line.find("\\-")) != std::string::npos;) {
            line.erase(at, 1);
        }
        lines.push_back(line);
    }
    return lines;
}

// The lines after the first that starts with `start`, up to the next that
// starts with one of `ends`.
std::vector<std::string> linesAfter(const std::vector<std::string>& lines, const std::string& start,
                                    const std::vector<std::string>& ends)
{
    auto from = std::find_if(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(start); });
    EXPECT_NE(from, lines.end()) << "the manual has no line starting " << start;
    std::vector<std::string> found;
    for (auto line = from == lines.end() ? from : from + 1; line != lines.end(); ++line) {
        if (std::any_of(ends.begin(), ends.end(), [&](const auto& end) { return line->starts_with(end); })) {
            break;
        }
        found.push_back(*line);
    }
    return found;
}

// The lines of the part (".SH" or ".SS") whose heading starts with `heading`.
std::vector<std::string> part(const std::vector<std::string>& lines, const std::string& heading)
{
    return linesAfter(lines, heading, {".SS", ".SH"});
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line + " ";
    }
    return text;
}

std::set<std::string> quotedWords(const std::string& text)
{
    std::set<std::string> words;
    const std::regex quoted("\"([^\"]*)\"");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), quoted); match != std::sregex_iterator();
         ++match) {
        words.insert((*match)[1]);
    }
    return words;
}

// The terms of a list of ".TP" paragraphs whose tag is ".B term".
std::set<std::string> taggedTerms(const std::vector<std::string>& lines)
{
    std::set<std::string> terms;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP" && lines[i + 1].starts_with(".B ")) {
            terms.insert(lines[i + 1].substr(3));
        }
    }
    return terms;
}

// "a, b, c" or "a, b or c", as a set.
std::set<std::string> listed(const std::string& list)
{
    std::set<std::string> words;
    const std::regex separator(",\\s*|\\s+or\\s+");
    for (auto word = std::sregex_token_iterator(list.begin(), list.end(), separator, -1);
         word != std::sregex_token_iterator(); ++word) {
        std::string text = *word;
        text.erase(0, text.find_first_not_of(' '));
        text.erase(text.find_last_not_of(' ') + 1);
        if (!text.empty()) {
            words.insert(text);
        }
    }
    return words;
}

template <typename Enum, size_t N>
std::set<std::string> namesIn(const NameTable<Enum> (&table)[N])
{
    std::set<std::string> names;
    for (const auto& [value, name] : table) {
        names.insert(std::string(name));
    }
    return names;
}

// Each name the table has and the manual's list lacks, and each the other way round.
void expectSameNames(const std::set<std::string>& table, const std::set<std::string>& manual, const std::string& list)
{
    for (const auto& name : table) {
        EXPECT_TRUE(manual.count(name)) << "\"" << name << "\" is printed but not in the manual's " << list;
    }
    for (const auto& name : manual) {
        EXPECT_TRUE(table.count(name)) << "the manual's " << list << " has \"" << name << "\", which is never printed";
    }
}

// The JSON section's kinds, by group: "left: item, empty-folder, ...; traces: ...; unchecked: ... ."
std::vector<std::pair<std::string, std::set<std::string>>> jsonKindLists(const std::vector<std::string>& lines)
{
    const auto after = linesAfter(part(lines, ".SS /status /json"), "The kinds are fixed lists", {".TP"});
    std::string text = joined(std::vector<std::string>(after.begin() + std::min<size_t>(1, after.size()), after.end()));
    std::vector<std::pair<std::string, std::set<std::string>>> groups;
    const std::regex group("([a-z]+): ([^;.]*)[;.]");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), group); match != std::sregex_iterator(); ++match) {
        groups.emplace_back((*match)[1], listed((*match)[2]));
    }
    return groups;
}

}  // namespace

// Each group's kinds in the JSON section, and the kinds each group's part of
// STATUS describes, are the kinds printed.
TEST(ReportNames, EntryKindsAndGroupsAreTheManualsLists)
{
    const auto lines = manualLines();
    const auto groups = jsonKindLists(lines);

    std::vector<std::string> groupNames;
    std::set<std::string> kinds;
    for (const auto& [group, groupKinds] : groups) {
        groupNames.push_back(group);
        kinds.insert(groupKinds.begin(), groupKinds.end());
    }
    std::vector<std::string> printedGroups;
    for (const auto& [value, name] : kStatusGroupNames) {
        printedGroups.push_back(std::string(name));
    }
    EXPECT_EQ(groupNames, printedGroups) << "the groups of the JSON section's list of kinds";
    expectSameNames(namesIn(kEntryKindNames), kinds, "list of kinds under JSON");

    // STATUS describes the groups in the same order, a part each.
    const std::vector<std::string> parts = {".SS Left:", ".SS Traces:", ".SS Not checked:"};
    for (size_t i = 0; i < parts.size() && i < groups.size(); ++i) {
        SCOPED_TRACE(parts[i]);
        EXPECT_EQ(taggedTerms(part(lines, parts[i])), groups[i].second)
            << "the kinds described under STATUS and those listed under JSON for " << groups[i].first;
    }
}

TEST(ReportNames, ResultsAndLayoutsAreTheManualsValues)
{
    const auto lines = manualLines();
    const auto status = part(lines, ".SS /status /json");
    expectSameNames(namesIn(kStatusResultNames), quotedWords(joined(linesAfter(status, ".B result", {".PP", ".TP"}))),
                    "values of result");
    const auto keys = part(lines, ".SS Keys of both documents");
    expectSameNames(namesIn(kReceiptLayoutNames), quotedWords(joined(linesAfter(keys, ".B receiptLayout", {".TP"}))),
                    "values of receiptLayout");
}

// /plan's actions: the JSON section's list of them, and the terms of PLAN.
TEST(ReportNames, PlanActionsAreTheManualsActions)
{
    const auto lines = manualLines();
    const std::string action = joined(linesAfter(part(lines, ".SS /plan /json"), ".B action", {".BR"}));
    const size_t open = action.find('(');
    const size_t end = action.find(", as under");
    ASSERT_TRUE(open != std::string::npos && end != std::string::npos && open < end) << action;
    expectSameNames(namesIn(kStepActionNames), listed(action.substr(open + 1, end - open - 1)),
                    "list of actions under JSON");
    expectSameNames(namesIn(kStepActionNames), taggedTerms(part(lines, ".SH PLAN")), "actions described under PLAN");
}
