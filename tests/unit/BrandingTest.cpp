// The brand values read from a bundle's string tables and the token
// replacement, on bundles laid out in temporary folders.
#include "Branding.h"
#include "Bundle.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <optional>

namespace {

using Table = std::map<std::string, std::string>;

// Every token once, each between bars.
const char* kAllTokens =
    "|_PRODUCTNAME_|_COMPANYNAME_|_URLMAIN_|_URLVERSIONCHECK_|_URLPRODUCTS_|_URLUSERSGUIDE_|_URLSUPPORT_"
    "|_URLREFER_|_URLTUTORIALS_|_SALESEMAIL_|_BRAND_|_WEBCOMPANY_|_SALESPHONE_|";

// A table in the text form: "key" = "value"; per line.
std::string strings(const Table& table)
{
    // Entries come out in key order, as the map holds them.
    std::string text;
    for (const auto& [key, value] : table) {
        text += "\"" + key + "\" = \"" + value + "\";\n";
    }
    return text;
}

// Bundles with English string tables in a temporary folder; the process-wide
// brand is dropped after each test.
class BrandingTest : public ::testing::Test {
protected:
    // The first process-wide brand would otherwise stay into the next test.
    void TearDown() override { Branding::destroyBrand(); }

    // A bundle holding the tables given; a table that is nothing is not written.
    platform::Bundle bundle(const std::optional<Table>& branding, const std::optional<Table>& localizable = {},
                            const std::optional<Table>& infoPlist = {})
    {
        // Each call gets its own folder, App0.app, App1.app and so on, so tables from an earlier
        // bundle in the same test never mix in.
        const std::string app = "/App" + std::to_string(made_++) + ".app";
        const std::string lproj = app + "/Contents/Resources/en.lproj";
        // The language folder exists even when no table is written.
        box_.folder(lproj);
        for (const auto& [name, table] :
             {std::pair{"branding", branding}, {"Localizable", localizable}, {"InfoPlist", infoPlist}}) {
            // A missing table and an empty one differ: Table{} still writes an empty file.
            if (table) {
                box_.file(lproj + "/" + name + ".strings", strings(*table));
            }
        }
        platform::Bundle made(box_.host(app));
        // So lookups use the en.lproj tables written above.
        made.setPreferredLanguages({"en"});
        return made;
    }

    Sandbox box_;

private:
    int made_ = 0;
};

// A text control that just holds its string, so tests can read what the brand methods wrote.
class Field : public TextControl {
public:
    explicit Field(std::string text) : text_(std::move(text)) {}
    std::string text() const override { return text_; }
    void setText(std::string text) override { text_ = std::move(text); }

private:
    std::string text_;
};

}  // namespace

TEST_F(BrandingTest, WithoutTablesEveryValueIsItsDefault)
{
    const Branding branding(bundle(std::nullopt));
    EXPECT_TRUE(branding.isQuorvex());
    EXPECT_FALSE(branding.isTendrake());
    // Every value falls back to its "$"-marked default, in kAllTokens order, with the sales email
    // and phone taken from their constants.
    EXPECT_EQ(branding.replaceAllTokens(kAllTokens),
              std::string("|$Quorvex|$Quorvex|$URL Main|$URL Version Check|$URL Products On Web"
                          "|$URL Users Guide On Web|$URL Online Suppport|$URL Refer|$URL Tutorials|") +
                  kDefaultSalesEmail + "|$Quorvex|$Quorvex|" + kDefaultSalesPhone + "|");
    EXPECT_EQ(branding.licensesURL(), kDefaultLicensesURL);
    // The lookup falls back on the default, then on the key.
    EXPECT_EQ(branding.localizedStringForKey("Uninstall Title", "$ _PRODUCTNAME_ Uninstall", "InfoPlist"),
              "$ $Quorvex Uninstall");
    // Tokens in the key are replaced too when the key is the text used.
    EXPECT_EQ(branding.localizedStringForKey("_COMPANYNAME_ key", "", "InfoPlist"), "$Quorvex key");
}

TEST_F(BrandingTest, TableValuesTakeThePlaceOfTheirTokens)
{
    const Branding branding(bundle(Table{
        {"Product Name", "Quorvex"},
        {"Company Name", "Quorvex Inc."},
        {"URL Main", "https://main.example"},
        {"URL Version Check", "https://version.example"},
        {"URL Products On Web", "https://products.example"},
        {"URL Users Guide On Web", "https://guide.example"},
        {"URL Online Suppport", "https://support.example"},
        {"URL Refer", "https://refer.example"},
        {"URL Tutorials", "https://tutorials.example"},
        {"Sales Email", "buy@example.com"},
        {"Product Brand", "Quorvex Classroom"},
        {"Web Company", "quorvex-web"},
        {"Sales Phone", "+1 555 0199"},
        {"Licenses URL", "https://_COMPANYNAME_.example/licenses"},
    }));
    EXPECT_EQ(branding.replaceAllTokens(kAllTokens),
              "|Quorvex|Quorvex Inc.|https://main.example|https://version.example|https://products.example"
              "|https://guide.example|https://support.example|https://refer.example|https://tutorials.example"
              "|buy@example.com|Quorvex Classroom|quorvex-web|+1 555 0199|");
    // Tokens match exactly, case and underscores included, and every occurrence is replaced.
    EXPECT_EQ(branding.replaceAllTokens("_BRAND_ and _BRAND_, not _brand_ or _Brand_ or BRAND_"),
              "Quorvex Classroom and Quorvex Classroom, not _brand_ or _Brand_ or BRAND_");
    // The extra underscores stay around the value.
    EXPECT_EQ(branding.replaceAllTokens("__PRODUCTNAME__"), "_Quorvex_");
    // Read as they stand in the table, tokens and all.
    EXPECT_EQ(branding.brandedStringForKey("Product Brand", "$x"), "Quorvex Classroom");
    // licensesURL also returns its value without replacing tokens.
    EXPECT_EQ(branding.licensesURL(), "https://_COMPANYNAME_.example/licenses");
    EXPECT_EQ(branding.brandedStringForKey("Missing", "$x"), "$x");
}

// Only a name equal to Quorvex ignoring case, or no name at all, counts as the main brand;
// isTendrake is its opposite in each case here.
TEST_F(BrandingTest, MainBrandIsTheProductNameQuorvexInAnyCase)
{
    const struct {
        const char* name;
        std::optional<Table> branding;
        bool isQuorvex;
    } cases[] = {
        {"no table", std::nullopt, true},
        {"table without the key", Table{{"Company Name", "Tendrake"}}, true},
        {"exact", Table{{"Product Name", "Quorvex"}}, true},
        {"upper case", Table{{"Product Name", "QUORVEX"}}, true},
        {"mixed case", Table{{"Product Name", "qUoRvEx"}}, true},
        {"sister brand", Table{{"Product Name", "Tendrake Vistrel"}}, false},
        {"longer name", Table{{"Product Name", "Quorvex School"}}, false},
        {"empty name", Table{{"Product Name", ""}}, false},
    };
    for (const auto& c : cases) {
        const Branding branding(bundle(c.branding));
        EXPECT_EQ(branding.isQuorvex(), c.isQuorvex) << c.name;
        EXPECT_EQ(branding.isTendrake(), !c.isQuorvex) << c.name;
    }
}

// The IDS_PRODUCTNAME_PREFIX value from the Localizable table goes, with a space, before the
// product name and the brand, only for the main brand; company names never get it.
TEST_F(BrandingTest, LocalizedPrefixGoesOnlyBeforeTheMainBrandsNames)
{
    const Table quorvex{
        {"Product Name", "Quorvex"}, {"Product Brand", "Classroom"}, {"Company Name", "Co"}, {"Web Company", "Web"}};
    const Table tendrake{{"Product Name", "Tendrake Vistrel"},
                         {"Product Brand", "Vistrel"},
                         {"Company Name", "Co"},
                         {"Web Company", "Web"}};
    const char* text = "_PRODUCTNAME_|_BRAND_|_COMPANYNAME_|_WEBCOMPANY_";
    const struct {
        const char* name;
        Table branding;
        std::optional<Table> localizable;
        const char* expected;
    } cases[] = {
        {"main brand with prefix", quorvex, Table{{"IDS_PRODUCTNAME_PREFIX", "Acme"}},
         "Acme Quorvex|Acme Classroom|Co|Web"},
        {"main brand, names from defaults", Table{}, Table{{"IDS_PRODUCTNAME_PREFIX", "Acme"}},
         "Acme $Quorvex|Acme $Quorvex|$Quorvex|$Quorvex"},
        {"sister brand with prefix", tendrake, Table{{"IDS_PRODUCTNAME_PREFIX", "Acme"}},
         "Tendrake Vistrel|Vistrel|Co|Web"},
        {"empty prefix", quorvex, Table{{"IDS_PRODUCTNAME_PREFIX", ""}}, "Quorvex|Classroom|Co|Web"},
        {"no prefix key", quorvex, Table{{"Other", "Acme"}}, "Quorvex|Classroom|Co|Web"},
        {"no Localizable table", quorvex, std::nullopt, "Quorvex|Classroom|Co|Web"},
    };
    // An empty prefix adds nothing, not even the space.
    for (const auto& c : cases) {
        const Branding branding(bundle(c.branding, c.localizable));
        EXPECT_EQ(branding.replaceAllTokens(text), c.expected) << c.name;
    }
}

// Tokens are replaced one row at a time in a fixed order, so a value brought in by one row is
// searched only by the rows after it. In the third case "_BRAND_ _PRODUCTNAME_" first becomes
// "_BRAND_ $Quorvex", then "Classroom _PRODUCTNAME_ $Quorvex", after the product row has already
// run.
TEST_F(BrandingTest, TokensAreReplacedRowAfterRow)
{
    const struct {
        const char* name;
        Table branding;
        const char* text;
        const char* expected;
    } cases[] = {
        {"empty sales phone removes its token", {{"Sales Phone", ""}}, "Call _SALESPHONE_ now", "Call  now"},
        {"a later row's token brought in is replaced",
         {{"Product Name", "Quorvex _BRAND_"}, {"Product Brand", "Classroom"}},
         "_PRODUCTNAME_",
         "Quorvex Classroom"},
        {"an earlier row's token brought in stays",
         {{"Product Brand", "Classroom _PRODUCTNAME_"}},
         "_BRAND_ _PRODUCTNAME_",
         "Classroom _PRODUCTNAME_ $Quorvex"},
        {"a value holding its own token is not searched again",
         {{"Company Name", "_COMPANYNAME_ Ltd"}},
         "_COMPANYNAME_",
         "_COMPANYNAME_ Ltd"},
        {"adjacent tokens, shorter value", {{"Company Name", "Co"}}, "_COMPANYNAME__COMPANYNAME_", "CoCo"},
        {"no token", {}, "Nothing to brand here", "Nothing to brand here"},
        {"empty text", {}, "", ""},
    };
    for (const auto& c : cases) {
        const Branding branding(bundle(c.branding));
        EXPECT_EQ(branding.replaceAllTokens(c.text), c.expected) << c.name;
    }
}

// A value that ends in its own token: the search must go on after the
// value it put in, or it finds that token again and never ends. The
// replacement runs in a child that an alarm ends, so such a search fails the
// test instead of hanging it.
TEST_F(BrandingTest, SearchGoesOnAfterTheValueItPutIn)
{
    const Branding branding(bundle(Table{{"Company Name", "Co _COMPANYNAME_"}}));
    // The pipe carries the result back, since the child's memory is its own.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // SIGALRM's default action ends the child after 5 seconds if the replacement never
        // returns.
        alarm(5);
        const std::string result = branding.replaceAllTokens("By _COMPANYNAME_, _COMPANYNAME_.");
        (void)!write(pipeFds[1], result.data(), result.size());
        // _exit keeps the child from returning into gtest, which would go on running tests and
        // cleanup in a second process.
        _exit(0);
    }
    // The parent closes its write end, or read would never see end of file.
    close(pipeFds[1]);
    std::string result;
    char chunk[256];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        result.append(chunk, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by SIGALRM means the search never ended.
    const bool endless = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    ASSERT_FALSE(endless) << "still replacing after 5 s";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Each inserted "Co _COMPANYNAME_" stays as it is, because the search resumes after it.
    EXPECT_EQ(result, "By Co _COMPANYNAME_, Co _COMPANYNAME_.");
}

TEST_F(BrandingTest, LookupsReplaceTokensInTheNamedTable)
{
    const Branding branding(bundle(Table{{"Product Name", "Quorvex"}},
                                   Table{{"Greeting", "Welcome to _PRODUCTNAME_"}, {"Title", "Localizable title"}},
                                   Table{{"Title", "_PRODUCTNAME_ Uninstall"}}));
    // The table argument picks the file: InfoPlist reads InfoPlist.strings, an empty name reads
    // Localizable, and a missing key falls back on the default with its tokens replaced.
    EXPECT_EQ(branding.localizedStringForKey("Title", "$ default", "InfoPlist"), "Quorvex Uninstall");
    EXPECT_EQ(branding.localizedStringForKey("Title", "$ default", ""), "Localizable title");
    EXPECT_EQ(branding.localizedStringForKey("Missing", "$ _PRODUCTNAME_", "InfoPlist"), "$ Quorvex");
    // loadString reads Localizable and gives the key back when it is missing.
    EXPECT_EQ(branding.loadString("Greeting"), "Welcome to Quorvex");
    EXPECT_EQ(branding.loadString("Missing"), "Missing");
}

TEST_F(BrandingTest, BrandedStringsAndControls)
{
    const Branding branding(bundle(Table{{"Product Name", "Quorvex"}, {"Company Name", "Quorvex Inc."}}));
    // nullopt passes through as nullopt, and text without tokens comes back unchanged.
    EXPECT_EQ(branding.brandedStringWithString(std::nullopt), std::nullopt);
    EXPECT_EQ(branding.brandedStringWithString("About _PRODUCTNAME_"), "About Quorvex");
    EXPECT_EQ(branding.brandedStringWithString(""), "");

    Field field("_PRODUCTNAME_ by _COMPANYNAME_");
    Field item("Quit _PRODUCTNAME_");
    Field button("Plain");
    branding.brandTextField(field);
    branding.brandMenuItem(item);
    branding.brandButton(button);
    EXPECT_EQ(field.text(), "Quorvex by Quorvex Inc.");
    EXPECT_EQ(item.text(), "Quit Quorvex");
    EXPECT_EQ(button.text(), "Plain");
}

TEST_F(BrandingTest, WithoutTheProcessWideBrandEveryAnswerIsEmpty)
{
    // Before any brand exists, the free functions answer false or nothing rather than defaults.
    ASSERT_EQ(brand(), nullptr);
    EXPECT_FALSE(brandIsQuorvex());
    EXPECT_FALSE(brandIsTendrake());
    EXPECT_EQ(brandLocalizedStringForKey("Uninstall Title", "$ Quorvex Uninstall", "InfoPlist"), std::nullopt);

    Branding::createBrandWithBundle(bundle(std::nullopt));
    ASSERT_NE(brand(), nullptr);
    EXPECT_TRUE(brandIsQuorvex());
    EXPECT_EQ(brandLocalizedStringForKey("Uninstall Title", "$ _PRODUCTNAME_ Uninstall", "InfoPlist"),
              "$ $Quorvex Uninstall");

    // After destruction they go back to answering nothing.
    Branding::destroyBrand();
    EXPECT_EQ(brand(), nullptr);
    EXPECT_FALSE(brandIsQuorvex());
    EXPECT_EQ(brandLocalizedStringForKey("Uninstall Title", "$ Quorvex Uninstall", "InfoPlist"), std::nullopt);
}

TEST_F(BrandingTest, TheFirstProcessWideBrandStays)
{
    Branding::createBrandWithBundle(bundle(Table{{"Product Name", "Tendrake Vistrel"}}));
    Branding* first = brand();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(brandIsTendrake());

    // A second create is ignored: the first brand and its bundle still answer.
    Branding::createBrandWithBundle(bundle(Table{{"Product Name", "Quorvex"}}));
    EXPECT_EQ(brand(), first);
    EXPECT_TRUE(brandIsTendrake());
    EXPECT_FALSE(brandIsQuorvex());
    EXPECT_EQ(brandLocalizedStringForKey("Missing", "_PRODUCTNAME_", ""), "Tendrake Vistrel");
}

TEST_F(BrandingTest, TheBrandKeepsTheBundleItWasMadeFrom)
{
    box_.file("/Short-lived.app/Contents/Resources/en.lproj/InfoPlist.strings",
              "\"Uninstall Title\" = \"_PRODUCTNAME_ Remover\";\n");
    box_.file("/Short-lived.app/Contents/Resources/en.lproj/branding.strings",
              "\"Product Name\" = \"Tendrake Vistrel\";\n");
    {
        platform::Bundle shortLived(box_.host("/Short-lived.app"));
        shortLived.setPreferredLanguages({"en"});
        Branding::createBrandWithBundle(shortLived);
    }
    // Gone before this lookup, the first of its table.
    EXPECT_EQ(brandLocalizedStringForKey("Uninstall Title", "$ Quorvex Uninstall", "InfoPlist"),
              "Tendrake Vistrel Remover");

    Branding::destroyBrand();
    // A brand made from a temporary bundle still reads the branding table after the temporary is
    // gone.
    Branding::createBrandWithBundle(platform::Bundle(box_.host("/Short-lived.app")));
    EXPECT_EQ(brandLocalizedStringForKey("Product Name", "", "branding"), "Tendrake Vistrel");
}
