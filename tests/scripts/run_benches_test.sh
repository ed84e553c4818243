#!/bin/sh
# `make bench` used to end with "Permission denied" on the bench_*_autogen folders: the
# runner starts executable files only, each once, and reports a failing benchmark.
set -u
runner=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bench/a/bench_one_autogen/include" "$tree/bench/b/bench_two_autogen"
printf '#!/bin/sh\necho one >> "%s/ran"\n' "$tree" > "$tree/bench/a/bench_one"
printf '#!/bin/sh\necho two >> "%s/ran"\n' "$tree" > "$tree/bench/b/bench_two"
printf 'not a program\n' > "$tree/bench/b/bench_notes.txt"
chmod +x "$tree/bench/a/bench_one" "$tree/bench/b/bench_two"
"$runner" "$tree" || { echo "runner failed on a tree with autogen folders"; exit 1; }
[ "$(sort "$tree/ran" | tr '\n' ' ')" = "one two " ] || { echo "ran: $(cat "$tree/ran")"; exit 1; }
printf '#!/bin/sh\nexit 3\n' > "$tree/bench/b/bench_two"
if "$runner" "$tree"; then echo "a failing benchmark was not reported"; exit 1; fi
exit 0
