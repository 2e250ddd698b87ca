// Property lists from arbitrary bytes, in any of the three forms. A refusal
// must say why; whatever parses must serialise to binary, what serialises
// must read back as the same value in the same form, and asking for the text
// form must give XML.
#include "PlistMatch.h"
#include "PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using platform::plist::Format;
namespace plist = platform::plist;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string why;
    const auto parsed = plist::parse(std::string_view(reinterpret_cast<const char*>(data), size), &why);
    if (!parsed) {
        fuzz::check(!why.empty(), "a refusal without a reason");
        return 0;
    }
    for (const Format format : {Format::XML, Format::Binary}) {
        const std::string name = format == Format::XML ? "XML" : "binary";
        why.clear();
        const std::string stored = plist::serialize(parsed->value, format, &why);
        if (stored.empty()) {
            // Whatever a Value holds once read, the binary form holds too,
            // unless shared objects copied make it larger than can be read.
            fuzz::check(format == Format::XML || why == plist::kPastReadCap,
                        "a value read in does not serialise to binary: " + why);
            fuzz::check(!why.empty(), "an XML refusal without a reason");
            continue;
        }
        const auto again = plist::parse(stored);
        fuzz::check(again.has_value(), name + " serialisation does not parse");
        fuzz::check(again->format == format, name + " serialisation parses as another form");
        fuzz::check(fuzz::identical(parsed->value, again->value), name + " serialisation reads back as another value");
    }
    fuzz::check(plist::serialize(parsed->value, Format::Text) == plist::serialize(parsed->value, Format::XML),
                "the text form is not written as XML");
    return 0;
}
