#include "daemon_utils.h"

#include "Platform.h"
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
    auto owner = platform::current().consoleOwner();
    return owner && *owner == 0;
}

bool DaemonSafe_UserIsLoggedOn()
{
    return !AtLoginWindow();
}

int IgnoreSIGPIPE()
{
    struct sigaction action;
    if (int result = sigaction(SIGPIPE, nullptr, &action); result != 0) {
        return result;
    }
    action.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &action, nullptr);
}

bool DaemonSafe_GetUserName(char* buffer, uint32_t* length)
{
    // The first byte is always written, so a buffer needs room for it.
    if (!buffer || !length || *length == 0) {
        return false;
    }
    buffer[0] = '\0';
    auto session = platform::current().consoleSession();
    if (!session || !session->name) {
        return false;
    }
    if (*session->name != kLoginWindow) {
        auto capacity = static_cast<int32_t>(std::min<uint32_t>(*length, INT32_MAX));
        StringEncoder::getCString(*session->name, buffer, capacity);
    }
    *length = static_cast<uint32_t>(std::strlen(buffer)) + 1;
    return true;
}

std::string DaemonSafe_GetUserName()
{
    auto session = platform::current().consoleSession();
    if (!session || !session->name || *session->name == kLoginWindow) {
        return "";
    }
    return *session->name;
}

uint32_t DaemonSafe_GetLoggedOnUserUid()
{
    auto session = platform::current().consoleSession();
    if (!session || !session->uid) {
        return kNoConsoleUid;
    }
    return *session->uid;
}
