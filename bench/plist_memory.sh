#!/usr/bin/env bash
# Peak memory of /status and /uninstall when a crafted property list sits
# where the tool reads one: the Chrome policy for every case, and the
# Teacher's Info.plist for the shared-string one. Each run is also repeated
# under an address-space limit, which it must survive. Every file is within
# the 16 MiB read cap; reading one must stay under 128 MB. The big-string
# policy is the largest kind still read and rewritten.
#
#   bench/plist_memory.sh [path/to/qvuninstall]     (as root; LIMIT_KB=300000 by default)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-"$here/build/qvuninstall"}
limit_kb=${LIMIT_KB:-300000}
name=plist_memory.sh
source "$here/bench/common.sh"
source "$here/scripts/system-tools.sh"

make_root() {
    local root=$1
    stand_in_tools "$root"
    mkdir -p "$root/Library/Preferences" "$root/System/Library/CoreServices"
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<plist version="1.0"><dict>' \
        '<key>ProductVersion</key><string>14.0</string></dict></plist>' \
        >"$root/System/Library/CoreServices/SystemVersion.plist"
}

python3 "$here/fuzz/make_plist_cases.py" "$scratch/cases"
policy=/Library/Preferences/com.google.Chrome.plist
info="/Applications/Quorvex/Teacher.app/Contents/Info.plist"
root="$scratch/root"

# Peak KiB of one run, its exit status, and what it said of the file.
measure() {
    local command=$1 place=$2 file=$3 status=0 limited=0
    rm -rf "$root"
    make_root "$root"
    mkdir -p "$root$(dirname "$place")"
    cp "$file" "$root$place"
    /usr/bin/time -f %M -o "$scratch/peak" "$tool" --root "$root" "$command" >"$scratch/out" 2>&1 || status=$?
    rm -rf "$root"
    make_root "$root"
    mkdir -p "$root$(dirname "$place")"
    cp "$file" "$root$place"
    prlimit --as=$((limit_kb * 1024)) "$tool" --root "$root" "$command" >/dev/null 2>&1 || limited=$?
    local said
    said=$(grep -m1 -oE "(Chrome policy|removed extension policy|not enough memory).*" "$scratch/out" | cut -c1-150 || true)
    printf '%-26s %-10s %-8s %8s KiB  exit %s, under %s KiB exit %s  %s\n' "$(basename "$file")" "$command" \
        "$([[ $place == "$policy" ]] && echo policy || echo Info)" "$(tail -1 "$scratch/peak")" "$status" "$limit_kb" \
        "$limited" "${said:-}"
}

for file in shared-dictionary.bplist big-text-policy.txt euro-policy.plist big-string-policy.plist; do
    for command in /status /uninstall; do
        measure "$command" "$policy" "$scratch/cases/chrome_policy/$file"
    done
done
for file in million-strings.bplist shared-utf16-info.bplist; do
    for command in /status /uninstall; do
        measure "$command" "$policy" "$scratch/cases/plist/$file"
    done
done
for command in /status /uninstall; do
    measure "$command" "$info" "$scratch/cases/plist/shared-utf16-info.bplist"
done
