// Property lists as plain C++ values, and their three stored forms.
//
// Parsing and serialising are pure functions over bytes; their callers read
// and write the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::plist {

enum class Format { XML, Binary, Text };

// Arrays and dictionaries nested deeper than this are refused, when read and
// when written, so hostile files can't exhaust the stack.
inline constexpr size_t kMaxNesting = 512;

struct Value;
using Array = std::vector<Value>;

// Keys keep the order in which they were read, so a rewrite changes nothing
// it does not mean to.
class Dictionary {
public:
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Replaces the value of a key in its place, or adds the key at the end.
    void set(std::string key, Value value);
    // True when the key was there.
    bool erase(std::string_view key);
    bool empty() const;
    size_t size() const;
    const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }

    // Same keys in the same order with equal values.
    bool operator==(const Dictionary&) const;

private:
    std::vector<std::pair<std::string, Value>> entries_;
    // Key -> index in entries_, so large files read in linear time.
    std::map<std::string, size_t, std::less<>> positions_;
};

struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
};

// Seconds since 2001-01-01 00:00:00 UTC, the property-list epoch. The binary
// form keeps any double; XML only whole seconds in the years 0000 to 9999.
struct Date {
    double seconds = 0;
    bool operator==(const Date&) const = default;
};

// Keyed-archive reference, kept so such files survive a rewrite. XML writes
// it as a dictionary of one "CF$UID" integer, read back as a reference only
// up to 32 bits, so it holds no more than that.
struct Uid {
    uint64_t value = 0;
    bool operator==(const Uid&) const = default;
};

// Strings are UTF-8 and may hold NUL characters. Integers are signed 64-bit,
// or unsigned 64-bit for those past the signed range (the stored forms hold
// both), so every integer has one representation.
struct Value {
    std::variant<std::string, int64_t, uint64_t, double, bool, Date, Data, Uid, Array, Dictionary> v;

    Value() : v(std::string()) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(int64_t i) : v(i) {}
    Value(uint64_t u)
    {
        if (u <= uint64_t(std::numeric_limits<int64_t>::max())) {
            v = int64_t(u);
        } else {
            v = u;
        }
    }
    Value(int i) : v(int64_t(i)) {}
    Value(double d) : v(d) {}
    Value(bool b) : v(b) {}
    Value(Date d) : v(d) {}
    Value(Data d) : v(std::move(d)) {}
    Value(Uid u) : v(u) {}
    Value(Array a) : v(std::move(a)) {}
    Value(Dictionary d) : v(std::move(d)) {}

    const std::string* string() const { return std::get_if<std::string>(&v); }
    const Array* array() const { return std::get_if<Array>(&v); }
    Array* array() { return std::get_if<Array>(&v); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&v); }
    // Integer (nothing past the signed range), real (truncated; nothing when
    // out of range) or boolean read as
    // a number. A string reads as the decimal number it starts with, 0 when
    // none, as the text form stores every number as a string.
    std::optional<int64_t> integer() const;
    // Boolean, or a number read as true when non-zero. A string reads as
    // true when it starts with "Y", "y", "T", "t" or a non-zero digit
    // (after blanks, a sign and leading zeros), as in "YES" or "1".
    std::optional<bool> boolean() const;

    bool operator==(const Value&) const = default;
};

// Defined once Value is complete.
inline bool Dictionary::empty() const
{
    return entries_.empty();
}
inline size_t Dictionary::size() const
{
    return entries_.size();
}

struct Parsed {
    Value value;
    Format format;
};

// Reading counts what it allocates (strings, data, and the storage of arrays
// and dictionaries) and refuses a file once that passes this bound. Objects a
// binary file shares are counted as often as they are referred to, since a
// Value holds copies. With the file itself and what writing takes, no file up
// to the 16 MiB read cap then costs 128 MB.
inline constexpr uint64_t kMaxDecodedBytes = uint64_t(32) << 20;

// The count kept against kMaxDecodedBytes while one file is read.
class DecodeBudget {
public:
    // The heap behind a string or data of this capacity: nothing when it is
    // held inline, else its bytes, a NUL and the allocator's header.
    static uint64_t textCost(uint64_t capacity);
    // An array's slot, twice over for the room a growing vector keeps.
    static constexpr uint64_t kItemCost = 2 * sizeof(Value);
    // A dictionary's entry likewise, and the node of its key index; the key's
    // own heap is held twice, in the entry and in the index.
    static constexpr uint64_t kEntryCost = 2 * sizeof(std::pair<std::string, Value>) + 96;
    static uint64_t entryCost(uint64_t keyCapacity) { return kEntryCost + 2 * textCost(keyCapacity); }

    static const char* refusal();

    // False once the total passes the bound.
    bool charge(uint64_t bytes)
    {
        spent_ += bytes;
        return spent_ <= kMaxDecodedBytes;
    }
    uint64_t spent() const { return spent_; }

private:
    uint64_t spent_ = 0;
};

// The reason given for a rewrite that the next run could not read.
inline constexpr const char* kPastReadCap =
    "the rewritten file would be larger than 16 MiB, more than can be read back";

// The reason given for a dictionary that holds a key twice: the readers of
// every form refuse it, as no Value, and so no rewrite, can keep both.
std::string duplicateKeyRefusal(std::string_view key);

// Detects XML (in UTF-8, UTF-16 with a byte-order mark or the encoding its
// declaration names), binary and the old text form. Nothing when the bytes
// are no property list, hold what a Value can't carry exactly (an integer
// past 64 bits, a UTF-16 string with a lone surrogate, a set, a key twice in
// one dictionary), are in an encoding whose readings differ between systems,
// or would take more than kMaxDecodedBytes to hold; then `why`, when given,
// says which in a few words.
std::optional<Parsed> parse(std::string_view bytes);
std::optional<Parsed> parse(std::string_view bytes, std::string* why);

// The bytes of the value in XML or binary form, which read back as the same
// value; empty when that can't be done (nesting past kMaxNesting, a string
// or key that is not UTF-8; in XML a NUL or other control character XML
// can't carry, a date that is not a whole second of the years 0000 to 9999,
// a reference past 32 bits), or when the bytes would be more than the read
// cap lets the next run read. Then `why`, when given, says which. The text
// form is read only: asking for it gives XML.
std::string serialize(const Value& value, Format format);
std::string serialize(const Value& value, Format format, std::string* why);

}  // namespace platform::plist
