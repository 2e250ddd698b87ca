// An application bundle on this machine: the program's own, or one a test
// lays out. Its string tables are "<table>.strings" files in
// "<language>.lproj" folders of its resource folder.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Bundle {
public:
    // The bundle that holds the running executable.
    static Bundle& main();

    // A bundle folder (holding Contents/), or a plain folder of resources.
    explicit Bundle(std::string path);

    const std::string& path() const { return path_; }
    // Contents/Resources of a bundle, else a Resources folder beside the executable.
    std::string resourcePath() const;
    // The executable's path for the main bundle; empty for others.
    const std::string& executablePath() const { return executable_; }

    // The table's text for the key in the user's language; else the default;
    // else, when the default is empty too, the key itself. No table name
    // means "Localizable".
    std::string localizedString(const std::string& key, const std::string& defaultValue,
                                const std::string& table = "") const;

    // Languages to try in order; the user's preferred ones by default.
    void setPreferredLanguages(std::vector<std::string> languages);

private:
    Bundle(std::string path, std::string executable);
    const std::map<std::string, std::string>* table(const std::string& name) const;

    std::string path_;
    std::string executable_;
    std::vector<std::string> preferred_;
    mutable std::map<std::string, std::optional<std::map<std::string, std::string>>> tables_;
};

}  // namespace platform
