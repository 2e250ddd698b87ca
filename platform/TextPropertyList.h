// The old text form of property lists:
//
//   { key = value; "quoted key" = ( item, <0fbd 7777>, 'single', ); }
//
// and the braceless "strings file" form of string tables:
//
//   /* comment */ "key" = "value"; other = "text"; same;
//
// where "same;" stands for "same" = "same";. Every scalar reads as a string
// (UTF-8), <hex> as data.
#pragma once

#include "PropertyList.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::plist {

// One value in the text form, or a strings file read as a dictionary.
// Nothing when the text is empty, malformed, unterminated or nested deeper
// than kMaxNesting.
std::optional<Value> parseText(std::string_view utf8);

// The bytes of a text file as UTF-8: UTF-8 with or without a byte-order mark,
// or UTF-16 (either byte order) with one. Nothing when they are not valid in
// that encoding.
std::optional<std::string> decodeText(std::string_view bytes);

// A string table's file: decoded as decodeText does, then read as a strings
// file (or a braced dictionary). A file with no entries gives an empty
// dictionary; nothing when the bytes are no valid table.
std::optional<Dictionary> parseStringsTable(std::string_view bytes);

}  // namespace platform::plist
