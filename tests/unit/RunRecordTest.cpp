// The file that keeps each run's lines under a bound, on an in-memory
// platform.
#include "RunRecord.h"
#include "FakePlatform.h"

#include <gtest/gtest.h>

TEST(RunRecord, KeptUnderItsBoundByDroppingTheOldestRuns)
{
    FakePlatform fake;
    fake.addFolder("/Library/Logs");
    std::string old;
    for (int run = 0; old.size() < kRunRecordLimit; ++run) {
        old += "== run " + std::to_string(run) + "\n" + std::string(1000, 'x') + "\n";
    }
    fake.addFile(kRunRecordPath, old);
    RunRecord record(fake);
    // A removal that fails is counted as one that could not be removed.
    fake.addFile("/a/held");
    EXPECT_TRUE(record.removeEmptyFolder("/a").failed());
    record.log("a line of the run");
    record.finish("the newest run");

    const std::string kept = fake.files.at(kRunRecordPath).bytes;
    EXPECT_LE(kept.size(), kRunRecordLimit);
    EXPECT_TRUE(kept.starts_with("== run ")) << "whole runs are dropped, from the oldest";
    EXPECT_EQ(kept.find("== run 0\n"), std::string::npos);
    EXPECT_TRUE(kept.ends_with("== the newest run\na line of the run\n"
                               "finished: 0 items removed, 1 could not be removed\n"))
        << kept.substr(kept.size() - 200);
}
