// Changes a test makes to the machine beyond its sandbox (immutable files,
// mounts), each undone when the test ends however it ends. Where the machine
// doesn't allow one, the change says why, so that the case can be skipped.
// And what a file carries beside its bytes: extended attributes and ACLs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// Runs an undo step when it goes.
class Undo {
public:
    explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
    ~Undo()
    {
        if (undo_) {
            undo_();
        }
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

private:
    std::function<void()> undo_;
};

// A change made to the machine, undone with this object; when it could not
// be made, `skip` says why and nothing is to undo.
struct Made {
    std::unique_ptr<Undo> undo;
    std::string skip;
};

// Mounts made from here on vanish with this process, even if it dies before
// its guards run. Without a namespace of our own the guards still undo them.
void privateMounts();

// Sets or clears the immutable flag; the error text, or "" when it worked.
std::string setImmutable(const std::string& hostPath, bool on);

Made immutable(const std::string& hostPath);
// The folder mounted read-only over itself.
Made readOnlyBind(const std::string& hostPath);
// The folder `source` mounted at the folder `target`.
Made bindMount(const std::string& source, const std::string& target);
// An empty tmpfs of 1 MiB mounted at the folder.
Made tmpfsMount(const std::string& hostPath);

// The names and values of a file's extended attributes (a link's own).
std::map<std::string, std::string> attributes(const std::string& hostPath);

// A POSIX ACL as Linux keeps it in "system.posix_acl_access": a version,
// then (tag, permissions, id) entries in order of tag and id.
std::string aclBytes(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries);
constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;
constexpr uint32_t kAclNoId = 0xffffffff;
