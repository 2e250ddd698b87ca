/*
 * Tests StringEncoder's language choice and the conversions that depend on it.
 * setEncodingsWithLang fixes a current encoding from a language code, keeps Latin-1 as the
 * alternate and orders the list of encodings that are tried. stringWithCString decodes bytes with
 * that choice. getCString encodes text into a bounded buffer, moving on through the other
 * encodings and a punctuation cleanup. The choice is process-wide state, so the fixture restores
 * "en" after each test. The first-use tests run in fresh processes, because any earlier call would
 * already have made the choice.
 */
#include "StringEncoder.h"

#include "Bundle.h"
#include "FreshProcess.h"
#include "Sandbox.h"
#include "TextEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// Encoding identifiers as StringEncoder returns them; the ones written as unsigned hex are cast so
// they fit int32_t.
constexpr int32_t kLatin1 = 5;
constexpr int32_t kShiftJIS = 8;
constexpr int32_t kCyrillic = 11;
constexpr int32_t kKorean = static_cast<int32_t>(0x80000422u);
constexpr int32_t kHebrew = static_cast<int32_t>(0x80000505u);
constexpr int32_t kArabic = static_cast<int32_t>(0x80000506u);
constexpr int32_t kEUCCN = static_cast<int32_t>(0x80000930u);

class StringEncoderTest : public testing::Test {
protected:
    // The encodings are process-wide, so each test ends back on "en", which leaves Latin-1 for the
    // next test.
    void TearDown() override { StringEncoder::setEncodingsWithLang("en"); }
};

// Runs in a process of its own, where nothing has chosen the encodings yet.
TEST(StringEncoderFirstUse, ChoosesFromTheBundleOnlyWhenAsked)
{
    expectInAFreshProcess([](const FreshCheck& check) {
        // Read before any encoding is asked for, to show the language the process starts with.
        check(StringEncoder::currentLang() == "en", "currentLang before any choice");
        // This test program's bundle has no string tables, so "Lang" is "en".
        check(StringEncoder::altEncoding() == kLatin1, "altEncoding");
        check(StringEncoder::currentEncoding() == kLatin1, "currentEncoding");
        check(StringEncoder::currentLang() == "en", "currentLang after the choice");
    });
}

// The language comes from the "Lang" entry of the program's own bundle, so
// this test runs a copy of this program placed inside a bundle that has one,
// in a process where nothing has chosen the encodings yet.
TEST(StringEncoderFirstUse, LangEntryOfTheProgramsBundleChoosesTheEncoding)
{
    // Used as the gtest filter, so the copy runs only this test.
    const std::string self = "StringEncoderFirstUse.LangEntryOfTheProgramsBundleChoosesTheEncoding";
    // The variables are set only in the copy's run: the parent passes the language and the
    // expected encoding, and the copy checks them on its first query, then returns.
    if (const char* lang = std::getenv("QV_BUNDLE_LANG")) {
        // The copy's part.
        const char* encoding = std::getenv("QV_BUNDLE_ENCODING");
        ASSERT_NE(encoding, nullptr);
        // to_string of a negative identifier, such as kHebrew, writes a minus sign, which stoll
        // reads back.
        EXPECT_EQ(StringEncoder::currentEncoding(), std::stoll(encoding)) << lang;
        EXPECT_EQ(StringEncoder::currentLang(), lang);
        return;
    }
    const struct {
        const char* lang;
        int32_t encoding;
    } cases[] = {{"ja", kShiftJIS}, {"zh-HANS", kEUCCN}, {"he", kHebrew}};
    Sandbox box;
    // The copy sits at Contents/MacOS inside Lang.app, so that its own bundle is the one holding
    // the strings table.
    const std::string copy = box.host("/Lang.app/Contents/MacOS/qvtests");
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
    const std::string program = platform::Bundle::main().executablePath();
    std::error_code notLinked;
    // A hard link is tried first; if linking fails, the program is copied instead.
    std::filesystem::create_hard_link(program, copy, notLinked);
    if (notLinked) {
        std::filesystem::copy_file(program, copy);
    }
    for (const auto& c : cases) {
        // The table is rewritten before each run, so the one copy serves every case.
        box.file("/Lang.app/Contents/Resources/en.lproj/Localizable.strings",
                 "/* The product's language */\n\"Lang\" = \"" + std::string(c.lang) + "\";\n");
        // Run through /usr/bin/env, so the variables reach only the child.
        const auto run =
            Sandbox::runTool({"/usr/bin/env", "LANGUAGE=en", std::string("QV_BUNDLE_LANG=") + c.lang,
                              "QV_BUNDLE_ENCODING=" + std::to_string(c.encoding), copy, "--gtest_filter=" + self});
        EXPECT_EQ(run.status, 0) << c.lang << "\n" << run.out;
        // Checked as well as the exit status, because gtest also exits 0 when the filter matches
        // no test.
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << c.lang << ": the copy ran the test\n"
                                                                           << run.out;
    }
}

TEST_F(StringEncoderTest, LanguageChoosesTheCurrentEncoding)
{
    // Thirty-two characters: from the cases, 31 are kept but 32 drop the language to "" and
    // Latin-1.
    const std::string tooLong(32, 'x');
    struct Case {
        std::string lang;
        int32_t encoding;
        std::string keptLang;
    } cases[] = {
        {"ja", kShiftJIS, "ja"},
        {"ru", kCyrillic, "ru"},
        {"bg", kCyrillic, "bg"},
        {"ko", kKorean, "ko"},
        {"ar", kArabic, "ar"},
        {"he", kHebrew, "he"},
        {"zh-HANS", kEUCCN, "zh-HANS"},
        {"zh-hans", kLatin1, "zh-hans"},
        {"zh-Hans", kLatin1, "zh-Hans"},
        {"JA", kLatin1, "JA"},
        {"en", kLatin1, "en"},
        {"fr", kLatin1, "fr"},
        {"", kLatin1, ""},
        {std::string(31, 'x'), kLatin1, std::string(31, 'x')},
        {tooLong, kLatin1, ""},
        {"日本", kLatin1, ""},
    };
    for (const auto& c : cases) {
        StringEncoder::setEncodingsWithLang(c.lang);
        EXPECT_EQ(StringEncoder::currentEncoding(), c.encoding) << "lang \"" << c.lang << "\"";
        // The alternate stays Latin-1 whatever the language.
        EXPECT_EQ(StringEncoder::altEncoding(), kLatin1) << "lang \"" << c.lang << "\"";
        EXPECT_EQ(StringEncoder::currentLang(), c.keptLang) << "lang \"" << c.lang << "\"";
    }
}

TEST_F(StringEncoderTest, EncodingsStartWithTheChosenPair)
{
    struct Case {
        const char* lang;
        std::vector<int32_t> encodings;
    } cases[] = {
        {"ja", {kShiftJIS, kLatin1, kCyrillic, kShiftJIS, kKorean, kHebrew, kArabic}},
        {"zh-HANS", {kEUCCN, kLatin1, kCyrillic, kShiftJIS, kKorean, kHebrew, kArabic}},
        {"en", {kLatin1, kLatin1, kCyrillic, kShiftJIS, kKorean, kHebrew, kArabic}},
    };
    for (const auto& c : cases) {
        StringEncoder::setEncodingsWithLang(c.lang);
        EXPECT_EQ(StringEncoder::encodings(), c.encodings) << "lang " << c.lang;
    }
}

TEST_F(StringEncoderTest, StringWithCStringDecodesOrFallsBackToLatin1)
{
    struct Case {
        const char* name;
        const char* lang;
        const char* bytes;
        std::string text;
    } cases[] = {
        {"null", "ja", nullptr, ""},
        {"empty", "ja", "", ""},
        {"Shift_JIS", "ja", "\x93\xfa\x96\x7b", "日本"},
        {"Shift_JIS reads a backslash as one", "ja", "C:\\", "C:\\"},
        {"lone Shift_JIS lead byte", "ja", "a\x82", "a\u0082"},
        {"Windows-1251", "ru", "\xcf\xf0\xe8", "При"},
        {"EUC-CN", "zh-HANS", "\xd6\xd0\xce\xc4", "中文"},
        {"EUC-CN invalid", "zh-HANS", "\xd6", "\u00d6"},
        {"Latin-1", "en", "caf\xe9", "café"},
    };
    for (const auto& c : cases) {
        StringEncoder::setEncodingsWithLang(c.lang);
        EXPECT_EQ(StringEncoder::stringWithCString(c.bytes), c.text) << c.name;
        // The mutable variant must give the same text for every case.
        EXPECT_EQ(StringEncoder::mutableStringWithCString(c.bytes), c.text) << c.name;
    }
}

TEST_F(StringEncoderTest, CleanupSimplifiesPunctuationUnitForUnit)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string cleaned;
    } cases[] = {
        {"apostrophe, quote, ellipsis", u"\u2018\u201D\u2026", u"'\" "},
        {"all single quotes", u"\u2018\u2019\u201A\u201B", u"''''"},
        {"all double quotes", u"\u201C\u201D\u201E\u201F", u"\"\"\"\""},
        {"ends of the space range", u"a\u2001b\u206Ec", u"a b c"},
        {"just outside the range", u"\u2000\u206F", u"\u2000\u206F"},
        {"other text", u"Zoë 日本 \U0001F600", u"Zoë 日本 \U0001F600"},
        {"empty", u"", u""},
    };
    for (const auto& c : cases) {
        // Built through UTF-8 because cleanupString works on UTF-8 strings; compared back as
        // UTF-16.
        auto text = platform::utf8FromUtf16(c.text);
        ASSERT_TRUE(text) << c.name;
        auto cleaned = platform::utf16FromUtf8(StringEncoder::cleanupString(*text));
        ASSERT_TRUE(cleaned) << c.name;
        EXPECT_EQ(*cleaned, c.cleaned) << c.name;
        // Each changed UTF-16 unit is replaced by exactly one unit, so the length in units never
        // changes.
        EXPECT_EQ(cleaned->size(), c.text.size()) << c.name;
    }
}

TEST_F(StringEncoderTest, GetCStringFallsBackAndCopiesBounded)
{
    struct Case {
        const char* name;
        const char* lang;
        std::string text;
        int32_t capacity;
        std::string bytes;
    } cases[] = {
        {"Latin-1 as it is", "en", "café", 16, "caf\xe9"},
        {"typographic apostrophe under Latin-1", "en", "It’s", 16, "It's"},
        {"quotes and ellipsis under Latin-1", "en", "“a”…", 16, "\"a\" "},
        {"Shift_JIS keeps typographic marks", "ja", "“…”", 16, "\x81\x67\x81\x63\x81\x68"},
        {"Cyrillic under Latin-1 takes Windows-1251", "en", "Привет", 16, "\xcf\xf0\xe8\xe2\xe5\xf2"},
        {"Kanji under Cyrillic takes Shift_JIS", "ru", "日本", 16, "\x93\xfa\x96\x7b"},
        {"Cyrillic quotes stay in Windows-1251", "ru", "“Да”", 16, "\x93\xc4\xe0\x94"},
        // The cleaned-up copy goes to the current encoding first, before
        // Shift_JIS, which could hold it too.
        {"cleaned-up Chinese stays in EUC-CN", "zh-HANS", "中文‣", 16, "\xd6\xd0\xce\xc4 "},
        {"nothing can hold it", "en", "\U0001F600", 16, ""},
        {"empty", "en", "", 16, ""},
        {"cut inside a double-byte character", "ja", "日本語", 4, "\x93\xfa\x96"},
        {"room for the NUL only", "ja", "日本語", 1, ""},
        {"exact fit", "en", "abcd", 5, "abcd"},
        {"longer than the buffer", "en", "abcdefghij", 5, "abcd"},
    };
    for (const auto& c : cases) {
        StringEncoder::setEncodingsWithLang(c.lang);
        const char kGuard = '\x7f';
        // One byte past the capacity holds a guard value, to catch a write beyond the capacity.
        std::vector<char> buffer(static_cast<size_t>(c.capacity) + 1, kGuard);
        StringEncoder::getCString(c.text, buffer.data(), c.capacity);
        auto end = buffer.begin() + c.capacity;
        auto nul = std::find(buffer.begin(), end, '\0');
        // The NUL must appear within the first capacity bytes.
        ASSERT_NE(nul, end) << c.name << ": no NUL within the capacity";
        EXPECT_EQ(std::string(buffer.begin(), nul), c.bytes) << c.name;
        EXPECT_EQ(*end, kGuard) << c.name << ": wrote past the capacity";
    }
}

TEST_F(StringEncoderTest, GetCStringLeavesAnUnusableBufferAlone)
{
    char buffer[2] = {'x', 'y'};
    // Capacities of 0 and -1 leave the buffer untouched.
    StringEncoder::getCString("abc", buffer, 0);
    StringEncoder::getCString("abc", buffer, -1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(buffer[1], 'y');
    // A null buffer with a positive capacity must return without writing.
    StringEncoder::getCString("abc", nullptr, 8);  // must not crash
}

}  // namespace
