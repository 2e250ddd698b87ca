// The layout of a binary property list ("bplist00"): a header, objects, a
// table of their offsets and a trailer naming the top object. A value tree
// copies every object as often as it is referred to, so a few hundred
// hostile bytes could stand for billions of values or a cycle; the shape is
// checked whole, without recursion, before any value is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::plist {

class BinaryPlistShape {
public:
    // One object: its marker split in two, and where its contents lie.
    struct Object {
        unsigned type;   // high nibble of the marker
        unsigned info;   // low nibble: a width or a count
        uint64_t count;  // bytes, UTF-16 units, references or entries
        uint64_t at;     // first byte after the marker and any count
    };

    // The shape of the bytes when the trailer and offset table are sound and
    // every object reachable from the top lies inside the file, with no
    // reference out of range, no cycle, nesting within kMaxNesting, and a
    // value that takes at most kMaxDecodedBytes to hold once every shared
    // object is copied. Nothing otherwise, with the reason in `why`.
    static std::optional<BinaryPlistShape> check(std::string_view bytes, std::string& why);

    uint64_t top() const { return top_; }
    // An object the check reached; any other index gives what its bytes say.
    Object object(uint64_t index) const;
    // Reference `i` of an array, or of a dictionary's keys then its values.
    uint64_t reference(const Object& container, uint64_t i) const;
    // The big-endian unsigned number of `width` bytes at a place inside an
    // object the check reached.
    uint64_t number(uint64_t at, unsigned width) const;

private:
    explicit BinaryPlistShape(std::string_view bytes) : bytes_(bytes) {}
    bool readTrailer(std::string& why);
    // The object, when its marker, count and contents lie inside the file.
    std::optional<Object> locate(uint64_t index) const;
    bool walk(std::string& why) const;

    std::string_view bytes_;
    uint64_t end_ = 0;  // objects and the offset table end here
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    uint64_t count_ = 0;
    uint64_t top_ = 0;
    uint64_t table_ = 0;
};

}  // namespace platform::plist
