#include "QuorvexLog.h"

#include "FileTree.h"
#include "StringEncoder.h"
#include "TextEncoding.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int32_t> logLevel{0};  // 0: off; any other value: on
std::mutex gpLogNameLock;
std::optional<std::string> gpLogName;  // a copy, so the caller's text may go
// Lines are written one at a time under this lock; "created" once logging
// has first been turned on, and never again absent.
std::mutex gLoggingQueue;
std::atomic<bool> gLoggingQueueCreated{false};
std::atomic<int32_t> traceSocket{-1};
std::atomic<uint32_t> outputDesired{0xFFFFFFFF};
std::atomic<uint32_t> securityLevel{0xFFFFFFFF};

constexpr size_t kMaxLineUnits = 512;  // UTF-16 code units

bool logOn()
{
    return logLevel != 0 && gLoggingQueueCreated;
}

bool hasLogName()
{
    std::lock_guard lock(gpLogNameLock);
    return gpLogName.has_value();
}

std::optional<std::string> logName()
{
    std::lock_guard lock(gpLogNameLock);
    return gpLogName;
}

std::string vformat(const char* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return "";
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

__attribute__((format(printf, 1, 2))) std::string printfString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

// The format with each "%@" conversion made "%s", its flags, width and
// precision kept; "%%" stays a literal percent sign.
std::string printfFormat(std::string_view format)
{
    std::string out;
    out.reserve(format.size());
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i++];
        out += c;
        if (c != '%') {
            continue;
        }
        while (i < format.size() && format[i] != '\0' && std::strchr("-+ #0123456789.*'hlLqjzt", format[i])) {
            out += format[i++];
        }
        if (i < format.size()) {
            out += format[i] == '@' ? 's' : format[i];
            ++i;
        }
    }
    return out;
}

std::string formatMessage(const std::string& format, va_list args)
{
    return vformat(printfFormat(format).c_str(), args);
}

template <typename Handle>
unsigned long handleNumber(Handle handle)
{
    if constexpr (std::is_pointer_v<Handle>) {
        return reinterpret_cast<uintptr_t>(handle);
    } else {
        return static_cast<unsigned long>(handle);
    }
}

std::string threadLabel()
{
    char name[128] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') {
        return name;
    }
    std::snprintf(name, sizeof name, "%08lx", handleNumber(pthread_self()));
    return name;
}

// The byte length of the well-formed UTF-8 character that starts the text,
// or 0 when its first byte starts none.
size_t characterLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    size_t length = 0;
    if (lead < 0x80) {
        length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    return length != 0 && length <= text.size() && platform::isUtf8(text.substr(0, length)) ? length : 0;
}

// The line up to its 512th UTF-16 code unit. A character past U+FFFF takes
// two units; when only its first would fit, it is left out whole, since
// half a surrogate pair has no UTF-8 form. A byte that starts no character
// counts as one unit of its own, so the cap holds whatever the bytes are.
std::string_view cutToLogLimit(std::string_view line)
{
    size_t units = 0;
    for (size_t at = 0; at < line.size();) {
        const size_t length = characterLength(line.substr(at));
        const size_t width = length == 4 ? 2 : 1;
        if (units + width > kMaxLineUnits) {
            return line.substr(0, at);
        }
        units += width;
        at += std::max<size_t>(length, 1);
    }
    return line;
}

// The log file, opened for one append and closed again.
class AppendFile {
public:
    explicit AppendFile(const std::string& path)
        : fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666))
    {
    }
    ~AppendFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    void write(std::string_view bytes) { platform::writeAll(fd_, bytes); }

    int close()
    {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// A reader that has gone away must not take the process down with SIGPIPE;
// the send just fails, and the line is lost for that reader only.
ssize_t sendWithoutSignal(int socket, std::string_view bytes)
{
#ifdef MSG_NOSIGNAL
    return send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#else
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    return send(socket, bytes.data(), bytes.size(), 0);
#endif
}

}  // namespace

void InitLog(const char* path, int32_t level)
{
    logLevel = level;
    if (level <= 0) {
        return;
    }
    {
        std::lock_guard lock(gpLogNameLock);
        gpLogName = path ? std::optional<std::string>(path) : std::nullopt;
    }
    gLoggingQueueCreated = true;
    if (path) {
        chmod(path, 0666);  // a file not there yet gets its mode from the first append
    }
    tzset();  // lines carry local times in the zone in force now
}

void DeinitLog()
{
    std::lock_guard lock(gpLogNameLock);
    if (gpLogName && logLevel != 0) {
        logLevel = 0;
        gpLogName.reset();
    }
}

void ReinitLog(const char* path, int32_t level)
{
    int32_t current = logLevel;
    if (current != 0 && current != level && hasLogName()) {
        DeinitLog();
    }
    InitLog(path, level);
}

namespace {

// Queues the message made from a format in the legacy encoding.
void logLegacyFormat(const char* format, va_list args)
{
    if (logOn()) {
        LogOnQueue(formatMessage(StringEncoder::stringWithCString(format), args));
    }
}

// The debug messages log only while a log path is set.
void logDebugFormat(const char* format, va_list args)
{
    if (hasLogName()) {
        logLegacyFormat(format, args);
    }
}

}  // namespace

void QVLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logLegacyFormat(format, args);
    va_end(args);
}

void quorvex_log_detail::logTextFormat(const char* format, ...)
{
    if (!logOn()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string message = formatMessage(format, args);
    va_end(args);
    LogOnQueue(message);
}

void DebugMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logDebugFormat(format, args);
    va_end(args);
}

void DebugMessageEx(uint32_t, uint32_t, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logDebugFormat(format, args);
    va_end(args);
}

void LogOnQueue(const std::string& message)
{
    // The time and thread are the caller's, taken before waiting for the queue.
    std::string prefix = FormatLogInfoString();
    std::lock_guard queue(gLoggingQueue);
    LogString(prefix + "  " + message + "\n");
}

std::string FormatLogInfoString()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    double seconds = local.tm_sec + static_cast<double>(now.tv_nsec) / 1e9;
    return FormatLogPrefix(local, seconds, static_cast<int>(getpid()), threadLabel());
}

std::string FormatLogPrefix(const std::tm& time, double seconds, int pid, const std::string& threadLabel)
{
    // A width of 2 is less than any number with two decimals, so the seconds
    // never get a leading zero.
    return printfString("%02d-%02d-%04d %02d:%02d:%02.02f (%d:%s)", time.tm_mon + 1, time.tm_mday, time.tm_year + 1900,
                        time.tm_hour, time.tm_min, seconds, pid, threadLabel.c_str());
}

int32_t LogString(const std::string& line)
{
    auto path = logName();
    if (!path) {
        return 0;
    }
    AppendFile file(*path);
    if (!file.isOpen()) {
        return 0;
    }
    std::string_view text = cutToLogLimit(line);
    file.write(text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    int32_t result = file.close();
    if (int32_t socket = traceSocket; socket != -1) {
        std::string packet(text);
        packet.push_back('\0');
        result = static_cast<int32_t>(sendWithoutSignal(socket, packet));
    }
    return result;
}

int32_t TraceSocket()
{
    return traceSocket;
}

void SetTraceSocket(int32_t socket)
{
    traceSocket = socket;
}

uint32_t OutputDesired()
{
    return outputDesired;
}

void SetOutputDesired(uint32_t value)
{
    outputDesired = value;
}

uint32_t LogSecurityLevel()
{
    return securityLevel;
}

void SetLogSecurityLevel(uint32_t value)
{
    securityLevel = value;
}

int32_t CurrentLogLevel()
{
    return logLevel;
}
