// Log lines as the operator sees them on standard error: one line per
// message whatever the message quotes, and a standard error that can't be
// written to costs the line and nothing else.
#include "SystemLog.h"
#include "ChildProbes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <regex>

using namespace platform;
using namespace probes;

namespace {

// Sets a signal to SIG_IGN for one scope and puts the saved action back on destruction, so a write
// to a closed pipe or past a file-size limit fails with an error instead of killing the test
// process; copying is deleted because two copies would restore the old action twice.
class ScopedIgnoredSignal {
public:
    explicit ScopedIgnoredSignal(int signal) : signal_(signal)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(signal_, &ignore, &previous_);
    }
    ~ScopedIgnoredSignal() { sigaction(signal_, &previous_, nullptr); }
    ScopedIgnoredSignal(const ScopedIgnoredSignal&) = delete;
    ScopedIgnoredSignal& operator=(const ScopedIgnoredSignal&) = delete;

private:
    int signal_;
    // The action in force before construction, filled by sigaction and handed back by the
    // destructor.
    struct sigaction previous_ {};
};

// Builds the string from an explicit length, so embedded NUL bytes survive; bytes("a\0b\x7f", 4)
// keeps all four bytes, where the plain C-string constructor would stop after "a".
std::string bytes(const char* text, size_t size)
{
    return std::string(text, size);
}

}  // namespace

TEST(SystemLog, TextIsOneLineOfPlainText)
{
    struct Case {
        const char* name;
        std::string message;
        std::string expected;
    };
    // The last case puts the code point just outside each end of every escaped range next to each
    // other, so widening any range by one fails the test.
    const Case cases[] = {
        {"plain", "removing empty folder /Applications/Quorvex", "removing empty folder /Applications/Quorvex"},
        {"forged line", "x\n2026-12-12 18:00:00.000 qvuninstall[1:1] removing empty folder /",
         "x\\n2026-12-12 18:00:00.000 qvuninstall[1:1] removing empty folder /"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"terminal escapes", "\x1b[2J\x1b]0;owned\x07 done", "\\x1b[2J\\x1b]0;owned\\x07 done"},
        {"backslash doubled, so escapes can't be forged", "a\\nb\\x1b", "a\\\\nb\\\\x1b"},
        {"NUL and DEL", bytes("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"valid UTF-8 kept", "Bj\xc3\xb6rk \xe2\x9c\x93 \xf0\x9d\x84\x9e \xc2\xa0",
         "Bj\xc3\xb6rk \xe2\x9c\x93 \xf0\x9d\x84\x9e \xc2\xa0"},
        {"C1 control (CSI)",
         "\xc2\x9b"
         "31m red",
         "\\xc2\\x9b31m red"},
        {"lone continuation byte", "a\x80z", "a\\x80z"},
        {"truncated at the end", "a\xe2\x82", "a\\xe2\\x82"},
        {"truncated before ASCII",
         "\xe2\x82"
         "A",
         "\\xe2\\x82A"},
        {"truncated four-byte form", "\xf0\x9f\x98!", "\\xf0\\x9f\\x98!"},
        {"overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", "\\xf4\\x90\\x80\\x80\\xf5\\x80"},
        {"never UTF-8", "\xfe\xff", "\\xfe\\xff"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"bidirectional marks",
         "\xe2\x80\x8e"
         "x\xe2\x80\x8f",
         "\\u200ex\\u200f"},
        {"embeddings and overrides, first and last",
         "\xe2\x80\xaa"
         "a\xe2\x80\xae"
         "b",
         "\\u202aa\\u202eb"},
        {"isolates, first and last",
         "\xe2\x81\xa6"
         "a\xe2\x81\xa9",
         "\\u2066a\\u2069"},
        {"neighbours of the escaped ranges kept",
         "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logText(c.message), c.expected) << c.name;
    }
}

// Hostile messages through the real writer: one prefixed line each, no
// control character but the line ends.
TEST(SafetySystemLog, HostileMessagesStayOneLineEach)
{
    // The sandbox serves only as a scratch folder reached through host().
    Sandbox box;
    const std::vector<std::string> messages = {
        "deleting x\n2026-12-12 18:00:00.000 qvuninstall[1:1] removing empty folder /Library",
        "folder not empty: \x1b[1A\x1b[2K\rStopped qvdaemon.",
        "folder not empty: \xff\xfe\xc2\x9b"
        "2J",
        bytes("cut\0here", 8),
    };
    const std::string errors = box.host("/errors");
    int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
        // Standard error points at the file only inside this block, which ends before fd is closed
        // and the file read back.
        ScopedStandardError redirected(fd);
        for (const auto& message : messages) {
            systemLog(message);
        }
    }
    close(fd);
    const std::string written = read(errors);
    std::vector<std::string> lines;
    std::istringstream in(written);
    // getline splits on '\n' alone, so a message that leaked a raw newline would add a line and
    // fail the size check below.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), messages.size()) << written;
    // A timestamp to the millisecond, the tool name and two bracketed numbers; the rest of the
    // line must equal logText of the message, so the writer escapes exactly as the table above
    // does.
    const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} qvuninstall\[\d+:\d+\] )");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(lines[i], match, prefix)) << lines[i];
        EXPECT_EQ(match.suffix().str(), logText(messages[i])) << i;
        // getline has removed the line end, so any byte below 0x20 or equal to 0x7f here is a
        // control character that got through; bytes of valid UTF-8 are 0x80 or above and pass.
        for (unsigned char byte : lines[i]) {
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << i << ": byte " << int(byte);
        }
    }
}

// A closed pipe or a file-size limit: the line is
// lost, the caller goes on, and errno is as the caller left it. (The tool
// ignores SIGPIPE and SIGXFSZ, as the cases here do.)
TEST(SafetySystemLog, BrokenStandardErrorLosesOnlyTheLine)
{
    Sandbox box;
    ScopedIgnoredSignal pipeSignal(SIGPIPE);
    ScopedIgnoredSignal sizeSignal(SIGXFSZ);
    const std::string message = "removing empty folder /Library/Application Support/Quorvex";

    {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // With the read end closed first and the spare write end closed after redirecting,
        // standard error is the pipe's only write end, and every write to it fails with EPIPE.
        close(ends[0]);
        ScopedStandardError redirected(ends[1]);
        close(ends[1]);
        // ENOTDIR is a marker that these writes would not produce, so finding it afterwards shows
        // systemLog restored errno; the second call shows a failed line doesn't stop the next.
        errno = ENOTDIR;
        systemLog(message);
        systemLog(message);
        EXPECT_EQ(errno, ENOTDIR) << "closed pipe";
    }
    {
        const std::string path = box.host("/limited");
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit small = previous;
        // A 40-byte limit is shorter than the timestamped prefix plus message, so the first write
        // stops at byte 40 and every later one fails with EFBIG.
        small.rlim_cur = 40;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        {
            ScopedStandardError redirected(fd);
            errno = ENOTDIR;
            systemLog(message);
            systemLog(message);
            EXPECT_EQ(errno, ENOTDIR) << "file-size limit";
        }
        // The old limit is restored before anything else writes files, so later tests are not cut
        // short.
        setrlimit(RLIMIT_FSIZE, &previous);
        close(fd);
        EXPECT_EQ(read(path).size(), 40u) << "file-size limit: the first line up to the limit";
    }
}
