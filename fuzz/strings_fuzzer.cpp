// String tables (.strings files) from arbitrary bytes. Every text a table
// yields must be valid UTF-8, and a UTF-8 file must read the same once
// re-encoded as UTF-16 with a byte-order mark, in either byte order.
#include "PlistMatch.h"
#include "TextEncoding.h"
#include "TextPropertyList.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plist = platform::plist;

namespace {

void checkUtf8(const plist::Value& value)
{
    if (const auto* text = value.string()) {
        fuzz::check(platform::utf16FromUtf8(*text).has_value(), "a table yields a text that is not UTF-8");
    } else if (const auto* items = value.array()) {
        for (const auto& item : *items) {
            checkUtf8(item);
        }
    } else if (const auto* entries = value.dictionary()) {
        for (const auto& [key, item] : entries->entries()) {
            checkUtf8(plist::Value(key));
            checkUtf8(item);
        }
    }
}

// The table read from the text re-encoded with a byte-order mark first.
std::optional<plist::Dictionary> readAs(std::string_view utf8, const char* encoding, std::string_view mark)
{
    const auto encoded = platform::convert(utf8, "UTF-8", encoding);
    fuzz::check(encoded.has_value(), std::string("valid UTF-8 does not convert to ") + encoding);
    return plist::parseStringsTable(std::string(mark) + *encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto table = plist::parseStringsTable(bytes);
    if (table) {
        checkUtf8(plist::Value(*table));
    }

    // A UTF-8 mark would become a character of its own after re-encoding.
    if (bytes.starts_with("\xEF\xBB\xBF") || !platform::utf16FromUtf8(bytes)) {
        return 0;
    }
    fuzz::check(readAs(bytes, "UTF-16LE", "\xFF\xFE") == table, "UTF-16LE reads differently from UTF-8");
    fuzz::check(readAs(bytes, "UTF-16BE", "\xFE\xFF") == table, "UTF-16BE reads differently from UTF-8");
    return 0;
}
