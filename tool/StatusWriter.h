// `/status`'s output: text escaped as the log is, or one JSON document.
#pragma once

#include "InstallStatus.h"

#include <ostream>

void writeStatus(std::ostream& out, const InstallStatus& status, bool json);
