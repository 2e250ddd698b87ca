// The old text form of property lists:
//
//   { key = value; "quoted key" = ( item, <0fbd 7777>, 'single', ); }
//
// and the braceless "strings file" form of string tables:
//
//   /* comment */ "key" = "value"; other = "text"; same;
//
// where "same;" stands for "same" = "same";, which only a strings table
// allows. Every scalar reads as a string (UTF-8), <hex> as data.
#pragma once

#include "PropertyList.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::plist {

// One value in the text form, or a strings file read as a dictionary.
// Nothing when the text is empty, malformed, unterminated, nested deeper
// than kMaxNesting, holds a key twice in one dictionary or a key without a
// value ("key;"), or would take more than kMaxDecodedBytes to hold; then
// `why` says which.
std::optional<Value> parseText(std::string_view utf8);
std::optional<Value> parseText(std::string_view utf8, std::string& why);

// A file in the text form: decoded as decodeText does, then read as
// parseText does.
std::optional<Value> parseTextFile(std::string_view bytes, std::string& why);

// The bytes of a text file as UTF-8: UTF-8 with or without a byte-order mark,
// or UTF-16 (either byte order) with one. Nothing when they are not valid in
// that encoding. No legacy encoding is ever guessed, so none of those whose
// tables differ between systems can be read one way here and another there.
std::optional<std::string> decodeText(std::string_view bytes);

// A string table's file: decoded as decodeText does, then read as a strings
// file (or a braced dictionary), where "key;" is allowed and a later key
// replaces an earlier one. A file with no entries gives an empty
// dictionary; nothing when the bytes are no valid table.
std::optional<Dictionary> parseStringsTable(std::string_view bytes);

}  // namespace platform::plist
