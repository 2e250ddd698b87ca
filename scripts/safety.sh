#!/usr/bin/env bash
# The safety campaigns, with their figures: links swapped in while the tool
# removes a folder, links at every path it removes, failures injected and
# real (immutable files, read-only mounts, a full disk), kills at many points
# followed by a rerun, the programs it starts (their environment and
# terminal; children that stop, linger, never end or flood their output), and
# log lines quoting hostile names or written to a broken standard error. Run
# as root; the cases that need chattr or mounts are skipped, with the reason,
# where the machine does not allow them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build}
BUILD_DIR=$build bash scripts/build.sh
# The campaigns, and the command-line and run-record cases that try the same
# attacks through the command line.
ctest --test-dir "$build" -R "Safety|CommandLine.Misplaced|CommandLine.Setuid|RunRecord" -V
