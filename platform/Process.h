// Programs started by an explicit executable and argument vector, never
// through a shell.
//
// A child gets this process's standard streams, working folder and
// environment, less every variable whose name starts with "DYLD_" or "LD_",
// so that a tainted environment can't load code into a program run as root.
// It starts with no signal blocked or ignored (but for those the C library
// keeps for itself) and with no descriptor of ours beyond 0-2. A program
// that can't be started gets one line in the log it is given,
// "cannot start NAME: REASON", and nothing else happens.
#pragma once

#include "Platform.h"

#include <functional>
#include <string>
#include <vector>

namespace platform::process {

using Log = std::function<void(const std::string&)>;

// `file` is the executable on this host; `name` is the program's argv[0] and
// the name the log gives it; `args` follow it. Each returns whether the
// program was started.

// Waits for the program's end.
ProgramEnd run(const std::string& file, const std::string& name, const std::vector<std::string>& args,
         const Log& log);
// Waits for the program's end, reading its standard output while it runs;
// its standard error is read and dropped.
CapturedRun runCapturingOutput(const std::string& file, const std::string& name,
                               const std::vector<std::string>& args, const Log& log);
// Returns at once; the child is reaped by a thread of ours when it ends.
bool start(const std::string& file, const std::string& name, const std::vector<std::string>& args,
           const Log& log);

}  // namespace platform::process
