#include "FileTree.h"

#include "ExtendedAttributes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#ifdef __APPLE__
#include <sys/random.h>
#endif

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

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            errno = EIO;  // so that the caller's reason is never "Success"
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

namespace files {
namespace {

constexpr const char* kThroughLink = "reached through a link";
constexpr const char* kIsLink = "a symbolic link";
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kMountPoint = "a mount point: what is mounted there is kept";
constexpr const char* kTooDeep = "more than 128 folders deep";
constexpr const char* kMoved = "moved or replaced while it was being removed";
constexpr const char* kNoItem = "names no item (ends in \".\" or \"..\")";
constexpr const char* kTooLarge = "larger than 16 MiB";
constexpr const char* kFolderNamedDsStore = "holds a folder named .DS_Store";
static_assert(kMaxDepth == 128 && kMaxReadSize == 16 << 20, "the texts above name the limits");

std::string errorText(int error)
{
    return std::strerror(error);
}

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

// A folder descriptor that only serves to reach further in; it needs no right
// to read the folder where the system has such descriptors.
#ifdef O_PATH
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kPassFlags = kFolderFlags;
#endif

// Where a folder lies: its file system and mount, and its identity there.
struct Place {
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t mount = 0;  // the mount's id where the system tells it (Linux), else 0
    uid_t owner = 0;

    // A bind mount of a folder of the same file system has the same device:
    // only the mount tells it apart.
    bool sameMount(const Place& other) const { return dev == other.dev && mount == other.mount; }
    bool sameFolder(const Place& other) const { return sameMount(other) && ino == other.ino; }
};

std::optional<Place> placeOf(int fd)
{
#ifdef __linux__
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_UID | STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_mask & STATX_UID)) {
        Place place{makedev(sx.stx_dev_major, sx.stx_dev_minor), ino_t(sx.stx_ino), 0, uid_t(sx.stx_uid)};
        if (sx.stx_mask & STATX_MNT_ID) {
            place.mount = sx.stx_mnt_id;
        }
        return place;
    }
#endif
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return Place{st.st_dev, st.st_ino, 0, st.st_uid};
}

// A folder opened on the way to an item, or why there is none: nothing
// there (`absent`), or the reason it could not be reached.
struct OpenedFolder {
    UniqueFd fd;
    bool absent = false;
    std::string reason;
    int error = 0;  // the errno behind the reason, 0 when the reason is ours
};

// Why `name` in an open folder could not be opened as a folder.
OpenedFolder notOpened(int folderFd, const std::string& name, int error, bool linksRefused)
{
    struct stat st;
    if (linksRefused && fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return {UniqueFd(), false, kThroughLink};
    }
    if (error == ENOENT || error == ENOTDIR) {
        return {UniqueFd(), true, ""};
    }
    return {UniqueFd(), false, errorText(error), error};
}

// The folder at `path` below `top`, entered one name at a time: a link right
// in `top` is followed (the system's own, such as /var on a Mac), a deeper one
// is not, so that nobody who can put a link inside a folder can make us reach
// through it.
OpenedFolder openFolderBelow(std::string top, const std::string& path)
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
        return {UniqueFd(), false, "outside the folder it may reach"};
    }
    UniqueFd folder(open(top.c_str(), kPassFlags));
    if (!folder) {
        const int error = errno;
        return {UniqueFd(), error == ENOENT, errorText(error), error};
    }
    bool inTop = true;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string name(rest.substr(0, slash));
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (name.empty()) {
            continue;
        }
        UniqueFd next(openat(folder.get(), name.c_str(), kPassFlags | (inTop ? 0 : O_NOFOLLOW)));
        if (!next) {
            return notOpened(folder.get(), name, errno, !inTop);
        }
        folder = std::move(next);
        inTop = false;
    }
    return {std::move(folder), false, ""};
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

    std::string path() const { return (folder == "/" ? "" : folder) + "/" + name; }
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

// `error` is the errno of the failed call the reason tells of, 0 when the
// tool keeps the item by a rule of its own.
void addProblem(RemoveResult& result, std::string path, std::string reason, int error)
{
    if (result.problems.size() < kMaxProblems) {
        result.problems.push_back({std::move(path), std::move(reason), error});
    }
}

void addFailure(RemoveResult& result, std::string path, int error)
{
    addProblem(result, std::move(path), errorText(error), error);
}

// Root takes from a folder that is not root's only what the folder's owner
// could: an entry of anyone else's, root's own included, stays where it is.
bool isStranger(uid_t entryOwner, uid_t folderOwner)
{
    return folderOwner != 0 && entryOwner != folderOwner;
}

std::string strangerReason(uid_t entryOwner, uid_t folderOwner)
{
    return "it belongs to uid " + std::to_string(entryOwner) + ", inside a folder of uid " +
           std::to_string(folderOwner);
}

RemoveResult outcome(RemoveResult::Outcome outcome)
{
    RemoveResult result;
    result.outcome = outcome;
    return result;
}

RemoveResult failed(std::string path, std::string reason, int error = 0)
{
    RemoveResult result = outcome(Result::Outcome::Failed);
    addProblem(result, std::move(path), std::move(reason), error);
    return result;
}

RemoveResult failedWith(std::string path, int error)
{
    return failed(std::move(path), errorText(error), error);
}

constexpr int kMaxRereads = 8;
// Levels that hold a descriptor at once; the others are opened again when
// they are needed.
constexpr size_t kMaxOpenLevels = 32;

// Empties and removes a folder, one level at a time, deleting entries as they
// are read. Each level is entered from its parent's descriptor without
// following links, and only on the mount where the removal started. When
// descriptors run short (or too many levels are open), the oldest levels are
// closed; one is opened again from the nearest open level above it, each
// folder on the way without following links and checked to be the very
// folder entered before.
class FolderRemoval {
public:
    FolderRemoval(int baseFd, Place base, std::string itemPath)
        : baseFd_(baseFd)
        , base_(base)
        , itemPath_(std::move(itemPath))
    {
    }

    // Removes the folder `name` of the base folder.
    RemoveResult run(const std::string& name)
    {
        enter(name);
        while (!levels_.empty()) {
            if (!levels_.back().dir && !reopen(levels_.size() - 1)) {
                continue;
            }
            Level& top = levels_.back();
            DIR* dir = top.dir.get();
            errno = 0;
            if (const dirent* entry = readdir(dir)) {
                if (isDotOrDotDot(entry->d_name) || (!top.kept.empty() && top.kept.count(entry->d_name))) {
                    continue;
                }
                if (entryIsFolder(dirfd(dir), entry)) {
                    enter(entry->d_name);
                } else if (!keptAsStranger(dirfd(dir), entry->d_name)) {
                    if (unlinkEntry(dirfd(dir), entry->d_name)) {
                        top.removedAny = true;
                    } else {
                        keepFailed(entry->d_name, errno);
                    }
                }
                continue;
            }
            if (errno != 0) {
                const int error = errno;
                problem(levelPath(levels_.size() - 1), errorText(error), error);
            }
            finish();
        }
        if (gone_) {
            return outcome(Result::Outcome::Done);
        }
        if (problems_ == 0) {
            problem(itemPath_, "not removed", 0);
        }
        result_.outcome = Result::Outcome::Failed;
        return std::move(result_);
    }

private:
    struct Level {
        Dir dir;  // null while closed
        std::string name;
        Place place;
        std::set<std::string> kept;  // entries left here, not tried again
        size_t problemsBefore = 0;
        bool removedAny = false;
        int rereads = 0;
    };

    std::string levelPath(size_t index) const
    {
        std::string path = itemPath_;
        for (size_t k = 1; k <= index; ++k) {
            path += "/" + levels_[k].name;
        }
        return path;
    }

    void problem(std::string path, std::string reason, int error)
    {
        addProblem(result_, std::move(path), std::move(reason), error);
        ++problems_;
    }

    // Leaves the entry `name` of the top level (or the item itself).
    void keep(const std::string& name, std::string reason, int error = 0)
    {
        if (levels_.empty()) {
            problem(itemPath_, std::move(reason), error);
            return;
        }
        problem(levelPath(levels_.size() - 1) + "/" + name, std::move(reason), error);
        levels_.back().kept.insert(name);
    }

    void keepFailed(const std::string& name, int error) { keep(name, errorText(error), error); }

    // Keeps the entry `name` of the top level when it is someone else's in
    // a folder that is not root's; one that can't be looked at is kept too.
    bool keptAsStranger(int folderFd, const std::string& name)
    {
        if (levels_.empty() || levels_.back().place.owner == 0) {
            return false;
        }
        const uid_t folderOwner = levels_.back().place.owner;
        struct stat st;
        if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                return false;
            }
            keepFailed(name, errno);
            return true;
        }
        if (!isStranger(st.st_uid, folderOwner)) {
            return false;
        }
        keep(name, strangerReason(st.st_uid, folderOwner));
        return true;
    }

    void removedOne()
    {
        if (levels_.empty()) {
            gone_ = true;
        } else {
            levels_.back().removedAny = true;
        }
    }

    // Closes the open level nearest the base among the first `limit`.
    bool closeOldest(size_t limit)
    {
        for (size_t k = 0; k < limit && k < levels_.size(); ++k) {
            if (levels_[k].dir) {
                levels_[k].dir.reset();
                return true;
            }
        }
        return false;
    }

    // openat, closing levels among the first `limit` while descriptors run out.
    int openFreeing(int parentFd, const std::string& name, int flags, size_t limit)
    {
        for (;;) {
            int fd = openat(parentFd, name.c_str(), flags);
            if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !closeOldest(limit)) {
                return fd;
            }
        }
    }

    // Enters the subfolder `name` of the top level (or the item itself).
    void enter(const std::string& name)
    {
        if (levels_.size() >= kMaxDepth) {
            keep(name, kTooDeep);
            return;
        }
        int parentFd = levels_.empty() ? baseFd_ : dirfd(levels_.back().dir.get());
        size_t closable = levels_.empty() ? 0 : levels_.size() - 1;
        Dir dir = adopt(UniqueFd(openFreeing(parentFd, name, kFolderFlags | O_NOFOLLOW, closable)));
        if (!dir) {
            if (errno == ELOOP || errno == ENOTDIR) {
                // Swapped for a link or a file since it was listed: that goes,
                // and nothing it points to.
                if (!keptAsStranger(parentFd, name)) {
                    if (unlinkEntry(parentFd, name.c_str())) {
                        removedOne();
                    } else {
                        keepFailed(name, errno);
                    }
                }
            } else if (errno == ENOENT) {
                removedOne();
            } else {
                keepFailed(name, errno);
            }
            return;
        }
        auto place = placeOf(dirfd(dir.get()));
        if (!place) {
            keepFailed(name, errno);
            return;
        }
        if (!place->sameMount(base_)) {
            keep(name, kMountPoint);
            return;
        }
        // The folder opened is judged, not one put in its place since.
        if (!levels_.empty() && isStranger(place->owner, levels_.back().place.owner)) {
            keep(name, strangerReason(place->owner, levels_.back().place.owner));
            return;
        }
        levels_.push_back({std::move(dir), name, *place, {}, problems_});
        if (size_t(std::count_if(levels_.begin(), levels_.end(), [](const Level& l) { return bool(l.dir); })) >
            kMaxOpenLevels) {
            closeOldest(levels_.size() - 1);
        }
    }

    // Opens level `index` again; on failure gives up the levels from the
    // first that could not be opened or is no longer the folder it was.
    bool reopen(size_t index)
    {
        size_t from = index;
        while (from > 0 && !levels_[from - 1].dir) {
            --from;
        }
        int parentFd = from == 0 ? baseFd_ : dirfd(levels_[from - 1].dir.get());
        UniqueFd held;
        for (size_t k = from; k <= index; ++k) {
            int flags = (k == index ? kFolderFlags : kPassFlags) | O_NOFOLLOW;
            UniqueFd fd(openFreeing(parentFd, levels_[k].name, flags, from == 0 ? 0 : from - 1));
            if (!fd) {
                const int error = errno;
                const bool swapped = error == ENOENT || error == ENOTDIR || error == ELOOP;
                abandon(k, swapped ? kMoved : errorText(error), swapped ? 0 : error);
                return false;
            }
            auto place = placeOf(fd.get());
            if (!place) {
                const int error = errno;
                abandon(k, errorText(error), error);
                return false;
            }
            if (!place->sameFolder(levels_[k].place)) {
                abandon(k, kMoved, 0);
                return false;
            }
            held = std::move(fd);
            parentFd = held.get();
        }
        levels_[index].dir = adopt(std::move(held));
        if (!levels_[index].dir) {
            const int error = errno;
            abandon(index, errorText(error), error);
            return false;
        }
        return true;
    }

    void abandon(size_t index, std::string reason, int error)
    {
        problem(levelPath(index), std::move(reason), error);
        std::string name = levels_[index].name;
        levels_.erase(levels_.begin() + long(index), levels_.end());
        if (!levels_.empty()) {
            levels_.back().kept.insert(name);
        }
    }

    // The top level has been read to its end: removes it, or has it read
    // again, or leaves it.
    void finish()
    {
        const size_t index = levels_.size() - 1;
        levels_[index].dir.reset();
        int parentFd = baseFd_;
        if (index > 0) {
            if (!levels_[index - 1].dir && !reopen(index - 1)) {
                return;
            }
            parentFd = dirfd(levels_[index - 1].dir.get());
        }
        Level& top = levels_[index];
        if (unlinkat(parentFd, top.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            levels_.pop_back();
            removedOne();
            return;
        }
        const int error = errno;
        const bool notEmpty = error == ENOTEMPTY || error == EEXIST;
        // Some file systems skip entries of a folder that changes while it
        // is read: read it once more while that still removes something, a
        // few times at most, so that someone who keeps adding entries can't
        // keep us here.
        if (notEmpty && top.removedAny && top.rereads < kMaxRereads) {
            ++top.rereads;
            top.removedAny = false;
            return;
        }
        // A folder kept for what is kept inside it needs no word of its own.
        if (problems_ == top.problemsBefore) {
            problem(levelPath(index), errorText(error), error);
        }
        std::string name = std::move(top.name);
        levels_.pop_back();
        if (!levels_.empty()) {
            levels_.back().kept.insert(name);
        }
    }

    int baseFd_;
    Place base_;
    std::string itemPath_;
    std::vector<Level> levels_;
    RemoveResult result_;
    size_t problems_ = 0;
    bool gone_ = false;
};

// An item to remove, reached from `top` without following links below it:
// its folder, open, its name there, its host path and its kind.
struct Reached {
    UniqueFd folder;
    std::string name;
    std::string path;
    mode_t type = 0;
};

// The item at `path`, or nothing with what a removal of it comes to.
std::optional<Reached> reach(const std::string& path, const std::string& top, RemoveResult& refusal)
{
    auto at = locate(path);
    if (!at) {
        refusal = failed(path, kNoItem);
        return std::nullopt;
    }
    OpenedFolder folder = openFolderBelow(top, at->folder);
    struct stat st;
    if (!folder.fd) {
        refusal =
            folder.absent ? outcome(Result::Outcome::Absent) : failed(at->path(), folder.reason, folder.error);
    } else if (fstatat(folder.fd.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        refusal = errno == ENOENT ? outcome(Result::Outcome::Absent) : failedWith(at->path(), errno);
    } else {
        return Reached{std::move(folder.fd), at->name, at->path(), mode_t(st.st_mode & S_IFMT)};
    }
    return std::nullopt;
}

RemoveResult unlinkItem(const Reached& item)
{
    if (unlinkEntry(item.folder.get(), item.name.c_str())) {
        return outcome(Result::Outcome::Done);
    }
    return failedWith(item.path, errno);
}

// The regular file `name` of an open folder, open for reading, with its
// status; a link or anything else is refused without being opened, so that
// no device or fifo is ever opened.
struct OpenedFile {
    UniqueFd fd;
    struct stat status {};
    bool absent = false;
    std::string reason;
    int error = 0;
};

OpenedFile openRegularFile(int folderFd, const std::string& name)
{
    OpenedFile file;
    struct stat st;
    if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        file.absent = errno == ENOENT;
        file.error = errno;
        file.reason = errorText(errno);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.reason = S_ISLNK(st.st_mode) ? kIsLink : kNotRegular;
        return file;
    }
    // Swapped since: O_NOFOLLOW refuses a link, the status anything else.
    file.fd = UniqueFd(openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!file.fd || fstat(file.fd.get(), &file.status) != 0) {
        file.error = errno == ELOOP ? 0 : errno;
        file.reason = errno == ELOOP ? kIsLink : errorText(errno);
        file.fd.reset();
    } else if (!S_ISREG(file.status.st_mode)) {
        file.reason = kNotRegular;
        file.fd.reset();
    }
    return file;
}

ReadResult readFailed(const std::string& path, std::string reason, int error = 0)
{
    ReadResult read;
    static_cast<Result&>(read) = Result::failure(path, std::move(reason), error);
    return read;
}

Result writeFailed(const std::string& path, int error)
{
    return Result::failure(path, errorText(error), error);
}

// "." + the name + ".", the start of a temporary file's name. Long names are
// cut, on a character boundary, so that the temporary name stays a valid one.
std::string temporaryPrefix(const std::string& name)
{
    size_t length = std::min<size_t>(name.size(), 200);
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    return "." + name.substr(0, length) + ".";
}

constexpr std::string_view kSuffixLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 6;

bool isTemporaryName(std::string_view name, const std::string& prefix)
{
    return name.size() == prefix.size() + kSuffixLength && name.starts_with(prefix) &&
           name.substr(prefix.size()).find_first_not_of(kSuffixLetters) == std::string_view::npos;
}

std::string randomSuffix()
{
    unsigned char noise[kSuffixLength];
    if (getentropy(noise, sizeof noise) != 0) {
        // No entropy to be had: names from the clock still rarely meet, and
        // the exclusive create settles the rest.
        static uint64_t counter = 0;
        uint64_t value = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (++counter * 0x9E3779B97F4A7C15ull) ^ uint64_t(getpid());
        for (auto& byte : noise) {
            byte = static_cast<unsigned char>(value);
            value = value >> 8 | value << 56;
        }
    }
    std::string suffix;
    for (unsigned char byte : noise) {
        suffix += kSuffixLetters[byte % kSuffixLetters.size()];
    }
    return suffix;
}

// Flushes the file to the disk. On a Mac fsync leaves it in the drive's cache
// and only F_FULLFSYNC writes it out; a file system that has no such call
// gets fsync.
bool flushToDisk(int fd)
{
#ifdef F_FULLFSYNC
    if (fcntl(fd, F_FULLFSYNC) == 0) {
        return true;
    }
    if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOTTY) {
        return false;
    }
#endif
    return fsync(fd) == 0;
}

// A temporary file made beside a target in an open folder, removed again
// unless it was handed over.
class TemporaryFile {
public:
    TemporaryFile(int folderFd, const std::string& targetName) : folderFd_(folderFd)
    {
        const std::string prefix = temporaryPrefix(targetName);
        for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
            name = prefix + randomSuffix();
            fd = UniqueFd(openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!fd && errno != EEXIST) {
                break;
            }
        }
        made_ = bool(fd);
    }
    ~TemporaryFile()
    {
        if (made_ && !kept) {
            unlinkat(folderFd_, name.c_str(), 0);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::string name;
    UniqueFd fd;
    bool kept = false;

private:
    int folderFd_;
    bool made_ = false;
};

}  // namespace

bool isFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

RemoveResult removeItem(const std::string& path, const std::string& top)
{
    RemoveResult refusal;
    auto item = reach(path, top, refusal);
    if (!item) {
        return refusal;
    }
    if (item->type != S_IFDIR) {
        return unlinkItem(*item);
    }
    // The removal keeps to the mount of the folder that holds the item: a
    // mount point there is no more the product's than one deeper in.
    auto base = placeOf(item->folder.get());
    if (!base) {
        return failedWith(item->path, errno);
    }
    return FolderRemoval(item->folder.get(), *base, item->path).run(item->name);
}

RemoveResult removeEmptyFolder(const std::string& path, const std::string& top)
{
    RemoveResult refusal;
    auto item = reach(path, top, refusal);
    if (!item) {
        return refusal;
    }
    if (item->type != S_IFDIR) {
        return unlinkItem(*item);
    }
    // The system removes only an empty folder, so whatever arrives after
    // ".DS_Store" goes keeps the folder, and is kept.
    RemoveResult result = outcome(Result::Outcome::Failed);
    bool folderNamedDsStore = false;
    UniqueFd inside(openat(item->folder.get(), item->name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (inside) {
        auto outer = placeOf(item->folder.get());
        auto inner = placeOf(inside.get());
        if (!outer || !inner || !inner->sameMount(*outer)) {
            return failed(item->path, kMountPoint);
        }
        struct stat st;
        if (fstatat(inside.get(), ".DS_Store", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            folderNamedDsStore = S_ISDIR(st.st_mode);
            if (!folderNamedDsStore && isStranger(st.st_uid, inner->owner)) {
                addProblem(result, item->path + "/.DS_Store", strangerReason(st.st_uid, inner->owner), 0);
            } else if (!folderNamedDsStore && !unlinkEntry(inside.get(), ".DS_Store")) {
                addFailure(result, item->path + "/.DS_Store", errno);
            }
        }
    }
    if (unlinkat(item->folder.get(), item->name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        return outcome(Result::Outcome::Done);
    }
    const int error = errno;
    if (result.problems.empty()) {
        const bool notEmpty = error == ENOTEMPTY || error == EEXIST;
        if (notEmpty && folderNamedDsStore) {
            addProblem(result, item->path, kFolderNamedDsStore, 0);
        } else {
            addFailure(result, item->path, error);
        }
    }
    return result;
}

RemoveResult removeStaleTemporaries(const std::string& path, const std::string& top)
{
    auto at = locate(path);
    if (!at) {
        return failed(path, kNoItem);
    }
    OpenedFolder pass = openFolderBelow(top, at->folder);
    if (!pass.fd) {
        return pass.absent ? outcome(Result::Outcome::Absent) : failed(at->folder, pass.reason, pass.error);
    }
    Dir dir = adopt(UniqueFd(openat(pass.fd.get(), ".", kFolderFlags)));
    if (!dir) {
        return failedWith(at->folder, errno);
    }
    const std::string prefix = temporaryPrefix(at->name);
    const std::string folderPath = at->folder == "/" ? "" : at->folder;
    RemoveResult result;
    for (const dirent* entry; (entry = readdir(dir.get())) != nullptr;) {
        struct stat st;
        if (!isTemporaryName(entry->d_name, prefix) ||
            fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (unlinkEntry(dirfd(dir.get()), entry->d_name)) {
            if (result.outcome == Result::Outcome::Absent) {
                result.outcome = Result::Outcome::Done;
            }
        } else {
            result.outcome = Result::Outcome::Failed;
            addFailure(result, folderPath + "/" + entry->d_name, errno);
        }
    }
    return result;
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

ReadResult readFile(const std::string& path, const std::string& top)
{
    auto at = locate(path);
    if (!at) {
        return readFailed(path, kNoItem);
    }
    OpenedFolder folder = openFolderBelow(top, at->folder);
    if (!folder.fd) {
        return folder.absent ? ReadResult() : readFailed(path, folder.reason, folder.error);
    }
    OpenedFile file = openRegularFile(folder.fd.get(), at->name);
    if (!file.fd) {
        return file.absent ? ReadResult() : readFailed(path, file.reason, file.error);
    }
    // The size is only a first answer: the file may be growing, or be one
    // whose size the system doesn't know. Nothing is reserved from it.
    if (file.status.st_size > off_t(kMaxReadSize)) {
        return readFailed(path, kTooLarge);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(file.fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            if (bytes.size() + size_t(n) > kMaxReadSize) {
                return readFailed(path, kTooLarge);
            }
            bytes.append(buffer, size_t(n));
        } else if (n == 0) {
            ReadResult read;
            read.outcome = Result::Outcome::Done;
            read.bytes = std::move(bytes);
            return read;
        } else if (errno != EINTR) {
            return readFailed(path, errorText(errno), errno);
        }
    }
}

WriteResult writeFileAtomically(const std::string& path, std::string_view bytes, const std::string& top)
{
    auto at = locate(path);
    if (!at) {
        return Result::failure(path, kNoItem);
    }
    OpenedFolder pass = openFolderBelow(top, at->folder);
    if (!pass.fd) {
        return pass.absent ? writeFailed(path, ENOENT) : Result::failure(path, pass.reason, pass.error);
    }
    // One that can be flushed; the other is let go, so that the temporary
    // file finds a descriptor where few are left.
    UniqueFd folder(openat(pass.fd.get(), ".", kFolderFlags));
    if (!folder) {
        return writeFailed(path, errno);
    }
    pass.fd.reset();
    // Only a regular file is replaced, and lends its owner, mode and
    // attributes: a link at the path is neither written through nor replaced.
    OpenedFile old = openRegularFile(folder.get(), at->name);
    if (!old.fd && !old.absent) {
        return Result::failure(path, old.reason, old.error);
    }
    TemporaryFile temporary(folder.get(), at->name);
    if (!temporary.fd) {
        return writeFailed(path, errno);
    }
    const int fd = temporary.fd.get();
    struct stat now;
    if (!writeAll(fd, bytes) || fstat(fd, &now) != 0) {
        return writeFailed(path, errno);
    }
    if (old.fd && (now.st_uid != old.status.st_uid || now.st_gid != old.status.st_gid) &&
        fchown(fd, old.status.st_uid, old.status.st_gid) != 0) {
        return writeFailed(path, errno);
    }
    // After the owner: a change of owner clears set-id bits. Before the
    // attributes: an ACL and the mode must agree, and the ACL is the one kept.
    if (fchmod(fd, old.fd ? old.status.st_mode & 07777 : 0644) != 0) {
        return writeFailed(path, errno);
    }
    if (old.fd) {
        if (std::string error = attributes::copy(old.fd.get(), fd); !error.empty()) {
            return Result::failure(path, error);
        }
    }
    if (!flushToDisk(fd) || close(temporary.fd.release()) != 0) {
        return writeFailed(path, errno);
    }
    if (renameat(folder.get(), temporary.name.c_str(), folder.get(), at->name.c_str()) != 0) {
        return writeFailed(path, errno);
    }
    temporary.kept = true;
    // Make the rename itself durable; the file is in place either way.
    flushToDisk(folder.get());
    return {Result::Outcome::Done, {}};
}

std::optional<FileStatus> status(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileStatus{uint32_t(st.st_uid), uint32_t(st.st_gid), uint32_t(st.st_mode & 07777), S_ISDIR(st.st_mode)};
}

bool isTemporaryOf(std::string_view name, const std::string& fileName)
{
    return isTemporaryName(name, temporaryPrefix(fileName));
}

}  // namespace files
}  // namespace platform
