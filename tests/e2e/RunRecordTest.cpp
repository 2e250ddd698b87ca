// The record an /uninstall of the built tool leaves: its closing line, the
// owner it must have, and one run at a time.
#include "RunRecord.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using Lines = std::vector<std::string>;

namespace {

std::string read(const Sandbox& box, const std::string& path)
{
    std::ifstream in(box.host(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t count(const std::string& text, const std::string& what)
{
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

}  // namespace

TEST(RunRecord, EachRunAppendedWithItsSummary)
{
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("14.1"));
    // Two runs back to back on the same sample: the second finds nothing of the product left, so
    // its summary must report 0 removed while the record still gains a second section.
    auto first = box.run({"/uninstall"});
    auto second = box.run({"/uninstall"});
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    const auto log = first.log();
    ASSERT_FALSE(log.empty());
    // The first run's summary is compared word for word, count included, so any change in what the
    // 14.1 sample's removal takes shows up here.
    EXPECT_EQ(log.back(), "finished: 135 items removed, 0 could not be removed");
    EXPECT_EQ(second.log().back(), "finished: 0 items removed, 0 could not be removed");

    // The record is appended, not rewritten: both runs' header lines, which carry the tool's
    // version and argument, and both summaries must be in it.
    const std::string record = read(box, kRunRecordPath);
    EXPECT_EQ(count(record, "== qvuninstall 8.0.2.82 /uninstall, "), 2u) << record;
    EXPECT_EQ(count(record, "finished: "), 2u);
    EXPECT_NE(record.find("Stopped qvdaemon.\n"), std::string::npos);
    // The record is left root's with mode 0644.
    struct stat st {};
    ASSERT_EQ(stat(box.host(kRunRecordPath).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The sample has no /Library/Logs: the first run made it, root's.
    ASSERT_EQ(stat(box.host("/Library/Logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(RunRecord, ARecordThatIsNotRootsOwnIsLeftAlone)
{
    // Each case puts something that is not root's own at the record's path or at the folder above
    // it; the run must still succeed yet write nothing through it.
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> arrange;
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](Sandbox& box) {
             box.file("/Elsewhere/secret", "theirs");
             box.link(kRunRecordPath, "../../Elsewhere/secret");
         }},
        {"a file a user made",
         [](Sandbox& box) {
             box.file(kRunRecordPath, "theirs");
             ASSERT_EQ(chown(box.host(kRunRecordPath).c_str(), 65534, 65534), 0);
         }},
        {"/Library/Logs a link to a folder elsewhere",
         [](Sandbox& box) {
             box.file("/Elsewhere/secret", "theirs");
             // The folder made before arranging is replaced by a relative link, so a run that
             // followed it would write into /Elsewhere.
             std::filesystem::remove(box.host("/Library/Logs"));
             box.link("/Library/Logs", "../Elsewhere");
         }},
    };
    for (const auto& c : cases) {
        Sandbox box;
        ASSERT_TRUE(box.layOutSample("14.1"));
        // /Library/Logs is made first so that the first two cases have a folder to place their
        // record in.
        box.folder("/Library/Logs");
        c.arrange(box);
        auto result = box.run({"/uninstall"});
        EXPECT_EQ(result.status, 0) << c.name;
        const auto log = result.log();
        ASSERT_GE(log.size(), 2u);
        // The run's last log line says why the record was not kept, and the exit status stays 0.
        EXPECT_TRUE(log.back().starts_with("run record " + kRunRecordPath + " not kept: ")) << c.name << log.back();
        EXPECT_FALSE(box.exists("/Applications/Quorvex")) << c.name << ": the run itself was done";
        // In the link cases the file to protect is /Elsewhere/secret; in the user's file case it
        // is the record itself; either must still read "theirs".
        const std::string target = box.exists("/Elsewhere/secret") ? "/Elsewhere/secret" : kRunRecordPath;
        EXPECT_EQ(read(box, target), "theirs") << c.name;
        EXPECT_FALSE(box.exists("/Elsewhere/qvuninstall.log")) << c.name;
    }
}

TEST(RunRecord, OneRunAtATime)
{
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("14.1"));
    // The first run's Teacher clean-up takes a while; a second run meanwhile waits.
    box.standIn("/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher", "sleep 2");
    chmod(box.host("/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher").c_str(), 0775);
    const pid_t first = box.startUninstall();
    // The 700 ms pause lets the first run start and take its turn before the second begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto second = box.run({"/uninstall"});
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(second.status, 0);
    const auto log = second.log();
    ASSERT_FALSE(log.empty());
    // The second run's first log line names the first run's pid, which shows that it waited rather
    // than ran alongside.
    EXPECT_EQ(log.front(), "waiting for another qvuninstall run (pid " + std::to_string(first) + ")");
    for (const auto& line : log) {
        // No "cannot" line and no failed child process: the second run started only once the first
        // one's removals were done.
        EXPECT_FALSE(line.starts_with("cannot ")) << line << ": the second run found the first one's work done";
        EXPECT_EQ(line.find("exited with status"), std::string::npos) << line;
    }
    EXPECT_EQ(log.back(), "finished: 0 items removed, 0 could not be removed");
}
