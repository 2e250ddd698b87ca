#!/usr/bin/env bash
# The cost of watching a child, and of a whole run on the sample Mac.
#
# 1. Per child: the tool's process layer (output through pipes of its own,
#    a bounded wait woken by the child's exit) against a bare posix_spawn +
#    waitpid of the same program that ends at once.
# 2. A whole /uninstall on the default sample (scripts/make-sample.sh 14.1),
#    RUNS runs, median; with PEER=path/to/another/qvuninstall the same runs
#    of that build alternate with ours.
#
#   bench/child_overhead.sh [path/to/qvuninstall]    (as root; RUNS=15, CHILDREN=500)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-"$here/build/qvuninstall"}
runs=${RUNS:-15}
children=${CHILDREN:-500}
peer=${PEER:-}
name=child_overhead.sh
source "$here/bench/common.sh"

library=$(dirname "$tool")/libqvplatform.a
if [[ ! -f $library ]]; then
    echo "$name: no $library (build the tool first)" >&2
    exit 1
fi
"${CXX:-g++}" -std=c++20 -O2 -I"$here/platform" -I"$here/platform/posix" "$here/bench/child_overhead.cpp" "$library" -lcrypto -pthread \
    -o "$scratch/child_overhead"
"$scratch/child_overhead" "$children" /bin/true

# Milliseconds of one /uninstall by $1 on a fresh sample.
one_run() {
    local binary=$1 root="$scratch/root" start end
    rm -rf "$root"
    bash "$here/scripts/make-sample.sh" "$root" 14.1
    start=$(date +%s%N)
    "$binary" --root "$root" /uninstall >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

ours=() theirs=()
for ((run = 1; run <= runs; run++)); do
    ours+=("$(one_run "$tool")")
    [[ -n $peer ]] && theirs+=("$(one_run "$peer")")
done
echo "/uninstall on the sample, $runs runs: median $(printf '%s\n' "${ours[@]}" | median) us"
if [[ -n $peer ]]; then
    echo "the same with $peer: median $(printf '%s\n' "${theirs[@]}" | median) us"
fi
