// The product's own programs run as root only where nobody but root could
// have put them: never through a link below the root, never when they or a
// folder on their way belong to someone else or are open to writing by
// others. What is not run is named in the log, and its files still go.
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace {

const std::string kTeacher = "/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher";
const std::string kStudent = "/Library/Application Support/Quorvex/student.app/Contents/MacOS/student";

bool ran(const Sandbox& box, const std::string& program)
{
    const auto commands = box.commands();
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& line) { return line.starts_with(program + "|"); });
}

}  // namespace

TEST(SafetyTrust, ProductProgramsRunOnlyWhenNobodyElseCouldHavePutThem)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    struct Case {
        const char* name;
        std::string program;  // the one the case is about
        std::function<void(Sandbox&)> make;
        const char* reasonPart;  // "" when it runs
    };
    const auto owner = [](Sandbox& box, const std::string& path, uid_t uid) {
        ASSERT_EQ(chown(box.host(path).c_str(), uid, 0), 0) << path;
    };
    const Case cases[] = {
        {"a sound installation", kTeacher, [](Sandbox&) {}, ""},
        {"the application a link to one elsewhere", kTeacher,
         [](Sandbox& box) {
             std::filesystem::rename(box.host("/Applications/Quorvex/Teacher.app"), box.host("/elsewhere.app"));
             box.link("/Applications/Quorvex/Teacher.app", box.host("/elsewhere.app"));
         },
         "is a link"},
        {"the program someone else's", kTeacher, [&](Sandbox& box) { owner(box, kTeacher, 65534); },
         "does not belong to root"},
        {"the program open to everyone", kTeacher, [](Sandbox& box) { chmod(box.host(kTeacher).c_str(), 0777); },
         "can be written by others"},
        {"a folder on the way open to its group", kTeacher,
         [](Sandbox& box) { chmod(box.host("/Applications/Quorvex/Teacher.app/Contents").c_str(), 0775); },
         "can be written by others"},
        {"the brand folder someone else's", kTeacher, [&](Sandbox& box) { owner(box, "/Applications/Quorvex", 65534); },
         "does not belong to root"},
        {"the Student application a link", kStudent,
         [](Sandbox& box) {
             std::filesystem::rename(box.host("/Library/Application Support/Quorvex/student.app"),
                                     box.host("/student-elsewhere.app"));
             box.link("/Library/Application Support/Quorvex/student.app", box.host("/student-elsewhere.app"));
         },
         "is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.systemTools();
        box.systemVersion("14.1");
        box.standIn(kTeacher);
        box.standIn(kStudent);
        c.make(box);

        const auto result = box.run({"/uninstall"});
        EXPECT_EQ(result.status, 0);
        const bool trusted = *c.reasonPart == '\0';
        EXPECT_EQ(ran(box, c.program), trusted);
        const auto log = result.log();
        const auto refusal = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
            return line.starts_with("not running " + c.program + ": ");
        });
        EXPECT_EQ(refusal != log.end(), !trusted);
        if (!trusted && refusal != log.end()) {
            EXPECT_NE(refusal->find(c.reasonPart), std::string::npos) << *refusal;
        }
        // The product's files go all the same; a link goes itself, never what it points at.
        const std::string application = c.program.substr(0, c.program.find(".app/") + 4);
        EXPECT_FALSE(box.exists(application)) << application;
        EXPECT_EQ(box.exists("/elsewhere.app"), std::string(c.name) == "the application a link to one elsewhere");
    }
}
