#include "StringEncoder.h"

#include "Bundle.h"
#include "TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

constexpr int32_t kISOLatin1 = 5;
constexpr int32_t kShiftJIS = 8;
constexpr int32_t kWindowsCyrillic = 11;
constexpr int32_t kKorean949 = static_cast<int32_t>(0x80000422u);
constexpr int32_t kWindowsHebrew = static_cast<int32_t>(0x80000505u);
constexpr int32_t kWindowsArabic = static_cast<int32_t>(0x80000506u);
constexpr int32_t kEUCCN = static_cast<int32_t>(0x80000930u);

// The iconv name of each encoding number; the only place that knows them.
const char* iconvName(int32_t encoding)
{
    switch (encoding) {
    case kISOLatin1:
        return "ISO-8859-1";
    case kShiftJIS:
        // The Windows form of Shift_JIS reads 0x5C and 0x7E as ASCII; plain
        // SHIFT_JIS would turn a backslash into a yen sign.
        return "CP932";
    case kWindowsCyrillic:
        return "CP1251";
    case kKorean949:
        return "CP949";
    case kWindowsHebrew:
        return "CP1255";
    case kWindowsArabic:
        return "CP1256";
    case kEUCCN:
        return "EUC-CN";
    default:
        return nullptr;
    }
}

struct LanguageEncoding {
    const char* lang;
    int32_t encoding;
};

constexpr LanguageEncoding kLanguages[] = {
    {"ja", kShiftJIS},      {"ru", kWindowsCyrillic}, {"bg", kWindowsCyrillic}, {"ko", kKorean949},
    {"ar", kWindowsArabic}, {"he", kWindowsHebrew},   {"zh-HANS", kEUCCN},
};

// The language code is kept as ASCII in 32 bytes, NUL included.
constexpr size_t kLangCapacity = 32;

// Chosen once, then only read, unless setEncodingsWithLang chooses again.
std::mutex gLock;
int32_t gCurrentEncoding = 0;  // 0: not chosen yet
std::string gLang;

void chooseEncodingsLocked(const std::string& lang)
{
    int32_t encoding = kISOLatin1;
    for (const auto& entry : kLanguages) {
        if (lang == entry.lang) {
            encoding = entry.encoding;
            break;
        }
    }
    gCurrentEncoding = encoding;
    bool fits = lang.size() < kLangCapacity &&
                std::all_of(lang.begin(), lang.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    gLang = fits ? lang : std::string();
}

std::optional<std::string> decode(std::string_view bytes, int32_t encoding)
{
    return platform::convert(bytes, iconvName(encoding), "UTF-8");
}

// The encoded bytes when they fit a scratch area of `room` bytes with their NUL.
std::optional<std::string> encode(const std::string& text, int32_t encoding, size_t room)
{
    auto bytes = platform::convert(text, "UTF-8", iconvName(encoding));
    if (bytes && bytes->size() + 1 > room) {
        return std::nullopt;
    }
    return bytes;
}

// UTF-16 code units of UTF-8 text: one per character, two past U+FFFF.
size_t utf16Length(const std::string& text)
{
    size_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

}  // namespace

std::string StringEncoder::currentLang()
{
    std::lock_guard lock(gLock);
    return gCurrentEncoding == 0 ? "en" : gLang;
}

void StringEncoder::setEncodingsWithLang(const std::string& lang)
{
    std::lock_guard lock(gLock);
    chooseEncodingsLocked(lang);
}

int32_t StringEncoder::currentEncoding()
{
    std::lock_guard lock(gLock);
    if (gCurrentEncoding == 0) {
        chooseEncodingsLocked(platform::Bundle::main().localizedString("Lang", "en", "Localizable"));
    }
    return gCurrentEncoding;
}

int32_t StringEncoder::altEncoding()
{
    currentEncoding();  // the choice of the current one sets the alternative
    return kISOLatin1;
}

std::vector<int32_t> StringEncoder::encodings()
{
    return {currentEncoding(), altEncoding(), kWindowsCyrillic, kShiftJIS, kKorean949, kWindowsHebrew, kWindowsArabic};
}

std::string StringEncoder::stringWithCString(const char* bytes)
{
    if (!bytes || !*bytes) {
        return "";
    }
    std::string_view text(bytes);
    if (auto decoded = decode(text, currentEncoding())) {
        return *decoded;
    }
    // Every byte sequence is valid ISO 8859-1.
    return decode(text, altEncoding()).value_or("");
}

std::string StringEncoder::mutableStringWithCString(const char* bytes)
{
    return stringWithCString(bytes);
}

std::string StringEncoder::cleanupString(const std::string& text)
{
    if (text.empty()) {
        return "";
    }
    auto units = platform::utf16FromUtf8(text);
    if (!units) {
        return "";
    }
    for (char16_t& unit : *units) {
        if (unit >= u'\u2018' && unit <= u'\u201B') {
            unit = u'\'';
        } else if (unit >= u'\u201C' && unit <= u'\u201F') {
            unit = u'"';
        } else if (unit >= u'\u2001' && unit <= u'\u206E') {
            unit = u' ';
        }
    }
    // Only units outside the surrogate range were replaced, so this holds.
    return platform::utf8FromUtf16(*units).value_or("");
}

void StringEncoder::getCString(const std::string& text, char* toBuffer, int32_t maxLength)
{
    if (!toBuffer || maxLength < 1) {
        return;
    }
    // A conversion may use at most 4 bytes per UTF-16 unit, NUL included.
    const size_t room = 4 * utf16Length(text);
    auto bytes = encode(text, currentEncoding(), room);
    if (!bytes) {
        bytes = encode(text, altEncoding(), room);
    }
    if (!bytes) {
        std::string cleaned = cleanupString(text);
        for (int32_t encoding : encodings()) {
            if ((bytes = encode(cleaned, encoding, room))) {
                break;
            }
        }
    }
    if (!bytes) {
        toBuffer[0] = '\0';
        return;
    }
    size_t length = std::min(bytes->size(), static_cast<size_t>(maxLength) - 1);
    std::memcpy(toBuffer, bytes->data(), length);
    toBuffer[length] = '\0';
}
