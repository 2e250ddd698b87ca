// Changes to this machine that tests make under a sandbox and undo when they
// end: immutable files and read-only bind mounts (both need root).
#pragma once

#include <functional>
#include <memory>
#include <string>

// Undoes a change to the machine when the test ends, however it ends.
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

// Sets or clears the immutable flag; the error text, or "" when it worked.
std::string setImmutable(const std::string& path, bool on);

// Mounts made from here on vanish with this process, even if it dies before
// its guards run. Without a namespace of our own the guards still undo them.
void privateMounts();

// The change a case makes to the machine; empty `skip` when it was made.
struct Made {
    std::unique_ptr<Undo> undo;
    std::string skip;
};

Made immutable(const std::string& hostPath);
Made readOnlyBind(const std::string& hostPath);
