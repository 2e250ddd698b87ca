#!/usr/bin/env bash
# The manual renders without warnings, `cmake --install` puts the tool in
# sbin/ and the manual in share/man/man8/, and the manual's script works as a
# reader would copy it, against a sample Mac. (The Jamf and Munki scripts in
# doc/ are tried by recipes.sh.)
#   check_install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
manual=$source_dir/doc/qvuninstall.8

warnings=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "manual warnings:"; echo "$warnings"; exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -x "$prefix/sbin/qvuninstall" || { echo "no sbin/qvuninstall"; exit 1; }
test -f "$prefix/share/man/man8/qvuninstall.8" || { echo "no share/man/man8/qvuninstall.8"; exit 1; }
test "$("$prefix/sbin/qvuninstall" /version || true)" = 8.0.2.82

if [ "$(id -u)" -ne 0 ]; then
    echo "manual and install checked; the manual's script needs root, skipped"
    exit 0
fi

# The script in the rendered page runs from "#!/bin/sh" to the next blank
# line; the installed tool is reached through a stand-in that adds --root.
sample=$work/mac
tool=$work/qvuninstall
make_tool() {
    printf '#!/bin/sh\nexec "%s" --root "%s" "$@"\n' "$prefix/sbin/qvuninstall" "$sample" > "$tool"
    chmod 755 "$tool"
}
make_tool
MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$manual" 2>/dev/null | awk -v dir="$work" '
    /^ *#!\/bin\/sh$/ { n++; indent = index($0, "#") - 1; out = dir "/script" n }
    out && /^ *$/ { close(out); out = "" }
    out { print substr($0, indent + 1) > out }'
scripts=("$work"/script*)
if [ "${#scripts[@]}" -ne 1 ]; then
    echo "expected 1 script in the manual (the fleet pattern), found ${#scripts[@]}"
    exit 1
fi
if LC_ALL=C grep -n '[^ -~]' "${scripts[@]}"; then
    echo "the manual's scripts render with characters a shell would not take"; exit 1
fi
for script in "${scripts[@]}"; do
    sed -i "s|/usr/local/sbin/qvuninstall|$tool|g" "$script"
done
fleet=$work/script1

shells=(sh bash)
command -v zsh >/dev/null && shells+=(zsh)
failed=0
# expect CASE SHELL SCRIPT STATUS [OUTPUT]
expect() {
    local output status=0
    output=$("$2" "$3" 2>/dev/null) || status=$?
    if [ "$status" != "$4" ] || { [ $# -ge 5 ] && [ "$output" != "$5" ]; }; then
        echo "$1, $2 $(basename "$3"): exit status $status, output \"$output\"; expected $4${5:+, \"$5\"}"
        failed=1
    fi
}
for shell in "${shells[@]}"; do
    rm -rf "$sample"
    bash "$source_dir/scripts/make-sample.sh" "$sample" >/dev/null
    expect removal "$shell" "$fleet" 0
    expect "removal again" "$shell" "$fleet" 0
    # Nothing left to find, but the release can't be read.
    rm -rf "$sample/Library/Receipts" "$sample/System/Library/CoreServices/SystemVersion.plist"
    expect unchecked "$shell" "$fleet" 3
done
[ "$failed" -eq 0 ] || exit 1
echo "manual and install checked; the manual's script ran in: ${shells[*]}"
