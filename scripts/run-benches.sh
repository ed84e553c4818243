#!/bin/sh
# Runs every benchmark program of a build tree: build/bench/<area>/bench_*. Only executable
# files run; the bench_*_autogen folders beside them match the pattern too. Stops at the
# first benchmark that fails.
set -e
build=${1:-build}
for b in "$build"/bench/*/bench_*; do
    if [ -f "$b" ] && [ -x "$b" ]; then
        "$b"
    fi
done
