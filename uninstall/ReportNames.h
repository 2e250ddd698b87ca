// What `/status` and `/plan` report, as types: each enum has one table of the
// names its values are printed as, in text and in JSON. Administrators'
// scripts read these names, and the manual page lists them; a unit test holds
// the tables and the manual together.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

template <typename Enum>
using NameTable = std::pair<Enum, std::string_view>;

// The table lists each value once, in the enum's order, so that a value's
// row is found by its number.
template <typename Enum, std::size_t N>
constexpr bool inEnumOrder(const NameTable<Enum> (&table)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].first != Enum(i)) {
            return false;
        }
    }
    return true;
}

template <typename Enum, std::size_t N>
constexpr std::string_view nameIn(const NameTable<Enum> (&table)[N], Enum value)
{
    return table[std::size_t(value)].second;
}

// What an entry of `/status` is. A value added here needs its row below and
// its place in the manual page's lists.
enum class EntryKind {
    Item,           // left: an item /uninstall deletes; unchecked: the item memory ran out on
    EmptyFolder,    // left
    PolicyEntries,  // left
    Receipt,        // traces
    Preference,     // traces
    LaunchdJob,     // traces
    Log,            // traces
    KeptFolder,     // traces, and /plan's kept folders
    SkippedItem,    // traces
    UnlistedItem,   // traces
    PolicyEntry,    // traces
    CaseVariant,    // traces
    Folder,         // unchecked
    Release,        // unchecked
    Policy,         // unchecked
};

inline constexpr NameTable<EntryKind> kEntryKindNames[] = {
    {EntryKind::Item, "item"},
    {EntryKind::EmptyFolder, "empty-folder"},
    {EntryKind::PolicyEntries, "policy-entries"},
    {EntryKind::Receipt, "receipt"},
    {EntryKind::Preference, "preference"},
    {EntryKind::LaunchdJob, "launchd-job"},
    {EntryKind::Log, "log"},
    {EntryKind::KeptFolder, "kept-folder"},
    {EntryKind::SkippedItem, "skipped-item"},
    {EntryKind::UnlistedItem, "unlisted-item"},
    {EntryKind::PolicyEntry, "policy-entry"},
    {EntryKind::CaseVariant, "case-variant"},
    {EntryKind::Folder, "folder"},
    {EntryKind::Release, "release"},
    {EntryKind::Policy, "policy"},
};
static_assert(inEnumOrder(kEntryKindNames));

// The three groups of `/status`.
enum class StatusGroup {
    Left,       // what /uninstall would remove that is still there
    Traces,     // product files /uninstall leaves by design
    Unchecked,  // what could not be read
};

inline constexpr NameTable<StatusGroup> kStatusGroupNames[] = {
    {StatusGroup::Left, "left"},
    {StatusGroup::Traces, "traces"},
    {StatusGroup::Unchecked, "unchecked"},
};
static_assert(inEnumOrder(kStatusGroupNames));

// `/status`'s verdict.
enum class StatusResult {
    Clean,      // nothing at all is listed
    Traces,     // only traces are listed
    Left,       // something /uninstall removes is left
    Unchecked,  // nothing left, but something could not be checked
};

inline constexpr NameTable<StatusResult> kStatusResultNames[] = {
    {StatusResult::Clean, "clean"},
    {StatusResult::Traces, "traces"},
    {StatusResult::Left, "left"},
    {StatusResult::Unchecked, "unchecked"},
};
static_assert(inEnumOrder(kStatusResultNames));

// Where a release keeps its installer receipts.
enum class ReceiptLayout {
    New,  // a file per package and kind in /private/var/db/receipts (10.6 and later)
    Old,  // a bundle per package in /Library/Receipts
};

inline constexpr NameTable<ReceiptLayout> kReceiptLayoutNames[] = {
    {ReceiptLayout::New, "new"},
    {ReceiptLayout::Old, "old"},
};
static_assert(inEnumOrder(kReceiptLayoutNames));

constexpr std::string_view nameOf(EntryKind kind)
{
    return nameIn(kEntryKindNames, kind);
}

constexpr std::string_view nameOf(StatusGroup group)
{
    return nameIn(kStatusGroupNames, group);
}

constexpr std::string_view nameOf(StatusResult result)
{
    return nameIn(kStatusResultNames, result);
}

constexpr std::string_view nameOf(ReceiptLayout layout)
{
    return nameIn(kReceiptLayoutNames, layout);
}
