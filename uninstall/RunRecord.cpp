#include "RunRecord.h"

#include "QuorvexPaths.h"
#include "SystemLog.h"

namespace {

// Each run in the record begins with a line of its own.
constexpr const char* kRunMark = "== ";

// The record with the oldest runs dropped until it fits the limit; the
// newest run is kept whole, however long.
std::string trimmed(std::string record, size_t limit)
{
    while (record.size() > limit) {
        const size_t next = record.find(std::string("\n") + kRunMark, 1);
        if (next == std::string::npos) {
            break;
        }
        record.erase(0, next + 1);
    }
    return record;
}

}  // namespace

platform::RemoveResult RunRecord::counted(platform::RemoveResult result)
{
    if (result.done()) {
        ++removed_;
    }
    // One "cannot remove" line is logged for each.
    failed_ += result.problems.size();
    return result;
}

platform::RemoveResult RunRecord::removeItem(const std::string& path)
{
    return counted(inner().removeItem(path));
}

platform::RemoveResult RunRecord::removeEmptyFolder(const std::string& path)
{
    return counted(inner().removeEmptyFolder(path));
}

platform::RemoveResult RunRecord::removeStaleTemporaries(const std::string& path)
{
    return counted(inner().removeStaleTemporaries(path));
}

void RunRecord::log(const std::string& message)
{
    lines_.push_back(platform::logText(message));
    inner().log(message);
}

void RunRecord::finish(const std::string& heading)
{
    log("finished: " + std::to_string(removed_) + " items removed, " + std::to_string(failed_) +
        " could not be removed");
    if (const std::string why = keep(heading); !why.empty()) {
        inner().log("run record " + kRunRecordPath + " not kept: " + why);
    }
}

// Appends the run to the record; "" when done, else why not.
std::string RunRecord::keep(const std::string& heading)
{
    auto& system = inner();
    const std::string folder = parentPath(kRunRecordPath);
    if (!system.isFolder(folder)) {
        const std::string wheel = system.groupNameForGid(0).value_or("wheel");
        if (const auto made = system.createFolders(folder, "root", wheel, 0755); made.failed()) {
            return made.reason();
        }
    }
    // A run killed while it rewrote the record left its temporary file.
    system.removeStaleTemporaries(kRunRecordPath);
    std::string record;
    if (system.exists(kRunRecordPath)) {
        // Never through a link, never someone else's file: the record is root's.
        const auto status = system.status(kRunRecordPath);
        if (!status || status->uid != 0 || (status->mode & 022)) {
            return "it is not a file that only root can write";
        }
        auto read = system.readFile(kRunRecordPath);
        if (!read.done()) {
            return "it can't be read: " + read.reason();
        }
        record = std::move(read.bytes);
        if (!record.empty() && record.back() != '\n') {
            record += '\n';
        }
    }
    record += kRunMark + platform::logText(heading) + "\n";
    for (const auto& line : lines_) {
        record += line + "\n";
    }
    const auto written = system.writeFileAtomically(kRunRecordPath, trimmed(std::move(record), kRunRecordLimit));
    return written.reason();
}
