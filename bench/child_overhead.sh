#!/usr/bin/env bash
# The cost of watching a child, and of a whole run on the sample Mac.
#
# 1. Per child: the tool's process layer (output through pipes of its own,
#    a bounded wait woken by the child's exit) against a bare posix_spawn +
#    waitpid of the same program that ends at once.
# 2. A whole /uninstall on the default sample (scripts/make-sample.sh 14.1),
#    ROUNDS rounds of RUNS runs, each round's median, alternating with its
#    peer on a fresh sample each time: by default the shell peer (a plain sh
#    script of the steps /plan lists, bench/shell_peer.py), or with
#    PEER=path/to/another/qvuninstall that build. Then the ratio of our time
#    to the peer's, with a 95% bootstrap interval.
#
#   bench/child_overhead.sh [path/to/qvuninstall]
#   (as root; ROUNDS=3, RUNS=5, CHILDREN=500)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-"$here/build/qvuninstall"}
rounds=${ROUNDS:-3}
runs=${RUNS:-5}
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

# Microseconds of one /uninstall on a fresh sample: by the binary $1, or by
# the shell peer when $1 is "shell".
one_run() {
    local binary=$1 root="$scratch/root" start end
    rm -rf "$root"
    bash "$here/scripts/make-sample.sh" "$root" 14.1 >/dev/null
    if [[ $binary == shell ]]; then
        "$tool" --root "$root" /plan | python3 "$here/bench/shell_peer.py" "$root" >"$scratch/peer.sh"
        start=$(date +%s%N)
        sh "$scratch/peer.sh"
    else
        start=$(date +%s%N)
        "$binary" --root "$root" /uninstall >/dev/null 2>&1
    fi
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

peer=${peer:-shell}
for ((round = 1; round <= rounds; round++)); do
    ours=() theirs=()
    for ((run = 1; run <= runs; run++)); do
        ours+=("$(one_run "$tool")")
        theirs+=("$(one_run "$peer")")
    done
    printf '%s\n' "${ours[@]}" >>"$scratch/ours"
    printf '%s\n' "${theirs[@]}" >>"$scratch/theirs"
    echo "round $round: /uninstall median $(printf '%s\n' "${ours[@]}" | median) us," \
        "the $peer peer's $(printf '%s\n' "${theirs[@]}" | median) us"
done
python3 - "$scratch/ours" "$scratch/theirs" "$peer" <<'PY'
import random, statistics, sys
ours = [int(x) for x in open(sys.argv[1])]
theirs = [int(x) for x in open(sys.argv[2])]
ratio = lambda a, b: statistics.median(a) / statistics.median(b)
random.seed(1)
samples = sorted(ratio(random.choices(ours, k=len(ours)), random.choices(theirs, k=len(theirs))) for _ in range(2000))
print(f"ours / the {sys.argv[3]} peer's: {ratio(ours, theirs):.2f}x (95% interval {samples[50]:.2f} to {samples[1949]:.2f}), "
      f"{len(ours)} runs each")
PY
