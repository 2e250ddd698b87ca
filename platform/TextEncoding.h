// Conversion of text between character encodings, over the system's iconv.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The bytes re-encoded from one iconv encoding name to another. Nothing when
// the input is not valid in `from`, ends inside a character, or holds a
// character that `to` can't represent, or when iconv counts a conversion it
// can't reverse; nothing is ever substituted.
std::optional<std::string> convert(std::string_view bytes, const char* from, const char* to);
// The same, and nothing with `tooLarge` set when the result would be longer
// than `limit` bytes, which is then all that is ever allocated for it.
std::optional<std::string> convert(std::string_view bytes, const char* from, const char* to, size_t limit,
                                   bool& tooLarge);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(std::string_view text);

// UTF-8 text as UTF-16 code units; nothing when it isn't valid UTF-8.
std::optional<std::u16string> utf16FromUtf8(std::string_view utf8);

// UTF-16 code units as UTF-8 text; nothing when they hold a lone surrogate.
std::optional<std::string> utf8FromUtf16(std::u16string_view units);

}  // namespace platform
