/*
 * Tests for the process-wide logger. InitLog, ReinitLog and DeinitLog set a level and a file path;
 * QVLog, DebugMessage, DebugMessageEx and LogString then write each line to that file, to standard
 * output and, when one is set, to a trace socket. The tests check these writes through the file,
 * captured standard output and the socket. Because the logger's state outlives each test, the
 * fixture resets it before and after every test. The test of the state before any InitLog runs in
 * a separate process.
 */
#include "QuorvexLog.h"

#include "FreshProcess.h"
#include "StringEncoder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// std::nullopt when the file cannot be opened, so an absent file differs from an empty one.
std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// What follows the prefix and its two spaces on a line.
std::string messageOf(const std::string& line)
{
    // The prefix ends in ')' and two spaces; with no match the marker names the line, and an empty
    // input gives "<no prefix in: >", which the tests use to mean "no file".
    auto at = line.find(")  ");
    return at == std::string::npos ? "<no prefix in: " + line + ">" : line.substr(at + 3);
}

// The thread label between "(pid:" and ")" of a prefix.
std::string labelOf(const std::string& prefix)
{
    // Searches for this process's own "(pid:" and takes the rest up to the final ')', so
    // "(123:main)" gives "main" when the pid is 123.
    std::string pidPart = "(" + std::to_string(getpid()) + ":";
    auto from = prefix.find(pidPart);
    if (from == std::string::npos || prefix.back() != ')') {
        return "<bad prefix: " + prefix + ">";
    }
    from += pidPart.size();
    return prefix.substr(from, prefix.size() - 1 - from);
}

// The Apple call names only the calling thread; elsewhere the thread is passed explicitly.
void nameThisThread(const char* name)
{
#ifdef __APPLE__
    pthread_setname_np(name);
#else
    pthread_setname_np(pthread_self(), name);
#endif
}

// Both ends of a connected stream socket pair, closed with the object.
struct SocketPair {
    int writer = -1;
    int reader = -1;
    SocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            writer = fds[0];
            reader = fds[1];
        }
    }
    ~SocketPair()
    {
        closeReader();
        if (writer >= 0) {
            close(writer);
        }
    }
    // Setting -1 keeps the destructor from closing the same descriptor again.
    void closeReader()
    {
        if (reader >= 0) {
            close(reader);
            reader = -1;
        }
    }
    // Everything sent so far, without waiting for more.
    std::string received() const
    {
        std::string bytes;
        char chunk[4096];
        ssize_t n;
        // MSG_DONTWAIT drains only what is already queued and stops at the first empty read
        // instead of blocking.
        while ((n = recv(reader, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
            bytes.append(chunk, static_cast<size_t>(n));
        }
        return bytes;
    }
};

// Runs in a process of its own, where InitLog has never been called.
TEST(QuorvexLogFirstUse, OffUntilInitLog)
{
    // A new process has no earlier InitLog from other tests, so these are the logger's starting
    // values, and all four calls must print nothing.
    expectInAFreshProcess([](const FreshCheck& check) {
        check(CurrentLogLevel() == 0, "CurrentLogLevel");
        check(TraceSocket() == -1, "TraceSocket");
        check(OutputDesired() == 0xFFFFFFFF, "OutputDesired");
        check(LogSecurityLevel() == 0xFFFFFFFF, "LogSecurityLevel");
        CaptureStdout();
        QVLog("plain %d", 1);
        QVLog(std::string("text %d"), 2);
        DebugMessage("debug %d", 3);
        DebugMessageEx(1, 2, "debug %d", 4);
        check(GetCapturedStdout().empty(), "nothing on standard output");
    });
}

class QuorvexLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, which is why the writable data() buffer is passed;
        // each test gets its own folder.
        std::string pattern = testing::TempDir() + "qvlog.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir + "/qv.log";
        reset();
        // One test switches to "ru", so each test starts from "en" again.
        StringEncoder::setEncodingsWithLang("en");
    }
    void TearDown() override
    {
        reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Level 0 with no path, and no socket: SetTraceSocket(-1) matters because each SocketPair
    // closes its descriptors when its test ends.
    static void reset()
    {
        DeinitLog();
        InitLog(nullptr, 0);
        SetTraceSocket(-1);
    }
    std::string logged() const { return readFile(path).value_or("<no log file>"); }

    std::string dir;
    std::string path;
};

TEST_F(QuorvexLogTest, OffAfterDeinitLogAndAtLevelZero)
{
    struct Case {
        const char* name;
        void (*setUp)(const char* path);
    } cases[] = {
        {"after DeinitLog",
         [](const char* path) {
             InitLog(path, 1);
             DeinitLog();
         }},
        {"InitLog with level 0", [](const char* path) { InitLog(path, 0); }},
        {"ReinitLog with level 0",
         [](const char* path) {
             InitLog(path, 1);
             ReinitLog(path, 0);
         }},
    };
    // Each way of turning logging off must leave standard output empty, create no file and read
    // back level 0.
    for (const auto& c : cases) {
        c.setUp(path.c_str());
        CaptureStdout();
        QVLog("plain %d", 1);
        QVLog(std::string("text %d"), 2);
        DebugMessage("debug %d", 3);
        DebugMessageEx(1, 2, "debug %d", 4);
        EXPECT_EQ(GetCapturedStdout(), "") << c.name;
        EXPECT_FALSE(fs::exists(path)) << c.name;
        EXPECT_EQ(CurrentLogLevel(), 0) << c.name;
        reset();
    }
}

// A later InitLog at 0 or below stores its level and nothing else: the path
// stays, and any level other than 0 still logs.
TEST_F(QuorvexLogTest, LevelAtOrBelowZeroAfterInitLogIsOnlyStored)
{
    const std::string other = dir + "/other.log";
    struct Case {
        const char* name;
        void (*change)(const char* path);
        int32_t level;
        bool logged;  // to the first file
    } cases[] = {
        {"InitLog at -1", [](const char* path) { InitLog(path, -1); }, -1, true},
        {"InitLog at 0", [](const char* path) { InitLog(path, 0); }, 0, false},
        // The level changes, so the path is dropped first.
        {"ReinitLog at -1", [](const char* path) { ReinitLog(path, -1); }, -1, false},
    };
    for (const auto& c : cases) {
        // With -1, InitLog keeps the first path and "after 1" reaches it; with 0 nothing is
        // written; ReinitLog drops the path first, so nothing is written; in every case standard
        // output equals the file.
        InitLog(path.c_str(), 1);
        c.change(other.c_str());
        EXPECT_EQ(CurrentLogLevel(), c.level) << c.name;
        CaptureStdout();
        QVLog("after %d", 1);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(messageOf(readFile(path).value_or("")), c.logged ? "after 1\n" : "<no prefix in: >") << c.name;
        EXPECT_EQ(out, readFile(path).value_or("")) << c.name;
        EXPECT_FALSE(fs::exists(other)) << c.name << ": the new path is not taken";
        reset();
        // Removing the file lets the next case tell whether it wrote anything.
        fs::remove(path);
    }
}

TEST_F(QuorvexLogTest, WritesPrefixedLinesToFileAndStandardOutput)
{
    InitLog(path.c_str(), 1);
    CaptureStdout();
    QVLog("hello %d %@ %s", 42, "wörld", "x");
    DebugMessage("second");
    std::string out = GetCapturedStdout();

    EXPECT_EQ(logged(), out);
    // Groups: month, day, year, hour, minute, seconds with two decimals and one or two integer
    // digits, pid (7), thread label (8), and the message after two spaces (9).
    std::regex line(R"((\d\d)-(\d\d)-(\d{4}) (\d\d):(\d\d):(\d{1,2}\.\d\d) \((\d+):([^)]+)\)  (.*)\n)");
    std::smatch first, second;
    auto split = out.find('\n') + 1;
    std::string firstLine = out.substr(0, split), secondLine = out.substr(split);
    ASSERT_TRUE(std::regex_match(firstLine, first, line)) << firstLine;
    ASSERT_TRUE(std::regex_match(secondLine, second, line)) << secondLine;
    EXPECT_EQ(first[7], std::to_string(getpid()));
    // "%@" takes a C string like "%s", and the UTF-8 argument comes through unchanged.
    EXPECT_EQ(first[9], "hello 42 wörld x");
    EXPECT_EQ(second[9], "second");
}

TEST_F(QuorvexLogTest, PrefixWritesSecondsWithTwoDecimalsAndNoLeadingZero)
{
    // tm_mon counts from 0 and tm_year from 1900, so this is printed as "03-07-2024".
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 7;
    time.tm_hour = 14;
    time.tm_min = 5;
    struct Case {
        double seconds;
        std::string expected;
    } cases[] = {
        {9.25, "03-07-2024 14:05:9.25 (123:main)"},
        {10.5, "03-07-2024 14:05:10.50 (123:main)"},
        {0.0, "03-07-2024 14:05:0.00 (123:main)"},
        {59.994, "03-07-2024 14:05:59.99 (123:main)"},
    };
    // Seconds are rounded to two decimals without zero padding: 9.25 gives "9.25", 10.5 gives
    // "10.50", 59.994 gives "59.99".
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogPrefix(time, c.seconds, 123, "main"), c.expected) << c.seconds;
    }
    // tm_mon of 0 and tm_mday of 1 give "01-01-1999"; the label is printed as given.
    std::tm newYear{};
    newYear.tm_year = 1999 - 1900;
    newYear.tm_mday = 1;
    EXPECT_EQ(FormatLogPrefix(newYear, 1.0, 7, "0000beef"), "01-01-1999 00:00:1.00 (7:0000beef)");
}

TEST_F(QuorvexLogTest, ThreadLabelIsTheNameOrTheHandleInHex)
{
    std::string unnamed, expectedHex, named;
    // An empty name leaves the label to the thread handle, compared here with its zero-padded hex
    // form of at least 8 digits.
    std::thread([&] {
        nameThisThread("");
        unnamed = labelOf(FormatLogInfoString());
        char hex[32];
        std::snprintf(hex, sizeof hex, "%08lx", (unsigned long)pthread_self());
        expectedHex = hex;
    }).join();
    std::thread([&] {
        nameThisThread("qv-worker");
        named = labelOf(FormatLogInfoString());
    }).join();

    EXPECT_TRUE(std::regex_match(unnamed, std::regex("[0-9a-f]{8,}"))) << unnamed;
    EXPECT_EQ(unnamed, expectedHex);
    EXPECT_EQ(named, "qv-worker");
}

TEST_F(QuorvexLogTest, LineIsCutAt512Utf16Units)
{
    const std::string emoji = "\U0001F600";  // two UTF-16 units
    struct Case {
        const char* name;
        std::string line;
        std::string written;
    } cases[] = {
        {"600 characters", std::string(599, 'a') + "\n", std::string(512, 'a')},
        {"exactly 512", std::string(511, 'b') + "\n", std::string(511, 'b') + "\n"},
        {"511 units", std::string(510, 'c') + "\n", std::string(510, 'c') + "\n"},
        {"two-byte characters count once",
         [] {
             std::string s;
             for (int i = 0; i < 600; ++i)
                 s += "é";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 512; ++i)
                 s += "é";
             return s;
         }()},
        {"a surrogate pair across the cut is left out", std::string(511, 'd') + emoji + "\n", std::string(511, 'd')},
        {"a surrogate pair ending at the cut stays", std::string(510, 'e') + emoji + "\n",
         std::string(510, 'e') + emoji},
        // Bytes that start no character count one unit each.
        {"stray continuation bytes", std::string(1000, '\x80'), std::string(512, '\x80')},
        {"bytes that are never UTF-8", std::string(600, '\xff'), std::string(512, '\xff')},
        {"overlong forms",
         [] {
             std::string s;
             for (int i = 0; i < 300; ++i)
                 s += "\xc0\x80";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 256; ++i)
                 s += "\xc0\x80";
             return s;
         }()},
        {"a cut-short character before a whole one", std::string(510, 'f') + "\xe2\x82" + "\xe2\x82\xac\n",
         std::string(510, 'f') + "\xe2\x82"},
    };
    // One InitLog for all cases; removing the file first leaves only this case's line for
    // logged().
    InitLog(path.c_str(), 1);
    for (const auto& c : cases) {
        fs::remove(path);
        CaptureStdout();
        LogString(c.line);
        EXPECT_EQ(GetCapturedStdout(), c.written) << c.name;
        EXPECT_EQ(logged(), c.written) << c.name;
    }
}

TEST_F(QuorvexLogTest, LongMessageLosesItsNewline)
{
    InitLog(path.c_str(), 1);
    CaptureStdout();
    // The prefix counts toward the 512 units, so the 700 'm's are cut, the newline is lost and the
    // output ends in 'm'.
    QVLog("%s", std::string(700, 'm').c_str());
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.size(), 512u);
    EXPECT_EQ(out.back(), 'm');
    EXPECT_EQ(logged(), out);
}

TEST_F(QuorvexLogTest, FormattedTextIsWrittenVerbatim)
{
    InitLog(path.c_str(), 1);
    CaptureStdout();
    // The text comes only from the arguments, so their % sequences are printed as they are.
    QVLog("%s", "100% sure %d %@ %% %n");
    // "%@" takes width and precision like "%s": "%5@" pads on the left, "%-4@" on the right,
    // "%.2@" keeps 2 characters, and "%%@" prints "%@".
    QVLog("[%@|%5@|%-4@|%%@|%.2@]", "a", "b", "c", "dddd");
    QVLog(std::string("%@ and %s and %d"), std::string("ä"), "b", 3);
    // After this, a const char* format is read in the language's encoding, while a std::string
    // format is taken as UTF-8; both lines must give the same text.
    StringEncoder::setEncodingsWithLang("ru");
    QVLog("\xcf\xf0\xe8 %d", 1);                           // a byte string in Windows-1251
    QVLog(std::string("\xd0\x9f\xd1\x80\xd0\xb8 %d"), 2);  // UTF-8 text as it is
    std::string out = GetCapturedStdout();

    EXPECT_EQ(logged(), out);
    std::vector<std::string> messages;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        messages.push_back(messageOf(line));
    }
    std::vector<std::string> expected = {"100% sure %d %@ %% %n", "[a|    b|c   |%@|dd]", "ä and b and 3", "При 1",
                                         "При 2"};
    EXPECT_EQ(messages, expected);
}

TEST_F(QuorvexLogTest, DebugMessagesNeedALogPathAndIgnoreTheirNumbers)
{
    InitLog(path.c_str(), 1);
    CaptureStdout();
    DebugMessage("debug %s", "x");
    DebugMessageEx(0, 0, "debug %s", "x");
    // DebugMessageEx's two numbers change nothing: all three lines print the same message.
    DebugMessageEx(0xFFFFFFFF, 7, "debug %s", "x");
    std::string out = GetCapturedStdout();
    std::istringstream lines(out);
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);) {
        messages.push_back(messageOf(line));
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"debug x", "debug x", "debug x"}));

    reset();
    // With a level but no path, none of the calls reaches even standard output.
    InitLog(nullptr, 1);
    CaptureStdout();
    DebugMessage("no path");
    DebugMessageEx(1, 2, "no path");
    QVLog("no path");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(QuorvexLogTest, ReinitLogMovesToTheNewFile)
{
    std::string other = dir + "/other.log";
    InitLog(path.c_str(), 1);
    CaptureStdout();
    QVLog("first");
    ReinitLog(other.c_str(), 2);
    QVLog("second");
    GetCapturedStdout();
    EXPECT_EQ(messageOf(logged()), "first\n");
    EXPECT_EQ(messageOf(readFile(other).value_or("")), "second\n");
    EXPECT_EQ(CurrentLogLevel(), 2);
}

TEST_F(QuorvexLogTest, InitLogOpensAnExistingFileToEveryone)
{
    {
        // The file exists before InitLog with mode 0600, so the 0666 below is set by InitLog
        // itself.
        std::ofstream create(path);
    }
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    InitLog(path.c_str(), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(QuorvexLogTest, TraceSocketGetsEachLineWithANul)
{
    SocketPair sockets;
    ASSERT_GE(sockets.writer, 0);
    SetTraceSocket(sockets.writer);
    InitLog(path.c_str(), 1);
    CaptureStdout();
    QVLog("one");
    QVLog("zwei ü 日本");
    GetCapturedStdout();

    std::string file = logged();
    auto split = file.find('\n') + 1;
    // The socket gets each file line, newline included, followed by one NUL byte.
    std::string expected = file.substr(0, split) + '\0' + file.substr(split) + '\0';
    EXPECT_EQ(sockets.received(), expected);
}

TEST_F(QuorvexLogTest, ReaderThatLeftDoesNotStopTheProcess)
{
    SocketPair sockets;
    ASSERT_GE(sockets.writer, 0);
    // With the reader closed, a write to the socket fails and can raise SIGPIPE.
    sockets.closeReader();
    SetTraceSocket(sockets.writer);
    InitLog(path.c_str(), 1);

    const std::string style = GTEST_FLAG_GET(death_test_style);
    // "fast" forks the child straight from here, so it keeps this InitLog and socket; the old
    // style is restored afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this set-up
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            std::freopen("/dev/null", "w", stdout);
            QVLog("after the reader left");
            std::exit(LogString("direct\n") == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);

    // The child shared the log file, so its line must be in it, even though its socket write
    // failed.
    std::string file = logged();
    EXPECT_NE(file.find("after the reader left\n"), std::string::npos) << file;
}

TEST_F(QuorvexLogTest, LogInAMissingFolderDropsEveryLine)
{
    SocketPair sockets;
    ASSERT_GE(sockets.writer, 0);
    SetTraceSocket(sockets.writer);
    std::string missing = dir + "/missing/qv.log";
    // InitLog does not create the missing folder; every write is then dropped, LogString returns
    // 0, and neither standard output nor the socket gets anything.
    InitLog(missing.c_str(), 1);
    CaptureStdout();
    QVLog("lost");
    DebugMessage("lost too");
    EXPECT_EQ(LogString("lost as well\n"), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(dir + "/missing"));
    EXPECT_EQ(sockets.received(), "");
}

TEST_F(QuorvexLogTest, LinesFromManyThreadsStayWhole)
{
    InitLog(path.c_str(), 1);
    CaptureStdout();
    std::vector<std::thread> threads;
    // 4 threads × 50 lines; each line must match whole, so no line is split or mixed with another,
    // and the count must be exactly 200.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                QVLog("thread %d line %d %s", t, i, std::string(100, 'z').c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    GetCapturedStdout();

    std::istringstream lines(logged());
    int count = 0;
    std::regex whole(R"(.*\)  thread [0-3] line \d+ z{100})");
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    EXPECT_EQ(count, 200);
}

}  // namespace
