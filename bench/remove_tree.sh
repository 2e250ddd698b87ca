#!/usr/bin/env bash
# How fast the tool removes a big application, next to rm -rf, and how much
# memory it takes; and how fast it decides that a huge folder is not empty.
#
#   bench/remove_tree.sh [path/to/qvuninstall]     (as root; RUNS=5 by default)
#
# Everything happens under a scratch folder in /tmp, run with --root.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-"$here/build/qvuninstall"}
runs=${RUNS:-5}
folders=1000
files_per_folder=100
name=remove_tree.sh
source "$here/bench/common.sh"
source "$here/scripts/system-tools.sh"

# A system root holding the stand-in tools that an uninstall run starts.
make_root() {
    stand_in_tools "$1"
}

# $files_per_folder empty files in each of $folders folders below $1.
make_tree() {
    local top=$1 group folder names=()
    for ((i = 0; i < files_per_folder; i++)); do names+=("f$i"); done
    for ((folder = 0; folder < folders; folder++)); do
        group="$top/Contents/Resources/g$((folder / 100))/d$folder"
        mkdir -p "$group"
        (cd "$group" && touch "${names[@]}")
    done
}

# Flat folder of $1 entries.
make_flat() {
    local top=$1 count=$2 start
    mkdir -p "$top"
    for ((start = 0; start < count; start += 1000)); do
        (cd "$top" && touch $(seq -f "e%.0f" "$start" $((start + 999))))
    done
}


# Milliseconds of one timed command; its peak memory in KiB goes to $scratch/peak.
timed() {
    local start end
    sync
    start=$(now_ms)
    /usr/bin/time -f %M -o "$scratch/peak" "$@" >"$scratch/out" 2>"$scratch/err"
    end=$(now_ms)
    echo $((end - start))
}

echo "tree: $((folders * files_per_folder)) files in $folders folders; $runs runs each; /tmp on $(df --output=fstype /tmp | tail -1)"

root="$scratch/root"
tool_ms=() rm_ms=() peaks=() idle_ms=()
for ((run = 1; run <= runs; run++)); do
    rm -rf "$root"
    make_root "$root"
    idle_ms+=("$(timed "$tool" --root "$root" /uninstall)")

    make_tree "$root/Applications/Quorvex/VidoVudedav.app"
    tool_ms+=("$(timed "$tool" --root "$root" /uninstall)")
    peaks+=("$(cat "$scratch/peak")")
    if [[ -e $root/Applications/Quorvex ]]; then
        echo "remove_tree.sh: the tool left $root/Applications/Quorvex" >&2
        exit 1
    fi

    make_tree "$scratch/copy/VidoVudedav.app"
    rm_ms+=("$(timed rm -rf "$scratch/copy/VidoVudedav.app")")
    echo "run $run: tool ${tool_ms[-1]} ms (${peaks[-1]} KiB peak), rm -rf ${rm_ms[-1]} ms, tool on an empty root ${idle_ms[-1]} ms"
done

tool_median=$(printf '%s\n' "${tool_ms[@]}" | median)
rm_median=$(printf '%s\n' "${rm_ms[@]}" | median)
idle_median=$(printf '%s\n' "${idle_ms[@]}" | median)
peak_max=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
echo "median: tool $tool_median ms, rm -rf $rm_median ms, tool on an empty root $idle_median ms"
awk -v t="$tool_median" -v r="$rm_median" -v i="$idle_median" 'BEGIN {
    printf "ratio tool / rm -rf: %.2f (less the run on an empty root: %.2f)\n", t / r, (t - i) / r }'
echo "tool peak memory: $peak_max KiB"

# Deciding that "/Applications/Tendrake Vistrel" is not empty needs only its
# first entry, however many it holds.
entries=100000
rm -rf "$root"
make_root "$root"
make_flat "$root/Applications/Tendrake Vistrel" "$entries"
full_ms=()
for ((run = 1; run <= runs; run++)); do
    full_ms+=("$(timed "$tool" --root "$root" /uninstall)")
done
grep -q 'folder not empty: /Applications/Tendrake Vistrel$' "$scratch/err" || {
    echo "remove_tree.sh: no 'folder not empty' line for /Applications/Tendrake Vistrel" >&2
    exit 1
}
left=$(find "$root/Applications/Tendrake Vistrel" -mindepth 1 | wc -l)
echo "run with $entries entries in /Applications/Tendrake Vistrel: median $(printf '%s\n' "${full_ms[@]}" | median) ms" \
    "(empty root: $idle_median ms); $left entries kept, peak $(cat "$scratch/peak") KiB"
