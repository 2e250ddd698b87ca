#include "ProductManifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

// The product's part of the manual page's FILES section: the components'
// lists, without the Chrome policy (the product's entries in another's file)
// and without the receipts, which go by rule (RECEIPTS). A non-breaking
// space "\~" stays a space of the path; a "\fIbrand\fR" stays as "{brand}".
std::string manualLists()
{
    std::ifstream in(QV_SOURCE_DIR "/doc/qvuninstall.8");
    std::ostringstream text;
    bool inFiles = false, skipping = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".SH ")) {
            inFiles = line == ".SH FILES";
            continue;
        }
        if (line == ".SS Installer receipts") {
            inFiles = false;
        }
        if (!inFiles) {
            continue;
        }
        if (line == ".TP" || line.starts_with(".SS")) {
            skipping = false;
        } else if (line == "Chrome policy") {
            skipping = true;
        }
        if (!skipping) {
            text << line << "\n";
        }
    }
    std::string lists = text.str();
    for (const auto& [from, to] : {std::pair{"\\fIbrand\\fR", "{brand}"},
                                   {"\\~", "\x01"},
                                   {"\\-", "-"},
                                   {"\\fB", ""},
                                   {"\\fI", ""},
                                   {"\\fR", ""}}) {
        for (size_t at; (at = lists.find(from)) != std::string::npos;) {
            lists.replace(at, std::string(from).size(), to);
        }
    }
    return lists;
}

// Every path the lists name, "{brand}" spelt out for each brand.
std::set<std::string> pathsIn(const std::string& lists)
{
    std::set<std::string> paths;
    static const std::regex path(R"((?:^|[\s(])(/[^\s,;:()]+))");
    for (std::sregex_iterator it(lists.begin(), lists.end(), path), end; it != end; ++it) {
        std::string found = (*it)[1];
        while (found.ends_with(".")) {
            found.pop_back();
        }
        std::replace(found.begin(), found.end(), '\x01', ' ');
        if (const size_t at = found.find("{brand}"); at != std::string::npos) {
            for (const auto& brand : kBrands) {
                paths.insert(found.substr(0, at) + lowercase(brand.word) + found.substr(at + 7));
            }
        } else {
            paths.insert(found);
        }
    }
    return paths;
}

}  // namespace

// The manual page lists what the removals take; both must name the same paths.
TEST(ProductManifest, ManualListsWhatTheRemovalsTake)
{
    const std::string lists = manualLists();
    ASSERT_NE(lists.find("Student component"), std::string::npos) << "no FILES section found";
    const auto manual = pathsIn(lists);
    std::set<std::string> paths, options;
    for (const auto& item : productItems()) {
        paths.insert(item.path);
        options.insert(item.entry->option);
    }
    for (const auto& path : manual) {
        EXPECT_TRUE(paths.count(path) || options.count(path)) << path << ": in the manual, not in the manifest";
    }
    std::string words = lists;
    std::replace(words.begin(), words.end(), '\x01', ' ');
    for (const auto& item : productItems()) {
        const Removal removal = item.entry->removal;
        if (removal == Removal::Keep || removal == Removal::Run) {
            continue;
        }
        // An item in a brand folder is listed by its name under the folder.
        const auto place = item.entry->place;
        const bool inFolder =
            (place == Place::StudentFolder || place == Place::TeacherFolder) && !item.entry->path.empty();
        const std::string folder = place == Place::StudentFolder ? item.brand->studentFolder
                                   : inFolder                    ? item.brand->teacherFolder
                                                                 : "";
        const std::string name = item.path.substr(item.path.find_last_of('/') + 1);
        const bool listed =
            manual.count(item.path) || (inFolder && manual.count(folder) && words.find(name) != std::string::npos);
        EXPECT_TRUE(listed) << item.path << ": in the manifest, not in the manual's FILES";
    }
}
