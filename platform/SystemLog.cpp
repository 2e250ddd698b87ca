#include "SystemLog.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace platform {
namespace {

uint64_t threadId()
{
#ifdef __APPLE__
    uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return id;
#else
    return uint64_t(gettid());
#endif
}

// "2024-05-01 13:45:07.042 qvuninstall[812:812] "
std::string linePrefix()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[96];
    snprintf(prefix, sizeof prefix, "%s.%03ld qvuninstall[%ld:%llu] ", date, now.tv_nsec / 1000000L,
             long(getpid()), static_cast<unsigned long long>(threadId()));
    return prefix;
}

// One write for the whole line, so that lines of two threads don't mix.
void writeToStandardError(const std::string& line)
{
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(STDERR_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += n;
        left -= size_t(n);
    }
}

}  // namespace

void systemLog(std::string_view message)
{
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("qvuninstall", 0, LOG_USER); });
    std::string text(message);
    // On macOS this lands in the unified log, which keeps notices; it would
    // not store info or debug lines unless told to.
    syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
    writeToStandardError(linePrefix() + text + "\n");
}

}  // namespace platform
