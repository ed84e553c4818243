#!/usr/bin/env bash
# Times CI as a small machine would run it: a clean clone of HEAD, the compiler cache off,
# pinned to two CPUs, through the same make targets `.ci/run` uses. Prints each phase's time.
# Usage: scripts/ci-time.sh [CPU-LIST]   (default 0,1)
set -euo pipefail
cpus=${1:-0,1}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/zembo-ci-time.XXXXXX)
trap 'rm -rf "$work"' EXIT
git clone -q "$top" "$work/zembo"
cd "$work/zembo"
export CI=true CCACHE_DISABLE=1

total=0
phase() {
  local name=$1 start end
  shift
  start=$(date +%s)
  taskset -c "$cpus" "$@" >"$work/$name.log" 2>&1 || {
    tail -n 40 "$work/$name.log"
    cp "$work/$name.log" "/tmp/ci-time-$name.log"
    echo "ci-time: phase $name failed (its whole log: /tmp/ci-time-$name.log)" >&2
    exit 1
  }
  end=$(date +%s)
  total=$((total + end - start))
  printf '%-10s %4d min %02d s\n' "$name" $(((end - start) / 60)) $(((end - start) % 60))
}

echo "ci-time: $(taskset -c "$cpus" nproc) CPUs, compiler cache off, clone of $(git rev-parse --short HEAD)"
phase deps make deps
phase configure make configure
phase build make build
phase test make test
grep -E 'tests passed|Total Test time' "$work/test.log" || true
printf '%-10s %4d min %02d s\n' total $((total / 60)) $((total % 60))
