#include "BinaryPlistShape.h"

#include "PropertyList.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace platform::plist {

namespace {

constexpr uint64_t kHeader = 8;
constexpr uint64_t kTrailer = 32;

uint64_t readBigEndian(std::string_view bytes, uint64_t at, unsigned width)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Offsets and references take any whole number of bytes that a 64-bit
// number holds; writers use 1, 2, 4 or 8, but readers take 3, 5, 6 and 7 too.
bool validWidth(unsigned width)
{
    return width >= 1 && width <= 8;
}

// Types whose low nibble is a count, 0xF meaning an integer object follows.
bool hasCount(unsigned type)
{
    return type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xC || type == 0xD;
}

bool isContainer(unsigned type)
{
    return type == 0xA || type == 0xC || type == 0xD;
}

}  // namespace

std::optional<BinaryPlistShape> BinaryPlistShape::check(std::string_view bytes, std::string& why)
{
    BinaryPlistShape shape(bytes);
    if (!shape.readTrailer(why) || !shape.walk(why)) {
        return std::nullopt;
    }
    return shape;
}

bool BinaryPlistShape::readTrailer(std::string& why)
{
    if (!bytes_.starts_with("bplist")) {
        why = "no binary property list";
        return false;
    }
    if (!bytes_.starts_with("bplist00")) {
        why = "binary property list of an unknown version";
        return false;
    }
    if (bytes_.size() < kHeader + kTrailer) {
        why = "binary property list cut short";
        return false;
    }
    end_ = bytes_.size() - kTrailer;
    offsetSize_ = static_cast<unsigned char>(bytes_[end_ + 6]);
    refSize_ = static_cast<unsigned char>(bytes_[end_ + 7]);
    count_ = readBigEndian(bytes_, end_ + 8, 8);
    top_ = readBigEndian(bytes_, end_ + 16, 8);
    table_ = readBigEndian(bytes_, end_ + 24, 8);
    if (!validWidth(offsetSize_) || !validWidth(refSize_) || count_ == 0 || top_ >= count_ || table_ < kHeader ||
        table_ > end_ || count_ > (end_ - table_) / offsetSize_) {
        why = "binary property list with a broken trailer";
        return false;
    }
    return true;
}

BinaryPlistShape::Object BinaryPlistShape::object(uint64_t index) const
{
    const uint64_t offset = readBigEndian(bytes_, table_ + index * offsetSize_, offsetSize_);
    const auto marker = static_cast<unsigned char>(bytes_[offset]);
    Object object{unsigned(marker >> 4), unsigned(marker & 0x0F), unsigned(marker & 0x0F), offset + 1};
    if (hasCount(object.type) && object.info == 0x0F) {
        const auto intMarker = static_cast<unsigned char>(bytes_[offset + 1]);
        const unsigned width = 1u << (intMarker & 0x0F);
        object.count = readBigEndian(bytes_, offset + 2, width);
        object.at = offset + 2 + width;
    }
    return object;
}

uint64_t BinaryPlistShape::reference(const Object& container, uint64_t i) const
{
    return readBigEndian(bytes_, container.at + i * refSize_, refSize_);
}

uint64_t BinaryPlistShape::number(uint64_t at, unsigned width) const
{
    return readBigEndian(bytes_, at, width);
}

std::optional<BinaryPlistShape::Object> BinaryPlistShape::locate(uint64_t index) const
{
    const uint64_t offset = readBigEndian(bytes_, table_ + index * offsetSize_, offsetSize_);
    if (offset < kHeader || offset >= end_) {
        return std::nullopt;
    }
    const auto marker = static_cast<unsigned char>(bytes_[offset]);
    if (hasCount(marker >> 4) && (marker & 0x0F) == 0x0F) {
        if (end_ - offset < 2) {
            return std::nullopt;
        }
        const auto intMarker = static_cast<unsigned char>(bytes_[offset + 1]);
        const unsigned width = 1u << (intMarker & 0x0F);
        if (intMarker >> 4 != 0x1 || width > 8 || end_ - offset - 2 < width) {
            return std::nullopt;
        }
    }
    const Object found = object(index);
    const uint64_t room = end_ - found.at;
    uint64_t unit = 0;  // bytes per counted element
    uint64_t fixed = 0;
    switch (found.type) {
    case 0x1:
    case 0x2:
        if (found.info > 4) {
            return std::nullopt;
        }
        fixed = uint64_t(1) << found.info;
        break;
    case 0x3:
        fixed = 8;
        break;
    case 0x4:
    case 0x5:
        unit = 1;
        break;
    case 0x6:
        unit = 2;
        break;
    case 0x8:
        fixed = found.info + 1;
        break;
    case 0xA:
    case 0xC:
        unit = refSize_;
        break;
    case 0xD:
        unit = 2 * uint64_t(refSize_);
        break;
    default:
        break;
    }
    if (fixed > room || (unit != 0 && found.count > room / unit)) {
        return std::nullopt;
    }
    return found;
}

// Follows the references from the top with a path of its own, adding up what
// each object costs to hold once copied into a Value: its own heap, and an
// array's slot or a dictionary's entry for each reference. Only the objects
// reached are kept track of; as each adds at least a slot to the total, they
// are few when the total is within bounds, whatever the table claims.
bool BinaryPlistShape::walk(std::string& why) const
{
    enum : uint8_t { Open, Done };
    struct Seen {
        uint64_t cost = 0;    // of the value once copied
        uint16_t height = 0;  // containers nested inside, itself included
        uint8_t state = Open;
    };
    std::unordered_map<uint64_t, Seen> seen;
    struct Frame {
        uint64_t index;
        uint64_t refs;
        Object object;
        uint64_t next = 0;
        uint64_t cost = 0;
        uint16_t height = 1;
    };
    std::vector<Frame> path;

    auto refuse = [&](const char* reason) {
        why = reason;
        return false;
    };
    // Starts on an object not seen before: a scalar is done at once, a
    // container goes on the path.
    auto enter = [&](uint64_t index) {
        const auto object = locate(index);
        if (!object) {
            return refuse("binary property list with a malformed object or one outside the file");
        }
        Seen& entry = seen[index];
        if (!isContainer(object->type)) {
            entry.state = Done;
            // A UTF-16 string becomes UTF-8 in a buffer of at most 4 bytes a unit.
            entry.cost = object->type == 0x4 || object->type == 0x5 ? DecodeBudget::textCost(object->count)
                         : object->type == 0x6                      ? DecodeBudget::textCost(4 * object->count + 16)
                                                                    : 0;
            return true;
        }
        if (path.size() >= kMaxNesting) {
            return refuse("property list nested too deep");
        }
        const uint64_t refs = object->type == 0xD ? 2 * object->count : object->count;
        path.push_back(Frame{index, refs, *object});
        return true;
    };
    // Adds a finished child to the container on top of the path: a key of a
    // dictionary costs an entry, with its text held twice; its value and an
    // array's item only a slot, or nothing beyond the entry.
    auto addChild = [&](uint64_t child) {
        Frame& parent = path.back();
        const Seen& done = seen.at(child);
        if (path.size() + done.height > kMaxNesting) {
            return refuse("property list nested too deep");
        }
        parent.height = std::max<uint16_t>(parent.height, uint16_t(done.height + 1));
        const bool isKey = parent.object.type == 0xD && parent.next <= parent.object.count;
        const bool isValue = parent.object.type == 0xD && !isKey;
        parent.cost += isKey     ? DecodeBudget::entryCost(0) + 2 * done.cost
                       : isValue ? done.cost
                                 : DecodeBudget::kItemCost + done.cost;
        if (parent.cost > kMaxDecodedBytes) {
            return refuse(DecodeBudget::refusal());
        }
        return true;
    };

    if (!enter(top_)) {
        return false;
    }
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.refs) {
            const uint64_t index = frame.index;
            Seen& done = seen.at(index);
            done.state = Done;
            done.cost = frame.cost;
            done.height = frame.height;
            path.pop_back();
            if (!path.empty() && !addChild(index)) {
                return false;
            }
            continue;
        }
        const uint64_t child = reference(frame.object, frame.next);
        ++frame.next;
        if (child >= count_) {
            return refuse("binary property list with a reference out of range");
        }
        const auto found = seen.find(child);
        if (found != seen.end() && found->second.state == Open) {
            return refuse("binary property list that contains itself");
        }
        if (found != seen.end()) {
            if (!addChild(child)) {
                return false;
            }
            continue;
        }
        if (!enter(child)) {
            return false;
        }
        if (seen.at(child).state == Done && !addChild(child)) {
            return false;
        }
    }
    return true;
}

}  // namespace platform::plist
