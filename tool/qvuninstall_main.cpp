// qvuninstall: removes every component of the product, of every brand.
//
//   qvuninstall [--root DIR] /version | /uninstall | /plan [/json] | /status [/json]
//
// --root DIR runs against a copy of a system laid out under DIR: every path
// the tool touches and every program it starts is taken from there.

#include "Interrupt.h"
#include "PlanWriter.h"
#include "PosixPlatform.h"
#include "QuorvexUninstaller.h"
#include "RunLock.h"
#include "RunRecord.h"
#include "RunningSystem.h"
#include "Signals.h"
#include "StandardStreams.h"
#include "StatusWriter.h"
#include "SystemLog.h"
#include "ToolVersion.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Where a run holds its lock on the target system.
constexpr const char* kRunLockPath = "/var/run/qvuninstall.lock";

void printUsage()
{
    std::fputs("Usage:", stdout);
    std::fputs("\tqvuninstall /version\tPrint the version\n", stdout);
    std::fputs("\tqvuninstall /uninstall\tUninstall Quorvex\n\n", stdout);
    std::fputs("This utility must be run with privileges.\n\n", stdout);
    // Options of our own, after the classic text.
    std::fputs("\tqvuninstall /plan [/json]\tShow what /uninstall would do, changing nothing\n", stdout);
    std::fputs("\tqvuninstall /status [/json]\tShow what is left of Quorvex (exit status 0 nothing left, 1 something\n"
               "\t\t\t\tleft, 3 something could not be checked)\n\n",
               stdout);
}

int printVersion()
{
    std::printf("%s\n", kToolVersion);
    return 1;
}

// "2026-12-13 04:44:48", local time.
std::string now()
{
    const time_t seconds = time(nullptr);
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

int uninstall(platform::PosixPlatform& system)
{
    if (geteuid() != 0) {
        std::fputs("This utility must be run with root privileges.\n", stderr);
        return 1;
    }
    // Two runs at once would each find the other's items gone half way.
    std::string why;
    auto lock = platform::RunLock::take(
        system.resolve(kRunLockPath),
        [&](pid_t holder) { system.log("waiting for another qvuninstall run (pid " + std::to_string(holder) + ")"); },
        why);
    if (!lock && !why.empty()) {
        system.log("running without the lock " + std::string(kRunLockPath) + ": " + why);
    }
    RunRecord record(system);
    QuorvexUninstaller uninstaller(record);
    // Makes the real user root too, for the programs the removals start.
    if (setuid(0) != 0) {
        record.log(std::string("cannot make the real user root: ") + std::strerror(errno));
    }
    uninstallEverything(uninstaller);
    record.finish("qvuninstall " + std::string(kToolVersion) + " /uninstall, " + now());
    return 0;
}

int plan(platform::Platform& system, bool json)
{
    if (geteuid() != 0) {
        std::fputs("qvuninstall: not running as root, so /uninstall itself would be refused\n", stderr);
    }
    writePlan(std::cout, UninstallPlan::make(system), json);
    return 0;
}

int status(platform::Platform& system, bool json)
{
    const auto found = InstallStatus::make(system);
    writeStatus(std::cout, found, json);
    return found.exitStatus();
}

// The first entry naming an option decides; entry 0, the program's own name,
// is examined too. "/json" counts only as the entry right after an option
// given first.
int runArguments(platform::PosixPlatform& system, int argc, char** argv)
{
    // Whatever asks without a platform asks this one, under --root too.
    useRunningSystem(system);
    if (argc == 1) {
        printUsage();
    } else if (argc <= 0) {
        return 0;
    }
    // argv ends with a null entry, which the scan never passes.
    for (int i = 0; i < argc && argv[i]; ++i) {
        if (strcasecmp(argv[i], "/version") == 0) {
            return printVersion();
        }
        if (strcasecmp(argv[i], "/uninstall") == 0) {
            return uninstall(system);
        }
        const bool json = i == 1 && argc > 2 && argv[2] && strcasecmp(argv[2], "/json") == 0;
        if (strcasecmp(argv[i], "/plan") == 0) {
            return plan(system, json);
        }
        if (strcasecmp(argv[i], "/status") == 0) {
            return status(system, json);
        }
    }
    return 0;
}

// A signal that came when nothing was left to stop still ends the tool as
// one that stopped it would: whoever sent it learns that from the status.
int unlessInterrupted(int status)
{
    platform::throwIfInterrupted();
    return status;
}

// An argument that asks for a sandbox, in any case and either form.
bool namesRoot(const char* argument)
{
    return strcasecmp(argument, "--root") == 0 || strncasecmp(argument, "--root=", 7) == 0;
}

// An argument that reads as an option: "-" or a dash look-alike first
// (U+2010 to U+2015 and U+2212, as a word processor or a web page turns "--"
// into, and the small and full-width hyphen-minus U+FE63 and U+FF0D), after
// any blanks a copied command line may carry. The tool's own words begin
// with "/", so none of these means anything to it.
bool looksLikeOption(const char* argument)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(argument);
    while (*bytes == ' ' || *bytes == '\t') {
        ++bytes;
    }
    if (bytes[0] == '-') {
        return true;
    }
    const bool generalDash = bytes[0] == 0xe2 && bytes[1] == 0x80 && bytes[2] >= 0x90 && bytes[2] <= 0x95;
    const bool minusSign = bytes[0] == 0xe2 && bytes[1] == 0x88 && bytes[2] == 0x92;
    const bool smallHyphen = bytes[0] == 0xef && bytes[1] == 0xb9 && bytes[2] == 0xa3;
    const bool fullWidthHyphen = bytes[0] == 0xef && bytes[1] == 0xbc && bytes[2] == 0x8d;
    return generalDash || minusSign || smallHyphen || fullWidthHyphen;
}

// The sandbox's folder as an absolute path, or "" with the reason it can't
// be used. Programs start in "/", where a relative root would name nothing.
std::string usableRoot(const char* path, std::string& why)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        why = std::strerror(errno);
        return "";
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "not a folder";
        return "";
    }
    if (access(path, R_OK | X_OK) != 0) {
        why = std::strerror(errno);
        return "";
    }
    // A rehearsal must never act on the running system by accident, as an
    // empty variable in "--root $DIR/" would make it.
    struct stat system;
    if (stat("/", &system) == 0 && system.st_dev == st.st_dev && system.st_ino == st.st_ino) {
        why = "this is the running system; leave out --root to act on it";
        return "";
    }
    const std::unique_ptr<char, decltype(&free)> absolute(realpath(path, nullptr), &free);
    if (!absolute) {
        why = std::strerror(errno);
        return "";
    }
    return absolute.get();
}

}  // namespace

// "--root DIR" or "--root=DIR" may only come first; anywhere else, in any
// case, it would be silently taken for another word and the run would act on
// the live system, so it is refused before anything happens.
int main(int argc, char** argv)
try {
    // Before anything is opened: a closed standard error would otherwise be
    // the first pipe or file the tool opens, and its log would go there.
    platform::openClosedStandardStreams();
    // A closed standard error or a file-size limit must not end the run half
    // way: writes that fail are dropped instead.
    platform::ignoreSignal(SIGPIPE);
    platform::ignoreSignal(SIGXFSZ);
    // SIGINT, SIGTERM and SIGHUP end the program being run and stop the run
    // before its next change, with the program's leftovers gone.
    platform::catchInterrupts();

    const char* root = nullptr;
    int rest = 1;
    if (argc >= 2 && std::strcmp(argv[1], "--root") == 0) {
        if (argc < 3) {
            std::fputs("qvuninstall: --root needs a folder\n", stderr);
            return 2;
        }
        root = argv[2];
        rest = 3;
    } else if (argc >= 2 && std::strncmp(argv[1], "--root=", 7) == 0) {
        root = argv[1] + 7;
        rest = 2;
    }
    for (int i = rest; i < argc && argv[i]; ++i) {
        if (namesRoot(argv[i])) {
            std::fprintf(stderr, "qvuninstall: %s: --root goes first, once, spelt so; nothing was done\n",
                         platform::logText(argv[i]).c_str());
            return 2;
        }
        // A misspelt --root must never fall through to the running system.
        if (looksLikeOption(argv[i])) {
            std::fprintf(stderr,
                         "qvuninstall: %s: unknown option (the only one is --root DIR, first); nothing was done\n",
                         platform::logText(argv[i]).c_str());
            return 2;
        }
    }
    if (!root) {
        platform::PosixPlatform system("/");
        return unlessInterrupted(runArguments(system, argc, argv));
    }
    // A rehearsal runs the programs under DIR as root: only for a caller who
    // is root already, never for one raised by a setuid copy.
    if (getuid() != geteuid() || getgid() != getegid()) {
        std::fputs("qvuninstall: --root is for the real root only, not a setuid or setgid start; nothing was done\n",
                   stderr);
        return 2;
    }
    std::string why;
    const std::string folder = usableRoot(root, why);
    if (folder.empty()) {
        std::fprintf(stderr, "qvuninstall: --root %s: %s\n", platform::logText(root).c_str(), why.c_str());
        return 2;
    }
    platform::PosixPlatform sandbox(folder);
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + rest, argv + argc);
    arguments.push_back(nullptr);
    return unlessInterrupted(runArguments(sandbox, argc - rest + 1, arguments.data()));
} catch (const platform::Interrupted& stop) {
    platform::systemLog("interrupted by signal " + std::to_string(stop.signal));
    return 128 + stop.signal;
}
