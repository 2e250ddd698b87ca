#!/usr/bin/env bash
# The main job on a sample Mac: lays out every component of every brand in a
# scratch folder, then runs `qvuninstall --root <folder>` with /status, /plan,
# /uninstall (as root) and /status again, showing the log, the commands the
# tool started and what is left.
#
#   demo.sh [PRODUCT_VERSION]     (default 14.1)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=build bash scripts/build.sh >/dev/null

sample=$(mktemp -d /tmp/qvdemo.XXXXXX)
trap 'rm -rf "$sample"' EXIT
bash scripts/make-sample.sh "$sample" "${1:-14.1}"
policy="$sample/Library/Preferences/com.google.Chrome.plist"
show_policy() { plistutil -i "$policy" -f xml -o - 2>/dev/null || echo "(no policy file)"; }

echo "== sample Mac under $sample: $(find "$sample" -mindepth 1 -not -path "$sample/.commands" | wc -l) items"
echo "== Chrome policy before"
show_policy
echo
tool() { ./build/qvuninstall --root "$sample" "$@"; }
echo "== qvuninstall /status"
tool /status || echo "(exit status $?: something of the product is installed)"
echo
echo "== qvuninstall /plan"
tool /plan
echo
echo "== qvuninstall /uninstall"
: > "$sample/.commands"
status=0
tool /uninstall || status=$?
echo "== exit status $status"
echo
echo "== commands started, in order"
cat "$sample/.commands"
echo
echo "== Chrome policy after"
show_policy
echo
echo "== what is left (stand-in system tools and the console aside)"
(cd "$sample" && find . -mindepth 1 \( -path ./usr -o -path ./bin -o -path ./dev -o -path ./System -o -name .commands \) -prune -o -print | sort)
echo
echo "== qvuninstall /status, after"
status=0
tool /status || status=$?
echo "(exit status $status: 0 nothing /uninstall removes is left, 1 something is, 3 something could not be checked)"
