// The system this program runs on, as the program's start installs it: the
// one platform that the class operations and free functions taking no
// platform (OSVersion's queries, the console-user questions, a file's digest)
// ask. Until a platform is installed they ask nothing and give their answer
// for a system that can't be read, so no object ever reaches the machine
// past the platform that main made for its root.
#pragma once

namespace platform {
class Platform;
}

// Installs the platform, which must outlive every later question; whoever
// makes the program's platform (main, a windowed host) calls this once at
// start.
void useRunningSystem(platform::Platform& system);
// The installed platform, or null before any.
platform::Platform* runningSystem();
