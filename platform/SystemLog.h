// The tool's lines for the operator.
#pragma once

#include <string_view>

namespace platform {

// Writes the message to the system log, and to standard error as one line
// "YYYY-MM-DD HH:MM:SS.mmm qvuninstall[PID:TID] MESSAGE" in local time.
void systemLog(std::string_view message);

}  // namespace platform
