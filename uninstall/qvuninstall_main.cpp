// qvuninstall: removes every component of the product, of every brand.
//
//   qvuninstall [--root DIR] /version | /uninstall
//
// --root DIR runs against a copy of a system laid out under DIR: every path
// the tool touches and every program it starts is taken from there.

#include "Platform.h"
#include "PosixPlatform.h"
#include "QuorvexUninstaller.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void printUsage()
{
    std::fputs("Usage:", stdout);
    std::fputs("\tqvuninstall /version\tPrint the version\n", stdout);
    std::fputs("\tqvuninstall /uninstall\tUninstall Quorvex\n\n", stdout);
    std::fputs("This utility must be run with privileges.\n\n", stdout);
}

int printVersion()
{
    std::printf("%d.%d.%d.%d\n", 8, 0, 2, 82);
    return 1;
}

int uninstall()
{
    if (geteuid() != 0) {
        std::fputs("This utility must be run with root privileges.\n", stderr);
        return 1;
    }
    QuorvexUninstaller uninstaller;
    // Makes the real user root too, for the programs the removals start.
    (void)setuid(0);
    uninstaller.uninstallStudent();
    uninstaller.uninstallTeacher();
    uninstaller.uninstallVidoVudedav();
    return 0;
}

// The first entry naming an option decides; entry 0, the program's own name,
// is examined too.
int runArguments(int argc, char** argv)
{
    if (argc == 1) {
        printUsage();
    } else if (argc <= 0) {
        return 0;
    }
    for (int i = 0; i < argc; ++i) {
        if (strcasecmp(argv[i], "/version") == 0) {
            return printVersion();
        }
        if (strcasecmp(argv[i], "/uninstall") == 0) {
            return uninstall();
        }
    }
    return 0;
}

bool isFolder(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--root") != 0) {
        return runArguments(argc, argv);
    }
    if (argc < 3) {
        std::fputs("qvuninstall: --root needs a folder\n", stderr);
        return 2;
    }
    if (!isFolder(argv[2])) {
        std::fprintf(stderr, "qvuninstall: --root: %s is not a folder\n", argv[2]);
        return 2;
    }
    platform::PosixPlatform sandbox(argv[2]);
    platform::ScopedPlatform inSandbox(sandbox);
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 3, argv + argc);
    arguments.push_back(nullptr);
    return runArguments(argc - 2, arguments.data());
}
