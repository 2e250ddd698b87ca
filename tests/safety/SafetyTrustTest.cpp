// The product's own programs run as root only where nobody but root could
// have put them: never through a link below the root, never when they or a
// folder on their way belong to someone else or are open to writing by
// others than root, wheel and admin. What is not run is named in the log,
// and its files still go.
#include "ProgramTrust.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>

namespace {

const std::string kTeacher = "/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher";
const std::string kStudent = "/Library/Application Support/Quorvex/student.app/Contents/MacOS/student";

constexpr gid_t kAdmin = 80, kStaff = 20;

// The item and every folder from the system's root down to it given this
// group and mode, as an installer package lays them out.
void layOut(Sandbox& box, const std::string& path, gid_t group, mode_t mode)
{
    for (std::string at = path; at.size() > 1; at = at.substr(0, at.rfind('/'))) {
        ASSERT_EQ(chown(box.host(at).c_str(), 0, group), 0) << at;
        ASSERT_EQ(chmod(box.host(at).c_str(), mode), 0) << at;
    }
}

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
    const auto owner = [](Sandbox& box, const std::string& path, uid_t uid, gid_t gid = 0) {
        ASSERT_EQ(chown(box.host(path).c_str(), uid, gid), 0) << path;
    };
    const Case cases[] = {
        {"a sound installation", kTeacher, [](Sandbox&) {}, ""},
        {"root:admin 0775 everywhere, as a package lays it out", kTeacher,
         [](Sandbox& box) { layOut(box, kTeacher, kAdmin, 0775); }, ""},
        {"the Student program root:admin 0775 everywhere", kStudent,
         [](Sandbox& box) { layOut(box, kStudent, kAdmin, 0775); }, ""},
        {"a folder on the way open to wheel", kTeacher,
         [](Sandbox& box) { chmod(box.host("/Applications/Quorvex/Teacher.app/Contents").c_str(), 0775); }, ""},
        {"the program root:staff 0775", kTeacher,
         [&](Sandbox& box) {
             owner(box, kTeacher, 0, kStaff);
             chmod(box.host(kTeacher).c_str(), 0775);
         },
         "can be written by others"},
        {"the program of uid 501, in a package's layout", kTeacher,
         [&](Sandbox& box) {
             layOut(box, kTeacher, kAdmin, 0775);
             owner(box, kTeacher, 501, kAdmin);
         },
         "does not belong to root"},
        {"a folder on the way open to staff, the rest a package's layout", kTeacher,
         [&](Sandbox& box) {
             layOut(box, kTeacher, kAdmin, 0775);
             owner(box, "/Applications/Quorvex/Teacher.app/Contents", 0, kStaff);
         },
         "can be written by others"},
        {"a folder on the way open to everyone, the rest a package's layout", kTeacher,
         [&](Sandbox& box) {
             layOut(box, kTeacher, kAdmin, 0775);
             chmod(box.host("/Applications/Quorvex").c_str(), 0777);
         },
         "can be written by others"},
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
        std::cout << c.name << ": " << (trusted ? "ran" : refusal != log.end() ? *refusal : "no line") << "\n";
        // The product's files go all the same; a link goes itself, never what it points at.
        const std::string application = c.program.substr(0, c.program.find(".app/") + 4);
        EXPECT_FALSE(box.exists(application)) << application;
        EXPECT_EQ(box.exists("/elsewhere.app"), std::string(c.name) == "the application a link to one elsewhere");
    }
}

// A check that runs out of descriptors says so, and does not blame the items.
TEST(SafetyTrust, ACheckOutOfDescriptorsSaysSo)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root's programs are trusted";
    }
    Sandbox box;
    box.standIn(kTeacher);
    struct Case {
        rlim_t free;  // descriptors the check may open
        const char* result;
    };
    // The check holds a folder and the item in it at most.
    for (const Case c :
         {Case{0, "Too many open files"}, Case{1, "/Applications: Too many open files"}, Case{2, "trusted"}}) {
        SCOPED_TRACE(std::to_string(c.free) + " descriptors free");
        pid_t pid = fork();
        if (pid == 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                close(fd);
            }
            const rlimit limit{3 + c.free, 3 + c.free};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(2);
            }
            const auto why = platform::files::whyNotTrusted(box.host(kTeacher), box.root());
            const std::string result = why ? *why : "trusted";
            std::cerr << result << "\n";
            _exit(result == c.result ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected: " << c.result;
    }
}
