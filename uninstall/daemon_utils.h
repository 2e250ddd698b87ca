// Questions a process running as root outside any login asks about the user
// at the console, and the one signal setting such a process needs. Nothing is
// cached: every call asks the system afresh.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Platform;
}

// The uid the console-user queries give when they have none to give.
constexpr uint32_t kNoConsoleUid = 0xFFFFFFFF;

// True while nobody is logged on at the console: "/dev/console" is owned by
// root. A console that can't be examined is not the login window.
// Each question is asked of the running system (RunningSystem.h), or of the
// system behind a platform; with no running system installed, the answers
// are those for a console that can't be examined and a store that can't be
// reached.
bool AtLoginWindow();
bool AtLoginWindow(platform::Platform& system);
// The exact negation of AtLoginWindow.
bool DaemonSafe_UserIsLoggedOn();
bool DaemonSafe_UserIsLoggedOn(platform::Platform& system);

// Ignores SIGPIPE, keeping the action's mask and flags. 0 on success, -1 when
// the action could not be read or set.
int IgnoreSIGPIPE();

// Copies the console user's name into the buffer in the legacy encoding of
// StringEncoder, NUL-terminated and cut to the capacity. *length is the
// capacity on entry and, on a true return, the bytes used with the NUL.
// False when buffer or length is null or the capacity is 0 (nothing touched),
// or when the console-user store can't be reached or knows no user (the
// buffer emptied, *length unchanged). While the login window is shown: true,
// with the empty string.
bool DaemonSafe_GetUserName(char* buffer, uint32_t* length);
bool DaemonSafe_GetUserName(platform::Platform& system, char* buffer, uint32_t* length);
// The console user's name; "" at the login window, with no user or no store.
std::string DaemonSafe_GetUserName();
std::string DaemonSafe_GetUserName(platform::Platform& system);

// The uid recorded for the console user (the login window's included), or
// kNoConsoleUid.
uint32_t DaemonSafe_GetLoggedOnUserUid();
uint32_t DaemonSafe_GetLoggedOnUserUid(platform::Platform& system);
