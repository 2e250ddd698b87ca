// Log lines through the real writer on standard error: one line per
// message whatever the message quotes, and a standard error that can't be
// written to costs the line and nothing else.
#include "ChildProbes.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <regex>

using namespace platform;
using namespace probes;

namespace {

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
    struct sigaction previous_ {};
};

std::string bytes(const char* text, size_t size)
{
    return std::string(text, size);
}

}  // namespace

// Hostile messages through the real writer: one prefixed line each, no
// control character but the line ends.
TEST(SafetySystemLog, HostileMessagesStayOneLineEach)
{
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
        ScopedStandardError redirected(fd);
        for (const auto& message : messages) {
            systemLog(message);
        }
    }
    close(fd);
    const std::string written = read(errors);
    std::vector<std::string> lines;
    std::istringstream in(written);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), messages.size()) << written;
    const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} qvuninstall\[\d+:\d+\] )");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(lines[i], match, prefix)) << lines[i];
        EXPECT_EQ(match.suffix().str(), logText(messages[i])) << i;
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
        close(ends[0]);
        ScopedStandardError redirected(ends[1]);
        close(ends[1]);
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
        small.rlim_cur = 40;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        {
            ScopedStandardError redirected(fd);
            errno = ENOTDIR;
            systemLog(message);
            systemLog(message);
            EXPECT_EQ(errno, ENOTDIR) << "file-size limit";
        }
        setrlimit(RLIMIT_FSIZE, &previous);
        close(fd);
        EXPECT_EQ(read(path).size(), 40u) << "file-size limit: the first line up to the limit";
    }
}
