#!/usr/bin/env bash
# What a profiles tool that floods its standard output costs the tool: time
# and peak memory of /uninstall on the sample Mac (10.15.7, where the tool
# reads the profiles tool's output twice) with a quiet profiles tool and with
# one that writes SIZE bytes per call. The tool keeps the first mebibyte and
# reads the rest only to drop it.
#
#   bench/child_output.sh [path/to/qvuninstall]     (as root; SIZE=3G, RUNS=3)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-"$here/build/qvuninstall"}
size=${SIZE:-3G}
runs=${RUNS:-3}
name=child_output.sh
source "$here/bench/common.sh"

# One run on a fresh sample whose profiles tool writes $1 bytes ("" for none);
# prints "MILLISECONDS PEAK_KIB".
measure() {
    local bytes=$1 root="$scratch/root" start end
    rm -rf "$root"
    bash "$here/scripts/make-sample.sh" "$root" 10.15.7
    {
        echo '#!/bin/sh'
        echo "echo profiles >> '$root/.profiles-calls'"
        [[ -n $bytes ]] && echo "exec head -c $bytes /dev/zero"
    } >"$root/usr/bin/profiles"
    start=$(now_ms)
    /usr/bin/time -f %M -o "$scratch/peak" "$tool" --root "$root" /uninstall >/dev/null 2>"$scratch/err"
    end=$(now_ms)
    if [[ $(wc -l <"$root/.profiles-calls") -eq 0 ]]; then
        echo "child_output.sh: the profiles tool was never started" >&2
        exit 1
    fi
    echo "$((end - start)) $(cat "$scratch/peak")"
}

for kind in quiet flood; do
    times=() peaks=()
    for ((run = 1; run <= runs; run++)); do
        read -r ms kib < <(measure "$([[ $kind == flood ]] && echo "$size")")
        times+=("$ms")
        peaks+=("$kib")
    done
    label=$([[ $kind == flood ]] && echo "$size per profiles call" || echo "quiet profiles tool")
    echo "$label: median $(printf '%s\n' "${times[@]}" | median) ms," \
        "peak $(printf '%s\n' "${peaks[@]}" | sort -n | tail -1) KiB ($runs runs)"
done
grep -c 'dropped the rest' "$scratch/err" | sed 's/^/lines about dropped output in the last run: /'
