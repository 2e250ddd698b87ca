// Extended attributes and ACLs of open files.
#pragma once

#include <string>

namespace platform::attributes {

// Gives the file open as `to` the extended attributes and ACL of the file
// open as `from`, and takes away those `from` lacks (such as an ACL that a
// new file inherits from its folder). An attribute the system lets nobody set
// (one it keeps for itself) is passed over, but never an ACL. "" when done,
// or why not.
std::string copy(int from, int to);

}  // namespace platform::attributes
