// Standard input, output and error that are sure to be open.
#pragma once

namespace platform {

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that the
// first files and pipes the tool opens never take their place: its log
// would land in them.
void openClosedStandardStreams();

}  // namespace platform
