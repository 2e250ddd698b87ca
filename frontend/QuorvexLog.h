// The product's own diagnostic log, apart from the system log. Each message
// is formatted printf-style, given a time, process and thread prefix, and
// written as one line to the log file (opened for append per line), to
// standard output and, when one is set, to a trace socket. Lines are written
// one at a time, in the order their callers reach the log; each caller waits
// until its line is out.
//
// Logging is off until InitLog turns it on with a level other than 0.
//
// Formats follow printf, plus "%@": it takes a NUL-terminated UTF-8 text
// (const char*) just as "%s" does, with the same flags, width and precision.
// The string-format QVLog also accepts std::string arguments for them.
//
// The settings are meant to be changed before or after, not during,
// logging from several threads.
#pragma once

#include <concepts>
#include <cstdint>
#include <ctime>
#include <string>
#include <type_traits>

// Turns logging on with the log file's path when level > 0; a level of 0 or
// below changes nothing but the level. The path is copied.
void InitLog(const char* path, int32_t level);
// Turns logging off if it is on with a path.
void DeinitLog();
// InitLog, after DeinitLog when the level changes.
void ReinitLog(const char* path, int32_t level);

// Logs when the level is not 0 and InitLog has turned logging on once. The
// format is a byte string in StringEncoder's legacy encoding.
void QVLog(const char* format, ...);
// As above, with the format as UTF-8 text (defined below).
template <typename Format, typename... Args>
requires std::same_as<Format, std::string>
void QVLog(const Format& format, const Args&... args);
// As QVLog, and only while a log path is set.
void DebugMessage(const char* format, ...);
// As DebugMessage; the two numbers are accepted and not used.
void DebugMessageEx(uint32_t, uint32_t, const char* format, ...);

// Writes the message with the caller's prefix as one line.
void LogOnQueue(const std::string& message);
// "MM-DD-YYYY hh:mm:s.ss (pid:thread)" for now and the calling thread; the
// thread is its name, or its handle in hex ("%08lx") when it has none.
std::string FormatLogInfoString();
// The prefix for a local time whose seconds, with their fraction, are given
// apart; they are written with two decimals and no leading zero ("9.25").
std::string FormatLogPrefix(const std::tm& time, double seconds, int pid, const std::string& threadLabel);
// Writes a finished line, cut to its first 512 UTF-16 code units, to the log
// file, then standard output, then the trace socket with a NUL after it. A
// character that the cut would split in half is left out whole. A log file
// that can't be opened drops the line everywhere. The result is the close
// status, or the send result when a socket is set.
int32_t LogString(const std::string& line);

int32_t TraceSocket();  // -1: none
void SetTraceSocket(int32_t socket);
uint32_t OutputDesired();
void SetOutputDesired(uint32_t value);
uint32_t LogSecurityLevel();
void SetLogSecurityLevel(uint32_t value);
int32_t CurrentLogLevel();

namespace quorvex_log_detail {

// QVLog with a UTF-8 format, after its arguments were made printf-ready.
void logTextFormat(const char* format, ...);

inline const char* printfArgument(const std::string& text)
{
    return text.c_str();
}

template <typename T>
const T& printfArgument(const T& value)
{
    static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<std::decay_t<T>>,
                  "log arguments are numbers, pointers, C strings or std::string");
    return value;
}

}  // namespace quorvex_log_detail

template <typename Format, typename... Args>
requires std::same_as<Format, std::string>
void QVLog(const Format& format, const Args&... args)
{
    quorvex_log_detail::logTextFormat(format.c_str(), quorvex_log_detail::printfArgument(args)...);
}
