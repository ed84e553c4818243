#!/bin/sh
# Runs every benchmark program of a build tree: build/bench/<area>/bench_*. Only executable
# files run; the bench_*_autogen folders beside them match the pattern too. Stops at the
# first benchmark that fails. At the end one table gathers every printed line that states a
# ratio, with its goal, under the name of the benchmark that printed it.
set -e
build=${1:-build}
# Without a display (a server, a container) the programs that draw do so off screen.
[ -n "$DISPLAY$WAYLAND_DISPLAY" ] || export QT_QPA_PLATFORM=offscreen
table=$(mktemp)
trap 'rm -f "$table"' EXIT
for b in "$build"/bench/*/bench_*; do
    if [ -f "$b" ] && [ -x "$b" ]; then
        name=$(basename "$b")
        out=$(mktemp)
        # The benchmark's own exit status, not tee's.
        { s=0; "$b" || s=$?; echo "$s" >"$out.status"; } | tee "$out"
        status=$(cat "$out.status")
        grep -i 'ratio' "$out" | sed "s|^ *|$name\t|" >>"$table" || true
        rm -f "$out" "$out.status"
        [ "$status" -eq 0 ] || exit "$status"
    fi
done
echo
echo "Ratios (time ratio: ours / reference, lower is better; throughput: higher is better)"
echo "------------------------------------------------------------------------------------"
awk -F '\t' '{ printf "%-26s %s\n", $1, $2 }' "$table"
