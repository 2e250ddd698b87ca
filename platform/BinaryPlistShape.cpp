#include "BinaryPlistShape.h"

#include "PropertyList.h"

#include <algorithm>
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

bool validWidth(unsigned width)
{
    return width == 1 || width == 2 || width == 4 || width == 8;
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
// each object stands for once copied.
bool BinaryPlistShape::walk(std::string& why) const
{
    enum : uint8_t { Unseen, Open, Done };
    std::vector<uint8_t> state(count_, Unseen);
    std::vector<uint64_t> values(count_, 0);   // values in the expanded copy
    std::vector<uint64_t> payload(count_, 0);  // their bytes of strings and data
    std::vector<uint16_t> height(count_, 0);   // containers nested inside, itself included
    struct Frame {
        uint64_t index;
        uint64_t refs;
        Object object;
        uint64_t next = 0;
        uint64_t values = 1;
        uint64_t payload = 0;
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
        if (!isContainer(object->type)) {
            state[index] = Done;
            values[index] = 1;
            payload[index] = object->type == 0x4 || object->type == 0x5 ? object->count
                             : object->type == 0x6                      ? 2 * object->count
                                                                        : 0;
            return true;
        }
        if (path.size() >= kMaxNesting) {
            return refuse("property list nested too deep");
        }
        state[index] = Open;
        const uint64_t refs = object->type == 0xD ? 2 * object->count : object->count;
        path.push_back(Frame{index, refs, *object});
        return true;
    };
    // Adds a finished child to the container on top of the path.
    auto addChild = [&](uint64_t child) {
        Frame& parent = path.back();
        if (path.size() + height[child] > kMaxNesting) {
            return refuse("property list nested too deep");
        }
        parent.height = std::max<uint16_t>(parent.height, uint16_t(height[child] + 1));
        parent.values += values[child];
        parent.payload += payload[child];
        if (parent.values > kMaxValues || parent.payload > kMaxPayload) {
            return refuse("binary property list whose shared objects expand too far");
        }
        return true;
    };

    if (!enter(top_)) {
        return false;
    }
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.refs) {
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
        const uint64_t child = reference(frame.object, frame.next);
        ++frame.next;
        if (child >= count_) {
            return refuse("binary property list with a reference out of range");
        }
        if (state[child] == Open) {
            return refuse("binary property list that contains itself");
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

}  // namespace platform::plist
