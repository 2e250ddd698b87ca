/*
 * Reads and writes the binary property list form. parseBinary first has BinaryPlistShape check the
 * whole file, then BinaryReader turns the top object into a Value, recursing through references
 * and refusing what a Value can't hold. serializeBinary has BinaryWriter flatten the value into a
 * list of objects, with the top at index 0 and identical scalars shared. It then lays them out
 * after the "bplist00" header, follows them with an offset table and ends with a 32-byte trailer.
 * Both report a refusal by leaving its reason in the caller's `why` and returning nothing.
 */
#include "BinaryPropertyList.h"

#include "BinaryPlistShape.h"
#include "FileTree.h"
#include "TextEncoding.h"

#include <algorithm>
#include <bit>
#include <map>
#include <vector>

namespace platform::plist {

namespace {

using Object = BinaryPlistShape::Object;

// Writes the low `width` bytes of the value, most significant first: 0x1234 at width 2 gives 0x12
// 0x34, and any higher bytes are dropped.
void appendBigEndian(std::string& out, uint64_t value, unsigned width)
{
    for (unsigned i = width; i-- > 0;) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
}

// The fewest of 1, 2, 4 or 8 bytes that hold the value.
unsigned widthFor(uint64_t value)
{
    // For example 200 needs 1 byte, 300 needs 2 and 70000 needs 4.
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
}

bool isAscii(std::string_view text)
{
    // A byte is ASCII when its top bit is clear; an empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// Reads values the shape check has walked, so every object it reaches lies
// inside the file and nesting is bounded.
class BinaryReader {
public:
    BinaryReader(std::string_view bytes, const BinaryPlistShape& shape, std::string& why)
        : bytes_(bytes)
        , shape_(shape)
        , why_(why)
    {
    }

    std::optional<Value> value(uint64_t index)
    {
        // The high nibble of the marker picks the kind and the low nibble refines it, such as 8
        // and 9 for false and true under type 0.
        const Object object = shape_.object(index);
        switch (object.type) {
        case 0x0:
            if (object.info == 0x8 || object.info == 0x9) {
                return Value(object.info == 0x9);
            }
            return refuse("binary property list with a null or unknown object");
        case 0x1:
            return integer(object);
        case 0x2:
            // Info 2 is a 4-byte float widened to double, info 3 an 8-byte double; both are taken
            // from their bit patterns.
            if (object.info == 2) {
                return Value(double(std::bit_cast<float>(uint32_t(read(object.at, 4)))));
            }
            if (object.info == 3) {
                return Value(std::bit_cast<double>(read(object.at, 8)));
            }
            return refuse("binary real of an unknown width");
        case 0x3:
            if (object.info != 3) {
                return refuse("binary date of an unknown width");
            }
            return Value(Date{std::bit_cast<double>(read(object.at, 8))});
        case 0x4:
            return Value(Data{std::string(bytes_.substr(object.at, object.count))});
        case 0x5:
        case 0x6: {
            auto text = string(object);
            return text ? std::optional<Value>(std::move(*text)) : std::nullopt;
        }
        case 0x8:
            if (object.info >= 8) {
                return refuse("binary reference past 64 bits");
            }
            // A UID holds info + 1 bytes, so info 8 or more would need more than the 8 that fit a
            // uint64_t.
            return Value(Uid{read(object.at, object.info + 1)});
        case 0xA: {
            Array items;
            // Recursion depth follows nesting, which the shape check bounds; an item that fails
            // has already set `why`.
            items.reserve(object.count);
            for (uint64_t i = 0; i < object.count; ++i) {
                auto item = value(shape_.reference(object, i));
                if (!item) {
                    return std::nullopt;
                }
                items.push_back(std::move(*item));
            }
            return Value(std::move(items));
        }
        case 0xC:
            return refuse("binary set, which no property list value holds");
        case 0xD:
            return dictionary(object);
        default:
            return refuse("binary property list with an object of unknown type");
        }
    }

private:
    uint64_t read(uint64_t at, unsigned width) const { return shape_.number(at, width); }

    // Returns nullopt_t so the same call can end a function returning any optional type.
    std::nullopt_t refuse(std::string reason)
    {
        why_ = std::move(reason);
        return std::nullopt;
    }

    // 1, 2 and 4 bytes hold unsigned values, 8 a signed one and 16 a signed
    // 128-bit one, which is how values past the signed 64-bit range are kept.
    std::optional<Value> integer(const Object& object)
    {
        // Info 0, 1 and 2 read 1, 2 and 4 bytes; info 3 is 8 bytes signed; any other info is taken
        // as 16 bytes.
        if (object.info <= 2) {
            return Value(read(object.at, 1u << object.info));
        }
        if (object.info == 3) {
            return Value(static_cast<int64_t>(read(object.at, 8)));
        }
        const uint64_t high = read(object.at, 8);
        const uint64_t low = read(object.at + 8, 8);
        // A 16-byte integer fits when its high half is zero, an unsigned value, or all ones with
        // the low half's top bit set, the sign extension of a negative int64: 16 bytes of 0xFF
        // give -1.
        if (high == 0) {
            return Value(low);
        }
        if (high == ~uint64_t(0) && low >> 63 != 0) {
            return Value(static_cast<int64_t>(low));
        }
        return refuse("binary integer past 64 bits");
    }

    std::optional<std::string> string(const Object& object)
    {
        if (object.type == 0x5) {
            const auto text = bytes_.substr(object.at, object.count);
            if (!isAscii(text)) {
                return refuse("binary ASCII string with a byte past 0x7F");
            }
            return std::string(text);
        }
        // The count is UTF-16 code units, so the contents span twice that many bytes.
        auto text = convert(bytes_.substr(object.at, 2 * object.count), "UTF-16BE", "UTF-8");
        if (!text) {
            return refuse("binary UTF-16 string with a lone surrogate");
        }
        return text;
    }

    std::optional<Value> dictionary(const Object& object)
    {
        Dictionary entries;
        for (uint64_t i = 0; i < object.count; ++i) {
            // References 0 to count-1 are the keys and count to 2*count-1 their values, so entry i
            // pairs reference i with reference count + i.
            const Object key = shape_.object(shape_.reference(object, i));
            if (key.type != 0x5 && key.type != 0x6) {
                return refuse("binary dictionary with a key that is no string");
            }
            auto name = string(key);
            if (name && entries.find(*name)) {
                return refuse(duplicateKeyRefusal(*name));
            }
            // A key that failed to decode has already set `why`; its value is then not read and
            // the dictionary fails.
            auto item = name ? value(shape_.reference(object, object.count + i)) : std::nullopt;
            if (!item) {
                return std::nullopt;
            }
            entries.set(std::move(*name), std::move(*item));
        }
        return Value(std::move(entries));
    }

    std::string_view bytes_;
    const BinaryPlistShape& shape_;
    std::string& why_;
};

// Lays the value out as objects, the top one first; scalars that encode the
// same are stored once.
class BinaryWriter {
public:
    explicit BinaryWriter(std::string& why) : why_(why) {}

    std::optional<std::string> write(const Value& top)
    {
        // The top object is added first, so it takes index 0, which the trailer names as the top.
        if (!add(top, 1)) {
            return std::nullopt;
        }
        // References must hold the largest index, objects_.size() - 1, so three objects give width
        // 1; add succeeded, so there is at least one object.
        const unsigned refSize = widthFor(objects_.size() - 1);
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& object : objects_) {
            offsets.push_back(out.size());
            out += object.head;
            for (uint64_t ref : object.refs) {
                appendBigEndian(out, ref, refSize);
            }
        }
        const uint64_t table = out.size();
        // Offsets only grow, so the last is the largest an offset entry must hold.
        const unsigned offsetSize = widthFor(offsets.back());
        for (uint64_t offset : offsets) {
            appendBigEndian(out, offset, offsetSize);
        }
        // The 32-byte trailer: six zero bytes, the offset and reference widths, then the object
        // count, the top index 0 and where the offset table starts, each in 8 bytes.
        out.append(6, '\0');
        out.push_back(static_cast<char>(offsetSize));
        out.push_back(static_cast<char>(refSize));
        appendBigEndian(out, objects_.size(), 8);
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, table, 8);
        return out;
    }

private:
    struct Stored {
        std::string head;            // marker, count and any contents
        std::vector<uint64_t> refs;  // of a container
    };

    static std::string marker(unsigned type, uint64_t count)
    {
        std::string head;
        // Counts 0 to 14 fit the low nibble; from 15 on the nibble is 0xF and an integer object
        // follows, so 300 gives type<<4|0xF, 0x11, 0x01, 0x2C.
        if (count < 0xF) {
            head.push_back(static_cast<char>(type << 4 | count));
            return head;
        }
        head.push_back(static_cast<char>(type << 4 | 0xF));
        const unsigned width = widthFor(count);
        head.push_back(static_cast<char>(0x10 | std::countr_zero(width)));
        appendBigEndian(head, count, width);
        return head;
    }

    static std::string scalar(unsigned char marker, uint64_t contents, unsigned width)
    {
        std::string head(1, static_cast<char>(marker));
        appendBigEndian(head, contents, width);
        return head;
    }

    std::optional<std::string> encode(const std::string& text)
    {
        if (isAscii(text)) {
            // ASCII is stored as its bytes; other text must be valid UTF-8 and is stored as
            // UTF-16BE counted in 2-byte units, so a character outside the BMP counts as two.
            return marker(0x5, text.size()) + text;
        }
        auto units = isUtf8(text) ? convert(text, "UTF-8", "UTF-16BE") : std::nullopt;
        if (!units) {
            why_ = "a string that is not UTF-8";
            return std::nullopt;
        }
        return marker(0x6, units->size() / 2) + *units;
    }

    uint64_t addScalar(std::string head)
    {
        // Identical heads map to one index, so equal scalars, keys included, share one object;
        // only a new head grows stored_ and objects_.
        const auto [found, added] = scalars_.emplace(std::move(head), objects_.size());
        if (added) {
            stored_ += found->first.size();
            objects_.push_back(Stored{found->first, {}});
        }
        return found->second;
    }

    std::optional<uint64_t> add(const Value& value, size_t level)
    {
        // Stopped early: a file past the read cap is refused anyway.
        if (stored_ > files::kMaxReadSize) {
            why_ = kPastReadCap;
            return std::nullopt;
        }
        struct Encoder {
            BinaryWriter& writer;
            std::optional<std::string> operator()(const std::string& s) const { return writer.encode(s); }
            std::optional<std::string> operator()(int64_t i) const
            {
                // Negative integers take 8 bytes in two's complement under marker 0x13; others are
                // encoded as unsigned.
                return i < 0 ? scalar(0x13, uint64_t(i), 8) : (*this)(uint64_t(i));
            }
            std::optional<std::string> operator()(uint64_t u) const
            {
                // Above INT64_MAX an 8-byte integer would read back as negative, so these take 16
                // bytes with a zero high half, which the reader returns as unsigned.
                if (u > uint64_t(std::numeric_limits<int64_t>::max())) {
                    std::string head = scalar(0x14, 0, 8);  // 128 bits, the high half zero
                    appendBigEndian(head, u, 8);
                    return head;
                }
                // Otherwise the fewest bytes; width 8 is reached here only for values up to
                // INT64_MAX, which read back non-negative.
                const unsigned width = widthFor(u);
                return scalar(static_cast<unsigned char>(0x10 | std::countr_zero(width)), u, width);
            }
            std::optional<std::string> operator()(double d) const
            {
                return scalar(0x23, std::bit_cast<uint64_t>(d), 8);
            }
            std::optional<std::string> operator()(bool b) const { return std::string(1, b ? '\x09' : '\x08'); }
            std::optional<std::string> operator()(const Date& d) const
            {
                return scalar(0x33, std::bit_cast<uint64_t>(d.seconds), 8);
            }
            std::optional<std::string> operator()(const Data& d) const { return marker(0x4, d.bytes.size()) + d.bytes; }
            std::optional<std::string> operator()(const Uid& u) const
            {
                const unsigned width = widthFor(u.value);
                // Info is width - 1, so widths 1, 2, 4 and 8 give 0, 1, 3 and 7, and the reader
                // reads info + 1 bytes back.
                return scalar(static_cast<unsigned char>(0x80 | (width - 1)), u.value, width);
            }
            // The check before visiting keeps containers from the encoder; these overloads only
            // complete the visitor.
            std::optional<std::string> operator()(const Array&) const { return std::nullopt; }
            std::optional<std::string> operator()(const Dictionary&) const { return std::nullopt; }
        };
        if (!value.array() && !value.dictionary()) {
            auto head = std::visit(Encoder{*this}, value.v);
            if (!head) {
                return std::nullopt;
            }
            return addScalar(std::move(*head));
        }
        // The top is level 1; only containers count toward nesting, so a scalar is never refused
        // for depth.
        if (level > kMaxNesting) {
            why_ = "property list nested too deep";
            return std::nullopt;
        }
        // The container's slot is taken before its children so it precedes them and the top stays
        // at index 0; it is filled by index because adding children can reallocate objects_.
        const uint64_t index = objects_.size();
        objects_.emplace_back();
        std::vector<uint64_t> refs;
        if (const auto* items = value.array()) {
            for (const auto& item : *items) {
                const auto child = add(item, level + 1);
                if (!child) {
                    return std::nullopt;
                }
                refs.push_back(*child);
            }
            stored_ += 1 + refs.size();
            objects_[index] = Stored{marker(0xA, items->size()), std::move(refs)};
            return index;
        }
        const auto& entries = value.dictionary()->entries();
        // All keys come before all values, the layout the reader expects.
        for (const auto& entry : entries) {
            auto key = encode(entry.first);
            if (!key) {
                return std::nullopt;
            }
            refs.push_back(addScalar(std::move(*key)));
        }
        for (const auto& entry : entries) {
            const auto child = add(entry.second, level + 1);
            if (!child) {
                return std::nullopt;
            }
            refs.push_back(*child);
        }
        stored_ += 1 + refs.size();
        objects_[index] = Stored{marker(0xD, entries.size()), std::move(refs)};
        return index;
    }

    std::string& why_;
    uint64_t stored_ = 0;  // bytes of objects so far, a reference counted as one
    std::vector<Stored> objects_;
    std::map<std::string, uint64_t, std::less<>> scalars_;  // head -> index
};

}  // namespace

std::optional<Value> parseBinary(std::string_view bytes, std::string& why)
{
    // The whole shape is checked before any value is built, so the reader can rely on its bounds
    // and nesting limit.
    const auto shape = BinaryPlistShape::check(bytes, why);
    if (!shape) {
        return std::nullopt;
    }
    return BinaryReader(bytes, *shape, why).value(shape->top());
}

std::optional<std::string> serializeBinary(const Value& value, std::string& why)
{
    return BinaryWriter(why).write(value);
}

}  // namespace platform::plist
