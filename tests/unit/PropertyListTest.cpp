/*
 * Tests the property-list reader and writer in their XML, binary and text forms. parse detects the
 * form and returns the value with its format; serialize writes a Value in a chosen form, or
 * returns empty bytes and sets a reason. Small helpers build dictionaries in key order, compare
 * values through their XML, and assemble binary files byte by byte, so malformed, hostile and
 * oversize inputs can be made exactly. The cases cover round trips, refusals with their expected
 * reason, the decode budget, the nesting limit, strings tables, value conversions and the ordered
 * Dictionary.
 */
#include "PropertyList.h"
#include "TextEncoding.h"
#include "TextPropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>

using namespace platform::plist;

namespace {

// Turns a value into its XML for failure messages.
std::string describe(const std::optional<Value>& value)
{
    if (!value) {
        return "nothing";
    }
    // Empty bytes mean XML refused the value; that is reported instead of printing nothing.
    const std::string xml = serialize(*value, Format::XML);
    return xml.empty() ? "a value without XML form" : xml;
}

// Values compared with their XML in the message (gtest can't print them).
::testing::AssertionResult same(const std::optional<Value>& actual, const std::optional<Value>& expected)
{
    // Compares the optionals themselves, so two missing values also count as the same.
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << describe(actual) << "\nwanted " << describe(expected);
}

std::string sample(const std::string& name)
{
    // Reads the sample as raw bytes. A missing file fails the test here but still returns an empty
    // string, so the caller's parse fails as well.
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/support/data/plist/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Entries are set in the order given, which is the key order the Dictionary keeps. A repeated key
// would replace the earlier value in its place.
Dictionary dict(std::initializer_list<std::pair<std::string, Value>> entries)
{
    Dictionary result;
    for (const auto& [key, value] : entries) {
        result.set(key, value);
    }
    return result;
}

// The key names in stored order, used to compare order rather than content.
std::vector<std::string> keys(const Dictionary& entries)
{
    std::vector<std::string> names;
    for (const auto& [key, value] : entries.entries()) {
        names.push_back(key);
    }
    return names;
}

const char* kProductEntry = "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx";
const char* kOtherEntry = "aaaabbbbccccddddeeeeffffgggghhhh;https://example.com/update.xml";

// What policy-xml.plist and policy-binary.plist hold.
Value samplePolicy()
{
    // The "Nested" dictionary lists z before a, so a reader or writer that sorted keys would be
    // caught.
    return dict({
        {"ExtensionInstallForcelist", Array{kOtherEntry, kProductEntry}},
        {"HomepageLocation", "https://example.com/start"},
        {"RestoreOnStartup", 4},
        {"Offset", -42},
        {"Scale", 1.5},
        {"ShowHomeButton", true},
        {"IncognitoModeAvailability", false},
        {"Updated", Date{611397000}},  // 2020-05-17T08:30:00Z
        {"Blob", Data{std::string("\x00\x01\xfe\xff", 4)}},
        {"Nested", dict({{"z", Array{"a", Array{"b", Dictionary()}, Array()}},
                         {"a", dict({{"deep", "\u00e9\u2603\U0001F600"}})}})},
    });
}

// Nested arrays, `depth` of them, in binary form: object i holds a
// reference to object i + 1; the last one is empty.
std::string binaryChain(size_t depth)
{
    // Writes the low `width` bytes of value, most significant first.
    auto bigEndian = [](uint64_t value, int width) {
        std::string bytes;
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<char>(value >> shift & 0xFF));
        }
        return bytes;
    };
    // Objects follow the 8-byte header, and each one's offset is recorded as a 4-byte table entry
    // just before it is written.
    std::string out = "bplist00";
    std::string offsets;
    for (size_t i = 0; i < depth; ++i) {
        offsets += bigEndian(out.size(), 4);
        // Every object but the last is a one-element array (0xA1) holding a 4-byte reference to
        // the next; the last is an empty array (0xA0). For depth 2, object 0 sits at 8 and takes 5
        // bytes, so object 1 starts at 13.
        out += i + 1 < depth ? "\xA1" + bigEndian(i + 1, 4) : std::string("\xA0");
    }
    const size_t table = out.size();
    out += offsets;
    // Trailer: six zero bytes, 4-byte offsets and references, the object count, top object 0, then
    // where the offset table starts.
    out += std::string(6, '\0') + "\x04\x04" + bigEndian(depth, 8) + bigEndian(0, 8) + bigEndian(table, 8);
    return out;
}

std::string repeat(const std::string& text, size_t times)
{
    std::string result;
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

std::string xmlNesting(size_t depth)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + repeat("<array>", depth) + repeat("</array>", depth) +
           "</plist>";
}

std::string textNesting(size_t depth)
{
    // Bare parentheses nest empty arrays in the text form.
    return repeat("(", depth) + repeat(")", depth);
}

// The Value every nesting maker should read as: `depth` arrays, the innermost empty, so depth 1 is
// one empty array.
Value valueNesting(size_t depth)
{
    Value value = Array();
    for (size_t i = 1; i < depth; ++i) {
        value = Array{std::move(value)};
    }
    return value;
}

}  // namespace

TEST(PropertyList, ReadsSampleFilesInEachForm)
{
    struct Case {
        const char* file;
        Format format;
    };
    // Both stored forms of the sample must read to exactly the same typed values.
    for (const auto& c : {Case{"policy-xml.plist", Format::XML}, Case{"policy-binary.plist", Format::Binary}}) {
        const auto parsed = parse(sample(c.file));
        ASSERT_TRUE(parsed) << c.file;
        EXPECT_EQ(parsed->format, c.format) << c.file;
        EXPECT_TRUE(same(parsed->value, samplePolicy())) << c.file;
    }

    // The text form keeps every scalar as a string.
    const auto text = parse(sample("policy-text.plist"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->format, Format::Text);
    // The text sample has no reals, booleans or date; its 4 reads back as "4", while its data
    // stays data.
    const Value expected = dict({
        {"ExtensionInstallForcelist", Array{kOtherEntry, kProductEntry}},
        {"HomepageLocation", "https://example.com/start"},
        {"RestoreOnStartup", "4"},
        {"Blob", Data{std::string("\x00\x01\xfe\xff", 4)}},
        {"Nested", dict({{"z", Array{"a", Array{"b", Dictionary()}, Array()}},
                         {"a", dict({{"deep", "\u00e9\u2603\U0001F600"}})}})},
    });
    EXPECT_TRUE(same(text->value, expected));
}

TEST(PropertyList, RewriteKeepsFormatKeyOrderAndOtherKeys)
{
    for (const char* file : {"policy-xml.plist", "policy-binary.plist"}) {
        auto parsed = parse(sample(file));
        ASSERT_TRUE(parsed) << file;
        const Value original = parsed->value;
        // dictionary() points into the parsed value, so the set below changes what gets
        // serialized.
        Dictionary* policy = parsed->value.dictionary();
        ASSERT_TRUE(policy) << file;
        policy->set("ExtensionInstallForcelist", Array{kOtherEntry});

        // Written in the format it was read in and read again, so one check covers both
        // directions.
        const auto reread = parse(serialize(parsed->value, parsed->format));
        ASSERT_TRUE(reread) << file;
        EXPECT_EQ(reread->format, parsed->format) << file;
        const Dictionary* rewritten = reread->value.dictionary();
        ASSERT_TRUE(rewritten) << file;
        // Key order after the rewrite must match the original, and every key but the replaced list
        // must keep its value.
        EXPECT_EQ(keys(*rewritten), keys(*original.dictionary())) << file;
        for (const auto& [key, value] : original.dictionary()->entries()) {
            const Value* now = rewritten->find(key);
            ASSERT_TRUE(now) << file << ": " << key;
            if (key == "ExtensionInstallForcelist") {
                EXPECT_TRUE(same(*now, Value(Array{kOtherEntry}))) << file;
            } else {
                EXPECT_TRUE(same(*now, value)) << file << ": " << key;
            }
        }
    }
}

TEST(PropertyList, RoundTripsEveryValueType)
{
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    const int64_t highest = std::numeric_limits<int64_t>::max();
    const double infinity = std::numeric_limits<double>::infinity();
    // What both stored forms hold exactly: the XML form keeps whole seconds.
    Dictionary common = dict({
        {"zeta first", "text & <markup> ]]> \"quoted\" 'single'"},
        {"unicode \u00e9", "\u00e9\u2603\U0001F600"},
        {"line ends", "cr\r crlf\r\n lf\n tab\t"},
        {"", ""},
        {"integers", Array{0, -1, 1, lowest, highest, int64_t(1) << 40, 255, 256, 65535, 65536, int64_t(1) << 32}},
        {"unsigned", Array{uint64_t(highest) + 1, std::numeric_limits<uint64_t>::max()}},
        {"reals", Array{0.1, -2.5e300, 0.0, -0.0, 5e-324, std::numeric_limits<double>::max(), infinity, -infinity}},
        {"booleans", Array{true, false}},
        {"dates",
         Array{Date{611397000}, Date{-100}, Date{0}, Date{-3e9}, Date{3e9}, Date{-63113904000}, Date{252423993599}}},
        {"data", Array{Data{std::string("\0\xff\x01", 3)}, Data{}, Data{std::string(100, '\x7f')}}},
        {"nested", Array{Value(Array{Value(Array())}), dict({{"b", dict({})}, {"a", Array{"x", 1}}})}},
        {"empty", Dictionary()},
        {"references", Array{Uid{0}, Uid{7}, Uid{0xFFFFFFFF}}},
        {"long", std::string(300, 'x')},
        {"many", Array(40, Value("same"))},
    });
    struct Case {
        Format format;
        Value value;
    };
    // The binary form also holds what XML refuses, as the refusal test shows: fractional seconds,
    // NUL and control characters, and references past 32 bits.
    Dictionary binaryOnly = common;
    binaryOnly.set("fractional dates", Array{Date{611397000.25}, Date{-100.5}, Date{1e300}});
    binaryOnly.set("NUL strings", Array{std::string("a\0b", 3), std::string("\u00e9\0\u2603", 6)});
    // The length-taking string constructor keeps the NUL inside the key, 7 bytes in all.
    binaryOnly.set(std::string("NUL\0key", 7), "ASCII key");
    binaryOnly.set("control characters", std::string("\x01\x1f\x7f"));
    binaryOnly.set("wide references", Array{Uid{uint64_t(1) << 32}, Uid{std::numeric_limits<uint64_t>::max()}});
    // Each dictionary is serialized in its own form, parsed again, and must come back equal with
    // the same format.
    for (const auto& c : {Case{Format::XML, common}, Case{Format::Binary, binaryOnly}}) {
        const std::string bytes = serialize(c.value, c.format);
        // Empty bytes here would mean serialize refused something the form should hold.
        ASSERT_FALSE(bytes.empty()) << int(c.format);
        const auto parsed = parse(bytes);
        ASSERT_TRUE(parsed) << int(c.format);
        EXPECT_EQ(parsed->format, c.format);
        EXPECT_TRUE(same(parsed->value, c.value)) << int(c.format);
    }
    // A scalar at the top, and the text form asked for, both give XML.
    const auto text = parse(serialize(Value("alone"), Format::Text));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->format, Format::XML);
    EXPECT_TRUE(same(text->value, Value("alone")));
}

TEST(PropertyList, SerializeRefusesWhatAFormCannotHoldAndSaysWhy)
{
    // The reason expected in each form; nothing where the form holds it.
    struct Case {
        const char* name;
        Value value;
        const char* xmlWhy;
        const char* binaryWhy;
    };
    // A dictionary holding just CF$UID is how XML writes a reference, and XML reads it back as a
    // Uid (see the reading test). XML must therefore refuse it, while binary keeps it as a
    // dictionary.
    Dictionary looksLikeReference;
    looksLikeReference.set("CF$UID", 7);
    // nullptr means the form accepts the value and it must read back equal; otherwise serialize
    // must return empty bytes with that text somewhere in why. Each value is tried in both forms,
    // so a row is two cases.
    const Case cases[] = {
        {"nesting at the limit", valueNesting(kMaxNesting), nullptr, nullptr},
        {"nesting past the limit", valueNesting(kMaxNesting + 1), "nested too deep", "nested too deep"},
        {"NUL in a string", Array{std::string("a\0b", 3)}, "NUL", nullptr},
        {"NUL in a key", dict({{std::string("a\0b", 3), 1}}), "NUL", nullptr},
        {"NUL in a UTF-16 string", Array{std::string("\u00e9\0", 3)}, "NUL", nullptr},
        {"control character", Array{"bell\a"}, "control character", nullptr},
        {"U+FFFF", Array{"\xEF\xBF\xBF"}, "U+FFFE or U+FFFF", nullptr},
        // Written out, such bytes would come back changed or not at all.
        {"string that is not UTF-8", Array{"caf\xe9;x"}, "not UTF-8", "not UTF-8"},
        {"key that is not UTF-8", dict({{"caf\xe9", 1}}), "not UTF-8", "not UTF-8"},
        {"fraction of a second", Date{0.5}, "fraction", nullptr},
        {"date past the year 9999", Date{1e12}, "years 0000 to 9999", nullptr},
        {"date before the year 0000", Date{-63.2e9}, "years 0000 to 9999", nullptr},
        {"date that is no number", Date{std::nan("")}, "years 0000 to 9999", nullptr},
        {"reference past 32 bits", Uid{uint64_t(1) << 32}, "past 32 bits", nullptr},
        {"dictionary that XML reads as a reference", looksLikeReference, "CF$UID", nullptr},
    };
    for (const auto& c : cases) {
        for (Format format : {Format::XML, Format::Binary}) {
            const char* expected = format == Format::XML ? c.xmlWhy : c.binaryWhy;
            const std::string name = std::string(c.name) + (format == Format::XML ? " in XML" : " in binary");
            std::string why;
            // why is filled only when serialize refuses, and is printed if an accepted value is
            // refused.
            const std::string bytes = serialize(c.value, format, &why);
            if (!expected) {
                ASSERT_FALSE(bytes.empty()) << name << ": " << why;
                const auto back = parse(bytes);
                ASSERT_TRUE(back) << name;
                const auto* date = std::get_if<Date>(&c.value.v);
                // NaN never equals itself, so a NaN date is checked only for coming back as NaN.
                if (date && std::isnan(date->seconds)) {
                    const auto* read = std::get_if<Date>(&back->value.v);
                    EXPECT_TRUE(read && std::isnan(read->seconds)) << name;
                } else {
                    EXPECT_TRUE(same(back->value, c.value)) << name;
                }
                continue;
            }
            // A refusal must give no bytes at all, not a partial file.
            EXPECT_TRUE(bytes.empty()) << name;
            EXPECT_NE(why.find(expected), std::string::npos) << name << ": " << why;
        }
    }
}

// A binary file whose only object is the one given.
std::string binaryScalar(const std::string& object)
{
    // The object sits at offset 8, right after the header, so the one-byte offset table holds 8.
    // The trailer declares one-byte widths, one object and top object 0, and gives the table's
    // position as a single byte, so the header and object together must stay under 256 bytes.
    const std::string bytes = "bplist00" + object;
    return bytes + '\x08' + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + '\x01' + std::string(8, '\0') +
           std::string(7, '\0') + char(bytes.size());
}

// A binary file of one dictionary whose key is the object given and whose
// value is "v"; one-byte offsets.
std::string binaryDictionaryKeyedBy(const std::string& key)
{
    std::string bytes = "bplist00";
    bytes += std::string{'\xD1', 1, 2};  // object 0: one key, one value
    // keyAt and valueAt record where objects 1 and 2 begin. Together with object 0 at offset 8,
    // they make up the three entries of the one-byte offset table.
    const char keyAt = char(bytes.size());
    bytes += key;
    const char valueAt = char(bytes.size());
    // An ASCII string of length one.
    bytes += "\x51v";
    const char table = char(bytes.size());
    bytes += std::string{8, keyAt, valueAt};
    // Three objects, top object 0, and the offset table at `table`.
    return bytes + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + '\x03' + std::string(8, '\0') +
           std::string(7, '\0') + table;
}

// The same with an ASCII string as the key.
std::string binaryDictionary(const std::string& key)
{
    // Packs the length into the marker's low nibble, which holds only lengths below 15; a longer
    // key would spill into the marker's type.
    return binaryDictionaryKeyedBy(char(0x50 | key.size()) + key);
}

// Many data objects whose bytes overlap, each running to the end of the
// file's data area: a small file that would be copied gigabytes over.
std::string binaryOverlappingData(uint32_t count)
{
    std::string bytes = "bplist00";
    std::vector<uint32_t> offsets;
    // Each data object has a 6-byte header: 0x4F, then a 4-byte length marked 0x12. Object i
    // starts at 8 + 6i and claims area - 6i - 6 bytes, which ends exactly at 8 + area, so every
    // object's data overlaps the headers after it.
    const uint32_t area = count * 6;
    for (uint32_t i = 0; i < count; ++i) {
        offsets.push_back(uint32_t(bytes.size()));
        const uint32_t length = area - i * 6 - 6;
        bytes += std::string{'\x4F', '\x12', char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    }
    offsets.push_back(uint32_t(bytes.size()));
    bytes += std::string{'\xAF', '\x11', char(count >> 8), char(count)};  // an array of them all
    for (uint32_t i = 0; i < count; ++i) {
        // Two-byte references 0 to count - 1; the array count is also two bytes, so count must
        // stay below 65,536.
        bytes += std::string{char(i >> 8), char(i)};
    }
    const uint32_t table = uint32_t(bytes.size());
    for (uint32_t offset : offsets) {
        bytes += std::string{char(offset >> 24), char(offset >> 16), char(offset >> 8), char(offset)};
    }
    auto be64 = [](uint64_t v) {
        std::string out;
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += char(v >> shift);
        }
        return out;
    };
    // 4-byte offsets and 2-byte references, with count + 1 objects and the array, object `count`,
    // on top. Copied out, the data totals 3 * count * (count - 1) bytes: 7,350 for 50, about 1.2
    // billion for 20,000.
    return bytes + std::string(6, '\0') + "\x04\x02" + be64(count + 1) + be64(count) + be64(table);
}

// A binary object: a scalar's bytes, or an array (0xA) or dictionary (0xD,
// keys then values) of references.
struct BinaryObject {
    // A string converts implicitly to a scalar object, so scalars can be listed bare in braces.
    BinaryObject(std::string bytes) : scalar(std::move(bytes)) {}
    // For a dictionary, refs hold every key reference first, then every value reference.
    BinaryObject(unsigned containerKind, std::vector<uint64_t> references)
        : kind(containerKind)
        , refs(std::move(references))
    {
    }
    std::string scalar;
    // Zero marks a scalar written as is; 0xA and 0xD are written as a marker followed by the
    // references.
    unsigned kind = 0;
    std::vector<uint64_t> refs;
};

// Most significant byte first; width may be 1 to 8.
std::string bigEndian(uint64_t value, unsigned width)
{
    std::string bytes;
    for (unsigned i = width; i-- > 0;) {
        bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
    return bytes;
}

// A marker with its count, as writers lay it out.
std::string binaryMarker(unsigned kind, uint64_t count)
{
    // Counts below 15 fit the marker's low nibble.
    if (count < 15) {
        return std::string(1, char(kind << 4 | count));
    }
    // Otherwise the nibble is 0xF and an integer follows in the smallest of 1, 2, 4 or 8 bytes,
    // marked 0x10 plus the log2 of its width. For 4,000 that is 2 bytes: kind<<4|0xF, 0x11, 0x0F,
    // 0xA0.
    const unsigned width = count <= 0xFF ? 1 : count <= 0xFFFF ? 2 : count <= 0xFFFFFFFF ? 4 : 8;
    const char log = char(width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3);
    return std::string{char(kind << 4 | 0xF), char(0x10 | log)} + bigEndian(count, width);
}

std::string binaryAscii(const std::string& text)
{
    // Correct only for ASCII text, where the byte count equals the character count.
    return binaryMarker(0x5, text.size()) + text;
}

// UTF-16 of `count` copies of one BMP character.
std::string binaryUtf16(char16_t unit, size_t count)
{
    // The marker counts 16-bit units, not bytes.
    std::string units;
    units.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        units += bigEndian(unit, 2);
    }
    return binaryMarker(0x6, count) + units;
}

// A whole binary file, the first object on top, with the widths given.
std::string binaryFile(const std::vector<BinaryObject>& objects, unsigned offsetSize, unsigned refSize)
{
    // Offsets are taken as each object is written, and the first object is always the top.
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        if (object.kind == 0) {
            out += object.scalar;
            continue;
        }
        // A dictionary's marker counts pairs, which is half its references.
        out += binaryMarker(object.kind, object.kind == 0xD ? object.refs.size() / 2 : object.refs.size());
        for (uint64_t ref : object.refs) {
            out += bigEndian(ref, refSize);
        }
    }
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) {
        out += bigEndian(offset, offsetSize);
    }
    // Trailer: six zero bytes, the two widths, the object count, top object 0, then the offset
    // table's position.
    return out + std::string(6, '\0') + char(offsetSize) + char(refSize) + bigEndian(objects.size(), 8) +
           bigEndian(0, 8) + bigEndian(table, 8);
}

TEST(PropertyList, HostileBinaryFilesReadAsNothing)
{
    // Checks that the hand-built dictionary reads, so the refusals that follow come from their
    // content and not from the builder.
    auto plain = parse(binaryDictionary("a_b"));
    ASSERT_TRUE(plain) << "the hand-made file is well formed";
    EXPECT_EQ(plain->value, dict({{"a_b", "v"}}));
    auto few = parse(binaryOverlappingData(50));
    ASSERT_TRUE(few && few->value.array()) << "a few shared bytes are fine";
    EXPECT_EQ(few->value.array()->size(), 50u);
    std::string why;
    // Only the exact reason of the decode budget is accepted, not some other failure.
    EXPECT_FALSE(parse(binaryOverlappingData(20000), &why)) << "data sharing their bytes, gigabytes once copied";
    EXPECT_EQ(why, DecodeBudget::refusal());
}

TEST(PropertyList, CorruptInputReadsAsNothing)
{
    // Two nested arrays whose single 4-byte reference ends four bytes after the first 0xA1 marker;
    // that last byte is what gets overwritten.
    std::string cycle = binaryChain(2);
    cycle[cycle.find('\xA1') + 4] = 0;  // object 0 refers to itself
    std::string outOfRange = binaryChain(2);
    // Only objects 0 and 1 exist, so reference 9 points past the table.
    outOfRange[outOfRange.find('\xA1') + 4] = 9;
    // Object i holds two references to object i + 1: 2^40 values once copied.
    std::string bomb = "bplist00";
    std::string offsets;
    // Objects 0 to 38 are two-element arrays (0xA2) whose one-byte references both point to the
    // next object; object 39 is an empty ASCII string (0x50). Offsets are one byte, and the
    // trailer declares 40 objects (0x28).
    for (int i = 0; i < 40; ++i) {
        offsets.push_back(static_cast<char>(bomb.size()));
        bomb += i < 39 ? std::string{'\xA2', char(i + 1), char(i + 1)} : std::string("\x50", 1);
    }
    const size_t table = bomb.size();
    bomb += offsets + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + '\x28' + std::string(8, '\0') +
            std::string(7, '\0') + char(table);

    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    // Inputs that no form accepts share one reason; every other case is matched by a distinctive
    // part of its reason.
    const std::string notAnyForm = "no property list in any form";
    const Case cases[] = {
        {"empty", "", notAnyForm.c_str()},
        {"blanks", " \n\t ", notAnyForm.c_str()},
        {"only a comment", "/* nothing */", notAnyForm.c_str()},
        {"garbage", std::string("\x00\x13\x37garbage{", 11), notAnyForm.c_str()},
        {"text in invalid UTF-8", "{ a = \"\xC3\x28\"; }", notAnyForm.c_str()},
        {"text with trailing junk", "(a) (b)", notAnyForm.c_str()},
        {"text nested 100000 deep", textNesting(100000), "nested too deep"},
        {"text dictionary nested 100000 deep", repeat("{a=", 100000), "nested too deep"},
        {"binary magic alone", "bplist00", "cut short"},
        {"binary of a later version", "bplist15" + std::string(40, '\0'), "unknown version"},
        {"binary with a broken trailer", "bplist00" + std::string(32, '\xff'), "broken trailer"},
        {"binary cycle", cycle, "contains itself"},
        {"binary reference out of range", outOfRange, "out of range"},
        {"binary reference bomb", bomb, "more than 32 MiB of memory"},
        {"binary nested 100000 deep", binaryChain(100000), "nested too deep"},
        {"binary object past the end", binaryScalar("\x4F\x10\x7F"), "outside the file"},
        {"binary integer past 64 bits",
         binaryScalar(std::string("\x14") + std::string(7, '\0') + '\x01' + std::string(8, '\0')), "past 64 bits"},
        {"binary negative integer past 64 bits", binaryScalar("\x14" + std::string(8, '\xFF') + std::string(8, '\0')),
         "past 64 bits"},
        {"binary UTF-16 lone surrogate", binaryScalar(std::string("\x62\0a\xD8\x3D", 5)), "lone surrogate"},
        {"binary ASCII string with a byte past 0x7F", binaryScalar(std::string("\x54") + "caf\xe9"), "past 0x7F"},
        {"binary set", binaryScalar("\xC0"), "set"},
        {"binary null", binaryScalar(std::string(1, '\0')), "null"},
        {"binary key that is no string", binaryDictionaryKeyedBy("\x10\x01"), "key that is no string"},
        {"XML without its end", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", "ends before its value"},
        {"XML value without key", "<plist><dict><string>x</string></dict></plist>", "where a <key> belongs"},
        {"XML key outside a dictionary", "<plist><key>x</key></plist>", "outside a dictionary"},
        {"XML nested 100000 deep", xmlNesting(100000), "nested too deep"},
        {"XML with two values", "<plist><true/><false/></plist>", "</plist> belongs"},
        {"XML empty plist", "<plist version=\"1.0\"/>", "without a value"},
        {"XML unknown element", "<plist><set/></plist>", "unknown element <set>"},
        {"XML text after the root", "<plist><true/></plist>junk", "more after its root"},
        {"XML integer past 64 bits", "<plist><integer>18446744073709551616</integer></plist>", "within 64 bits"},
        {"XML integer below 64 bits", "<plist><integer>-9223372036854775809</integer></plist>", "within 64 bits"},
        {"XML integer that is no number", "<plist><integer>12abc</integer></plist>", "within 64 bits"},
        {"XML real that is no number", "<plist><real>1.5x</real></plist>", "no number"},
        {"XML date without a time", "<plist><date>2020-01-01</date></plist>", "no UTC date"},
        {"XML date in month 13", "<plist><date>2020-13-01T00:00:00Z</date></plist>", "no UTC date"},
        {"XML date on February 30", "<plist><date>2021-02-30T00:00:00Z</date></plist>", "no UTC date"},
        {"XML data that is no base64", "<plist><data>AA@A</data></plist>", "no base64"},
        {"XML data with a lone digit", "<plist><data>AAAAA</data></plist>", "no base64"},
        {"XML text inside true", "<plist><true>yes</true></plist>", "text inside <true>"},
        {"XML element inside a string", "<plist><string>a<b/></string></plist>", "element inside <string>"},
        {"XML unknown entity", "<plist><string>&nbsp;</string></plist>", "reference"},
        {"XML empty reference", "<plist><string>&;</string></plist>", "reference"},
        {"XML reference past U+10FFFF", "<plist><string>&#x110000;</string></plist>", "reference"},
        {"XML reference to a surrogate", "<plist><string>&#xD800;</string></plist>", "reference"},
        {"XML declaring entities", "<!DOCTYPE plist [<!ENTITY a \"b\">]><plist><string>&a;</string></plist>",
         "declares entities"},
        {"XML that is not UTF-8", "<plist><string>caf\xe9</string></plist>", "not valid UTF-8"},
        {"XML in an encoding nobody knows", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><plist/>",
         "declared encoding x-no-such"},
        {"XML UTF-16 with an odd byte", std::string("\xFF\xFE<\0p\0l", 7), notAnyForm.c_str()},
        {"XML unterminated comment", "<plist><array><!-- open </array></plist>", "unterminated comment"},
        {"XML malformed tag", "<plist><dict x></dict></plist>", "malformed tag"},
    };
    for (const auto& c : cases) {
        std::string why;
        // The reason is asked for here, then the same input is parsed with no reason pointer, so
        // both ways of calling must refuse it.
        EXPECT_FALSE(parse(c.bytes, &why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        EXPECT_FALSE(parse(c.bytes)) << c.name;
    }
}

// Files a rewrite could not keep as they are, or that one system would read
// differently from another: refused whole, saying why.
TEST(PropertyList, RefusesWhatCantBeKeptExactly)
{
    // Shared tails of the expected reasons; each case puts the key or encoding in front of them.
    const std::string twice = "twice, which can't be kept exactly";
    const std::string shorthand = "a key and no value";
    const std::string readDifferently = "an encoding whose characters systems read differently";
    // Wraps text in an XML file that declares the given encoding, with the text as the value of
    // the key Path.
    auto xmlIn = [](const std::string& encoding, const std::string& text) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><plist><dict><key>Path</key><string>" + text +
               "</string></dict></plist>";
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
    };
    // In binaryFile dictionaries, refs {1, 2, 3, 4} mean keys 1 and 2 with values 3 and 4. A key
    // appears twice as two equal objects, as one object referenced twice, or as the same text in
    // ASCII and UTF-16. A key that can't be printed is reported without its text.
    const Case cases[] = {
        {"XML key twice",
         "<plist><dict><key>Homepage</key><string>a</string><key>Other</key><true/>"
         "<key>Homepage</key><string>b</string></dict></plist>",
         "the key \"Homepage\" " + twice},
        {"XML key twice in a nested dictionary",
         "<plist><array><dict><key>k</key><true/><key>k</key><true/></dict></array></plist>", "the key \"k\" " + twice},
        {"binary key twice in two objects",
         binaryFile({{0xD, {1, 2, 3, 4}},
                     {binaryAscii("Homepage")},
                     {binaryAscii("Homepage")},
                     {binaryAscii("a")},
                     {binaryAscii("b")}},
                    1, 1),
         "the key \"Homepage\" " + twice},
        {"binary key twice in one object",
         binaryFile({{0xD, {1, 1, 2, 3}}, {binaryAscii("k")}, {binaryAscii("a")}, {binaryAscii("b")}}, 1, 1),
         "the key \"k\" " + twice},
        {"binary key twice, once in UTF-16",
         binaryFile({{0xD, {1, 2, 3, 3}}, {binaryAscii("aa")}, {binaryUtf16(u'a', 2)}, {binaryAscii("v")}}, 1, 1),
         "the key \"aa\" " + twice},
        {"text key twice", "{ ExtensionInstallForcelist = (x); ExtensionInstallForcelist = (); }",
         "the key \"ExtensionInstallForcelist\" " + twice},
        {"strings-file form key twice", "a = 1;\nb = 2;\na = 3;\n", "the key \"a\" " + twice},
        {"text key twice, the key unprintable", "{ \"a\\nb\" = 1; \"a\\nb\" = 2; }", "a key " + twice},
        {"text key without a value", "{ HomepageL;cation = \"https://example.com/\"; }", shorthand},
        {"strings-file form key without a value", "HomepageL;cation = \"https://example.com/\";", shorthand},
        {"XML in Shift_JIS", xmlIn("Shift_JIS", "C:\x5cUsers"), "Shift_JIS, " + readDifferently},
        {"XML in SJIS, all ASCII", xmlIn("sjis", "plain"), "sjis, " + readDifferently},
        {"XML in CP932", xmlIn("CP932", "\x7e"), "CP932, " + readDifferently},
        {"XML in EUC-JP", xmlIn("EUC-JP", "\xa1\xc1"), "EUC-JP, " + readDifferently},
        {"XML in ISO-2022-JP", xmlIn("ISO-2022-JP", "x"), "ISO-2022-JP, " + readDifferently},
        {"XML in Big5", xmlIn("Big5", "\xc6\xa1"), "Big5, " + readDifferently},
        {"XML in Big5-HKSCS", xmlIn("Big5-HKSCS", "x"), "Big5-HKSCS, " + readDifferently},
        {"XML in GB18030", xmlIn("GB18030", "x"), "GB18030, " + readDifferently},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(parse(c.bytes, &why)) << c.name;
        // Only the reason is checked here, not a second call without it.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // Encodings whose tables agree still read, as does a key in two dictionaries.
    EXPECT_TRUE(parse(xmlIn("EUC-KR", "\xb0\xa1"))) << "EUC-KR";
    EXPECT_TRUE(parse(xmlIn("KOI8-R", "\xc1"))) << "KOI8-R";
    EXPECT_TRUE(parse("<plist><array><dict><key>k</key><true/></dict><dict><key>k</key><true/></dict></array></plist>"))
        << "one key in two dictionaries";
}

// Files that copy what they share, or hold much in little, stay within the
// bound on what reading allocates: refused, saying why, before they cost
// gigabytes. Built as they were found.
TEST(PropertyList, DecodingIsBoundedHoweverTheFileShares)
{
    // One dictionary of 62 entries of 250-character UTF-16 text, referred to
    // 4,000 times.
    std::vector<BinaryObject> sharedDictionary = {{0xA, std::vector<uint64_t>(4000, 1)}, {0xD, {}}};
    // Dictionary refs 2 to 125: the first 62 are keys and the last 62 values, each a distinct
    // 250-unit UTF-16 string of a character from U+4E00 on. Each such string is 750 bytes in
    // UTF-8, so one copy of the dictionary is about 93 KB and 4,000 copies about 372 MB.
    for (uint64_t i = 0; i < 124; ++i) {
        sharedDictionary[1].refs.push_back(2 + i);
        sharedDictionary.push_back({binaryUtf16(char16_t(0x4E00 + i), 250)});
    }
    // A thousand references to an array of a thousand references to one
    // 256-byte string.
    const std::vector<BinaryObject> millionStrings = {{0xA, std::vector<uint64_t>(1000, 1)},
                                                      {0xA, std::vector<uint64_t>(1000, 2)},
                                                      {binaryAscii(std::string(256, 's'))}};
    // 31 keys naming one UTF-16 string of 4 million characters.
    std::vector<BinaryObject> sharedText = {{0xD, {}}};
    for (uint64_t i = 0; i < 31; ++i) {
        sharedText[0].refs.push_back(1 + i);
        sharedText.push_back({binaryAscii("Key" + std::to_string(i))});
    }
    // All 31 values reference object 32, the long string appended next. 4 million é make 8 MB of
    // UTF-8, about 248 MB across 31 copies.
    sharedText[0].refs.insert(sharedText[0].refs.end(), 31, 32);
    sharedText.push_back({binaryUtf16(u'\u00e9', 4000000)});
    // 16 MB of text form: 8 million one-letter items.
    const std::string bigText =
        "{ ExtensionInstallForcelist = (\"" + std::string(kProductEntry) + "\", " + repeat("a,", 8000000) + "); }";
    // 16 MB of XML: as many empty strings as fit.
    const std::string bigXml = "<plist><array>" + repeat("<string/>", 1800000) + "</array></plist>";
    // 16 MB of euro signs in windows-1252: 48 MB of UTF-8.
    const std::string euros = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><plist><string>" +
                              std::string(16000000, '\x80') + "</string></plist>";

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Once copied, a million 256-byte strings come to 256 MB. The text and XML cases hold millions
    // of values in under 16 MiB, and 16 million bytes of 0x80 declared windows-1252 become
    // three-byte euro signs, 48 MB of UTF-8.
    const Case cases[] = {
        {"a dictionary shared 4,000 times", binaryFile(sharedDictionary, 4, 2)},
        {"a million copies of one string", binaryFile(millionStrings, 2, 2)},
        {"31 copies of a 4-million-character string", binaryFile(sharedText, 4, 1)},
        {"16 MB of text form", bigText},
        {"16 MB of XML", bigXml},
        {"16 MB of XML in windows-1252", euros},
    };
    for (const auto& c : cases) {
        // Each input stays within 16 MiB, so it is the decode budget that refuses it and not the
        // read cap.
        ASSERT_LE(c.bytes.size(), size_t(16) << 20) << c.name << ": within the read cap";
        std::string why;
        EXPECT_FALSE(parse(c.bytes, &why)) << c.name;
        // Compared to the whole refusal text, not a substring.
        EXPECT_EQ(why, DecodeBudget::refusal()) << c.name;
    }

    // The same string referred to once is an ordinary large file, and reads.
    const std::vector<BinaryObject> textOnce = {
        {0xD, {1, 2}}, {binaryAscii("Key0")}, {binaryUtf16(u'\u00e9', 4000000)}};
    std::string why;
    // The same string referenced once stays within budget and must read whole.
    const auto once = parse(binaryFile(textOnce, 4, 1), &why);
    ASSERT_TRUE(once) << why;
    const auto* text = once->value.dictionary()->find("Key0")->string();
    ASSERT_TRUE(text);
    // 8,000,000 bytes, since é takes two bytes in UTF-8.
    EXPECT_EQ(text->size(), 8000000u);
    // And a rewrite past the read cap is refused, so the next run could read it.
    Dictionary large;
    // Two 9 MiB strings make 18 MiB, past the 16 MiB read cap, so both forms must refuse to write
    // them.
    large.set("a", std::string(size_t(9) << 20, 'x'));
    large.set("b", std::string(size_t(9) << 20, 'y'));
    for (const Format format : {Format::XML, Format::Binary}) {
        // why is reused, so it is cleared before each form.
        why.clear();
        EXPECT_TRUE(serialize(large, format, &why).empty()) << int(format);
        EXPECT_EQ(why, kPastReadCap) << int(format);
    }
}

TEST(PropertyList, ConversionsThatCantBeUndoneFail)
{
    // glibc counts a transliteration as irreversible and still succeeds.
    EXPECT_FALSE(platform::convert("caf\u00e9", "UTF-8", "ASCII//TRANSLIT"));
    // Text that needs no transliteration converts through the same target unchanged.
    EXPECT_EQ(platform::convert("cafe", "UTF-8", "ASCII//TRANSLIT"), "cafe");
    EXPECT_EQ(platform::convert("caf\xe9", "ISO-8859-1", "UTF-8"), "caf\u00e9");
}

TEST(PropertyList, ReadsWhatTheSystemReads)
{
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    const double infinity = std::numeric_limits<double>::infinity();
    // Little-endian UTF-16 converted from UTF-8 text; the byte-order mark is added in its case.
    // value() throws if the conversion fails.
    const std::string utf16 = platform::convert("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                                "<plist><string>\u00e9\u2603</string></plist>",
                                                "UTF-8", "UTF-16LE")
                                  .value();
    struct Case {
        const char* name;
        std::string bytes;
        Value expected;
        Format format;
    };
    // Each case must parse to the expected value in the expected format, then be serialized in
    // that format and read back the same. The integer cases fix how each width is read: 4 bytes
    // unsigned, 8 bytes signed, 16 bytes as unsigned or negative.
    const Case cases[] = {
        {"blanks and comments before the declaration",
         "\n  <!-- written by hand -->\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- and here -->"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\"><plist version=\"1.0\">"
         "<dict><key>a</key><string>b</string></dict></plist>",
         dict({{"a", "b"}}), Format::XML},
        {"blanks before plist", " \r\n\t<plist><string>x</string></plist>", "x", Format::XML},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>caf\xe9</string></plist>",
         "caf\u00e9", Format::XML},
        {"windows-1252 in single quotes",
         "<?xml version='1.0' encoding='windows-1252'?><plist><dict><key>\x80</key><true/></dict></plist>",
         dict({{"\u20ac", true}}), Format::XML},
        {"UTF-16 with a byte-order mark", "\xFF\xFE" + utf16, "\u00e9\u2603", Format::XML},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF<plist><integer>1</integer></plist>", 1, Format::XML},
        {"a value as the root", "<?xml version=\"1.0\"?><dict/>", Dictionary(), Format::XML},
        {"references, CDATA and comments in text",
         "<plist><string>a<![CDATA[<&>]]>&amp;&lt;&gt;&quot;&apos;&#233;&#x2603;<!-- not text --> b</string></plist>",
         "a<&>&<>\"'\u00e9\u2603 b", Format::XML},
        {"line ends as XML reads them", "<plist><string>a\r\nb\rc&#13;&#10;</string></plist>", "a\nb\nc\r\n",
         Format::XML},
        {"integers",
         "<plist><array><integer> 18446744073709551615 </integer><integer>9223372036854775808</integer>"
         "<integer>-9223372036854775808</integer><integer>0x1F</integer><integer>+5</integer>"
         "</array></plist>",
         Array{top, uint64_t(1) << 63, std::numeric_limits<int64_t>::min(), 31, 5}, Format::XML},
        {"reals as written by other tools",
         "<plist><array><real>inf</real><real>-Infinity</real><real>1e400</real><real>-1e-400</real>"
         "<real> 2 </real><real>.5</real></array></plist>",
         Array{infinity, -infinity, infinity, -0.0, 2.0, 0.5}, Format::XML},
        {"dates far from now",
         "<plist><array><date>1800-01-01T00:00:00Z</date><date>0001-01-01T00:00:00Z</date>"
         "<date>9999-12-31T23:59:59Z</date></array></plist>",
         Array{Date{-6342969600}, Date{-63113904000}, Date{252423993599}}, Format::XML},
        {"empty elements and attributes",
         "<plist version=\"1.0\"><dict id='d'><key/><string/><key>t</key><true></true><key>d</key><data/></dict>"
         "</plist>",
         dict({{"", ""}, {"t", true}, {"d", Data{}}}), Format::XML},
        {"data with blanks and no padding", "<plist><data>\n  AAH+\n /w\n</data></plist>",
         Data{std::string("\0\x01\xfe\xff", 4)}, Format::XML},
        {"XML reference", "<plist><dict><key>CF$UID</key><integer>9</integer></dict></plist>", Uid{9}, Format::XML},
        {"binary 16-byte unsigned", binaryScalar("\x14" + std::string(8, '\0') + std::string(8, '\xFF')), top,
         Format::Binary},
        {"binary 16-byte negative", binaryScalar("\x14" + std::string(16, '\xFF')), -1, Format::Binary},
        {"binary 4-byte integer is unsigned", binaryScalar("\x12\xFF\xFF\xFF\xFF"), int64_t(0xFFFFFFFF),
         Format::Binary},
        {"binary 8-byte integer is signed", binaryScalar("\x13" + std::string(8, '\xFF')), -1, Format::Binary},
        {"binary 4-byte real", binaryScalar(std::string("\x22\x3F\xC0\0\0", 5)), 1.5, Format::Binary},
        {"binary date in 1800", binaryScalar(std::string("\x33\xC1\xF7\xA1\x20\x90\0\0\0", 9)), Date{-6342969600},
         Format::Binary},
        {"binary ASCII string holding NUL",
         binaryScalar(std::string("\x53"
                                  "a\0b",
                                  4)),
         std::string("a\0b", 3), Format::Binary},
        {"binary UTF-16 string holding NUL", binaryScalar(std::string("\x62\0\xE9\0\0", 5)), std::string("\u00e9\0", 3),
         Format::Binary},
        {"binary key holding NUL", binaryDictionary(std::string("a\0b", 3)), dict({{std::string("a\0b", 3), "v"}}),
         Format::Binary},
        {"binary 8-byte reference", binaryScalar("\x87" + std::string(8, '\xFF')), Uid{top}, Format::Binary},
    };
    // Copied into a vector so the generated width cases can be appended.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Offsets and references of every width a 64-bit number holds.
    std::deque<std::string> names;
    // Each width from 1 to 8 is used for both offsets and references, and then for offsets with
    // one-byte references; all must read the same one-entry dictionary.
    for (unsigned width = 1; width <= 8; ++width) {
        const std::vector<BinaryObject> objects = {
            {0xD, {1, 2}}, {binaryAscii("Homepage")}, {binaryAscii("https://example.com/")}};
        names.push_back("binary offsets and references of " + std::to_string(width) + " bytes");
        all.push_back({names.back().c_str(), binaryFile(objects, width, width),
                       dict({{"Homepage", "https://example.com/"}}), Format::Binary});
        names.push_back("binary offsets of " + std::to_string(width) + " bytes, references of 1");
        all.push_back({names.back().c_str(), binaryFile(objects, width, 1),
                       dict({{"Homepage", "https://example.com/"}}), Format::Binary});
    }
    for (const auto& c : all) {
        std::string why;
        const auto parsed = parse(c.bytes, &why);
        ASSERT_TRUE(parsed) << c.name << ": " << why;
        EXPECT_EQ(parsed->format, c.format) << c.name;
        EXPECT_TRUE(same(parsed->value, c.expected)) << c.name;
        // And written back in the same form, it reads the same.
        const auto again = parse(serialize(parsed->value, c.format, &why));
        ASSERT_TRUE(again) << c.name << ": " << why;
        EXPECT_TRUE(same(again->value, c.expected)) << c.name;
    }
    // NaN is checked separately because it never compares equal, even to itself.
    const auto nan = parse("<plist><real>NaN</real></plist>");
    ASSERT_TRUE(nan && std::get_if<double>(&nan->value.v));
    EXPECT_TRUE(std::isnan(std::get<double>(nan->value.v)));
}

TEST(PropertyList, EveryTruncatedSampleReadsAsNothing)
{
    // Shorter than "bplist" it is a word, which the text form reads as a string.
    const std::string binary = sample("policy-binary.plist");
    for (size_t length = 6; length < binary.size(); ++length) {
        EXPECT_FALSE(parse(binary.substr(0, length))) << "binary cut at " << length;
    }
    const std::string xml = sample("policy-xml.plist");
    // Every cut before the closing </dict> leaves an element open and must fail; the loop stops
    // there.
    for (size_t length = 0; length < xml.rfind("</dict>"); ++length) {
        EXPECT_FALSE(parse(xml.substr(0, length))) << "XML cut at " << length;
    }
}

TEST(PropertyList, NestingIsReadUpToTheLimit)
{
    struct Case {
        const char* name;
        // Each form has its own maker that takes a depth.
        std::string (*make)(size_t);
    };
    for (const auto& c : {Case{"binary", binaryChain}, Case{"XML", xmlNesting}, Case{"text", textNesting}}) {
        // Exactly kMaxNesting levels must read as nested arrays, and one level more must fail, in
        // every form.
        const auto deepest = parse(c.make(kMaxNesting));
        ASSERT_TRUE(deepest) << c.name;
        EXPECT_TRUE(same(deepest->value, valueNesting(kMaxNesting))) << c.name;
        EXPECT_FALSE(parse(c.make(kMaxNesting + 1))) << c.name;
    }
}

TEST(PropertyList, TextForm)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<Value> expected;
    };
    // Escapes as typed in the text form: each pair maps to one character, and an unknown escape
    // such as \q gives the letter itself.
    const std::string escaped = "\\\\ \\\" \\' \\n \\t \\r \\a \\b \\f \\v \\q";
    // A case expecting nullopt must fail in both parseText and parse. In the octal case, \101
    // gives A, \061 gives 1 followed by a literal 0, and \351 gives é.
    const Case cases[] = {
        {"comments", "// line\n{ /* block */ a = b; // after\n}", dict({{"a", "b"}})},
        {"simple escapes", "\"" + escaped + "\"", Value("\\ \" ' \n \t \r \a \b \f \v q")},
        {"\\U escape", "\"caf\\U00e9\\U2603\"", Value("caf\u00e9\u2603")},
        {"\\U surrogate pair", "\"\\UD83D\\UDE00!\"", Value("\U0001F600!")},
        {"\\U lone surrogate", "\"\\UD83Dx\"", std::nullopt},
        {"octal escapes", "\"\\101\\0610\\351\"", Value("A10\u00e9")},
        {"two strings", "'it''s'", std::nullopt},
        {"single-quoted string", "'say \"hi\" \\' '", Value("say \"hi\" ' ")},
        {"raw UTF-8 in quotes", "\"\u00e9\U0001F600\"", Value("\u00e9\U0001F600")},
        {"unquoted characters", "com.example/a:b-c_d$e+f.9", Value("com.example/a:b-c_d$e+f.9")},
        {"hex data with blanks", "<0fBD\n 7 7>", Value(Data{"\x0f\xbd\x77"})},
        {"empty data", "<>", Value(Data{})},
        {"hex data with an odd digit", "<0fb>", std::nullopt},
        {"hex data with a non-hex character", "<0g>", std::nullopt},
        {"array with a trailing comma", "(a, \"b\", )", Value(Array{"a", "b"})},
        {"empty array", "( )", Value(Array{})},
        {"array of only a comma", "(,)", std::nullopt},
        {"array without commas", "(a b)", std::nullopt},
        {"nested containers", "{ list = (1, {x = <00>;}); \"quoted key\" = {}; }",
         dict({{"list", Array{"1", dict({{"x", Data{std::string(1, '\0')}}})}}, {"quoted key", Dictionary()}})},
        {"a key twice", "{ a = 1; b = 2; a = 3; }", std::nullopt},
        {"key alone", "{ a; }", std::nullopt},
        {"strings file", "\"k\" = \"v\";\nother = (x);\n", dict({{"k", "v"}, {"other", Array{"x"}}})},
        {"strings file with a key alone", "\"k\" = \"v\";\nsame;", std::nullopt},
        {"unterminated string", "\"abc", std::nullopt},
        {"unterminated escape", "\"abc\\", std::nullopt},
        {"unterminated comment", "{ a = b; } /* open", std::nullopt},
        {"unterminated array", "(a, b", std::nullopt},
        {"unterminated dictionary", "{ a = b;", std::nullopt},
        {"unterminated data", "<00", std::nullopt},
        {"missing semicolon", "{ a = b }", std::nullopt},
        {"missing value", "{ a = ; }", std::nullopt},
        {"key that is no string", "{ (a) = b; }", std::nullopt},
        {"strings file missing semicolon", "a = b", std::nullopt},
    };
    for (const auto& c : cases) {
        // parseText reads only the text form; parse must choose the text form for these inputs and
        // agree on success or failure.
        const auto value = parseText(c.text);
        EXPECT_TRUE(same(value, c.expected)) << c.name;
        const auto parsed = parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->format, Format::Text) << c.name;
        }
    }
}

TEST(PropertyList, StringsTablesInEachEncoding)
{
    const Dictionary expected = dict({
        {"Uninstall", "D\u00e9sinstaller"},
        {"Quoted \"key\"", "Line one\nline two"},
        {"Unquoted", "Caf\u00e9 \u2603"},
        {"Lang", "Lang"},
    });
    const std::string utf8 = sample("Localizable-utf8.strings");
    const std::string utf16le = sample("Localizable-utf16.strings");
    // The big-endian sample swaps each byte pair of the little-endian file, its byte-order mark
    // included, so both must read to the same table.
    std::string utf16be = utf16le;
    for (size_t i = 0; i + 1 < utf16be.size(); i += 2) {
        std::swap(utf16be[i], utf16be[i + 1]);
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const auto& c : {Case{"UTF-8", utf8}, Case{"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8},
                          Case{"UTF-16LE with BOM", utf16le}, Case{"UTF-16BE with BOM", utf16be}}) {
        const auto table = parseStringsTable(c.bytes);
        ASSERT_TRUE(table) << c.name;
        EXPECT_TRUE(same(Value(*table), Value(expected))) << c.name;
    }

    // Empty input, a bare byte-order mark and a lone comment all give an empty table rather than a
    // failure.
    EXPECT_TRUE(same(Value(parseStringsTable("").value()), Value(Dictionary())));
    EXPECT_TRUE(same(Value(parseStringsTable("\xFF\xFE").value()), Value(Dictionary())));
    EXPECT_TRUE(same(Value(parseStringsTable("/* no entries yet */\n").value()), Value(Dictionary())));
    EXPECT_TRUE(same(Value(parseStringsTable("{ a = b; }").value()), dict({{"a", "b"}})));
    // What a property list refuses, a table allows, as the system reads tables.
    EXPECT_TRUE(same(Value(parseStringsTable("\"k\" = \"v\";\nsame;").value()), dict({{"k", "v"}, {"same", "same"}})));
    // A key alone maps to itself, and a repeated key keeps its last value in the first key's
    // place.
    EXPECT_TRUE(same(Value(parseStringsTable("{ a; }").value()), dict({{"a", "a"}})));
    EXPECT_TRUE(same(Value(parseStringsTable("a = 1; b = 2; a = 3;").value()), dict({{"a", "3"}, {"b", "2"}})));
}

TEST(PropertyList, InvalidStringsTablesReadAsNothing)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case fails on a broken encoding or on content that is no table, such as a list or a
    // single string at the top.
    const Case cases[] = {
        {"UTF-16 with an odd byte", std::string("\xFF\xFE"
                                                "a\0=\0b\0;\0x",
                                                11)},
        {"UTF-16 with a lone surrogate", std::string("\xFF\xFE"
                                                     "a\0=\0\x3D\xD8;\0",
                                                     10)},
        {"UTF-16 ending in a high surrogate", std::string("\xFE\xFF\0a\0=\0b\0;\xD8\x3D", 12)},
        {"invalid UTF-8", "a = \"\xC3\x28\";"},
        {"overlong UTF-8", "a = \"\xC0\xAF\";"},
        {"UTF-8 surrogate", "a = \"\xED\xA0\x80\";"},
        {"UTF-8 cut inside a character", "a = \"\xE2\x98"},
        {"a list", "(a, b)"},
        {"one string", "\"hello\""},
        {"unterminated value", "a = \"b;"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parseStringsTable(c.bytes)) << c.name;
    }
}

TEST(PropertyList, ValuesReadAsNumbersAndBooleans)
{
    struct Case {
        const char* name;
        Value value;
        std::optional<int64_t> integer;
        std::optional<bool> boolean;
    };
    // integer() cuts reals toward zero and gives nothing past the int64 range or for NaN. Strings
    // skip leading blanks, take a sign and digits, stop at the first non-digit, and clamp to
    // int64's ends. boolean() is true for non-zero numbers, NaN, and the strings YES and true,
    // although "YES" is 0 as an integer. Dates, data and containers give neither.
    const Case cases[] = {
        {"integer", 42, 42, true},
        {"zero", 0, 0, false},
        {"negative", -7, -7, true},
        {"real", 2.9, 2, true},
        {"negative real", -2.9, -2, true},
        {"real zero", 0.0, 0, false},
        {"real too large", 1e19, std::nullopt, true},
        {"real that is no number", std::nan(""), std::nullopt, true},
        {"true", true, 1, true},
        {"false", false, 0, false},
        {"string YES", "YES", 0, true},
        {"string true", "true", 0, true},
        {"string NO", "NO", 0, false},
        {"string 1", "1", 1, true},
        {"string 0", "0", 0, false},
        {"string with blanks, sign, zeros", "  -007x", -7, true},
        {"string too large", "99999999999999999999", std::numeric_limits<int64_t>::max(), true},
        {"string too small", "-99999999999999999999", std::numeric_limits<int64_t>::min(), true},
        {"empty string", "", 0, false},
        {"date", Date{5}, std::nullopt, std::nullopt},
        {"data", Data{"1"}, std::nullopt, std::nullopt},
        {"array", Array{1}, std::nullopt, std::nullopt},
        {"dictionary", Dictionary(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Compared as optionals, so nothing is expected where a type has no reading.
        EXPECT_EQ(c.value.integer(), c.integer) << c.name;
        EXPECT_EQ(c.value.boolean(), c.boolean) << c.name;
    }
}

TEST(PropertyList, DictionaryKeepsOrderThroughSetAndErase)
{
    // set on an existing key replaces its value in place, so "a" stays second.
    Dictionary entries = dict({{"c", 1}, {"a", 2}, {"b", 3}});
    entries.set("a", "replaced");
    EXPECT_EQ(keys(entries), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(same(*entries.find("a"), Value("replaced")));

    // erase reports whether the key was there; a second erase of the same key gives false.
    EXPECT_TRUE(entries.erase("c"));
    EXPECT_FALSE(entries.erase("c"));
    EXPECT_EQ(keys(entries), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(entries.find("b"));
    EXPECT_TRUE(same(*entries.find("b"), Value(3)));
    EXPECT_FALSE(entries.find("c"));

    // A key added again goes to the end, not back to its old place.
    entries.set("c", 4);
    EXPECT_EQ(keys(entries), (std::vector<std::string>{"a", "b", "c"}));
    // Equality depends on order: the same entries in another order compare unequal.
    EXPECT_FALSE(entries == dict({{"b", 3}, {"a", "replaced"}, {"c", 4}}));
    EXPECT_TRUE(same(entries, dict({{"a", "replaced"}, {"b", 3}, {"c", 4}})));
}
