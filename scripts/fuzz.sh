#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into BUILD_DIR (default:
# build-fuzz) and runs each for FUZZ_SECONDS (default 60) on a scratch copy
# of its seed corpus, so the repository is never touched. Exits non-zero on
# any crash, leak, sanitizer report, time-out or failed check; the input
# that did it is kept in BUILD_DIR/fuzz-artifacts/<target>/ and printed.
#
#   fuzz.sh [TARGET...]     (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
    for dir in fuzz/corpus/*/; do
        targets+=("$(basename "$dir")")
    done
fi

scratch=$(mktemp -d /tmp/qvfuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=()
for target in "${targets[@]}"; do
    corpus="$scratch/$target"
    artifacts="$build/fuzz-artifacts/$target"
    cp -r "fuzz/corpus/$target" "$corpus"
    rm -rf "$artifacts" && mkdir -p "$artifacts"
    dict=fuzz/plist.dict
    [[ $target == strings ]] && dict=fuzz/strings.dict
    echo "== fuzzing $target for ${seconds}s"
    if ! "$build/fuzz/${target}_fuzzer" "$corpus" -dict="$dict" -max_total_time="$seconds" \
        -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        >"$scratch/$target.log" 2>&1; then
        failed+=("$target")
        # The report, and the input that caused it, for a log that is all one has.
        report='ERROR:|fuzz check failed|runtime error|Assertion|ALARM'
        if grep -Eq "$report" "$scratch/$target.log"; then
            sed -En "/$report/,\$p" "$scratch/$target.log"
        else
            tail -n 50 "$scratch/$target.log"
        fi
        for input in "$artifacts"/*; do
            if [[ -f $input ]]; then
                echo "-- $input (base64):"
                base64 "$input"
            fi
        done
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$target.log" || true
done

if ((${#failed[@]})); then
    echo "fuzzing found faults in: ${failed[*]}"
    exit 1
fi
echo "fuzzing found nothing in: ${targets[*]}"
