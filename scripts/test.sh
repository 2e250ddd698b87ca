#!/usr/bin/env bash
# The whole test suite: a normal build, the Mac build and its checks, the
# same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# clang-tidy, and a minute of fuzzing for each parser. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

BUILD_DIR=build bash scripts/build.sh
ctest --test-dir build --output-on-failure -j2

# The universal Mac binary, cross-compiled, and what can be checked of it here.
bash scripts/build-macos.sh
bash scripts/check-macos.sh

BUILD_DIR=build-sanitize BUILD_TYPE=Debug bash scripts/build.sh -DQV_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j2

# clang-tidy over the sources, then each fuzz target for a minute.
bash scripts/tidy.sh
bash scripts/fuzz.sh
