#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the sources of
# platform/ (with platform/posix/), uninstall/, tool/ and frontend/ (their
# headers come along), using the compile commands of a clang configuration
# in BUILD_DIR (default: build-tidy).
# Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=${BUILD_DIR:-build-tidy}
# Configuring is enough: it writes compile_commands.json.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DQV_TESTS=OFF >/dev/null

sources=(platform/*.cpp platform/posix/*.cpp uninstall/*.cpp tool/*.cpp frontend/*.cpp)
echo "== clang-tidy over ${#sources[@]} sources"
# clang-tidy counts the warnings it hid in system headers on stderr; drop that.
set +e
printf '%s\0' "${sources[@]}" |
    xargs -0 -n1 -P"$(nproc)" clang-tidy -p "$build" --quiet 2>&1 |
    grep -Ev '^[0-9]+ warnings? generated\.$'
status=${PIPESTATUS[1]}
set -e
if ((status != 0)); then
    echo "clang-tidy found problems (see above)"
    exit 1
fi
echo "clang-tidy found nothing"
