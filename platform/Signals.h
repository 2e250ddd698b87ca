// The tool's own signal settings.
#pragma once

namespace platform {

// Ignores the signal, keeping the action's mask and flags. 0 on success, -1
// when the action could not be read or set.
int ignoreSignal(int signal);

}  // namespace platform
