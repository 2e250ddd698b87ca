// What one /uninstall did, told at its end and kept on the target system.
#pragma once

#include "ForwardingPlatform.h"

#include <string>
#include <vector>

// Where each run's lines are kept, and how large that file may grow before
// the oldest runs are dropped.
inline const std::string kRunRecordPath = "/Library/Logs/qvuninstall.log";
inline constexpr size_t kRunRecordLimit = size_t(1) << 20;

// Passes everything to the platform below, keeping each log line and
// counting the items removed and those that could not be.
class RunRecord : public platform::ForwardingPlatform {
public:
    explicit RunRecord(platform::Platform& inner) : ForwardingPlatform(inner) {}

    platform::RemoveResult removeItem(const std::string& path) override;
    platform::RemoveResult removeEmptyFolder(const std::string& path) override;
    platform::RemoveResult removeStaleTemporaries(const std::string& path) override;
    void log(const std::string& message) override;

    // Logs "finished: N items removed, M could not be removed", then appends
    // the run's lines under the heading to the record file, dropping the
    // oldest runs to stay under its limit. A record that can't be kept costs
    // one line, never the run.
    void finish(const std::string& heading);

private:
    platform::RemoveResult counted(platform::RemoveResult result);
    std::string keep(const std::string& heading);

    std::vector<std::string> lines_;
    size_t removed_ = 0;
    size_t failed_ = 0;
};
