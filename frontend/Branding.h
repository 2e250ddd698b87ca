// The brand of this copy of the product. Its name, company, web addresses and
// sales contacts are read once from the bundle's "branding" string table, and
// texts looked up from the bundle or read from a control get them in place of
// their placeholder tokens ("_PRODUCTNAME_", "_COMPANYNAME_", ...).
//
// One process-wide instance serves the front end; a command-line run has
// none, and then every question put to it gets the empty answer.
#pragma once

#include "Bundle.h"

#include <optional>
#include <string>
#include <string_view>

// Any user-interface element with a readable and writable text: a field's
// value, a menu item's or a button's title.
class TextControl {
public:
    virtual ~TextControl() = default;
    virtual std::string text() const = 0;
    virtual void setText(std::string text) = 0;
};

// Used when the "branding" table has no such key.
inline constexpr const char* kDefaultSalesEmail = "sales@quorvex.example";
inline constexpr const char* kDefaultSalesPhone = "$+1 555 0100";
inline constexpr const char* kDefaultLicensesURL = "https://www.quorvex.example/open-source-licenses";

class Branding {
public:
    // Reads the brand values from the bundle, and keeps its own copy of it
    // for later lookups.
    explicit Branding(platform::Bundle bundle);
    Branding(const Branding&) = delete;
    Branding& operator=(const Branding&) = delete;

    // Makes the process-wide instance from the bundle, unless there is one
    // already: a later call with another bundle changes nothing.
    static void createBrandWithBundle(const platform::Bundle& bundle);
    // Drops the process-wide instance.
    static void destroyBrand();

    // The text with every token replaced by its brand value.
    std::string replaceAllTokens(std::string_view text) const;
    // The table's text for the key (no table name: "Localizable"), tokens
    // replaced. The bundle's lookup always yields a text (the default, else
    // the key), so only the process-wide helper below answers nothing.
    std::optional<std::string> localizedStringForKey(const std::string& key, const std::string& value,
                                                     const std::string& table) const;
    // The "Localizable" table's text for the key, tokens replaced.
    std::optional<std::string> loadString(const std::string& key) const;
    // The "branding" table's text for the key, tokens left alone.
    std::string brandedStringForKey(const std::string& key, const std::string& value) const;
    // The text with its tokens replaced; nothing for nothing.
    std::optional<std::string> brandedStringWithString(const std::optional<std::string>& text) const;

    void brandTextField(TextControl& field) const;
    void brandMenuItem(TextControl& item) const;
    void brandButton(TextControl& button) const;

    bool isQuorvex() const;
    bool isTendrake() const;
    // The page on the open-source software the product uses.
    std::string licensesURL() const;

private:
    void loadTokenStrings();
    void brandControl(TextControl& control) const;

    std::string productName_;  // with the localized prefix, for the main brand
    std::string companyName_;
    std::string urlMain_;
    std::string urlRefer_;
    std::string urlTutorials_;
    std::string urlProducts_;
    std::string urlUsersGuide_;
    std::string urlSupport_;
    std::string salesEmail_;
    std::string salesPhone_;
    std::string urlVersionCheck_;
    std::string productBrand_;  // with the localized prefix, for the main brand
    std::string webCompany_;
    platform::Bundle bundle_;
    bool isQuorvex_ = true;
};

// The process-wide instance, or null while there is none.
Branding* brand();

// Questions to the process-wide instance; false or nothing while there is none.
bool brandIsQuorvex();
bool brandIsTendrake();
std::optional<std::string> brandLocalizedStringForKey(const std::string& key, const std::string& value,
                                                      const std::string& table);
