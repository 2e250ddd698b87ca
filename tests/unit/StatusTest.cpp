// The status over in-memory systems: names that differ only in case, and
// memory that runs out while a file is read.
#include "CaseInsensitivePlatform.h"
#include "FakePlatform.h"
#include "InstallStatus.h"
#include "QuorvexPaths.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs out of memory whenever one file is read.
class MemoryStarvedPlatform : public FakePlatform {
public:
    // The path that fails: when a read asks for exactly this path it throws std::bad_alloc instead
    // of delegating, so InstallStatus::make meets the failure in the middle of the read.
    std::string starvedAt;
    platform::ReadResult readFile(const std::string& path) override
    {
        if (path == starvedAt) {
            throw std::bad_alloc();
        }
        return FakePlatform::readFile(path);
    }
};

// True when any entry is the folder itself or lies under it, comparing lowercased paths; the
// appended slash stops /applications/quorvexother from counting as under /applications/quorvex.
bool listedUnder(const std::vector<StatusEntry>& group, const std::string& folder)
{
    return std::any_of(group.begin(), group.end(), [&](const StatusEntry& entry) {
        return lowercase(entry.path) == lowercase(folder) || lowercase(entry.path).starts_with(lowercase(folder) + "/");
    });
}

}  // namespace

// Another vendor's look-alike on a file system that ignores case is a trace,
// never something /uninstall would take.
TEST(Status, NamesThatDifferOnlyInCaseAreTraces)
{
    // Each case writes one file whose spelling differs only in case from the name the tool means,
    // then expects a trace at the variant's path.
    struct Case {
        const char* name;
        std::string file;     // made with this spelling
        std::string variant;  // expected as the trace
        std::string meant;    // the name the tool means
    };
    const Case cases[] = {
        {"a brand folder", "/Applications/quorvex/Teacher.app/Contents/Info.plist", "/Applications/quorvex",
         "/Applications/Quorvex"},
        {"an application", "/Library/Application Support/Quorvex/student.APP/Contents/Info.plist",
         "/Library/Application Support/Quorvex/student.APP", "/Library/Application Support/Quorvex/student.app"},
        {"a job file", "/Library/LaunchDaemons/com.quorvex.QVdaemon.plist",
         "/Library/LaunchDaemons/com.quorvex.QVdaemon.plist", "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh case-insensitive system for every case, so no file from an earlier case can
        // answer a later lookup.
        CaseInsensitivePlatform system;
        system.version = "14.1";
        system.addFile(c.file, "");
        const auto status = InstallStatus::make(system);

        const auto trace = std::find_if(status.traces.begin(), status.traces.end(),
                                        [&](const StatusEntry& entry) { return entry.path == c.variant; });
        // Every entry from all three groups with its kind name; it is printed only if the
        // assertion fails, to show where the variant went instead.
        std::string listed;
        for (const auto* group : {&status.left, &status.traces, &status.unchecked}) {
            for (const auto& entry : *group) {
                listed += entry.path + " (" + std::string(nameOf(entry.kind)) + ")\n";
            }
        }
        // ASSERT stops this case before trace is dereferenced in the lines below.
        ASSERT_NE(trace, status.traces.end()) << c.variant << " in\n" << listed;
        EXPECT_EQ(trace->kind, EntryKind::CaseVariant);
        ASSERT_TRUE(trace->reason);
        EXPECT_NE(trace->reason->find("differs only in case from " + c.meant), std::string::npos) << *trace->reason;
        EXPECT_NE(trace->reason->find("doesn't remove it"), std::string::npos) << *trace->reason;
        // Checked by prefix as well, so neither the variant nor anything under it may appear among
        // the items /uninstall removes.
        EXPECT_FALSE(listedUnder(status.left, c.variant)) << "never reported as left";
        EXPECT_EQ(status.result(), StatusResult::Traces);
        // No install found for any component may sit at or under the variant, in either spelling.
        for (const auto& component : status.components) {
            for (const auto& install : component.installs) {
                EXPECT_FALSE(lowercase(install.path).starts_with(lowercase(c.variant)))
                    << component.name << " in " << install.path;
            }
        }
    }
}

// Memory that runs out while a file is read leaves that item unchecked, and
// the rest of the status is still made.
TEST(Status, OutOfMemoryLeavesTheItemUnchecked)
{
    const std::string teacherInfo = "/Applications/Quorvex/Teacher.app/Contents/Info.plist";
    const std::string daemonJob = "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist";
    struct Case {
        const char* name;
        std::string starvedAt;
    };
    const Case cases[] = {
        {"a bundle's information", teacherInfo},
        {"a file the removals read", daemonJob},
        {"the Chrome policy", "/Library/Preferences/com.google.Chrome.plist"},
    };
    // Each case starves one of the three files; the log under /var/tmp is never starved and must
    // still come out as a trace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStarvedPlatform system;
        system.version = "14.1";
        system.addFile(teacherInfo, "<plist><dict/></plist>");
        system.addFile(daemonJob, "<plist><dict/></plist>");
        system.addFile("/Library/Preferences/com.google.Chrome.plist", "<plist><dict/></plist>");
        system.addFile("/var/tmp/com.quorvex.other.log", "");
        system.starvedAt = c.starvedAt;

        InstallStatus status;
        // make must absorb the bad_alloc itself; the assignment is wrapped so the checks below see
        // the finished status.
        ASSERT_NO_THROW(status = InstallStatus::make(system));
        const auto unchecked = std::find_if(status.unchecked.begin(), status.unchecked.end(),
                                            [&](const StatusEntry& entry) { return entry.path == c.starvedAt; });
        ASSERT_NE(unchecked, status.unchecked.end()) << c.starvedAt;
        // The reason is an optional string, compared here with the exact text.
        EXPECT_EQ(unchecked->reason, "not enough memory");
        // One unchecked item is enough to keep the result from Clean.
        EXPECT_NE(status.result(), StatusResult::Clean);
        EXPECT_TRUE(listedUnder(status.traces, "/var/tmp/com.quorvex.other.log")) << "the other steps still ran";
    }
}
