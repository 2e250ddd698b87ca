/*
 * Checks platform::Bundle against real folders in a sandbox: where it places a bundle's resources
 * for each layout and for the running program, which localization it picks from given languages or
 * from the locale variables, and how a string lookup falls back through tables and values.
 * ScopedLocaleEnvironment sets the four locale variables for one case and restores them
 * afterwards, so each case sees only its own. The BundleLocalized fixture writes five
 * localizations whose 'Hello' value is the folder's own name, so the returned string names the
 * localization chosen. sample reads checked-in fixture files from the source tree.
 */
#include "Bundle.h"
#include "PropertyList.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

using platform::Bundle;

namespace {

// Reads a fixture under tests/support/data/plist in the source tree; a missing file gives an empty
// string.
std::string sample(const std::string& name)
{
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/support/data/plist/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets (or, for nothing, unsets) the locale variables for the life of the
// object, and puts the old values back.
class ScopedLocaleEnvironment {
public:
    // For each of the four variables, saves the current value, then sets it from values, or unsets
    // it when values doesn't name it, so nothing from the runner's own locale leaks into a case.
    // Names in values outside the four are ignored.
    explicit ScopedLocaleEnvironment(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            const auto wanted = values.find(name);
            apply(name, wanted == values.end() ? std::nullopt : wanted->second);
        }
    }
    // Puts each variable back as it was, unsetting those that were not set before.
    ~ScopedLocaleEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            apply(name, value);
        }
    }
    // A copy would restore the environment when it died, before the original's scope ended.
    ScopedLocaleEnvironment(const ScopedLocaleEnvironment&) = delete;
    ScopedLocaleEnvironment& operator=(const ScopedLocaleEnvironment&) = delete;

private:
    static void apply(const std::string& name, const std::optional<std::string>& value)
    {
        // setenv with overwrite set to 1, so a value already there is replaced.
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // The old value of each variable; nullopt means it was not set.
    std::map<std::string, std::optional<std::string>> saved_;
};

// A bundle whose every localization says its own name for "Hello".
class BundleLocalized : public ::testing::Test {
protected:
    // Each of the five .lproj folders gets 'Hello' = its own folder name.
    void SetUp() override
    {
        for (const char* language : {"fr", "en", "Base", "pt-BR", "ja"}) {
            box.file(resources + "/" + language + ".lproj/Localizable.strings",
                     std::string("\"Hello\" = \"") + language + "\";\n");
        }
    }
    Sandbox box;
    const std::string resources = "/App.app/Contents/Resources";
};

}  // namespace

// A bundle built from a path: a .app gets Contents/Resources, and any other folder gets
// path/Resources whether or not it exists, as /Bare shows. A bundle built from a path has no
// executable.
TEST(Bundle, FindsResourcesByLayout)
{
    Sandbox box;
    box.folder("/App.app/Contents/Resources");
    box.folder("/Plain/Resources");
    box.folder("/Bare");
    EXPECT_EQ(Bundle(box.host("/App.app")).resourcePath(), box.host("/App.app/Contents/Resources"));
    EXPECT_EQ(Bundle(box.host("/Plain")).resourcePath(), box.host("/Plain/Resources"));
    EXPECT_EQ(Bundle(box.host("/Bare")).resourcePath(), box.host("/Bare/Resources"));
    EXPECT_EQ(Bundle(box.host("/App.app")).executablePath(), "");

    struct Case {
        const char* executable;
        const char* path;
        const char* resources;
    };
    // ofExecutable takes the .app only when the executable sits in Contents/MacOS; otherwise the
    // bundle is the executable's folder. /opt/MacOS/tool gives /opt/MacOS because MacOS has no
    // Contents above it, and /opt/Contents/bin/tool gives /opt/Contents/bin because bin is not
    // MacOS.
    const Case cases[] = {
        {"/Apps/Tool.app/Contents/MacOS/tool", "/Apps/Tool.app", "/Apps/Tool.app/Contents/Resources"},
        {"/usr/local/bin/tool", "/usr/local/bin", "/usr/local/bin/Resources"},
        {"/opt/MacOS/tool", "/opt/MacOS", "/opt/MacOS/Resources"},
        {"/opt/Contents/bin/tool", "/opt/Contents/bin", "/opt/Contents/bin/Resources"},
    };
    for (const auto& c : cases) {
        const Bundle bundle = Bundle::ofExecutable(c.executable);
        EXPECT_EQ(bundle.path(), c.path) << c.executable;
        EXPECT_EQ(bundle.resourcePath(), c.resources) << c.executable;
        EXPECT_EQ(bundle.executablePath(), c.executable) << c.executable;
    }
}

// The test binary, found through /proc/self/exe, doesn't sit in Contents/MacOS, so the main bundle
// is its folder, with Resources below it.
TEST(Bundle, MainBundleHoldsThisProgram)
{
    const auto self = std::filesystem::canonical("/proc/self/exe");
    const Bundle& bundle = Bundle::main();
    EXPECT_EQ(bundle.executablePath(), self.string());
    EXPECT_EQ(bundle.path(), self.parent_path().string());
    EXPECT_EQ(bundle.resourcePath(), (self.parent_path() / "Resources").string());
}

TEST_F(BundleLocalized, ChoosesTheFirstPreferredLanguageItHas)
{
    struct Case {
        std::vector<std::string> preferred;
        const char* chosen;
    };
    // The first preferred language that has a folder wins, else en. Locale names are cut down:
    // pt_BR.UTF-8 becomes pt-BR, fr_CA falls back to fr when there is no fr-CA, and
    // ja_JP.UTF-8@euro falls back to ja. C and ../fr match nothing, so en serves, and ../fr does
    // not reach the fr folder.
    const Case cases[] = {
        {{"de", "fr", "en"}, "fr"},   {{"de"}, "en"},         {{}, "en"}, {{"pt_BR.UTF-8"}, "pt-BR"}, {{"fr_CA"}, "fr"},
        {{"ja_JP.UTF-8@euro"}, "ja"}, {{"C", "../fr"}, "en"},
    };
    for (const auto& c : cases) {
        // A new bundle for each case, so no choice carries over.
        Bundle bundle(box.host("/App.app"));
        bundle.setPreferredLanguages(c.preferred);
        EXPECT_EQ(bundle.localizedString("Hello", ""), c.chosen) << ::testing::PrintToString(c.preferred);
    }

    // Without English the base localization serves; without either, nothing.
    box.file("/Other.app/Contents/Resources/Base.lproj/Localizable.strings", "Hello = Base;");
    box.file("/Other.app/Contents/Resources/de.lproj/Localizable.strings", "Hello = de;");
    Bundle other(box.host("/Other.app"));
    other.setPreferredLanguages({"fr"});
    EXPECT_EQ(other.localizedString("Hello", ""), "Base");
    box.folder("/Empty.app/Contents/Resources");
    Bundle empty(box.host("/Empty.app"));
    empty.setPreferredLanguages({"fr"});
    // With no table at all, the given default comes back unchanged.
    EXPECT_EQ(empty.localizedString("Hello", "$Hello"), "$Hello");
}

TEST_F(BundleLocalized, TakesPreferredLanguagesFromTheEnvironment)
{
    using Values = std::map<std::string, std::optional<std::string>>;
    struct Case {
        const char* name;
        Values environment;
        const char* chosen;
    };
    // LANGUAGE's colon list comes before any locale variable, and its first entry that is present
    // wins (de is absent, fr is present). Among the locale variables, LC_ALL beats LC_MESSAGES,
    // which beats LANG. C, or nothing set, gives en.
    const Case cases[] = {
        {"LANGUAGE list before the locale", {{"LANGUAGE", "de:fr"}, {"LANG", "ja_JP.UTF-8"}}, "fr"},
        {"LANG alone", {{"LANG", "pt_BR.UTF-8"}}, "pt-BR"},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "ja_JP.eucJP"}, {"LANG", "fr_FR"}}, "ja"},
        {"LC_ALL before LC_MESSAGES", {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "ja_JP"}}, "fr"},
        {"C locale", {{"LC_ALL", "C"}, {"LANG", "fr_FR"}}, "en"},
        {"nothing set", {}, "en"},
    };
    for (const auto& c : cases) {
        // Set for this iteration only; its destructor restores the variables before the next case.
        ScopedLocaleEnvironment environment(c.environment);
        // No setPreferredLanguages call, so the choice comes from the environment just set.
        Bundle bundle(box.host("/App.app"));
        EXPECT_EQ(bundle.localizedString("Hello", ""), c.chosen) << c.name;
    }
}

TEST_F(BundleLocalized, LooksUpValueThenDefaultThenKey)
{
    // The en table becomes a UTF-16 file; the 'Uninstall' cases show that it is decoded.
    box.file(resources + "/en.lproj/Localizable.strings", sample("Localizable-utf16.strings"));
    // Sales Phone has an empty value, to tell an empty string apart from a missing one.
    box.file(resources + "/en.lproj/branding.strings", "\"Product Name\" = \"Tendrake\";\n\"Sales Phone\" = \"\";\n");
    // The bytes C3 28 are not valid UTF-8; the 'broken' case expects nothing from this table.
    box.file(resources + "/en.lproj/InfoPlist.strings", "\"broken\" = \"\xC3\x28\";");
    // A table written as a binary property list instead of .strings text.
    platform::plist::Dictionary compiled;
    compiled.set("Compiled Key", "compiled value");
    box.file(resources + "/en.lproj/Compiled.strings",
             platform::plist::serialize(compiled, platform::plist::Format::Binary));
    // A table at the top of Resources, in no .lproj folder.
    box.file(resources + "/Shared.strings", "Shared = \"unlocalized\";");
    Bundle bundle(box.host("/App.app"));
    bundle.setPreferredLanguages({"en"});

    struct Case {
        const char* key;
        const char* defaultValue;
        const char* table;
        const char* expected;
    };
    // Answers come in this order: the table's value, even an empty one; else the default if it is
    // non-empty, returned as given; else the key. An empty table name means Localizable. An
    // unreadable or missing table counts as holding nothing: 'broken' gives $broken, and
    // NoSuchTable gives the key.
    const Case cases[] = {
        {"Uninstall", "$Uninstall", "", "D\u00e9sinstaller"},
        {"Uninstall", "$Uninstall", "Localizable", "D\u00e9sinstaller"},
        {"Missing", "$ Missing", "", "$ Missing"},
        {"Missing", "", "", "Missing"},
        {"Product Name", "$Quorvex", "branding", "Tendrake"},
        {"Sales Phone", "$0", "branding", ""},
        {"Company Name", "$Quorvex", "branding", "$Quorvex"},
        {"broken", "$broken", "InfoPlist", "$broken"},
        {"Anything", "", "NoSuchTable", "Anything"},
        {"Compiled Key", "", "Compiled", "compiled value"},
        {"Shared", "", "Shared", "unlocalized"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundle.localizedString(c.key, c.defaultValue, c.table), c.expected) << c.key << " in " << c.table;
    }
}

// A table missing from the chosen language is looked for in the development language, then in
// Base, then at the top of Resources. Sister, which has no Info.plist, falls back to en.
TEST(Bundle, TableTheLanguageLacksComesFromTheDevelopmentLanguageThenBaseThenUnlocalized)
{
    // A sister brand localized into French only in part.
    Sandbox box;
    const std::string resources = "/Sister.app/Contents/Resources";
    box.file(resources + "/fr.lproj/Localizable.strings", "Hello = fr;");
    box.file(resources + "/en.lproj/Localizable.strings", "Hello = en;");
    box.file(resources + "/en.lproj/branding.strings", "\"Product Name\" = \"Tendrake\";");
    box.file(resources + "/Base.lproj/branding.strings", "\"Product Name\" = \"Base\";");
    box.file(resources + "/branding.strings", "\"Product Name\" = \"unlocalized\";");
    box.file(resources + "/Base.lproj/InfoPlist.strings", "Name = Base;");
    box.file(resources + "/InfoPlist.strings", "Name = unlocalized;");
    box.file(resources + "/Shared.strings", "Name = unlocalized;");
    // Another whose development language is German.
    const std::string german = "/German.app/Contents";
    // CFBundleDevelopmentRegion makes de the development language of this bundle.
    box.file(german + "/Info.plist",
             "<?xml version=\"1.0\"?><plist><dict><key>CFBundleDevelopmentRegion</key><string>de</string>"
             "</dict></plist>");
    box.file(german + "/Resources/fr.lproj/Localizable.strings", "Hello = fr;");
    box.file(german + "/Resources/de.lproj/Localizable.strings", "Hello = de;");
    box.file(german + "/Resources/de.lproj/branding.strings", "\"Product Name\" = \"Tendrake DE\";");
    box.file(german + "/Resources/en.lproj/branding.strings", "\"Product Name\" = \"Tendrake EN\";");

    struct Case {
        const char* name;
        const char* bundle;
        std::vector<std::string> preferred;
        const char* key;
        const char* table;
        const char* expected;
    };
    // For example, branding in fr: there is no fr/branding.strings, so en's 'Tendrake' wins over
    // Base and over the top copy. For German with ja preferred there is no ja folder, so de
    // answers, not en.
    const Case cases[] = {
        {"the language's own table", "/Sister.app", {"fr"}, "Hello", "", "fr"},
        {"development language before Base", "/Sister.app", {"fr"}, "Product Name", "branding", "Tendrake"},
        {"Base before unlocalized", "/Sister.app", {"fr"}, "Name", "InfoPlist", "Base"},
        {"unlocalized last", "/Sister.app", {"fr"}, "Name", "Shared", "unlocalized"},
        {"no table anywhere", "/Sister.app", {"fr"}, "Name", "Missing", "Name"},
        {"development language named by the bundle", "/German.app", {"fr"}, "Product Name", "branding", "Tendrake DE"},
        {"no preferred language: the development one", "/German.app", {"ja"}, "Hello", "", "de"},
    };
    for (const auto& c : cases) {
        Bundle bundle(box.host(c.bundle));
        bundle.setPreferredLanguages(c.preferred);
        EXPECT_EQ(bundle.localizedString(c.key, "", c.table), c.expected) << c.name;
    }
}
