// Every failure of a run is logged once and kept for the report, whichever
// part of the engine met it: a removal, a receipt's, a rewrite of the Chrome
// policy, a program that could not be started.
#include "ChromePolicy.h"
#include "FakePlatform.h"
#include "FaultyPlatform.h"
#include "QuorvexPaths.h"
#include "QuorvexUninstaller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

using Lines = std::vector<std::string>;

// Counts exact matches, so a line logged twice shows up as 2.
size_t countOf(const Lines& lines, const std::string& line)
{
    return size_t(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

TEST(FailureSink, EachFailureIsLoggedOnceAndReported)
{
    FakePlatform fake;
    fake.version = "14.1";
    // The policy holds an entry of ours, so the run tries to rewrite it and meets the injected
    // write failure.
    fake.addFile(kPolicy, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>ExtensionInstallForcelist</key><array><string>" +
                              quorvex() + "</string></array></dict></plist>\n");
    const std::string receipt = "/private/var/db/receipts/com.quorvex.student.setup.pkg.bom";
    fake.addFile(receipt);
    fake.addFile(kStudentSettingsPaths[0]);
    // Wraps the in-memory platform and makes chosen operations fail: the policy write, starting
    // killall, and the two removals. The expected reasons show ENOSPC, EACCES and EPERM.
    FaultyPlatform faulty(fake);
    faulty.failWrite = {kPolicy};
    faulty.failStart = {"/usr/bin/killall"};
    faulty.failRemoval = {receipt, kStudentSettingsPaths[0]};

    QuorvexUninstaller uninstaller(faulty);
    uninstaller.uninstallStudent();

    // The lines are read from the wrapped platform, where the logging lands.
    const Lines& log = fake.logLines;
    // killall is started twice, once for each process the Student removal stops, and each failure
    // is logged once.
    EXPECT_EQ(countOf(log, "cannot start /usr/bin/killall: Permission denied"), 2u) << "student and qvutil";
    EXPECT_EQ(countOf(log, "cannot remove " + receipt + ": Operation not permitted"), 1u);
    EXPECT_EQ(countOf(log, "cannot remove " + kStudentSettingsPaths[0] + ": Operation not permitted"), 1u);
    EXPECT_EQ(countOf(log, "Chrome policy " + kPolicy + " left as it is: No space left on device"), 1u);

    Lines reported;
    for (const auto& problem : uninstaller.report().failures) {
        reported.push_back(problem.path + ": " + problem.reason + " (" + std::to_string(problem.error) + ")");
    }
    // The comparison is ordered, so the report must keep the failures in the order the run met
    // them, each with its errno.
    EXPECT_EQ(reported, (Lines{
                            "/usr/bin/killall: Permission denied (" + std::to_string(EACCES) + ")",
                            "/usr/bin/killall: Permission denied (" + std::to_string(EACCES) + ")",
                            kStudentSettingsPaths[0] + ": Operation not permitted (" + std::to_string(EPERM) + ")",
                            receipt + ": Operation not permitted (" + std::to_string(EPERM) + ")",
                            kPolicy + ": No space left on device (" + std::to_string(ENOSPC) + ")",
                        }));
}
