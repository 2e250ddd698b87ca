// The XML form of property lists. Read as the system's own reader takes it:
// blanks, comments and processing instructions before the root, any
// encoding iconv knows when the declaration names one, UTF-16 with a
// byte-order mark, and a document whose root is a value without <plist>.
// Written in UTF-8, and only when every value reads back exactly.
#pragma once

#include "PropertyList.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::plist {

// True when the bytes start like an XML document rather than the text form.
bool looksLikeXml(std::string_view bytes);

// Nothing, with the reason in `why`, when the bytes are no well-formed XML
// property list or hold what a Value can't carry.
std::optional<Value> parseXml(std::string_view bytes, std::string& why);

// Nothing, with the reason in `why`, when the value can't be written exactly.
std::optional<std::string> serializeXml(const Value& value, std::string& why);

}  // namespace platform::plist
