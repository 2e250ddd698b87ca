/*
 * Keeps a property-list dictionary in insertion order, converts values between kinds on request,
 * and picks the reader or writer for a stored form. Dictionary entries live in a vector in the
 * order they were first set, with a map from each key to its index that set and erase keep in
 * step. Parsing tries the binary form by its leading magic, then XML, then the text form.
 */
#include "PropertyList.h"

#include "BinaryPropertyList.h"
#include "FileTree.h"
#include "Platform.h"
#include "TextPropertyList.h"
#include "XmlPropertyList.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::plist {

// --- values ---

const Value* Dictionary::find(std::string_view key) const
{
    const auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &entries_[it->second].second;
}

Value* Dictionary::find(std::string_view key)
{
    const auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &entries_[it->second].second;
}

// A key already present keeps its place and only its value changes; a new key is appended, so
// entries keep the order in which keys were first set.
void Dictionary::set(std::string key, Value value)
{
    if (auto* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    positions_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
}

bool Dictionary::erase(std::string_view key)
{
    const auto it = positions_.find(key);
    if (it == positions_.end()) {
        return false;
    }
    // Removing from the middle shifts every later entry down one, so each stored index past it
    // must drop by one for the map to keep pointing at the right entry.
    const size_t index = it->second;
    positions_.erase(it);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(index));
    for (auto& [name, position] : positions_) {
        if (position > index) {
            --position;
        }
    }
    return true;
}

bool Dictionary::operator==(const Dictionary& other) const
{
    // Compares entries in order, so two dictionaries holding the same keys and values, set in a
    // different order, are unequal.
    return entries_ == other.entries_;
}

uint64_t DecodeBudget::textCost(uint64_t capacity)
{
    // A string whose capacity fits the empty string's inline buffer costs nothing extra; a larger
    // one is charged its capacity plus one for the terminator plus a fixed 16.
    static const uint64_t inline_ = std::string().capacity();
    return capacity <= inline_ ? 0 : capacity + 1 + 16;
}

std::string duplicateKeyRefusal(std::string_view key)
{
    // The key is quoted only when it is at most 64 printable ASCII characters; otherwise the text
    // says just "a key".
    const bool plain =
        key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    return "property list with a dictionary holding " +
           (plain ? "the key \"" + std::string(key) + "\"" : std::string("a key")) +
           " twice, which can't be kept exactly";
}

const char* DecodeBudget::refusal()
{
    static_assert(kMaxDecodedBytes == 32 << 20, "the text below names the bound");
    return "property list that would take more than 32 MiB of memory once read";
}

namespace {

// The decimal number a string starts with, after blanks and a sign; 0 when
// there is none, the nearest limit when it doesn't fit.
int64_t leadingInteger(std::string_view text)
{
    size_t at = text.find_first_not_of(" \t\n\r\f\v");
    if (at == std::string_view::npos) {
        return 0;
    }
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') {
        ++at;
    }
    uint64_t magnitude = 0;
    // For a negative number the limit is one more than the largest int64, so
    // "-9223372036854775808" fits exactly and 0 - magnitude wraps to the smallest int64.
    const uint64_t limit =
        negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const unsigned digit = unsigned(text[at] - '0');
        // Stops before magnitude * 10 + digit could pass the limit: "99999999999999999999" gives
        // the largest int64, while "  -12ab" gives -12.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

bool leadingTruth(std::string_view text)
{
    size_t at = text.find_first_not_of(" \t\n\r\f\v");
    if (at != std::string_view::npos && (text[at] == '-' || text[at] == '+')) {
        ++at;
    }
    // After blanks, one sign and any zeros, the first other character decides: "0005" and " +Yes"
    // are true; "000", "-0.5" and "no" are false.
    at = text.find_first_not_of('0', at == std::string_view::npos ? text.size() : at);
    if (at == std::string_view::npos) {
        return false;
    }
    const char c = text[at];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

std::optional<int64_t> Value::integer() const
{
    if (const auto* i = std::get_if<int64_t>(&v)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        // 2^63 is exact as a double; anything at or past it does not fit.
        if (!std::isfinite(*d) || *d >= 0x1p63 || *d < -0x1p63) {
            return std::nullopt;
        }
        // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(*d);
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b ? 1 : 0;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return leadingInteger(*s);
    }
    return std::nullopt;
}

std::optional<bool> Value::boolean() const
{
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b;
    }
    if (const auto* i = std::get_if<int64_t>(&v)) {
        return *i != 0;
    }
    if (std::holds_alternative<uint64_t>(v)) {
        return true;  // only values past the signed range are kept unsigned
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return *d != 0;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return leadingTruth(*s);
    }
    return std::nullopt;
}

// --- the stored forms ---

namespace {

std::optional<Parsed> parseAnyForm(std::string_view bytes, std::string& why)
{
    if (bytes.starts_with("bplist")) {
        auto value = parseBinary(bytes, why);
        return value ? std::optional<Parsed>(Parsed{std::move(*value), Format::Binary}) : std::nullopt;
    }
    if (looksLikeXml(bytes)) {
        auto value = parseXml(bytes, why);
        return value ? std::optional<Parsed>(Parsed{std::move(*value), Format::XML}) : std::nullopt;
    }
    auto value = parseTextFile(bytes, why);
    if (!value) {
        return std::nullopt;
    }
    return Parsed{std::move(*value), Format::Text};
}

}  // namespace

std::optional<Parsed> parse(std::string_view bytes)
{
    return parse(bytes, nullptr);
}

std::optional<Parsed> parse(std::string_view bytes, std::string* why)
{
    std::string reason;
    auto parsed = parseAnyForm(bytes, reason);
    // The reason is written only on failure; on success the caller's string keeps whatever it
    // held.
    if (!parsed && why) {
        *why = std::move(reason);
    }
    return parsed;
}

std::string serialize(const Value& value, Format format)
{
    return serialize(value, format, nullptr);
}

std::string serialize(const Value& value, Format format, std::string* why)
{
    std::string reason;
    // Any format other than Binary, Text included, is written as XML.
    auto bytes = format == Format::Binary ? serializeBinary(value, reason) : serializeXml(value, reason);
    // Output past files::kMaxReadSize counts as a failure with kPastReadCap as its reason, and any
    // failure returns an empty string.
    if (bytes && bytes->size() > files::kMaxReadSize) {
        static_assert(files::kMaxReadSize == 16 << 20, "the text below names the cap");
        bytes.reset();
        reason = kPastReadCap;
    }
    if (!bytes && why) {
        *why = std::move(reason);
    }
    return bytes ? std::move(*bytes) : std::string();
}

}  // namespace platform::plist
