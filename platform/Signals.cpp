/*
 * Sets a signal to be ignored, reading its current action first so its mask and flags carry over.
 */
#include "Signals.h"

#include <csignal>

namespace platform {

int ignoreSignal(int signal)
{
    struct sigaction action;
    if (int result = sigaction(signal, nullptr, &action); result != 0) {
        return result;
    }
    action.sa_handler = SIG_IGN;
    return sigaction(signal, &action, nullptr);
}

}  // namespace platform
