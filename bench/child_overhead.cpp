// What watching a child costs: N starts of a program that ends at once, run
// by the tool's process layer (output pipes copied, bounded wait on the
// child's exit event) and by a bare posix_spawn + waitpid.
//
//   built and run by bench/child_overhead.sh
#include "Process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double bare(const char* program)
{
    const auto start = Clock::now();
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program), nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double watched(const char* program)
{
    const auto start = Clock::now();
    auto end = platform::process::run(program, program, {}, std::chrono::seconds(10), {});
    if (!end.succeeded()) {
        std::fprintf(stderr, "%s did not end well\n", program);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
    const char* program = argc > 2 ? argv[2] : "/bin/true";
    std::vector<double> bareTimes, watchedTimes;
    // Interleaved, so that a busy moment of the machine costs both alike.
    for (int i = 0; i < runs; ++i) {
        bareTimes.push_back(bare(program));
        watchedTimes.push_back(watched(program));
    }
    const double b = median(bareTimes), w = median(watchedTimes);
    std::printf("%s, %d runs each: posix_spawn+waitpid median %.0f us, process::run median %.0f us, "
                "overhead %.0f us per child\n",
                program, runs, b, w, w - b);
}
