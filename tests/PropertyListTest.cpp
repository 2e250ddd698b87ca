/*
 * Tests for the property-list reader and writer. parse detects the XML, binary or text form and
 * returns the value together with that format, serialize writes a value back as XML or binary, and
 * parseText and parseStringsTable read the text and strings-table forms directly. The helpers
 * build expected values and hand-made inputs: nested chains, self-references, reference bombs and
 * overlapping strings. These probe the nesting limit and how the reader handles hostile or cut-off
 * files, and `same` reports any mismatch by printing both sides as XML. Sample files are read from
 * QV_SOURCE_DIR/tests/data/plist, and no test depends on another.
 */
#include "PropertyList.h"
#include "TextPropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>

using namespace platform::plist;


namespace {

std::string describe(const std::optional<Value>& value)
{
    // An absent optional prints as "nothing", which is what the TextForm cases expect when parsing
    // should fail.
    if (!value) {
        return "nothing";
    }
    const std::string xml = serialize(*value, Format::XML);
    // serialize returns an empty string for values it refuses, so this fallback keeps the failure
    // message readable.
    return xml.empty() ? "a value without XML form" : xml;
}

// Values compared with their XML in the message (gtest can't print them).
::testing::AssertionResult same(const std::optional<Value>& actual, const std::optional<Value>& expected)
{
    // Optionals compare equal when both are empty, so an expected failure matches a failed parse.
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << describe(actual) << "\nwanted " << describe(expected);
}

std::string sample(const std::string& name)
{
    // Binary mode keeps binary plist and UTF-16 bytes from being altered by newline translation.
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/data/plist/" + name, std::ios::binary);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function; a missing
    // file yields an empty string, which fails the later checks too.
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Entries are set in the order listed, so the dictionary's key order is that order; a repeated key
// would replace the earlier value and keep its first position.
Dictionary dict(std::initializer_list<std::pair<std::string, Value>> entries)
{
    Dictionary result;
    for (const auto& [key, value] : entries) {
        result.set(key, value);
    }
    return result;
}

std::vector<std::string> keys(const Dictionary& entries)
{
    std::vector<std::string> names;
    // Keys come out in the order entries() holds them, which the order-preservation tests compare.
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
    // Neither level is sorted ("Nested" lists "z" before "a"), so a reader that reordered keys
    // would fail the comparison.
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
    // Writes the low `width` bytes of value, most significant first; for example, bigEndian(1, 4)
    // gives 00 00 00 01.
    auto bigEndian = [](uint64_t value, int width) {
        std::string bytes;
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<char>(value >> shift & 0xFF));
        }
        return bytes;
    };
    std::string out = "bplist00";
    std::string offsets;
    for (size_t i = 0; i < depth; ++i) {
        // Each object's offset is recorded before the object is appended, so entry i of the table
        // points at object i.
        offsets += bigEndian(out.size(), 4);
        // 0xA1 is a one-element array followed by a 4-byte reference to the next object; the last
        // object, 0xA0, is an empty array. For depth 2, object 0 sits at 8 (A1 00 00 00 01),
        // object 1 at 13 and the table at 14.
        out += i + 1 < depth ? "\xA1" + bigEndian(i + 1, 4) : std::string("\xA0");
    }
    const size_t table = out.size();
    out += offsets;
    // The 32-byte trailer holds six unused bytes, 4-byte offsets and 4-byte references, the object
    // count, top object 0 and the table's position.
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
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + repeat("<array>", depth) +
           repeat("</array>", depth) + "</plist>";
}

std::string textNesting(size_t depth)
{
    return repeat("(", depth) + repeat(")", depth);
}

// Counts the innermost empty array as one level, so valueNesting(n) matches binaryChain(n),
// xmlNesting(n) and textNesting(n); both 0 and 1 give a single empty array.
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
    // The XML and binary samples must decode to the same value, key order included.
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
    // The text sample has no numbers, booleans or dates, so it holds fewer keys, and its number is
    // the string "4".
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
        // The copy is taken before the mutation below, so it keeps every original key and value to
        // compare against.
        const Value original = parsed->value;
        Dictionary* policy = parsed->value.dictionary();
        ASSERT_TRUE(policy) << file;
        policy->set("ExtensionInstallForcelist", Array{kOtherEntry});

        // The value is written in the format it was read in, then read back, to check that the
        // format survives.
        const auto reread = parse(serialize(parsed->value, parsed->format));
        ASSERT_TRUE(reread) << file;
        EXPECT_EQ(reread->format, parsed->format) << file;
        const Dictionary* rewritten = reread->value.dictionary();
        ASSERT_TRUE(rewritten) << file;
        // Key order must match the original, not merely the set of keys.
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
    // The extreme 64-bit values check that neither form narrows or overflows integers.
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    const int64_t highest = std::numeric_limits<int64_t>::max();
    // What both stored forms hold exactly: the XML form keeps whole seconds.
    Dictionary common = dict({
        {"zeta first", "text & <markup> ]]> \"quoted\" 'single'"},
        {"unicode \u00e9", "\u00e9\u2603\U0001F600"},
        {"", ""},
        {"integers", Array{0, -1, 1, lowest, highest, int64_t(1) << 40}},
        {"reals", Array{0.1, -2.5e300, 0.0}},
        {"booleans", Array{true, false}},
        {"dates", Array{Date{611397000}, Date{-100}, Date{0}}},
        {"data", Array{Data{std::string("\0\xff\x01", 3)}, Data{}}},
        {"nested", Array{Value(Array{Value(Array())}), dict({{"b", dict({})}, {"a", Array{"x", 1}}})}},
        {"empty", Dictionary()},
        {"references", Array{Uid{0}, Uid{7}, Uid{0xFFFFFFFF}}},
    });
    struct Case {
        Format format;
        Value value;
    };
    Dictionary binaryOnly = common;
    // Only the binary case carries dates with a fraction.
    binaryOnly.set("fractional dates", Array{Date{611397000.25}, Date{-100.5}});
    for (const auto& c : {Case{Format::XML, common}, Case{Format::Binary, binaryOnly}}) {
        const std::string bytes = serialize(c.value, c.format);
        // An empty result means serialize refused the value.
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

TEST(PropertyList, SerializeRefusesWhatTheFormsCannotHold)
{
    struct Case {
        const char* name;
        Value value;
        bool serializes;
    };
    // valueNesting(kMaxNesting) is exactly kMaxNesting arrays deep, so the first two cases pin the
    // limit from both sides.
    const Case cases[] = {
        {"nesting at the limit", valueNesting(kMaxNesting), true},
        {"nesting past the limit", valueNesting(kMaxNesting + 1), false},
        {"NUL in a string", Array{std::string("a\0b", 3)}, false},
        {"NUL in a key", dict({{std::string("a\0b", 3), 1}}), false},
        // Written out, such bytes would come back changed or not at all.
        {"string that is not UTF-8", Array{"caf\xe9;x"}, false},
        {"key that is not UTF-8", dict({{"caf\xe9", 1}}), false},
        {"date past 32-bit seconds", Date{1e12}, false},
        {"date that is no number", Date{std::nan("")}, false},
        {"reference past 32 bits", Uid{uint64_t(1) << 32}, false},
    };
    for (const auto& c : cases) {
        for (Format format : {Format::XML, Format::Binary}) {
            // Success is judged only by non-empty output, and every case is tried in both XML and
            // binary.
            EXPECT_EQ(!serialize(c.value, format).empty(), c.serializes) << c.name << " format " << int(format);
        }
    }
}

// A binary file of one dictionary holding key: "v", one-byte offsets.
std::string binaryDictionary(const std::string& key)
{
    std::string bytes = "bplist00";
    // 0xD1 is a dictionary with one pair; the bytes 1 and 2 are one-byte references to the key and
    // the value.
    bytes += std::string{'\xD1', 1, 2};  // object 0: one key, one value
    const char keyAt = char(bytes.size());
    // 0x50 marks an ASCII string with its length in the low four bits, so keys must be shorter
    // than 16 bytes.
    bytes += char(0x50 | key.size()) + key;
    const char valueAt = char(bytes.size());
    bytes += "\x51v";
    const char table = char(bytes.size());
    // Offsets of objects 0, 1 and 2; object 0 follows the 8-byte header.
    bytes += std::string{8, keyAt, valueAt};
    // The trailer gives one-byte offsets and references, 3 objects, top object 0 and a one-byte
    // table position, so the whole file must stay under 256 bytes.
    return bytes + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + '\x03' + std::string(8, '\0') +
           std::string(7, '\0') + table;
}

// Many string objects whose bytes overlap, each running to the end of the
// file's string area: a small file that would be copied gigabytes over.
std::string binaryOverlappingStrings(uint32_t count)
{
    std::string bytes = "bplist00";
    std::vector<uint32_t> offsets;
    // Each string header takes 6 bytes: 0x5F, then 0x12 for a 4-byte length, then the length
    // itself.
    const uint32_t area = count * 6;
    for (uint32_t i = 0; i < count; ++i) {
        offsets.push_back(uint32_t(bytes.size()));
        // String i's data begins right after its header at 8 + 6i + 6, and this length makes it
        // end at 8 + area. With count 3 (area 18), the lengths are 12, 6 and 0. The total is
        // 3·count·(count−1) bytes: 7350 for 50 and about 1.2e9 for 20000.
        const uint32_t length = area - i * 6 - 6;
        bytes += std::string{'\x5F', '\x12', char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    }
    offsets.push_back(uint32_t(bytes.size()));
    // 0xAF with 0x11 marks an array whose count follows as a 2-byte integer; its elements are
    // two-byte references.
    bytes += std::string{'\xAF', '\x11', char(count >> 8), char(count)};  // an array of them all
    for (uint32_t i = 0; i < count; ++i) {
        bytes += std::string{char(i >> 8), char(i)};
    }
    const uint32_t table = uint32_t(bytes.size());
    // count + 1 four-byte offsets, the array's offset last.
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
    // 4-byte offsets, 2-byte references, count + 1 objects, and the top object is the array at
    // index count.
    return bytes + std::string(6, '\0') + "\x04\x02" + be64(count + 1) + be64(count) + be64(table);
}

TEST(PropertyList, HostileBinaryFilesReadAsNothing)
{
    // Checks the builder with a harmless key first, so the rejection below can only come from the
    // NUL in the key.
    auto plain = parse(binaryDictionary("a_b"));
    ASSERT_TRUE(plain) << "the hand-made file is well formed";
    EXPECT_EQ(plain->value, dict({{"a_b", "v"}}));
    EXPECT_FALSE(parse(binaryDictionary(std::string("a\0b", 3)))) << "a key holding NUL";
    auto few = parse(binaryOverlappingStrings(50));
    ASSERT_TRUE(few && few->value.array()) << "a few shared strings are fine";
    EXPECT_EQ(few->value.array()->size(), 50u);
    EXPECT_FALSE(parse(binaryOverlappingStrings(20000))) << "strings sharing their bytes, gigabytes once copied";
}

TEST(PropertyList, CorruptInputReadsAsNothing)
{
    std::string cycle = binaryChain(2);
    // find('\xA1') finds object 0; +4 is the last byte of its 4-byte reference, and setting it to
    // 0 makes the reference point back to object 0.
    cycle[cycle.find('\xA1') + 4] = 0;  // object 0 refers to itself
    std::string outOfRange = binaryChain(2);
    // Reference 9 in a file that has only 2 objects.
    outOfRange[outOfRange.find('\xA1') + 4] = 9;
    // Object i holds two references to object i + 1: 2^40 values once copied.
    std::string bomb = "bplist00";
    std::string offsets;
    for (int i = 0; i < 40; ++i) {
        offsets.push_back(static_cast<char>(bomb.size()));
        // Objects 0 to 38 are 0xA2 arrays holding two one-byte references to the next object;
        // object 39 is an empty string (0x50).
        bomb += i < 39 ? std::string{'\xA2', char(i + 1), char(i + 1)} : std::string("\x50", 1);
    }
    const size_t table = bomb.size();
    // The trailer gives one-byte offsets and references and 0x28 objects, which is the 40 built
    // above.
    bomb += offsets + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + '\x28' + std::string(8, '\0') +
            std::string(7, '\0') + char(table);

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"blanks", " \n\t "},
        {"only a comment", "/* nothing */"},
        {"garbage", std::string("\x00\x13\x37garbage{", 11)},
        {"binary magic alone", "bplist00"},
        {"binary with a broken trailer", "bplist00" + std::string(32, '\xff')},
        {"binary cycle", cycle},
        {"binary reference out of range", outOfRange},
        {"binary reference bomb", bomb},
        {"binary nested 100000 deep", binaryChain(100000)},
        {"XML without its end", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"XML value without key", "<plist><dict><string>x</string></dict></plist>"},
        {"XML nested 100000 deep", xmlNesting(100000)},
        {"text nested 100000 deep", textNesting(100000)},
        {"text dictionary nested 100000 deep", repeat("{a=", 100000)},
        {"text in invalid UTF-8", "{ a = \"\xC3\x28\"; }"},
        {"text with trailing junk", "(a) (b)"},
    };
    for (const auto& c : cases) {
        // Every case must give nothing rather than a partial value.
        EXPECT_FALSE(parse(c.bytes)) << c.name;
    }
}

TEST(PropertyList, EveryTruncatedSampleReadsAsNothing)
{
    // Shorter than "bplist" it is a word, which the text form reads as a string.
    const std::string binary = sample("policy-binary.plist");
    // Every cut, up to one byte short of the whole file, must fail.
    for (size_t length = 6; length < binary.size(); ++length) {
        EXPECT_FALSE(parse(binary.substr(0, length))) << "binary cut at " << length;
    }
    const std::string xml = sample("policy-xml.plist");
    // Every cut ending before the last "</dict>" leaves the top dictionary open.
    for (size_t length = 0; length < xml.rfind("</dict>"); ++length) {
        EXPECT_FALSE(parse(xml.substr(0, length))) << "XML cut at " << length;
    }
}

TEST(PropertyList, NestingIsReadUpToTheLimit)
{
    struct Case {
        const char* name;
        // All three builders take the depth, so one loop covers each form.
        std::string (*make)(size_t);
    };
    for (const auto& c : {Case{"binary", binaryChain}, Case{"XML", xmlNesting}, Case{"text", textNesting}}) {
        const auto deepest = parse(c.make(kMaxNesting));
        ASSERT_TRUE(deepest) << c.name;
        EXPECT_TRUE(same(deepest->value, valueNesting(kMaxNesting))) << c.name;
        // One level past kMaxNesting must fail in each form.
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
    // The unknown escape \q is expected to yield a plain q.
    const std::string escaped = "\\\\ \\\" \\' \\n \\t \\r \\a \\b \\f \\v \\q";
    // In the octal case, \101 is 'A', \061 followed by 0 gives "10", and \351 (233) gives U+00E9.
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
        {"later key replaces earlier", "{ a = 1; b = 2; a = 3; }", dict({{"a", "3"}, {"b", "2"}})},
        {"key alone", "{ a; }", dict({{"a", "a"}})},
        {"strings file", "\"k\" = \"v\";\nother = (x);\nsame;",
         dict({{"k", "v"}, {"other", Array{"x"}}, {"same", "same"}})},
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
        // Each case runs through parseText directly and through parse's format detection.
        const auto value = parseText(c.text);
        EXPECT_TRUE(same(value, c.expected)) << c.name;
        const auto parsed = parse(c.text);
        // parse only has to agree on success; when it succeeds, it must report the text form.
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
    // Swapping each byte pair also turns the FF FE mark into FE FF, giving a big-endian copy of
    // the same text.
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

    // Empty input, a bare byte-order mark or only a comment must give an empty table, not nothing;
    // value() would throw otherwise.
    EXPECT_TRUE(same(Value(parseStringsTable("").value()), Value(Dictionary())));
    EXPECT_TRUE(same(Value(parseStringsTable("\xFF\xFE").value()), Value(Dictionary())));
    EXPECT_TRUE(same(Value(parseStringsTable("/* no entries yet */\n").value()), Value(Dictionary())));
    // A braced dictionary is also accepted as a table.
    EXPECT_TRUE(same(Value(parseStringsTable("{ a = b; }").value()), dict({{"a", "b"}})));
}

TEST(PropertyList, InvalidStringsTablesReadAsNothing)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-16 with an odd byte", std::string("\xFF\xFE" "a\0=\0b\0;\0x", 11)},
        {"UTF-16 with a lone surrogate", std::string("\xFF\xFE" "a\0=\0\x3D\xD8;\0", 10)},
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
    // integer() truncates reals toward zero (2.9 gives 2, -2.9 gives -2) and gives nothing for
    // reals out of range or NaN. Strings are read from leading blanks, a sign and digits, stop at
    // the first non-digit and clamp to the int64 range. boolean() is not integer() != 0: "YES"
    // reads as integer 0 but as true. Dates, data and containers give neither.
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
        EXPECT_EQ(c.value.integer(), c.integer) << c.name;
        EXPECT_EQ(c.value.boolean(), c.boolean) << c.name;
    }
}

TEST(PropertyList, DictionaryKeepsOrderThroughSetAndErase)
{
    Dictionary entries = dict({{"c", 1}, {"a", 2}, {"b", 3}});
    // Replacing a value keeps the key's original position.
    entries.set("a", "replaced");
    EXPECT_EQ(keys(entries), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(same(*entries.find("a"), Value("replaced")));

    EXPECT_TRUE(entries.erase("c"));
    EXPECT_FALSE(entries.erase("c"));
    EXPECT_EQ(keys(entries), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(entries.find("b"));
    EXPECT_TRUE(same(*entries.find("b"), Value(3)));
    EXPECT_FALSE(entries.find("c"));

    // A key that was erased and then set again goes to the end.
    entries.set("c", 4);
    EXPECT_EQ(keys(entries), (std::vector<std::string>{"a", "b", "c"}));
    // Dictionary equality depends on key order.
    EXPECT_FALSE(entries == dict({{"b", 3}, {"a", "replaced"}, {"c", 4}}));
    EXPECT_TRUE(same(entries, dict({{"a", "replaced"}, {"b", 3}, {"c", 4}})));
}
