#!/usr/bin/env bash
# The manual renders without warnings, and `cmake --install` puts the tool
# in sbin/ and the manual in share/man/man8/.
#   check_install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2

warnings=$(MANWIDTH=80 man --warnings -l "$source_dir/doc/qvuninstall.8" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "manual warnings:"; echo "$warnings"; exit 1
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -x "$prefix/sbin/qvuninstall" || { echo "no sbin/qvuninstall"; exit 1; }
test -f "$prefix/share/man/man8/qvuninstall.8" || { echo "no share/man/man8/qvuninstall.8"; exit 1; }
test "$("$prefix/sbin/qvuninstall" /version || true)" = 8.0.2.82
echo "manual and install checked"
