/*
 * Keeps one process-wide brand in gBrand. createBrandWithBundle builds it once, and the
 * constructor decides from the "branding" table whether this is the main brand before reading
 * every token value. replaceAllTokens then swaps each placeholder for its value in a fixed order.
 * Bundle lookups and control texts both go through that replacement, and the free helpers answer
 * false or nothing while no brand exists.
 */
#include "Branding.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace {

const std::string kBrandingTable = "branding";
const std::string kLocalizableTable = "Localizable";
const std::string kPrefixKey = "IDS_PRODUCTNAME_PREFIX";

// Owns the process-wide brand; brand() hands out the raw pointer, which becomes invalid once
// destroyBrand runs.
std::unique_ptr<Branding> gBrand;

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    // Texts of different lengths never match; each byte goes through unsigned char so that tolower
    // gets no negative value.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Every occurrence of the token in the whole text, left to right; what a
// replacement brings in is not searched again for this token.
void replaceEvery(std::string& text, std::string_view token, std::string_view value)
{
    // The search resumes past the inserted value, so a value holding its own token is not replaced
    // again: "_BRAND_!" with value "My _BRAND_" gives "My _BRAND_!".
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
}

}  // namespace

Branding::Branding(platform::Bundle bundle) : bundle_(std::move(bundle))
{
    // A table without the key means the main brand.
    isQuorvex_ = equalIgnoringCase(brandedStringForKey("Product Name", "Quorvex"), "Quorvex");
    loadTokenStrings();
}

void Branding::createBrandWithBundle(const platform::Bundle& bundle)
{
    if (!gBrand) {
        gBrand = std::make_unique<Branding>(bundle);
    }
}

void Branding::destroyBrand()
{
    gBrand.reset();
}

void Branding::loadTokenStrings()
{
    // The "$" of a default stays in the value, so a missing entry shows.
    productName_ = brandedStringForKey("Product Name", "$Quorvex");
    companyName_ = brandedStringForKey("Company Name", "$Quorvex");
    urlMain_ = brandedStringForKey("URL Main", "$URL Main");
    urlRefer_ = brandedStringForKey("URL Refer", "$URL Refer");
    urlTutorials_ = brandedStringForKey("URL Tutorials", "$URL Tutorials");
    urlProducts_ = brandedStringForKey("URL Products On Web", "$URL Products On Web");
    urlUsersGuide_ = brandedStringForKey("URL Users Guide On Web", "$URL Users Guide On Web");
    urlSupport_ = brandedStringForKey("URL Online Suppport", "$URL Online Suppport");
    urlVersionCheck_ = brandedStringForKey("URL Version Check", "$URL Version Check");
    salesEmail_ = brandedStringForKey("Sales Email", kDefaultSalesEmail);
    salesPhone_ = brandedStringForKey("Sales Phone", kDefaultSalesPhone);
    productBrand_ = brandedStringForKey("Product Brand", "$Quorvex");
    webCompany_ = brandedStringForKey("Web Company", "$Quorvex");

    if (!isQuorvex_) {
        return;
    }
    // A missing key comes back as the key itself.
    const std::string prefix = bundle_.localizedString(kPrefixKey, "", kLocalizableTable);
    // Example: a prefix "Pro" turns a product name "Quorvex" into "Pro Quorvex"; an empty answer
    // or the key itself leaves both names as they are.
    if (!prefix.empty() && prefix != kPrefixKey) {
        productName_ = prefix + " " + productName_;
        productBrand_ = prefix + " " + productBrand_;
    }
}

std::string Branding::replaceAllTokens(std::string_view text) const
{
    // In this order: a value may bring in a token of a later row, which is
    // then replaced too (a product name holding "_BRAND_").
    const std::pair<std::string_view, const std::string*> tokens[] = {
        {"_PRODUCTNAME_", &productName_},   {"_COMPANYNAME_", &companyName_},
        {"_URLMAIN_", &urlMain_},           {"_URLVERSIONCHECK_", &urlVersionCheck_},
        {"_URLPRODUCTS_", &urlProducts_},   {"_URLUSERSGUIDE_", &urlUsersGuide_},
        {"_URLSUPPORT_", &urlSupport_},     {"_URLREFER_", &urlRefer_},
        {"_URLTUTORIALS_", &urlTutorials_}, {"_SALESEMAIL_", &salesEmail_},
        {"_BRAND_", &productBrand_},        {"_WEBCOMPANY_", &webCompany_},
        {"_SALESPHONE_", &salesPhone_},  // an empty phone number just removes the token
    };
    // Each row works on the output of the rows before it, so the text is scanned once per token.
    std::string result(text);
    for (const auto& [token, value] : tokens) {
        replaceEvery(result, token, *value);
    }
    return result;
}

std::optional<std::string> Branding::localizedStringForKey(const std::string& key, const std::string& value,
                                                           const std::string& table) const
{
    // The bundle's answer, even a fallback default or the key, goes through the replacement, so
    // defaults get brand values too.
    return replaceAllTokens(bundle_.localizedString(key, value, table));
}

std::optional<std::string> Branding::loadString(const std::string& key) const
{
    return localizedStringForKey(key, "", "");
}

std::string Branding::brandedStringForKey(const std::string& key, const std::string& value) const
{
    // Values come back untouched; a token inside one is replaced only during replaceAllTokens, and
    // only when its row comes later.
    return bundle_.localizedString(key, value, kBrandingTable);
}

std::optional<std::string> Branding::brandedStringWithString(const std::optional<std::string>& text) const
{
    if (!text) {
        return std::nullopt;
    }
    return replaceAllTokens(*text);
}

void Branding::brandTextField(TextControl& field) const
{
    brandControl(field);
}

void Branding::brandMenuItem(TextControl& item) const
{
    brandControl(item);
}

void Branding::brandButton(TextControl& button) const
{
    brandControl(button);
}

void Branding::brandControl(TextControl& control) const
{
    // Read, replace and write back; a text with no tokens is written back unchanged.
    control.setText(replaceAllTokens(control.text()));
}

bool Branding::isQuorvex() const
{
    return isQuorvex_;
}

bool Branding::isTendrake() const
{
    // Exactly the negation, so a brand is always one or the other.
    return !isQuorvex_;
}

std::string Branding::licensesURL() const
{
    return brandedStringForKey("Licenses URL", kDefaultLicensesURL);
}

Branding* brand()
{
    return gBrand.get();
}

bool brandIsQuorvex()
{
    // Without a brand both this and brandIsTendrake answer false.
    return gBrand && gBrand->isQuorvex();
}

bool brandIsTendrake()
{
    return gBrand && gBrand->isTendrake();
}

std::optional<std::string> brandLocalizedStringForKey(const std::string& key, const std::string& value,
                                                      const std::string& table)
{
    // The only place a text lookup answers nothing; alerts then leave that text out.
    if (!gBrand) {
        return std::nullopt;
    }
    return gBrand->localizedStringForKey(key, value, table);
}
