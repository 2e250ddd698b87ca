#include "PropertyList.h"

#include "Platform.h"
#include "TextEncoding.h"
#include "TextPropertyList.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <plist/plist.h>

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
    return entries_ == other.entries_;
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
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const unsigned digit = unsigned(text[at] - '0');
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
    if (const auto* d = std::get_if<double>(&v)) {
        return *d != 0;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return leadingTruth(*s);
    }
    return std::nullopt;
}

// --- the stored forms, through libplist ---

namespace {

struct NodeFree {
    void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

struct XmlFree {
    void operator()(char* p) const { plist_to_xml_free(p); }
};

struct BinFree {
    void operator()(char* p) const { plist_to_bin_free(p); }
};

// A copy in libplist expands every shared reference of a binary file, so a
// few hundred bytes could stand for billions of values.
constexpr uint64_t kMaxValues = uint64_t(1) << 20;
// The same for the bytes of strings and data: libplist copies them for every
// object, and the objects of a file may all overlap the same bytes.
constexpr uint64_t kMaxPayload = uint64_t(1) << 28;

uint64_t readBigEndian(std::string_view bytes, uint64_t at, unsigned width)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// libplist 2.2 follows the references of a binary file by recursion and
// copies shared objects, so a small hostile file can overflow the stack or
// memory. Walk the object graph first, without recursion: references in
// range, no cycles, nesting within kMaxNesting, at most kMaxValues values
// and kMaxPayload bytes of strings and data once expanded, dictionary keys
// libplist can take. Other scalars are left for libplist to check.
bool binaryShapeAcceptable(std::string_view bytes)
{
    constexpr uint64_t kHeader = 8;
    constexpr uint64_t kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer) {
        return false;
    }
    const uint64_t end = bytes.size() - kTrailer;  // objects and offsets end here
    const unsigned offsetSize = static_cast<unsigned char>(bytes[end + 6]);
    const unsigned refSize = static_cast<unsigned char>(bytes[end + 7]);
    const uint64_t count = readBigEndian(bytes, end + 8, 8);
    const uint64_t top = readBigEndian(bytes, end + 16, 8);
    const uint64_t table = readBigEndian(bytes, end + 24, 8);
    auto validWidth = [](unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; };
    if (!validWidth(offsetSize) || !validWidth(refSize) || count == 0 || top >= count ||
        table < kHeader || table > end || count > (end - table) / offsetSize) {
        return false;
    }

    struct Object {
        bool isContainer = false;
        bool isDictionary = false;
        uint64_t refsAt = 0;  // first reference
        uint64_t refs = 0;
        uint64_t payload = 0;  // bytes of a string or data
    };
    struct Span {
        unsigned type;
        uint64_t length;  // in elements
        uint64_t at;      // first element
    };
    // The marker of object i and the count that follows it; nothing when
    // they lie outside the file.
    auto spanAt = [&](uint64_t i) -> std::optional<Span> {
        const uint64_t offset = readBigEndian(bytes, table + i * offsetSize, offsetSize);
        if (offset < kHeader || offset >= end) {
            return std::nullopt;
        }
        const auto marker = static_cast<unsigned char>(bytes[offset]);
        uint64_t length = marker & 0x0F;
        uint64_t at = offset + 1;
        if (length == 0x0F) {  // the count follows as an integer object
            if (end - offset < 2) {
                return std::nullopt;
            }
            const auto intMarker = static_cast<unsigned char>(bytes[offset + 1]);
            const unsigned width = 1u << (intMarker & 0x0F);
            if (intMarker >> 4 != 0x1 || width > 8 || end - offset - 2 < width) {
                return std::nullopt;
            }
            length = readBigEndian(bytes, offset + 2, width);
            at = offset + 2 + width;
        }
        return Span{unsigned(marker >> 4), length, at};
    };
    // Object i as the walk sees it; nothing when it lies outside the file.
    auto objectAt = [&](uint64_t i) -> std::optional<Object> {
        const auto span = spanAt(i);
        if (!span) {
            return std::nullopt;
        }
        if (span->type == 0x4 || span->type == 0x5 || span->type == 0x6) {  // data, ASCII, UTF-16
            const uint64_t unit = span->type == 0x6 ? 2 : 1;
            if (span->length > (end - span->at) / unit) {
                return std::nullopt;
            }
            return Object{false, false, 0, 0, span->length * unit};
        }
        if (span->type != 0xA && span->type != 0xC && span->type != 0xD) {  // array, set, dictionary
            return Object{};
        }
        const uint64_t perEntry = span->type == 0xD ? 2 : 1;  // a key and a value
        if (span->length > (end - span->at) / refSize / perEntry) {
            return std::nullopt;
        }
        return Object{true, span->type == 0xD, span->at, span->length * perEntry, 0};
    };
    // libplist aborts on an ASCII key holding a NUL character and cuts a
    // UTF-16 one short there, so a key must be a string without one.
    auto keyAcceptable = [&](uint64_t i) {
        const auto span = spanAt(i);
        if (!span || (span->type != 0x5 && span->type != 0x6)) {
            return false;
        }
        const uint64_t unit = span->type == 0x6 ? 2 : 1;
        if (span->length > (end - span->at) / unit) {
            return false;
        }
        for (uint64_t at = span->at; at < span->at + span->length * unit; at += unit) {
            if (readBigEndian(bytes, at, unsigned(unit)) == 0) {
                return false;
            }
        }
        return true;
    };

    enum : uint8_t { Unseen, Open, Done };
    std::vector<uint8_t> state(count, Unseen);
    std::vector<uint64_t> values(count, 0);   // values in the expanded copy
    std::vector<uint64_t> payload(count, 0);  // their bytes of strings and data
    std::vector<uint16_t> height(count, 0);   // containers nested inside, itself included
    struct Frame {
        uint64_t index;
        Object object;
        uint64_t next = 0;
        uint64_t values = 1;
        uint64_t payload = 0;
        uint16_t height = 1;
    };
    std::vector<Frame> path;

    // Starts on an object not seen before: a scalar is done at once, a
    // container goes on the path. False when it is broken or lies too deep.
    auto enter = [&](uint64_t index) {
        const auto object = objectAt(index);
        if (!object) {
            return false;
        }
        if (!object->isContainer) {
            state[index] = Done;
            values[index] = 1;
            payload[index] = object->payload;
            return true;
        }
        if (path.size() >= kMaxNesting) {
            return false;
        }
        state[index] = Open;
        path.push_back(Frame{index, *object});
        return true;
    };
    // Adds a finished child to the container on top of the path.
    auto addChild = [&](uint64_t child) {
        Frame& parent = path.back();
        if (path.size() + height[child] > kMaxNesting) {
            return false;
        }
        parent.height = std::max<uint16_t>(parent.height, uint16_t(height[child] + 1));
        parent.values += values[child];
        parent.payload += payload[child];
        return parent.values <= kMaxValues && parent.payload <= kMaxPayload;
    };

    if (!enter(top)) {
        return false;
    }
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.object.refs) {
            const uint64_t done = frame.index;
            state[done] = Done;
            values[done] = frame.values;
            payload[done] = frame.payload;
            height[done] = frame.height;
            path.pop_back();
            if (!path.empty() && !addChild(done)) {
                return false;
            }
            continue;
        }
        // A dictionary lists all its keys, then all its values.
        const bool isKey = frame.object.isDictionary && frame.next < frame.object.refs / 2;
        const uint64_t child = readBigEndian(bytes, frame.object.refsAt + frame.next * refSize, refSize);
        ++frame.next;
        if (child >= count || state[child] == Open) {
            return false;  // out of range, or a cycle
        }
        if (isKey && !keyAcceptable(child)) {
            return false;
        }
        if (state[child] == Done) {
            if (!addChild(child)) {
                return false;
            }
            continue;
        }
        if (!enter(child)) {
            return false;
        }
        if (state[child] == Done && !addChild(child)) {
            return false;
        }
    }
    return true;
}

// False when <array> and <dict> elements nest deeper than kMaxNesting,
// checked before libplist builds (and later frees, by recursion) the tree.
bool xmlNestingAcceptable(std::string_view xml)
{
    size_t depth = 0;
    size_t at = xml.find('<');
    while (at != std::string_view::npos) {
        const auto rest = xml.substr(at);
        std::string_view closing = ">";
        if (rest.starts_with("<!--")) {
            closing = "-->";
        } else if (rest.starts_with("<![CDATA[")) {
            closing = "]]>";
        }
        const size_t end = xml.find(closing, at + 1);
        if (end == std::string_view::npos) {
            return true;  // unterminated: libplist refuses it
        }
        if (closing == ">") {
            std::string_view tag = xml.substr(at + 1, end - at - 1);
            const bool closes = tag.starts_with('/');
            const bool empty = tag.ends_with('/');
            tag = tag.substr(closes ? 1 : 0);
            tag = tag.substr(0, tag.find_first_of(" \t\r\n/"));
            if (tag == "array" || tag == "dict") {
                if (closes) {
                    depth -= depth > 0 ? 1 : 0;
                } else if (!empty && ++depth > kMaxNesting) {
                    return false;
                }
            }
        }
        at = xml.find('<', end + closing.size());
    }
    return true;
}

std::optional<Value> fromNode(plist_t node, size_t level);

std::optional<Value> fromContainer(plist_t node, size_t level)
{
    if (level > kMaxNesting) {
        return std::nullopt;
    }
    if (plist_get_node_type(node) == PLIST_ARRAY) {
        Array items;
        const uint32_t size = plist_array_get_size(node);
        items.reserve(size);
        for (uint32_t i = 0; i < size; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), level + 1);
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }
    Dictionary entries;
    plist_dict_iter rawIter = nullptr;
    plist_dict_new_iter(node, &rawIter);
    const std::unique_ptr<void, MallocFree> iter(rawIter);
    for (;;) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter.get(), &rawKey, &item);
        const std::unique_ptr<char, MallocFree> key(rawKey);
        if (!item) {
            break;
        }
        auto value = key ? fromNode(item, level + 1) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
        entries.set(key.get(), std::move(*value));
    }
    // The XML form writes a reference as a dictionary of one "CF$UID" integer.
    if (entries.size() == 1) {
        const Value* uid = entries.find("CF$UID");
        const auto* number = uid ? std::get_if<int64_t>(&uid->v) : nullptr;
        if (number && *number >= 0 && *number <= std::numeric_limits<uint32_t>::max()) {
            return Value(Uid{static_cast<uint64_t>(*number)});
        }
    }
    return Value(std::move(entries));
}

std::optional<Value> fromNode(plist_t node, size_t level)
{
    if (!node) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer as 64 unsigned bits; negative ones are
        // stored in two's complement.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return Value(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return Value(Data{std::string(bytes ? bytes : "", bytes ? length : 0)});
    }
    case PLIST_DATE: {
        // libplist hands out whole seconds truncated toward zero and the
        // fraction's magnitude in microseconds (so less than a second before
        // the epoch reads as after it).
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const double fraction = std::abs(usec) / 1e6;
        return Value(Date{sec < 0 ? sec - fraction : sec + fraction});
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return Value(Uid{u});
    }
    case PLIST_ARRAY:
    case PLIST_DICT:
        return fromContainer(node, level);
    default:
        return std::nullopt;
    }
}

Node toNode(const Value& value, size_t level);

// Text libplist stores as it is: no NUL (it takes C strings), and UTF-8, as
// it writes other bytes into XML unchanged and into binary form garbled.
bool storable(const std::string& text)
{
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    return ascii || utf16FromUtf8(text).has_value();
}

Node toContainer(const Value& value, size_t level)
{
    if (level > kMaxNesting) {
        return nullptr;
    }
    if (const auto* items = value.array()) {
        Node node(plist_new_array());
        for (const auto& item : *items) {
            Node child = toNode(item, level + 1);
            if (!child) {
                return nullptr;
            }
            plist_array_append_item(node.get(), child.release());
        }
        return node;
    }
    Node node(plist_new_dict());
    for (const auto& [key, item] : value.dictionary()->entries()) {
        Node child = toNode(item, level + 1);
        if (!child || !storable(key)) {
            return nullptr;
        }
        plist_dict_set_item(node.get(), key.c_str(), child.release());
    }
    return node;
}

// Nothing for what the stored forms can't hold exactly: a string with a NUL
// or that is not UTF-8, a date past 32-bit seconds, a reference past 32 bits.
Node toNode(const Value& value, size_t level)
{
    struct Maker {
        size_t level;
        const Value& value;
        Node operator()(const std::string& s) const
        {
            return storable(s) ? Node(plist_new_string(s.c_str())) : nullptr;
        }
        Node operator()(int64_t i) const { return Node(plist_new_uint(static_cast<uint64_t>(i))); }
        Node operator()(double d) const { return Node(plist_new_real(d)); }
        Node operator()(bool b) const { return Node(plist_new_bool(b ? 1 : 0)); }
        Node operator()(const Date& d) const
        {
            const double whole = std::trunc(d.seconds);
            if (!std::isfinite(whole) || std::abs(whole) > std::numeric_limits<int32_t>::max()) {
                return nullptr;
            }
            const auto usec = static_cast<int32_t>(std::lround((d.seconds - whole) * 1e6));
            return Node(plist_new_date(static_cast<int32_t>(whole), usec));
        }
        Node operator()(const Data& d) const { return Node(plist_new_data(d.bytes.data(), d.bytes.size())); }
        Node operator()(const Uid& u) const
        {
            return u.value <= std::numeric_limits<uint32_t>::max() ? Node(plist_new_uid(u.value)) : nullptr;
        }
        Node operator()(const Array&) const { return toContainer(value, level); }
        Node operator()(const Dictionary&) const { return toContainer(value, level); }
    };
    return std::visit(Maker{level, value}, value.v);
}

bool isBinary(std::string_view bytes)
{
    return bytes.starts_with("bplist");
}

// The XML document without a leading UTF-8 byte-order mark (which libplist
// refuses); nothing when the bytes are no XML property list.
std::optional<std::string_view> xmlDocument(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    const size_t start = bytes.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const auto body = bytes.substr(start);
    if (body.starts_with("<?xml") || body.starts_with("<!DOCTYPE plist") || body.starts_with("<plist")) {
        return bytes;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Parsed> parse(std::string_view bytes)
{
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    plist_t raw = nullptr;
    Format format = Format::Binary;
    if (isBinary(bytes)) {
        if (!binaryShapeAcceptable(bytes)) {
            return std::nullopt;
        }
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    } else if (const auto xml = xmlDocument(bytes)) {
        if (!xmlNestingAcceptable(*xml)) {
            return std::nullopt;
        }
        format = Format::XML;
        plist_from_xml(xml->data(), static_cast<uint32_t>(xml->size()), &raw);
    } else {
        const auto text = decodeText(bytes);
        auto value = text ? parseText(*text) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
        return Parsed{std::move(*value), Format::Text};
    }
    const Node node(raw);
    auto value = fromNode(node.get(), 1);
    if (!value) {
        return std::nullopt;
    }
    return Parsed{std::move(*value), format};
}

std::string serialize(const Value& value, Format format)
{
    const Node node = toNode(value, 1);
    if (!node) {
        return {};
    }
    char* raw = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary) {
        plist_to_bin(node.get(), &raw, &length);
        const std::unique_ptr<char, BinFree> bytes(raw);
        return bytes ? std::string(bytes.get(), length) : std::string();
    }
    plist_to_xml(node.get(), &raw, &length);
    const std::unique_ptr<char, XmlFree> bytes(raw);
    return bytes ? std::string(bytes.get(), length) : std::string();
}

}  // namespace platform::plist
