// The binary form of property lists ("bplist00"), read and written exactly:
// integers of up to 64 bits signed or unsigned, reals and dates as the
// doubles they are, strings as ASCII or UTF-16 with any character, NUL too.
#pragma once

#include "PropertyList.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::plist {

// Nothing, with the reason in `why`, when the bytes are no sound binary
// property list or hold what a Value can't carry.
std::optional<Value> parseBinary(std::string_view bytes, std::string& why);

// Nothing, with the reason in `why`, when the value can't be written exactly.
std::optional<std::string> serializeBinary(const Value& value, std::string& why);

}  // namespace platform::plist
