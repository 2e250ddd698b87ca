/*
 * Judges whether a program file below a top folder is fit to run, giving a reason when it isn't
 * and nothing when it is. The path below the top is split into names, and each is looked up
 * relative to a descriptor of the folder before it, so no step resolves the whole path again.
 * Every step must belong to root and not be writable by group or others; the last must be a
 * regular file and every other a folder.
 */
#include "ProgramTrust.h"

#include "FileTree.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace platform::files {
namespace {

// Splits on '/' and drops empty names, so "bin//tool/" gives "bin" and "tool".
std::vector<std::string> namesIn(std::string_view rest)
{
    std::vector<std::string> names;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view name = rest.substr(0, slash);
        if (!name.empty()) {
            names.emplace_back(name);
        }
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    return names;
}

}  // namespace

std::optional<std::string> whyNotTrusted(const std::string& path, const std::string& top)
{
    // Trailing slashes are trimmed, but a lone "/" stays: top "/opt/" gives base "/opt" and prefix
    // "/opt/", so "/opt/bin/tool" yields the names "bin" and "tool".
    std::string base = top;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    const std::string prefix = base == "/" ? "/" : base + "/";
    if (!path.starts_with(prefix)) {
        return "not below the system's root";
    }
    const auto names = namesIn(std::string_view(path).substr(prefix.size()));
    if (names.empty()) {
        return "not a program";
    }
    UniqueFd folder(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string shown;
    for (size_t at = 0; at < names.size(); ++at) {
        const bool inTop = at == 0;
        const bool last = at + 1 == names.size();
        shown += "/" + names[at];
        struct stat st;
        // Only the first name is followed if it is a link; deeper names are looked at as they are,
        // so a link there is reported rather than followed.
        if (!folder || fstatat(folder.get(), names[at].c_str(), &st, inTop ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
            return shown + ": " + std::strerror(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            return shown + " is a link";
        }
        if (st.st_uid != 0) {
            return shown + " does not belong to root";
        }
        if (st.st_mode & (S_IWGRP | S_IWOTH)) {
            return shown + " can be written by others than root";
        }
        if (last) {
            return S_ISREG(st.st_mode) ? std::nullopt : std::optional<std::string>(shown + " is not a file");
        }
        if (!S_ISDIR(st.st_mode)) {
            return shown + " is not a folder";
        }
        UniqueFd next(
            openat(folder.get(), names[at].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (inTop ? 0 : O_NOFOLLOW)));
        // The folder opened must be the one looked at, not one swapped in since.
        struct stat opened;
        if (!next || fstat(next.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            return shown + " changed while it was looked at";
        }
        folder = std::move(next);
    }
    return std::nullopt;
}

}  // namespace platform::files
