// The file that keeps each run's lines under a bound, on an in-memory
// platform.
#include "RunRecord.h"
#include "FakePlatform.h"

#include <gtest/gtest.h>

namespace {

size_t count(const std::string& text, const std::string& what)
{
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

}  // namespace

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
    record.log("cannot remove /a: Operation not permitted");
    record.finish("the newest run");

    const std::string kept = fake.files.at(kRunRecordPath).bytes;
    EXPECT_LE(kept.size(), kRunRecordLimit);
    EXPECT_TRUE(kept.starts_with("== run ")) << "whole runs are dropped, from the oldest";
    EXPECT_EQ(count(kept, "== run 0\n"), 0u);
    EXPECT_TRUE(kept.ends_with("== the newest run\ncannot remove /a: Operation not permitted\n"
                               "finished: 0 items removed, 1 could not be removed\n"))
        << kept.substr(kept.size() - 200);
}
