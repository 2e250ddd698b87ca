/*
 * Walks a path from "/" one name at a time, listing each folder to find that exact spelling.
 */
#include "ExactNames.h"

#include <algorithm>

bool namedExactly(platform::Platform& system, const std::string& path)
{
    std::string folder = "/";
    for (size_t at = 1; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        // Empty names are skipped: "/a//b" checks "a" under "/", then "b" under "/a".
        const std::string name = path.substr(at, end - at);
        if (!name.empty()) {
            if (auto names = system.listFolder(folder);
                names && std::find(names->begin(), names->end(), name) == names->end()) {
                return false;
            }
            if (folder != "/") {
                folder += '/';
            }
            folder += name;
        }
        at = end + 1;
    }
    return true;
}
