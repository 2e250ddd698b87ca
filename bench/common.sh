# What the benchmarks share: the checks before a run, a scratch folder removed
# on exit, a clock in milliseconds, a median and a bare system root. Sourced by each benchmark,
# which sets `name` and `tool` first.

if [[ $(id -u) -ne 0 ]]; then
    echo "$name: the tool refuses to uninstall unless run as root" >&2
    exit 1
fi
if [[ ! -x $tool ]]; then
    echo "$name: no tool at $tool" >&2
    exit 1
fi
if [[ ! -x /usr/bin/time ]]; then
    apt-get install -y time >/dev/null
fi

scratch=$(mktemp -d /tmp/qvbench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A system root holding quiet stand-ins for the tools an uninstall run starts.
stand_in_tools() {
    local root=$1 tool_path
    source "$here/scripts/system-tools.sh"
    for tool_path in "${system_tools[@]}"; do
        mkdir -p "$root$(dirname "$tool_path")"
        printf '#!/bin/sh\nexit 0\n' >"$root$tool_path"
        chmod 755 "$root$tool_path"
    done
    mkdir -p "$root/dev"
}
