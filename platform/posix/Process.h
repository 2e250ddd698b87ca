// Programs started by an explicit executable and argument vector, never
// through a shell.
//
// A child starts detached from us: in a session of its own with no
// controlling terminal (so it can't push input into the operator's terminal,
// and what it starts can be found by its session), standard input from
// /dev/null, working folder "/", and a fixed environment (see
// childEnvironment). Its standard output and error are pipes of ours, never
// our own descriptors: we copy, keep or drop what comes, so a process it
// leaves behind holds only a pipe that we close, never the caller's terminal
// or pipe. It starts with no signal blocked or ignored (but for those the C
// library keeps for itself) and with no descriptor of ours beyond 0-2.
//
// Every wait is bounded, and wakes the moment the child ends. A child still
// running at its time limit is killed with every process of its session and
// reaped. A child that stops is continued; one that stops again soon after
// is killed. Output is read for 2 s at most after the child ends, then its
// pipes are closed. A signal noted by catchInterrupts (Interrupt.h) while we
// wait ends the child as a time limit would, and throws Interrupted.
//
// A program that can't be started comes back not started, with the problem
// (its name, the reason, the errno). Lines go to the log the caller gives,
// one for each kill or cut; an empty log keeps a call silent.
#pragma once

#include "Platform.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::process {

using Log = std::function<void(const std::string&)>;

// How long a child may run before it is killed.
using Limit = std::chrono::milliseconds;

// A capturing run keeps this much of standard output and drops the rest,
// still reading it so that the child is not held up.
inline constexpr size_t kMaxCapturedOutput = size_t(1) << 20;

// Where a capturing run sends the program's standard error.
enum class ErrorOutput { Drop, Inherit };

struct Capture {
    ProgramEnd end;
    std::string output;      // the first kMaxCapturedOutput bytes at most
    bool outputCut = false;  // more than that came, and was dropped
};

// `file` is the executable on this host; `name` is the program's argv[0] and
// the name the log gives it; `args` follow it.

// Waits for the program's end, at most `limit`, copying its standard output
// and error to ours.
ProgramEnd run(const std::string& file, const std::string& name, const std::vector<std::string>& args, Limit limit,
               const Log& log);
// As run, keeping the program's standard output; its standard error is
// dropped or copied to ours.
Capture runCapturingOutput(const std::string& file, const std::string& name, const std::vector<std::string>& args,
                           Limit limit, ErrorOutput errors, const Log& log);
// Returns at once, telling whether the program was started. It is not waited
// for nor limited (we may be gone long before it ends): a thread of ours reaps
// it when it ends. Its standard output and error go to /dev/null.
ProgramEnd start(const std::string& file, const std::string& name, const std::vector<std::string>& args);

// The environment a child gets, from ours ("NAME=value" entries, ending in a
// null): PATH=/usr/bin:/bin:/usr/sbin:/sbin, and of ours only HOME and TMPDIR
// (absolute paths), USER and LOGNAME (account names), LANG and LC_* (locale
// names, so never a path to locale files), each only when its value is plain:
// short, and without control characters. Anything else, such as variables
// that make a shell, an interpreter or the loader run other code, is left out.
std::vector<std::string> childEnvironment(const char* const* ours);

}  // namespace platform::process
