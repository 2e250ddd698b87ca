#include "FileTree.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

namespace files {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// O_NONBLOCK keeps a fifo swapped in for a folder from stalling the open.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

Dir adopt(UniqueFd fd)
{
    if (!fd) {
        return nullptr;
    }
    DIR* dir = fdopendir(fd.get());
    if (dir) {
        fd.release();
    }
    return Dir(dir);
}

// The folder at a host path, following links on the way.
Dir openFolder(const std::string& path)
{
    return adopt(UniqueFd(open(path.c_str(), kFolderFlags)));
}

// The folder `name` inside an open folder; fails (ELOOP, ENOTDIR) for a link
// or anything else that is no folder.
Dir openSubfolder(int parentFd, const char* name)
{
    return adopt(UniqueFd(openat(parentFd, name, kFolderFlags | O_NOFOLLOW)));
}

// A folder descriptor that only serves to reach further in; it needs no right
// to read the folder where the system has such descriptors.
#ifdef O_PATH
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kPassFlags = kFolderFlags;
#endif

// The folder at `path` below `top`, entered one name at a time: a link right
// in `top` is followed (the system's own, such as /var on a Mac), a deeper one
// is not, so that nobody who can put a link inside a folder can make us reach
// through it. Nothing when the path is not below `top`.
UniqueFd openFolderBelow(std::string top, const std::string& path)
{
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    std::string_view rest = path;
    if (path.front() != '/' && top == "/") {
        top = ".";
    } else if (top == "/") {
        rest.remove_prefix(1);
    } else if (rest.starts_with(top) && (rest.size() == top.size() || rest[top.size()] == '/')) {
        rest.remove_prefix(top.size());
    } else {
        return UniqueFd();
    }
    UniqueFd folder(open(top.c_str(), kPassFlags));
    bool inTop = true;
    while (folder && !rest.empty()) {
        size_t slash = rest.find('/');
        std::string name(rest.substr(0, slash));
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (name.empty()) {
            continue;
        }
        folder = UniqueFd(openat(folder.get(), name.c_str(), kPassFlags | (inTop ? 0 : O_NOFOLLOW)));
        inTop = false;
    }
    return folder;
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether a listed entry is itself a folder; a link to one is not.
bool entryIsFolder(int parentFd, const dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type == DT_DIR;
    }
    struct stat st;
    return fstatat(parentFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A path cut into its folder and last name; trailing slashes don't count.
struct Location {
    std::string folder;
    std::string name;
};

std::optional<Location> locate(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    size_t slash = path.rfind('/', end);
    Location at;
    if (slash == std::string::npos) {
        at = {".", path.substr(0, end + 1)};
    } else {
        at = {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1, end - slash)};
    }
    if (at.name == "." || at.name == "..") {
        return std::nullopt;
    }
    return at;
}

// Removes an entry that is no folder; one already gone counts as removed.
bool unlinkEntry(int folderFd, const char* name)
{
    return unlinkat(folderFd, name, 0) == 0 || errno == ENOENT;
}

constexpr int kMaxRereads = 8;

// Empties and removes the folder `name` of the open folder `baseFd`, one open
// folder per level, deleting entries as they are read.
bool removeFolder(int baseFd, const std::string& name)
{
    struct Level {
        Dir dir;
        std::string name;
        bool removedAny = false;
        int rereads = 0;
    };
    std::vector<Level> levels;
    bool complete = true;

    auto enter = [&](int parentFd, const char* subfolder) {
        if (levels.size() >= kMaxDepth) {
            complete = false;
            return;
        }
        if (Dir dir = openSubfolder(parentFd, subfolder)) {
            levels.push_back({std::move(dir), subfolder});
        } else if (errno == ELOOP || errno == ENOTDIR) {
            // Swapped for a link or a file since it was listed: that goes,
            // and nothing it points to.
            complete = unlinkEntry(parentFd, subfolder) && complete;
        } else if (errno != ENOENT) {
            complete = false;
        }
    };

    enter(baseFd, name.c_str());
    while (!levels.empty()) {
        Level& top = levels.back();
        int fd = dirfd(top.dir.get());
        errno = 0;
        if (const dirent* entry = readdir(top.dir.get())) {
            if (isDotOrDotDot(entry->d_name)) {
                continue;
            }
            if (entryIsFolder(fd, entry)) {
                enter(fd, entry->d_name);
            } else if (unlinkEntry(fd, entry->d_name)) {
                top.removedAny = true;
            } else {
                complete = false;
            }
            continue;
        }
        if (errno != 0) {
            complete = false;
        }
        int parentFd = levels.size() > 1 ? dirfd(levels[levels.size() - 2].dir.get()) : baseFd;
        if (unlinkat(parentFd, top.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            levels.pop_back();
            if (!levels.empty()) {
                levels.back().removedAny = true;
            }
            continue;
        }
        // Some file systems skip entries of a folder that changes while it
        // is read: read it once more while that still removes something, a
        // few times at most, so that someone who keeps adding entries can't
        // keep us here.
        if ((errno == ENOTEMPTY || errno == EEXIST) && top.removedAny && top.rereads < kMaxRereads) {
            ++top.rereads;
            top.removedAny = false;
            rewinddir(top.dir.get());
            continue;
        }
        complete = false;
        levels.pop_back();
    }
    return complete;
}

class TreeWalk : public FolderWalk {
public:
    explicit TreeWalk(Dir root)
    {
        if (root) {
            levels_.push_back({std::move(root), ""});
        }
    }

    std::optional<std::string> next() override
    {
        while (!levels_.empty()) {
            DIR* dir = levels_.back().dir.get();
            const dirent* entry = readdir(dir);
            if (!entry) {
                levels_.pop_back();
                continue;
            }
            if (isDotOrDotDot(entry->d_name)) {
                continue;
            }
            std::string path = levels_.back().prefix + entry->d_name;
            if (entryIsFolder(dirfd(dir), entry) && levels_.size() < kMaxDepth) {
                if (Dir sub = openSubfolder(dirfd(dir), entry->d_name)) {
                    levels_.push_back({std::move(sub), path + "/"});
                }
            }
            return path;
        }
        return std::nullopt;
    }

private:
    struct Level {
        Dir dir;
        std::string prefix;  // relative path of the folder, with "/"
    };
    std::vector<Level> levels_;
};

// Unlinks a temporary file unless it was handed over.
struct TemporaryFile {
    std::string path;
    bool kept = false;
    ~TemporaryFile()
    {
        if (!kept) {
            unlink(path.c_str());
        }
    }
};

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// An item to remove, reached from `top` without following links below it:
// its folder, open, its name there and what it is.
struct Reached {
    UniqueFd folder;
    std::string name;
    bool isFolder = false;
};

std::optional<Reached> reach(const std::string& path, const std::string& top)
{
    auto at = locate(path);
    if (!at) {
        return std::nullopt;
    }
    UniqueFd folder = openFolderBelow(top, at->folder);
    struct stat st;
    if (!folder || fstatat(folder.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return Reached{std::move(folder), at->name, S_ISDIR(st.st_mode)};
}

}  // namespace

bool removeItem(const std::string& path, const std::string& top)
{
    auto item = reach(path, top);
    if (!item) {
        return false;
    }
    if (!item->isFolder) {
        return unlinkEntry(item->folder.get(), item->name.c_str());
    }
    return removeFolder(item->folder.get(), item->name);
}

bool removeEmptyFolder(const std::string& path, const std::string& top)
{
    auto item = reach(path, top);
    if (!item) {
        return false;
    }
    if (!item->isFolder) {
        return unlinkEntry(item->folder.get(), item->name.c_str());
    }
    // The system removes only an empty folder, so whatever arrives after
    // ".DS_Store" goes keeps the folder, and is kept.
    UniqueFd inside(openat(item->folder.get(), item->name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (inside) {
        unlinkat(inside.get(), ".DS_Store", 0);
    }
    return unlinkat(item->folder.get(), item->name.c_str(), AT_REMOVEDIR) == 0;
}

std::optional<std::vector<std::string>> listFolder(const std::string& path)
{
    Dir dir = openFolder(path);
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (!entry) {
            break;
        }
        if (!isDotOrDotDot(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    if (errno != 0) {
        return std::nullopt;
    }
    return names;
}

std::unique_ptr<FolderWalk> walkFolder(const std::string& path)
{
    return std::make_unique<TreeWalk>(openFolder(path));
}

std::optional<std::string> readFile(const std::string& path)
{
    // Non-blocking, so a fifo planted at the path can't stall the open.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, size_t(n));
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

bool writeFileAtomically(const std::string& path, std::string_view bytes)
{
    auto at = locate(path);
    if (!at) {
        return false;
    }
    // Long names are cut so that the temporary name stays a valid one.
    std::string name = at->folder + "/." + at->name.substr(0, 200) + ".XXXXXX";
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    TemporaryFile temporary{name};

    // Only a regular file lends its owner and mode: a link at the path is
    // replaced, never written through.
    struct stat old;
    bool replacing = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    struct stat now;
    if (!writeAll(fd.get(), bytes) || fstat(fd.get(), &now) != 0) {
        return false;
    }
    if (replacing && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        return false;
    }
    // After the owner: a change of owner clears set-id bits.
    if (fchmod(fd.get(), replacing ? old.st_mode & 07777 : 0644) != 0 || fsync(fd.get()) != 0 ||
        close(fd.release()) != 0) {
        return false;
    }
    if (rename(name.c_str(), path.c_str()) != 0) {
        return false;
    }
    temporary.kept = true;
    // Make the rename itself durable; the file is in place either way.
    if (UniqueFd folder{open(at->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) {
        fsync(folder.get());
    }
    return true;
}

std::optional<FileStatus> status(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileStatus{uint32_t(st.st_uid), uint32_t(st.st_gid), uint32_t(st.st_mode & 07777),
                      S_ISDIR(st.st_mode)};
}

}  // namespace files
}  // namespace platform
