// Property lists from arbitrary bytes, in any of the three forms. Whatever
// parses must serialise without harm, what serialises must read back as the
// same value in the same form, and asking for the text form must give XML.
#include "PlistMatch.h"
#include "PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using platform::plist::Format;
namespace plist = platform::plist;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parsed = plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) {
        return 0;
    }
    for (const Format format : {Format::XML, Format::Binary}) {
        const std::string stored = plist::serialize(parsed->value, format);
        if (stored.empty()) {
            continue;  // a value the stored forms can't hold
        }
        const std::string name = format == Format::XML ? "XML" : "binary";
        const auto again = plist::parse(stored);
        fuzz::check(again.has_value(), name + " serialisation does not parse");
        fuzz::check(again->format == format, name + " serialisation parses as another form");
        fuzz::check(fuzz::sameAfterStoring(parsed->value, again->value, format),
                    name + " serialisation reads back as another value");
    }
    fuzz::check(plist::serialize(parsed->value, Format::Text) == plist::serialize(parsed->value, Format::XML),
                "the text form is not written as XML");
    return 0;
}
