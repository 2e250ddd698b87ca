// An application bundle on this machine: the program's own, or one a test
// lays out. Its string tables are "<table>.strings" files in
// "<language>.lproj" folders of its resource folder.
//
// These are the program's own files, read at their host paths (never under
// the sandbox root). A bundle caches what it reads and is meant for one
// thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Bundle {
public:
    // The bundle that holds the running executable: the folder holding
    // Contents/MacOS/<executable>, else the executable's own folder.
    static Bundle& main();
    // The bundle that holds that executable, by the same rule.
    static Bundle ofExecutable(const std::string& executable);

    // A bundle folder (holding Contents/), or a plain folder of resources.
    explicit Bundle(std::string path);

    const std::string& path() const { return path_; }
    // Contents/Resources of a bundle, else a Resources folder beside the executable.
    const std::string& resourcePath() const { return resources_; }
    // The executable's path for the main bundle; empty for others.
    const std::string& executablePath() const { return executable_; }

    // The table's text for the key in the user's language; else the default;
    // else, when the default is empty too, the key itself. No table name
    // means "Localizable". A table that is missing or unreadable has no keys.
    std::string localizedString(const std::string& key, const std::string& defaultValue,
                                const std::string& table = "") const;

    // Languages to try in order; the user's preferred ones by default (from
    // LANGUAGE, then LC_ALL, LC_MESSAGES or LANG). The first one the bundle
    // has a .lproj folder for is used, else the development language, else
    // "Base". A regional name such as "pt_BR.UTF-8" tries "pt_BR", "pt-BR",
    // then "pt". A table that language lacks is looked for in the
    // development language, then "Base", then unlocalized in the resources.
    void setPreferredLanguages(std::vector<std::string> languages);

private:
    Bundle(std::string path, std::string resources, std::string executable);
    const std::string& language() const;
    // The information dictionary's CFBundleDevelopmentRegion, else "en".
    const std::string& developmentLanguage() const;
    const std::map<std::string, std::string>& table(const std::string& name) const;

    std::string path_;
    std::string resources_;
    std::string executable_;
    std::optional<std::vector<std::string>> preferred_;  // nothing: the environment's
    mutable std::optional<std::string> language_;        // "" when the bundle has none
    mutable std::optional<std::string> development_;
    mutable std::map<std::string, std::map<std::string, std::string>> tables_;
};

}  // namespace platform
