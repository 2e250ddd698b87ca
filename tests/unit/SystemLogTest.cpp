// Log text as the operator sees it on standard error: one line of plain
// text per message, whatever the message quotes.
#include "SystemLog.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Takes an explicit size so that an embedded NUL stays in the string; built from the pointer
// alone, it would end at the NUL.
std::string bytes(const char* text, size_t size)
{
    return std::string(text, size);
}

}  // namespace

TEST(SystemLog, TextIsOneLineOfPlainText)
{
    struct Case {
        const char* name;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "removing empty folder /Applications/Quorvex", "removing empty folder /Applications/Quorvex"},
        {"forged line", "x\n2026-12-12 18:00:00.000 qvuninstall[1:1] removing empty folder /",
         "x\\n2026-12-12 18:00:00.000 qvuninstall[1:1] removing empty folder /"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"terminal escapes", "\x1b[2J\x1b]0;owned\x07 done", "\\x1b[2J\\x1b]0;owned\\x07 done"},
        {"backslash doubled, so escapes can't be forged", "a\\nb\\x1b", "a\\\\nb\\\\x1b"},
        {"NUL and DEL", bytes("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"valid UTF-8 kept", "Bj\xc3\xb6rk \xe2\x9c\x93 \xf0\x9d\x84\x9e \xc2\xa0",
         "Bj\xc3\xb6rk \xe2\x9c\x93 \xf0\x9d\x84\x9e \xc2\xa0"},
        {"C1 control (CSI)",
         "\xc2\x9b"
         "31m red",
         "\\xc2\\x9b31m red"},
        {"lone continuation byte", "a\x80z", "a\\x80z"},
        {"truncated at the end", "a\xe2\x82", "a\\xe2\\x82"},
        {"truncated before ASCII",
         "\xe2\x82"
         "A",
         "\\xe2\\x82A"},
        {"truncated four-byte form", "\xf0\x9f\x98!", "\\xf0\\x9f\\x98!"},
        {"overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", "\\xf4\\x90\\x80\\x80\\xf5\\x80"},
        {"never UTF-8", "\xfe\xff", "\\xfe\\xff"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"bidirectional marks",
         "\xe2\x80\x8e"
         "x\xe2\x80\x8f",
         "\\u200ex\\u200f"},
        {"embeddings and overrides, first and last",
         "\xe2\x80\xaa"
         "a\xe2\x80\xae"
         "b",
         "\\u202aa\\u202eb"},
        {"isolates, first and last",
         "\xe2\x81\xa6"
         "a\xe2\x81\xa9",
         "\\u2066a\\u2069"},
        {"neighbours of the escaped ranges kept",
         "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    };
    for (const auto& c : cases) {
        // logText is the same escaping the status and plan writers apply to each line.
        EXPECT_EQ(logText(c.message), c.expected) << c.name;
    }
}
