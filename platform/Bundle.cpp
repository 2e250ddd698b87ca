/*
 * Finds an application bundle's folders and looks up its localized strings. A bundle comes from
 * the running executable's path, found in a way each system provides, or from a folder given to
 * the constructor. The language is chosen lazily from the preferred or environment languages by
 * looking for a matching .lproj folder among the resources, and the development language is read
 * once from Info.plist. Each string table is located through the language fallbacks, parsed as a
 * text table or another property list form, and cached by name until the preferred languages
 * change.
 */
#include "Bundle.h"

#include "PropertyList.h"
#include "TextPropertyList.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace platform {

namespace fs = std::filesystem;

namespace {

// The running executable's absolute path; empty when the system won't say.
std::string executableFile()
{
#ifdef __APPLE__
    // The first call, with no room, only reports the size needed, so the buffer can then be sized.
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) {
        return {};
    }
    // The size may exceed the path, so the string is cut at the first NUL.
    path.resize(path.find('\0'));
    std::error_code error;
    // Canonicalizing resolves links and dot segments; on failure the path as given is kept.
    const auto canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
#else
    std::string path(256, '\0');
    for (;;) {
        // readlink writes no NUL and truncates silently, so a length that fills the buffer may be
        // cut short; the buffer then doubles and the read is retried.
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
#endif
}

bool isFolder(const fs::path& path)
{
    std::error_code error;
    // The error_code form never throws; a path that can't be checked counts as no folder.
    return fs::is_directory(path, error);
}

std::optional<std::string> readHostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() marks a failed read; reaching end of file alone is no error.
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// "ja_JP.UTF-8" -> "ja_JP", "ja-JP", "ja"; locales that name no language,
// and names that would lead out of the resource folder, give nothing.
void addLanguage(std::string tag, std::vector<std::string>& languages)
{
    // Drops the codeset and modifier, so "de_DE@euro" becomes "de_DE".
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX" || tag.find('/') != std::string::npos) {
        return;
    }
    std::string other = tag;
    std::replace(other.begin(), other.end(), '_', '-');
    // With no underscore, the other form swaps hyphens for underscores instead: "pt-BR" gives
    // "pt_BR".
    if (other == tag) {
        std::replace(other.begin(), other.end(), '-', '_');
    }
    // Equal candidates are kept once, so "en" yields only "en".
    for (const auto& candidate : {tag, other, tag.substr(0, tag.find_first_of("_-"))}) {
        if (std::find(languages.begin(), languages.end(), candidate) == languages.end()) {
            languages.push_back(candidate);
        }
    }
}

// The user's languages as the environment names them, in order.
std::vector<std::string> environmentLanguages()
{
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string rest = list;
        // Splits at colons; empty pieces, as from "fr::de", are kept here and dropped by
        // addLanguage.
        for (size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1)) {
            languages.push_back(rest.substr(0, colon));
        }
        languages.push_back(rest);
    }
    // The first of these that is set is the locale in force.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            languages.push_back(value);
            break;
        }
    }
    return languages;
}

// The table's entries with string values. Tables are written as text, but a
// build may compile them to a binary or XML property list.
std::map<std::string, std::string> readTable(const fs::path& file)
{
    std::map<std::string, std::string> table;
    const auto bytes = readHostFile(file);
    if (!bytes) {
        return table;
    }
    // A text table is tried first; only when that fails is the file parsed as any property list,
    // which must be a dictionary.
    auto entries = plist::parseStringsTable(*bytes);
    if (!entries) {
        auto parsed = plist::parse(*bytes);
        if (!parsed || !parsed->value.dictionary()) {
            return table;
        }
        entries = std::move(*parsed->value.dictionary());
    }
    for (const auto& [key, value] : entries->entries()) {
        // Entries whose values aren't strings are dropped.
        if (const auto* text = value.string()) {
            table.emplace(key, *text);
        }
    }
    return table;
}

}  // namespace

Bundle& Bundle::main()
{
    // Built once, on the first call.
    static Bundle bundle = ofExecutable(executableFile());
    return bundle;
}

Bundle Bundle::ofExecutable(const std::string& executable)
{
    if (executable.empty()) {
        // With no executable path every folder is empty, so every lookup finds no table.
        return Bundle({}, {}, {});
    }
    const fs::path folder = fs::path(executable).parent_path();
    // Inside <bundle>/Contents/MacOS the bundle is the folder above Contents.
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
        const fs::path contents = folder.parent_path();
        return Bundle(contents.parent_path().string(), (contents / "Resources").string(), executable);
    }
    return Bundle(folder.string(), (folder / "Resources").string(), executable);
}

Bundle::Bundle(std::string path) : path_(std::move(path))
{
    const fs::path folder = path_;
    std::error_code error;
    // A failed existence check counts as no Contents folder.
    resources_ =
        (fs::exists(folder / "Contents", error) ? folder / "Contents" / "Resources" : folder / "Resources").string();
}

Bundle::Bundle(std::string path, std::string resources, std::string executable)
    : path_(std::move(path))
    , resources_(std::move(resources))
    , executable_(std::move(executable))
{
}

void Bundle::setPreferredLanguages(std::vector<std::string> languages)
{
    preferred_ = std::move(languages);
    // The chosen language and every cached table depend on the preferences, so they are dropped;
    // the development language does not and stays.
    language_.reset();
    tables_.clear();
}

const std::string& Bundle::language() const
{
    if (!language_) {
        std::vector<std::string> candidates;
        for (const auto& tag : preferred_ ? *preferred_ : environmentLanguages()) {
            addLanguage(tag, candidates);
        }
        // The development language and "Base" come last, so they are tried only after every
        // preferred one; a repeat of either is harmless.
        candidates.insert(candidates.end(), {developmentLanguage(), "Base"});
        // Set before searching, so a bundle with no resources or no matching folder caches "" and
        // is not searched again.
        language_ = "";
        if (!resources_.empty()) {
            const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const auto& name) {
                return isFolder(fs::path(resources_) / (name + ".lproj"));
            });
            if (found != candidates.end()) {
                language_ = *found;
            }
        }
    }
    return *language_;
}

const std::string& Bundle::developmentLanguage() const
{
    if (!development_) {
        development_ = "en";
        if (!resources_.empty()) {
            // The information dictionary lies beside the resource folder, Contents/Info.plist for
            // a bundle.
            const auto bytes = readHostFile(fs::path(resources_).parent_path() / "Info.plist");
            const auto parsed = bytes ? plist::parse(*bytes) : std::nullopt;
            const auto* info = parsed ? parsed->value.dictionary() : nullptr;
            const auto* region = info ? info->find("CFBundleDevelopmentRegion") : nullptr;
            const auto* name = region ? region->string() : nullptr;
            // A name with a slash could lead out of the resource folder, so "en" is kept, as it is
            // for a missing file, a non-dictionary or an empty name.
            if (name && !name->empty() && name->find('/') == std::string::npos) {
                development_ = *name;
            }
        }
    }
    return *development_;
}

const std::map<std::string, std::string>& Bundle::table(const std::string& name) const
{
    auto cached = tables_.find(name);
    if (cached == tables_.end()) {
        std::map<std::string, std::string> entries;
        if (!resources_.empty()) {
            // A table the language lacks is looked for as the platform does:
            // in the development language, the base localization, then kept
            // unlocalized.
            const fs::path resources = resources_;
            const std::string file = name + ".strings";
            std::vector<fs::path> places;
            for (const auto& folder : {language(), developmentLanguage(), std::string("Base")}) {
                // An empty language, meaning no folder was found, adds no place.
                if (!folder.empty()) {
                    places.push_back(resources / (folder + ".lproj") / file);
                }
            }
            places.push_back(resources / file);
            const auto found = std::find_if(places.begin(), places.end(), [](const fs::path& place) {
                std::error_code error;
                // The first file that exists wins even if it then fails to read, giving an empty
                // table rather than trying the next place.
                return fs::exists(place, error);
            });
            if (found != places.end()) {
                entries = readTable(*found);
            }
        }
        // Missing tables are cached as empty too, so each name touches the disk once until the
        // languages change.
        cached = tables_.emplace(name, std::move(entries)).first;
    }
    return cached->second;
}

std::string Bundle::localizedString(const std::string& key, const std::string& defaultValue,
                                    const std::string& table) const
{
    const auto& entries = this->table(table.empty() ? "Localizable" : table);
    if (const auto found = entries.find(key); found != entries.end()) {
        return found->second;
    }
    return defaultValue.empty() ? key : defaultValue;
}

}  // namespace platform
