#!/usr/bin/env bash
# The command-line tool carries none of the front end's code: no function
# that a unit of the front-end library defines is defined in the tool, but
# for the diagnostic log's writing path, which ExtensionManager's removal
# calls (QVLog writes only after InitLog, which the tool never calls), and
# the two decoding calls that path makes.
#   frontend_absent.sh NM TOOL FRONTEND_LIBRARY
set -euo pipefail
nm=$1 tool=$2 library=$3

# Reached from main through QVLog; an unoptimized build keeps as functions
# the two helpers that an optimized one inlines.
allowed=(
    'QuorvexLog.cpp.o QVLog('
    'QuorvexLog.cpp.o LogOnQueue('
    'QuorvexLog.cpp.o FormatLogInfoString['
    'QuorvexLog.cpp.o FormatLogPrefix('
    'QuorvexLog.cpp.o LogString('
    'StringEncoder.cpp.o StringEncoder::stringWithCString['
    'StringEncoder.cpp.o StringEncoder::currentEncoding('
    'StringEncoder.cpp.o StringEncoder::altEncoding('
)
units=(AppController Branding MD5Hash QuorvexLog StringEncoder)

# "Unit.cpp.o name(args)" for each global function the library defines.
library_functions=$("$nm" -A -C --defined-only "$library" |
    sed -n 's/^[^:]*:\([A-Za-z0-9_]*\.cpp\.o\):[0-9a-f]* T /\1 /p' | sort -u)
tool_functions=$("$nm" -C --defined-only "$tool" | sed -n 's/^[0-9a-f]* [Tt] //p' | sort -u)

status=0
for unit in "${units[@]}"; do
    if ! grep -q "^$unit\.cpp\.o " <<<"$library_functions"; then
        echo "FAIL: $library defines no function of $unit: nothing to check it against"
        status=1
    fi
done
if [[ -z $tool_functions ]]; then
    echo "FAIL: $tool has no symbols to check"
    exit 1
fi
for entry in "${allowed[@]}"; do
    if ! grep -qF "$entry" <<<"$library_functions"; then
        echo "FAIL: the allowed '$entry' is no longer in the front-end library: update the list"
        status=1
    fi
done

checked=0
while IFS= read -r line; do
    unit=${line%% *} function=${line#* }
    checked=$((checked + 1))
    grep -qxF -- "$function" <<<"$tool_functions" || continue
    for entry in "${allowed[@]}"; do
        [[ $line == "$entry"* ]] && continue 2
    done
    echo "FAIL: $tool defines $function from ${unit%.cpp.o}"
    status=1
done <<<"$library_functions"

((status == 0)) && echo "none of the front end's $checked functions is in $tool beyond QVLog's writing path"
exit $status
