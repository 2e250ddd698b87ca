// Names on a file system that may ignore case, as macOS's usually does.
#pragma once

#include "Platform.h"

#include <string>

// Every name on the way to the item is spelt on disk exactly as in the path,
// so that "/Applications/student.app" is never another vendor's
// "Student.app". A folder that can't be listed can't tell, and then the
// path counts as spelt as it is.
bool namedExactly(platform::Platform& system, const std::string& path);
