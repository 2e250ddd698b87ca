#include "SystemLog.h"

#include "FileTree.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>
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
    snprintf(prefix, sizeof prefix, "%s.%03ld qvuninstall[%ld:%llu] ", date, now.tv_nsec / 1000000L, long(getpid()),
             static_cast<unsigned long long>(threadId()));
    return prefix;
}

// One write for the whole line, so that lines of two threads don't mix. A
// failed write drops the rest of the line.
void writeToStandardError(const std::string& line)
{
    writeAll(STDERR_FILENO, line);
}

bool continuation(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0xbf;
}

// The length of the well-formed UTF-8 sequence of two bytes or more that
// starts at `at`, or 0. No overlong forms, no surrogates, nothing past U+10FFFF.
size_t sequenceLength(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return at + i < text.size() ? (unsigned char)text[at + i] : 0u; };
    const unsigned lead = byte(0);
    const unsigned second = byte(1);
    size_t length = 0;
    bool secondFits = false;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        secondFits = continuation(second);
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        secondFits = lead == 0xe0   ? (second >= 0xa0 && second <= 0xbf)
                     : lead == 0xed ? (second >= 0x80 && second <= 0x9f)
                                    : continuation(second);
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        secondFits = lead == 0xf0   ? (second >= 0x90 && second <= 0xbf)
                     : lead == 0xf4 ? (second >= 0x80 && second <= 0x8f)
                                    : continuation(second);
    }
    if (!secondFits) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (!continuation(byte(i))) {
            return 0;
        }
    }
    return length;
}

void appendByte(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
}

// The code point of a well-formed three-byte sequence.
char32_t threeByteCodePoint(std::string_view text, size_t at)
{
    return char32_t(((unsigned char)text[at] & 0x0f) << 12 | ((unsigned char)text[at + 1] & 0x3f) << 6 |
                    ((unsigned char)text[at + 2] & 0x3f));
}

// Characters that are printable but move or reorder what a terminal or an
// editor shows: the line and paragraph separators, which some viewers break
// lines at, and the bidirectional marks, embeddings and isolates, which can
// make a name read as another.
bool invisibleLayoutControl(char32_t c)
{
    return c == 0x2028 || c == 0x2029 || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

void appendCodePoint(std::string& out, char32_t c)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += digits[(c >> shift) & 0xf];
    }
}

}  // namespace

std::string logText(std::string_view message)
{
    std::string out;
    out.reserve(message.size());
    for (size_t at = 0; at < message.size();) {
        const auto byte = (unsigned char)message[at];
        if (byte >= 0x80) {
            const size_t length = sequenceLength(message, at);
            // U+0080 to U+009F, the C1 controls, are 0xc2 0x80 to 0xc2 0x9f.
            const bool control = length == 2 && byte == 0xc2 && (unsigned char)message[at + 1] <= 0x9f;
            if (length == 0 || control) {
                appendByte(out, byte);
                ++at;
                if (control) {
                    appendByte(out, (unsigned char)message[at++]);
                }
            } else if (length == 3 && invisibleLayoutControl(threeByteCodePoint(message, at))) {
                appendCodePoint(out, threeByteCodePoint(message, at));
                at += length;
            } else {
                out.append(message, at, length);
                at += length;
            }
            continue;
        }
        switch (byte) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                appendByte(out, byte);
            } else {
                out += char(byte);
            }
        }
        ++at;
    }
    return out;
}

std::string syslogFormat(std::string_view text)
{
    std::string format;
    format.reserve(text.size());
    for (char c : text) {
        format += c;
        if (c == '%') {
            format += '%';
        }
    }
    return format;
}

void systemLog(std::string_view message)
{
    const int savedErrno = errno;
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("qvuninstall", 0, LOG_USER); });
    const std::string text = logText(message);
    // On macOS this lands in the unified log, which keeps notices; it would
    // not store info or debug lines unless told to. It shows a message passed
    // as an argument ("%s") as <private>, so the text is the format itself.
    const std::string format = syslogFormat(text);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    syslog(LOG_USER | LOG_NOTICE, format.c_str());
#pragma GCC diagnostic pop
    writeToStandardError(linePrefix() + text + "\n");
    errno = savedErrno;
}

}  // namespace platform
