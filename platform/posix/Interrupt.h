// SIGINT, SIGTERM and SIGHUP as a request to stop, acted on where it is safe.
//
// The handlers only note the first signal and make a descriptor readable, so
// that a wait can poll for it beside its own descriptors. The work in hand is
// never cut short inside a handler: a rewrite under way runs to its end, and
// the next step that would start a program or change the system throws
// Interrupted instead, which main turns into the tool's exit.
#pragma once

namespace platform {

// Not a std::exception, so that no handler meant for failures swallows it.
struct Interrupted {
    int signal;
};

// Installs the handlers, but for a signal that we were started with ignored
// (nohup); false when one could not be set.
bool catchInterrupts();

// The first signal that asked us to stop, or 0.
int interruptSignal();

// Readable once a signal has asked us to stop, and from then on; -1 before
// catchInterrupts.
int interruptDescriptor();

// Throws Interrupted when a signal has asked us to stop.
void throwIfInterrupted();

// Forgets a signal noted so far (for tests that send one to themselves).
void forgetInterrupt();

}  // namespace platform
