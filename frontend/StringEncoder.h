// Conversion between the program's UTF-8 text and NUL-terminated byte
// strings in the legacy encoding of the application's language: Shift_JIS
// for Japanese, Windows code pages for Cyrillic, Korean, Hebrew and Arabic,
// EUC-CN for simplified Chinese, ISO 8859-1 for every other language.
//
// Encodings are the system's string-encoding numbers (5 = ISO 8859-1,
// 8 = Shift_JIS, 11 = Windows-1251, 0x80000422 = code page 949,
// 0x80000505 = Windows-1255, 0x80000506 = Windows-1256, 0x80000930 = EUC-CN).
// The language is read once from the "Lang" entry of the main bundle's
// "Localizable" table, unless setEncodingsWithLang chooses it first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class StringEncoder {
public:
    StringEncoder() = delete;

    // The language the encodings were chosen for; "en" while none is chosen
    // (asking does not choose). A code that is longer than 31 characters or
    // not ASCII is not kept: the answer is then "".
    static std::string currentLang();
    // Chooses the current encoding for the language code (exact,
    // case-sensitive match; anything unknown gives ISO 8859-1). Replaces an
    // earlier choice.
    static void setEncodingsWithLang(const std::string& lang);

    // The current encoding, choosing it from the bundle's "Lang" if needed.
    static int32_t currentEncoding();
    // The alternative encoding: always ISO 8859-1 (5).
    static int32_t altEncoding();
    // The encodings getCString tries on the cleaned-up text, in order:
    // current, alternative, 11, 8, 0x80000422, 0x80000505, 0x80000506.
    static std::vector<int32_t> encodings();

    // The bytes decoded in the current encoding, else as ISO 8859-1 (which
    // always succeeds). Null or empty gives "".
    static std::string stringWithCString(const char* bytes);
    static std::string mutableStringWithCString(const char* bytes);

    // The text with typographic quotes made ASCII (U+2018-U+201B to "'",
    // U+201C-U+201F to '"') and the rest of U+2001-U+206E made spaces; the
    // length in UTF-16 code units is kept. Text that isn't valid UTF-8 gives "".
    static std::string cleanupString(const std::string& text);

    // Fills toBuffer with the text as a NUL-terminated byte string: in the
    // current encoding, else the alternative one, else the cleaned-up text in
    // the first of `encodings` that can hold it, else empty. At most
    // maxLength - 1 bytes are copied, even if that cuts a multi-byte
    // character, then a NUL. A null buffer or a maxLength below 1 is left alone.
    static void getCString(const std::string& text, char* toBuffer, int32_t maxLength);
};
