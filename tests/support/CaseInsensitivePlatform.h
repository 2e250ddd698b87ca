// A fake that answers as a file system that ignores case does (APFS's
// default): any spelling of a name reaches the item, while listings give
// each name as it was made.
#pragma once

#include "FakePlatform.h"
#include "QuorvexPaths.h"

class CaseInsensitivePlatform : public FakePlatform {
public:
    std::optional<platform::FileStatus> status(const std::string& path) override
    {
        return FakePlatform::status(stored(path));
    }
    std::optional<std::vector<std::string>> listFolder(const std::string& path) override
    {
        if (path != "/") {
            return FakePlatform::listFolder(stored(path));
        }
        std::vector<std::string> names;
        for (const auto& [name, node] : files) {
            if (name.size() > 1 && name.find('/', 1) == std::string::npos) {
                names.push_back(name.substr(1));
            }
        }
        return names;
    }
    platform::ReadResult readFile(const std::string& path) override { return FakePlatform::readFile(stored(path)); }
    platform::RemoveResult removeItem(const std::string& path) override
    {
        return FakePlatform::removeItem(stored(path));
    }

private:
    std::string stored(const std::string& path) const
    {
        for (const auto& [name, node] : files) {
            if (lowercase(name) == lowercase(path)) {
                return name;
            }
        }
        return path;
    }
};
