// A run whose standard error is closed early, or which meets a file-size
// limit, still runs to its end: the failed writes are dropped, the rest done.
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(SafetySignals, ClosedStandardErrorAndFileSizeLimitEndNothing)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    const std::string policy = "/Library/Preferences/com.google.Chrome.plist";
    struct Case {
        const char* name;
        // Runs the tool (TOOL and ROOT set in its environment); prints its exit status.
        const char* shell;
        bool policyRewritten;
    };
    const Case cases[] = {
        {"standard error read for one line only",
         "\"$TOOL\" --root \"$ROOT\" /uninstall 2>&1 | head -1 >/dev/null; "
         "echo ${PIPESTATUS[0]}",
         true},
        // bash counts the limit in KiB: the policy can't be written whole.
        {"a file-size limit below the policy's size",
         "(ulimit -f 1; exec \"$TOOL\" --root \"$ROOT\" /uninstall "
         "2>/dev/null); echo $?",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ASSERT_TRUE(box.layOutSample("14.1"));
        // A policy over the limit: other parties' entries padded out.
        std::string padding(4096, 'x');
        box.file(policy, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                         "<key>ExtensionInstallForcelist</key><array>"
                         "<string>pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx"
                         "</string></array><key>Padding</key><string>" +
                             padding + "</string></dict></plist>\n");
        const auto before = snapshotTree(box.root());

        const auto result = Sandbox::runTool(
            {"/usr/bin/env", std::string("TOOL=") + QV_TOOL_PATH, "ROOT=" + box.root(), "/bin/bash", "-c", c.shell});
        EXPECT_EQ(result.out, "0\n") << "the tool ran to its end and exited 0: " << result.err;

        const auto after = snapshotTree(box.root());
        EXPECT_FALSE(box.exists("/Applications/Quorvex/Teacher.app")) << "the Teacher removal ran";
        EXPECT_FALSE(box.exists("/Applications/Tendrake Vistrel/VidoVudedav.app")) << "the last removal ran";
        ASSERT_TRUE(after.count(policy));
        EXPECT_EQ(after.at(policy) != before.at(policy), c.policyRewritten);
        for (const auto& [path, content] : after) {
            EXPECT_FALSE(path.find(".com.google.Chrome.plist.") != std::string::npos) << "temporary left: " << path;
        }
    }
}

TEST(SafetySignals, ARerunRemovesWhatAKilledRewriteLeft)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the tool removes only as root";
    }
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("14.1"));
    const std::string left = "/Library/Preferences/.com.google.Chrome.plist.aB3xY9";
    const std::string notOurs = "/Library/Preferences/.com.google.Chrome.plist.keep";
    box.file(left, "half a policy");
    box.file(notOurs, "someone's");
    const auto result = box.run({"/uninstall"});
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(box.exists(left));
    EXPECT_TRUE(box.exists(notOurs)) << "only the exact pattern goes";

    // The plan shows it before.
    Sandbox again;
    ASSERT_TRUE(again.layOutSample("14.1"));
    again.file(left, "half a policy");
    const auto plan = again.run({"/plan"});
    EXPECT_NE(plan.out.find("delete /Library/Preferences/.com.google.Chrome.plist.aB3xY9\n"), std::string::npos)
        << plan.out;
}
