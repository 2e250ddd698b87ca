// Chrome's managed-preferences file from arbitrary bytes, run through the
// removal of the product's force-install entries on an in-memory system. A
// file that holds neither brand's entry must stay byte for byte; a rewritten
// one must parse, in the form it had (XML for the text form), hold neither
// entry, and keep every other key and entry as it was.
#include "ExtensionManager.h"
#include "FakePlatform.h"
#include "PlistMatch.h"
#include "PropertyList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

using platform::plist::Format;
namespace plist = platform::plist;

namespace {

const std::string kPolicyPath = "/Library/Preferences/com.google.Chrome.plist";
const std::string kForceListKey = "ExtensionInstallForcelist";

bool isOurs(const plist::Value& entry)
{
    FakePlatform nothing;
    ExtensionManager manager(nothing);
    return entry == plist::Value(manager.quorvexForceExtensionValue()) ||
           entry == plist::Value(manager.tendrakeForceExtensionValue());
}

// The policy as the removal should leave it; nothing when the removal has
// nothing to take out.
std::optional<plist::Value> withoutOurEntries(const plist::Value& policy)
{
    const auto* root = policy.dictionary();
    const auto* list = root ? root->find(kForceListKey) : nullptr;
    const auto* entries = list ? list->array() : nullptr;
    if (!entries || std::none_of(entries->begin(), entries->end(), isOurs)) {
        return std::nullopt;
    }
    plist::Array kept;
    std::copy_if(entries->begin(), entries->end(), std::back_inserter(kept),
                 [](const plist::Value& entry) { return !isOurs(entry); });
    plist::Dictionary expected = *root;
    if (kept.empty()) {
        expected.erase(kForceListKey);
    } else {
        expected.set(kForceListKey, std::move(kept));
    }
    return plist::Value(std::move(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string original(reinterpret_cast<const char*>(data), size);
    FakePlatform system;
    system.addFile(kPolicyPath, original);
    {
        ExtensionManager(system).oldRemoveExtensionPolicyForAllInstalledUsers();
    }
    const std::string& after = system.files[kPolicyPath].bytes;

    const auto parsed = plist::parse(original);
    const auto expected = parsed ? withoutOurEntries(parsed->value) : std::nullopt;
    if (!expected) {
        fuzz::check(after == original, "a file without our entries was changed");
        fuzz::check(system.commands.empty(), "a policy refresh without a rewrite");
        return 0;
    }
    // The text form can't be written; such a file becomes XML.
    const Format form = parsed->format == Format::Text ? Format::XML : parsed->format;
    if (after == original) {
        // Left alone only when the policy can't be stored again.
        fuzz::check(plist::serialize(*expected, form).empty(), "our entries were left in a writable file");
        return 0;
    }
    const auto rewritten = plist::parse(after);
    fuzz::check(rewritten.has_value(), "the rewritten file does not parse");
    fuzz::check(rewritten->format == form, "the rewritten file changed its form");
    fuzz::check(!withoutOurEntries(rewritten->value), "the rewritten file still holds our entries");
    fuzz::check(fuzz::identical(*expected, rewritten->value), "the rewrite changed more than our entries");
    fuzz::check(!system.commands.empty(), "no policy refresh after the rewrite");
    return 0;
}
