/*
 * Answers console-user questions in two forms. One form asks the platform installed by
 * useRunningSystem and, when none is installed, gives the answer for an unreadable console. The
 * other form takes a platform directly. The login window is recognised by a console owner of uid
 * 0, while names come from the console session, where "loginwindow" becomes the empty name.
 * Nothing is cached; each call asks the platform again.
 */
#include "daemon_utils.h"

#include "Platform.h"
#include "RunningSystem.h"
#include "Signals.h"
#include "StringEncoder.h"

#include <algorithm>
#include <csignal>
#include <cstring>

namespace {

// The name the console-user store gives while the login window is shown.
constexpr const char* kLoginWindow = "loginwindow";

}  // namespace

bool AtLoginWindow()
{
    platform::Platform* system = runningSystem();
    return system && AtLoginWindow(*system);
}

bool AtLoginWindow(platform::Platform& system)
{
    auto owner = system.consoleOwner();
    // An unknown owner gives false, so a console that can't be examined counts as someone logged
    // on.
    return owner && *owner == 0;
}

bool DaemonSafe_UserIsLoggedOn()
{
    return !AtLoginWindow();
}

bool DaemonSafe_UserIsLoggedOn(platform::Platform& system)
{
    return !AtLoginWindow(system);
}

int IgnoreSIGPIPE()
{
    return platform::ignoreSignal(SIGPIPE);
}

bool DaemonSafe_GetUserName(char* buffer, uint32_t* length)
{
    platform::Platform* system = runningSystem();
    if (!system) {
        // Like a console-user store that can't be reached.
        if (buffer && length && *length != 0) {
            buffer[0] = '\0';
        }
        return false;
    }
    return DaemonSafe_GetUserName(*system, buffer, length);
}

bool DaemonSafe_GetUserName(platform::Platform& system, char* buffer, uint32_t* length)
{
    // The first byte is always written, so a buffer needs room for it.
    if (!buffer || !length || *length == 0) {
        return false;
    }
    buffer[0] = '\0';
    auto session = system.consoleSession();
    if (!session || !session->name) {
        return false;
    }
    // At the login window the buffer stays empty, yet the call succeeds with *length 1; a name
    // such as "alice" that fits sets *length to 6.
    if (*session->name != kLoginWindow) {
        // The capacity is clamped to INT32_MAX so the cast to int32_t can't turn negative.
        auto capacity = static_cast<int32_t>(std::min<uint32_t>(*length, INT32_MAX));
        StringEncoder::getCString(*session->name, buffer, capacity);
    }
    *length = static_cast<uint32_t>(std::strlen(buffer)) + 1;
    return true;
}

std::string DaemonSafe_GetUserName()
{
    platform::Platform* system = runningSystem();
    return system ? DaemonSafe_GetUserName(*system) : "";
}

std::string DaemonSafe_GetUserName(platform::Platform& system)
{
    auto session = system.consoleSession();
    if (!session || !session->name || *session->name == kLoginWindow) {
        return "";
    }
    return *session->name;
}

uint32_t DaemonSafe_GetLoggedOnUserUid()
{
    platform::Platform* system = runningSystem();
    return system ? DaemonSafe_GetLoggedOnUserUid(*system) : kNoConsoleUid;
}

uint32_t DaemonSafe_GetLoggedOnUserUid(platform::Platform& system)
{
    auto session = system.consoleSession();
    // A session without a uid gives kNoConsoleUid; the login window's own uid is returned as it
    // stands.
    if (!session || !session->uid) {
        return kNoConsoleUid;
    }
    return *session->uid;
}
